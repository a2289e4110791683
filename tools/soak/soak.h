// The soak's application: the calls it makes from several threads, what it expects of
// their answers and what it counts. soak.cpp holds the readers, the recovery and the
// faults; soakbursts.cpp the callers that come in bursts and with bad input.
#pragma once

#include "ccusim.h"
#include "mvdevicehandler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace soak {

using namespace mvdh;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds: of an answer after its call, of a call's return, of a recovery.
constexpr milliseconds kAnswerBound{30000};
constexpr milliseconds kCallBound{11000};  // the router's reply wait is 10 s
constexpr milliseconds kRestartCallBound{30000};
constexpr milliseconds kStartupBound{60000};
// The longest the line is cut or silent is 8 s; the link may stay down a few start-ups
// longer than that, never this long.
constexpr milliseconds kOutageBound{90000};
// A request the unit takes and never answers holds the conversation, one request at a time,
// until its reply limit has passed and it is sent again: at most 30 s (a retare's limit;
// a read's is 10 s). What was queued behind it is that much later.
constexpr milliseconds kHoldPerRequest{30000};

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Options {
  double dSeconds = 600.0;
  unsigned nSeed = 0;
  unsigned nPauseDivisor = 1;
  std::string sData = MVDH_DATA_DIR;
  bool bVerbose = false;
};

// What the run counts.
struct Figures {
  std::atomic<long> nCalls{0}, nAnswers{0}, nExcused{0}, nLateAnswers{0}, nLost{0}, nWrong{0},
      nHangs{0}, nCommDowns{0}, nNotStarted{0}, nRecoveries{0}, nFaults{0}, nBadFiles{0},
      nThreadClose{0}, nRestartTimeouts{0}, nTexts{0}, nDefinitions{0}, nRefusedDefinitions{0},
      nScripts{0}, nBadInputRefused{0}, nTableFull{0};
  std::atomic<long> nWorstCallMs{0};
};

// One application thread's outstanding request: the notification code and element (-1 any)
// it waits for and how many answers are still due.
struct Slot {
  const char* szName = "";
  int nCode = 0;
  int nElement = -1;
  int nDue = 0;
  int nLate = 0;  // answers that may still come after a CCUCommDown excused them
  Clock::time_point tDeadline{};
  std::set<float> allowed;  // values the element may have (empty: not checked)
  char cLetter = 0;         // the simulator's channel of a measured element (its reading
                            // joins the allowed values)
  bool bPeriodic = false;   // a continuous read: answers beyond the due ones are its own
  // A gate: the value its entry of a GateStatus shows once it has done what was asked (0:
  // any). Every GateStatus lists all gates, so another gate's answer lists this one too.
  int nGateValue = 0;
};

class Soak {
 public:
  Soak(const Options& o, ccusim::CCcuSim& sim) : m_o(o), m_sim(sim), m_rng(o.nSeed) {}

  int Run();

 private:
  // --- The application's window ------------------------------------------------------
  static std::intptr_t Proc(HWND, std::uint32_t uMsg, std::uintptr_t, std::intptr_t, void* p) {
    if (uMsg != WM_DH_NOTIFY) return 0;
    auto* self = static_cast<Soak*>(p);
    DH_Windows_Msg_Structure msg;
    self->m_dh.VQMVH_GetWinMsgData(msg);
    self->Notified(msg);
    return 1;
  }
  void Notified(const DH_Windows_Msg_Structure& msg);
  bool Matches(const Slot& s, const DH_Windows_Msg_Structure& msg) const;
  void Answered(Slot& s, const DH_Windows_Msg_Structure& msg);

  // --- Calls ---------------------------------------------------------------------------
  // Calls of one operation must not overlap (each has one block): a call waits for the
  // operation's lock, then its time is taken.
  template <class F>
  int Call(const char* szOp, F f, milliseconds bound = kCallBound);
  // Arms the slot for n answers, makes the call, waits for them.
  template <class F>
  void Ask(Slot& s, int nAnswers, const char* szOp, F call);
  // Waits (m_lock held) until done() or the deadline, which a hold of the conversation
  // moves on to a full answer bound after the hold; gives done().
  template <class P>
  bool AwaitDue(std::unique_lock<std::mutex>& guard, Clock::time_point tDeadline, P done);
  // Each reply the simulator has withheld since the last look holds the conversation from
  // now on (m_lock held).
  void NoteHolds();
  bool WaitLinkUp();
  bool RestartSince(Clock::time_point t);
  void NoteOutage();
  bool Running() const { return !m_bStop.load(); }
  double Since() const { return Seconds(Clock::now() - m_tStart); }
  void Wrong(const char* szWhat);
  void Failed(const char* szWhat, int rc);
  bool Excused(int rc);

  // --- Threads -------------------------------------------------------------------------
  void Reader(const char* szPort, const char* szName, char cLetter);
  void MultiReader();
  void Continuous();
  void Actuator();
  void Tares();
  void Files();
  void Faults();
  void Recover();
  // The callers in bursts and with bad input (soakbursts.cpp).
  void Bursts();
  void ContinuousAll();
  void Scripts();
  bool CountCalLines();
  std::vector<int> UnwatchedElements();
  void AwaitTexts(const char* szWhat, std::size_t (ccusim::CCcuSim::*count)() const,
                  std::size_t nExpected, long nDowns);
  int LoadScript(const char* szFile);
  void RunScript(const char* szName);
  void DamagedSetup();

  // Slots live on their threads' stacks: a thread's slots leave the list when it ends.
  struct Registered {
    Soak& soak;
    std::vector<Slot*> slots;
    Registered(Soak& s, std::vector<Slot*> v) : soak(s), slots(std::move(v)) {
      std::lock_guard<std::mutex> guard(soak.m_lock);
      soak.m_slots.insert(soak.m_slots.end(), slots.begin(), slots.end());
    }
    ~Registered() {
      std::lock_guard<std::mutex> guard(soak.m_lock);
      for (Slot* p : slots) std::erase(soak.m_slots, p);
    }
  };

  int Element(const char* szPort, const char* szName);
  bool MakeAppDir();
  bool WidenSetup(const fs::path& file) const;
  bool StartUp();
  void Repoint();
  int LoadFile(const fs::path& file) const;
  void CheckFiles();
  int Report(long nThreads0, long nFds0, long nHeap0, long nThreads1, long nFds1, long nHeap1);

  const Options& m_o;
  ccusim::CCcuSim& m_sim;
  CMVDeviceHandler m_dh;
  HWND m_hWnd = 0;
  int m_nConn = -1;
  fs::path m_dir, m_link;
  Figures m_f;
  std::atomic<bool> m_bStop{false};
  const Clock::time_point m_tStart = Clock::now();

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Slot*> m_slots;
  std::map<std::string, std::mutex> m_opLocks;
  std::mt19937 m_rng;  // the fault thread's
  bool m_bLinkDown = false;
  bool m_bRestarting = false;  // from a RestartDeviceComms call to its end
  bool m_bReloading = false;   // a setup load restarts the device-handler thread
  Clock::time_point m_tDown{};  // when the link went down last
  Clock::duration m_longestOutage{};
  Clock::time_point m_tRestartEnd{};
  Clock::time_point m_tHeldUntil{};  // requests taken and never answered hold the conversation
  unsigned m_nWithheld = 0;          // the simulator's withheld replies, as last looked at
  bool m_bLineCut = false;  // cut by the fault thread and not yet back
  long m_nStartups = 0;
  long m_nDowns = 0;  // CCUCommDown and CCUNotStarted
  int m_nContinuous = -1;
  long m_nContinuousAfterStop = 0;
  bool m_bContinuousStopped = true;
  std::array<long, 250> m_readings{};  // AnalogData per element
  std::size_t m_nCalLines = 0;          // lines of one calibration print-out
};

template <class F>
int Soak::Call(const char* szOp, F f, milliseconds bound) {
  std::mutex* pOpLock;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    pOpLock = &m_opLocks[szOp];
  }
  std::lock_guard<std::mutex> op(*pOpLock);
  ++m_f.nCalls;
  Clock::time_point t0 = Clock::now();
  int rc = f();
  long nMs = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
  long nWorst = m_f.nWorstCallMs.load();
  while (nMs > nWorst && !m_f.nWorstCallMs.compare_exchange_weak(nWorst, nMs)) {
  }
  if (rc == VQ_ERR_TIMEOUT && RestartSince(t0)) {
    // The device-handler thread is bringing the unit up again: a routed call may time out
    // meanwhile, and its block is served when the start-up is over.
    ++m_f.nRestartTimeouts;
  } else if (milliseconds(nMs) > bound) {
    ++m_f.nHangs;
    std::fprintf(stderr, "soak: hang: %s took %ld ms\n", szOp, nMs);
  }
  return rc;
}

template <class P>
bool Soak::AwaitDue(std::unique_lock<std::mutex>& guard, Clock::time_point tDeadline, P done) {
  for (;;) {
    if (done()) return true;
    NoteHolds();
    const Clock::time_point t = std::max(tDeadline, m_tHeldUntil + kAnswerBound);
    const Clock::time_point tNow = Clock::now();
    if (tNow >= t) return false;
    // Not every awaited change is notified (the simulator's counts): looked at every 200 ms.
    m_changed.wait_until(guard, std::min(t, tNow + milliseconds(200)));
  }
}

template <class F>
void Soak::Ask(Slot& s, int nAnswers, const char* szOp, F call) {
  {
    // The device handler keeps the requests that were waiting when the unit went down
    // and sends them once it is back, so an application does not ask again for what is
    // still to come: it waits for those answers first, or gives up on them after the
    // bound. Asking again at once would put a second request behind every one of them.
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_until(guard, Clock::now() + kAnswerBound,
                         [&] { return s.nLate == 0 || !Running(); });
    s.nDue = nAnswers;
    s.tDeadline = Clock::now() + kAnswerBound;
  }
  int rc;
  // A full request table (601; the bursts fill it, above all while the line is down) is a
  // momentary shortage: the application asks again a little later, within the answer's
  // bound. A table that stays full through a lost link (the requests on it wait for the
  // unit) is excused as the link's loss is.
  const Clock::time_point tFirst = Clock::now();
  while ((rc = Call(szOp, call)) == 601 && Clock::now() < s.tDeadline && Running()) {
    ++m_f.nTableFull;
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, milliseconds(100), [&] { return !Running(); });
  }
  if (rc != DH_OK) {
    bool bExcused = rc == VQ_ERR_TIMEOUT || Excused(rc) || (rc == 601 && RestartSince(tFirst));
    std::lock_guard<std::mutex> guard(m_lock);
    if (bExcused) {
      s.nLate += s.nDue;  // counted above: the answer may come after the start-up
      s.nDue = 0;
      return;
    }
    s.nDue = 0;
    // Continuous reads may all be taken for longer (by the thread that reads every
    // element): the definition is refused for now, and the application asks again later.
    if ((rc == 601 && s.bPeriodic) || !Running()) return;
    Wrong((std::string(s.szName) + " was refused (" + std::to_string(rc) + ")").c_str());
    return;
  }
  std::unique_lock<std::mutex> guard(m_lock);
  if (!AwaitDue(guard, s.tDeadline, [&] { return s.nDue == 0; })) {
    m_f.nLost += s.nDue;
    std::fprintf(stderr, "soak: lost: %d answer(s) to %s within %.0f s, no CCUCommDown (%.3f s)\n",
                 s.nDue, s.szName, Seconds(kAnswerBound), Since());
    s.nLate += s.nDue;  // should it come after all, it is no second answer
    s.nDue = 0;
  }
}

}  // namespace soak

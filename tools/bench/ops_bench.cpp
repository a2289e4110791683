// ops_bench: figures of the whole device handler against the control-unit simulator, on a
// line paced at 9600 baud both ways, with a full setup of 250 elements.
//
// 1. Start-up, several times: the time from VQMVH_Init to StartupComplete against the
//    designed time of the path it took (its pauses and waits, and the line time they do
//    not cover; startup_path.h).
// 2. Single reads, each from an idle handler: VQMVH_ReadData to its AnalogData against the
//    line time before the value can be there (the request, the unit's ACK, its reply).
// 3. Reads back to back, each asked for when the last value came: reads per second
//    against the line's limit (request, ACK, reply and the host's ACK of it, per read).
// 4. 16 reads issued together: the first call to the last AnalogData against the line
//    time of one request that carries all 16.
// 5. The element listing: VQMVH_GetFirstDataElement/GetNextDataElement and
//    VQMVH_GetElementName for each element of the setup.
// 6. The ACK of a frame the unit sends unasked: from its last byte on the line to the
//    first byte of the host's ACK.
// 7. A continuous read: the time between its values against its period.
// 8. Heap allocations from the end of start-up to the end of the run: everything above
//    and below, and a thousand quick (unpaced) reads.
// 9. An idle handler: the CPU time and the wake-ups (context switches) of each thread per
//    second, from /proc, over a minute.
// 10. 16 application threads, each reading an element of its own at the same moment: the
//    values received, and the first call to the last value against the line time of the
//    frames that crossed and against one request that carries all 16.
// 11. 1, 2, 4 and 8 threads, each reading an element of its own over and over: values per
//    second against the line's limit, and the reads that waited over 2 s for their value.
// It ends with one table of these figures against their goals. A benchmark, not a test:
// it fails only when it cannot measure.
#include "allocations.h"
#include "benchfigures.h"
#include "benchproc.h"
#include "benchwire.h"
#include "channelelements.h"
#include "ccusim.h"
#include "ccuunit.h"
#include "mvdevicehandler.h"
#include "platform/mvplatform.h"
#include "platform/mvtesthooks.h"
#include "startup_path.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace mvdh;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::NotCounted;

constexpr int kFullSetup = 250;
// A first request this late waited out a send retry (the comms thread was not there yet).
constexpr double kLateFirstRequestMs = 300.0;

double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void SleepMs(double dMs) {
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(dMs));
}

// Room for the measurements of a phase, made outside the allocations counted.
std::vector<double> Samples(int n) {
  NotCounted self;
  return std::vector<double>(static_cast<std::size_t>(n));
}

// Gaps between measurements that fall on every phase of the handler's loops.
double Gap(int i, double dBaseMs) { return dBaseMs + static_cast<double>((i * 37) % 97); }

struct Options {
  int nStartups = 5;
  int nReads = 100;
  int nBackToBack = 200;
  int nMerged = 20;
  int nThreaded = 20;
  double dLoadSeconds = 6.0;
  int nListings = 3;
  int nUnasked = 30;
  int nAllocReads = 1000;
  int nPeriodMs = 200;
  int nContinuous = 25;
  double dIdleSeconds = 60.0;
  std::string sData = MVDH_DATA_DIR;
  bool bSmoke = false;
};

// The application's window: it takes every notification, counts the AnalogData and
// start-ups and notes when the last came.
struct Window {
  CMVDeviceHandler* pDH = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  long nAnalog = 0;
  long nStartups = 0;
  long nThreadClose = 0;
  long nNotStarted = 0;
  Clock::time_point tLastAnalog, tStartup;
  // The AnalogData of each element, and when its last came.
  long nOf[kFullSetup] = {};
  Clock::time_point tOf[kFullSetup];

  static std::intptr_t Proc(HWND, std::uint32_t uMsg, std::uintptr_t, std::intptr_t,
                            void* pContext) {
    auto* self = static_cast<Window*>(pContext);
    if (uMsg != WM_DH_NOTIFY) return 0;
    DH_Windows_Msg_Structure msg;
    self->pDH->VQMVH_GetWinMsgData(msg);
    Clock::time_point now = Clock::now();
    {
      std::lock_guard<std::mutex> guard(self->lock);
      if (msg.nMsgCode == DH_NOTIFY_ANALOGDATA) {
        ++self->nAnalog;
        self->tLastAnalog = now;
        int nElement = msg.payload.dataValue.nElement;
        if (nElement >= 0 && nElement < kFullSetup) {
          ++self->nOf[nElement];
          self->tOf[nElement] = now;
        }
      } else if (msg.nMsgCode == DH_NOTIFY_STARTUPCOMPLETE) {
        ++self->nStartups;
        self->tStartup = now;
      } else if (msg.nMsgCode == DH_NOTIFY_DHTHREADCLOSE) {
        ++self->nThreadClose;
      } else if (msg.nMsgCode == DH_NOTIFY_CCUNOTSTARTED) {
        ++self->nNotStarted;
      }
    }
    self->changed.notify_all();
    return 1;
  }
  long Analog() {
    std::lock_guard<std::mutex> guard(lock);
    return nAnalog;
  }
  long Startups() {
    std::lock_guard<std::mutex> guard(lock);
    return nStartups;
  }
  long NotStarted() {
    std::lock_guard<std::mutex> guard(lock);
    return nNotStarted;
  }
  bool WaitAnalog(long nCount, Clock::time_point* pWhen) {
    std::unique_lock<std::mutex> guard(lock);
    bool bOk = changed.wait_for(guard, std::chrono::seconds(10), [&] { return nAnalog >= nCount; });
    if (pWhen) *pWhen = tLastAnalog;
    return bOk;
  }
  long AnalogOf(int nElement) {
    std::lock_guard<std::mutex> guard(lock);
    return nOf[nElement];
  }
  // Waits up to dwMs for the nCount-th AnalogData of the element.
  bool WaitAnalogOf(int nElement, long nCount, std::uint32_t dwMs, Clock::time_point* pWhen) {
    std::unique_lock<std::mutex> guard(lock);
    bool bOk = changed.wait_for(guard, std::chrono::milliseconds(dwMs),
                                [&] { return nOf[nElement] >= nCount; });
    if (pWhen) *pWhen = tOf[nElement];
    return bOk;
  }
  // False when the thread ended instead, or nothing came within a minute.
  bool WaitStartup(long nCount, Clock::time_point* pWhen) {
    std::unique_lock<std::mutex> guard(lock);
    long nClosed = nThreadClose;
    bool bOk = changed.wait_for(guard, std::chrono::seconds(60),
                                [&] { return nStartups >= nCount || nThreadClose > nClosed; });
    *pWhen = tStartup;
    return bOk && nStartups >= nCount;
  }
};

// The keyword of a setup line as the reader compares it: upper case, without blanks.
std::string Keyword(const std::string& sLine) {
  std::string word;
  for (char c : sLine.substr(0, sLine.find(':')))
    if (c != ' ' && c != '\t' && c != '\r')
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

// The elements a setup text gives: every "KEYWORD : value" line of its port blocks but
// the port's own attributes.
int DataLines(const std::string& sSetup) {
  static const char* const kPortAttributes[] = {"TYPE",         "FUNCTION", "NAME",    "PORTNUMBER",
                                                "MODULENUMBER", "INDEX",    "CCUNAME", "EMCALTEMP"};
  int nLines = 0;
  bool bInPort = false;
  std::istringstream in(sSetup);
  for (std::string line; std::getline(in, line);) {
    std::string word = Keyword(line);
    if (word == "<START")
      bInPort = Keyword(line.substr(line.find(':') + 1)) == "PORT>";
    else if (word == "<END")
      bInPort = false;
    else if (bInPort && line.find(':') != std::string::npos && word.rfind("//", 0) != 0 &&
             std::find(std::begin(kPortAttributes), std::end(kPortAttributes), word) ==
                 std::end(kPortAttributes))
      ++nLines;
  }
  return nLines;
}

// The sample's setup grown to the full 250 elements: an LED port (it has no place on a
// module, and nothing of the unit's setup comes from it) takes the lines the sample lacks.
// Empty when the sample has more.
std::string FullSetup(const std::string& sSample) {
  int nElements = DataLines(sSample);
  if (nElements > kFullSetup) return {};
  std::string s = sSample;
  s += "//\r\n//    Spare LED port: the rest of the 250 elements\r\n//\r\n"
       "<Start:Port>\r\nType : LED\r\nFunction : Standard\r\nName : SPARELEDS\r\n"
       "PortNumber : 29\r\nModuleNumber : 0\r\nIndex : 1\r\nCCUName : SPARE\r\n";
  for (int i = nElements; i < kFullSetup; ++i) s += "COUNTDOWN : 3.000000\r\n";
  s += "<End:Port>\r\n";
  return s;
}

// An application directory of its own with the sample's files and the full setup.
bool MakeAppDir(const fs::path& dir, const std::string& sData) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const char* szName : {"Default.dhm", "DIZA-IOS.1", "SETUP1.Z"})
    if (!fs::copy_file(fs::path(sData) / szName, dir / szName, fs::copy_options::overwrite_existing,
                       ec))
      return false;
  std::ifstream sample(fs::path(sData) / "Default.dhs", std::ios::binary);
  std::string sText((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  std::string sFull = FullSetup(sText);
  if (sFull.empty()) return false;
  std::ofstream(dir / "Default.dhs", std::ios::binary) << sFull;
  return true;
}

// The device handler, the simulator behind it and the application's window.
struct Rig {
  ccusim::CCcuSim& sim;
  CMVDeviceHandler dh;
  Window window;
  HWND hWnd = 0;
  int nConn = -1;
  fs::path dir;
  explicit Rig(ccusim::CCcuSim& s) : sim(s) { window.pDH = &dh; }
};

bool Fail(const char* szWhat) {
  std::fprintf(stderr, "ops_bench: %s\n", szWhat);
  return false;
}

// --- 1. Start-up ------------------------------------------------------------------------

struct StartupRun {
  double dMeasuredMs, dFirstRequestMs;
  bench::DesignedStartup designed;
};

bool StartUp(Rig& rig, StartupRun& run) {
  std::size_t nReceived = rig.sim.ReceivedFrames().size(), nSent = rig.sim.SentFrames().size();
  std::size_t nNovrams = rig.sim.ReceivedOfType(ccusim::PT_NOVRAM).size();
  long nStartups = rig.window.Startups(), nNotStarted = rig.window.NotStarted();
  Clock::time_point t0 = Clock::now(), tEnd;
  if (rig.dh.VQMVH_Init(rig.nConn, MVUtf8ToWide(rig.dir.string().c_str()).c_str(), rig.hWnd,
                        MVUtf8ToWide(rig.sim.DevicePath().c_str()).c_str()) != DH_OK ||
      !rig.window.WaitStartup(nStartups + 1, &tEnd))
    return Fail("no start-up");
  if (rig.window.NotStarted() != nNotStarted) return Fail("the control unit did not come up");
  run.dMeasuredMs = MsBetween(t0, tEnd);
  // With shortened pauses the last frames of the start-up may still be on the line.
  rig.sim.WaitForFrames(ccusim::PT_NOVRAM, nNovrams + 1, 5000);
  std::vector<ccusim::LoggedFrame> received = rig.sim.ReceivedFrames();
  std::vector<ccusim::SentFrame> sent = rig.sim.SentFrames();
  received.erase(received.begin(), received.begin() + static_cast<long>(nReceived));
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(nSent));
  if (received.empty()) return Fail("the unit heard nothing during the start-up");
  run.dFirstRequestMs = MsBetween(t0, received.front().tFirstByte);
  run.designed = bench::DesignStartup(received, sent);
  if (!run.designed.bComplete) return Fail("the start-up did not send the NOVRAM values");
  std::printf(
      "  start-up %.0f ms, designed %.0f ms (pauses and waits %.0f, line time they do "
      "not cover %.0f%s): %.3f (against the pauses alone %.3f); first request after "
      "%.0f ms\n",
      run.dMeasuredMs, run.designed.dTotalMs, run.designed.dPausesMs,
      run.designed.dTotalMs - run.designed.dPausesMs,
      run.designed.bProgramDownload ? ", with the program download" : "",
      run.dMeasuredMs / run.designed.dTotalMs, run.dMeasuredMs / run.designed.dPausesMs,
      run.dFirstRequestMs);
  return true;
}

// --- 2, 3, 4, 7. Reads ------------------------------------------------------------------

// The line time of one analog read's request and reply, from the frames last exchanged.
struct ReadWire {
  std::size_t nRequest = 0, nReply = 0;
  double UntilValueMs() const {
    return bench::WireMs(nRequest + bench::kControlFrameBytes + nReply);
  }
  double CycleMs() const { return UntilValueMs() + bench::WireMs(bench::kControlFrameBytes); }
};

ReadWire LastReadWire(ccusim::CCcuSim& sim) {
  NotCounted self;
  ReadWire w;
  auto requests = sim.ReceivedOfType(ccusim::PT_ANALOG_REQUEST);
  if (!requests.empty()) w.nRequest = bench::FrameBytes(requests.back().frame.payload.size());
  auto sent = sim.SentFrames();
  for (auto it = sent.rbegin(); it != sent.rend(); ++it)
    if (it->frame.byType == ccusim::UPT_ANALOG) {
      w.nReply = bench::FrameBytes(it->frame.payload.size());
      break;
    }
  return w;
}

bool Read(Rig& rig, int nElement, Clock::time_point* pWhen) {
  long nSeen = rig.window.Analog();
  return rig.dh.VQMVH_ReadData(nElement) == DH_OK && rig.window.WaitAnalog(nSeen + 1, pWhen);
}

bool SingleReads(Rig& rig, int nElement, int nReads, double* pdRatio) {
  std::vector<double> ms = Samples(nReads);
  for (int i = 0; i < nReads; ++i) {
    SleepMs(Gap(i, 40.0));  // past the ACK of the last reply: the handler is idle
    Clock::time_point t0 = Clock::now(), tValue;
    if (!Read(rig, nElement, &tValue)) return Fail("a read got no answer");
    ms[static_cast<std::size_t>(i)] = MsBetween(t0, tValue);
  }
  ReadWire w = LastReadWire(rig.sim);
  NotCounted self;
  Figures f = Summarise(ms);
  *pdRatio = f.dMedian / w.UntilValueMs();
  std::printf(
      "single reads (%d, each from an idle handler): median %.1f ms (min %.1f, max %.1f); "
      "line time until the value %.1f ms (request %zu, ACK %zu, reply %zu bytes): %.2f "
      "(against all four frames with the host's ACK, %.1f ms: %.2f)\n",
      nReads, f.dMedian, f.dMin, f.dMax, w.UntilValueMs(), w.nRequest, bench::kControlFrameBytes,
      w.nReply, *pdRatio, w.CycleMs(), f.dMedian / w.CycleMs());
  return true;
}

bool BackToBackReads(Rig& rig, int nElement, int nReads, double* pdRatio) {
  SleepMs(50.0);
  Clock::time_point t0 = Clock::now(), tLast;
  for (int i = 0; i < nReads; ++i)
    if (!Read(rig, nElement, &tLast)) return Fail("a read got no answer");
  ReadWire w = LastReadWire(rig.sim);
  NotCounted self;
  // The line's quickest: every read but the last takes its whole cycle before the next
  // request can follow; the last ends with its value.
  double dLineMs = (nReads - 1) * w.CycleMs() + w.UntilValueMs();
  double dMs = MsBetween(t0, tLast);
  *pdRatio = dLineMs / dMs;
  std::printf(
      "reads back to back (%d): %.1f per second; the line's limit %.1f (%.1f ms a read: "
      "request, ACK, reply, ACK): %.2f\n",
      nReads, nReads * 1000.0 / dMs, nReads * 1000.0 / dLineMs, w.CycleMs(), *pdRatio);
  return true;
}

constexpr int kMerged = bench::kChannelElementCount;

bool MergedElements(Rig& rig, int (&elements)[kMerged]) {
  for (int i = 0; i < kMerged; ++i) {
    int nType = 0;
    elements[i] = -1;
    rig.dh.VQMVH_GetElementNumber(bench::kChannelElements[i][0], bench::kChannelElements[i][1],
                                  &elements[i], &nType);
    if (elements[i] < 0) return Fail("an element of the merged reads is missing from the setup");
  }
  return true;
}

// The letters the analog requests after the first nBefore asked for, each once.
std::string LettersAsked(ccusim::CCcuSim& sim, std::size_t nBefore) {
  auto all = sim.ReceivedOfType(ccusim::PT_ANALOG_REQUEST);
  std::string sLetters;
  for (std::size_t i = nBefore; i < all.size(); ++i)
    for (std::uint8_t by : all[i].frame.payload)
      if (by != 0 && sLetters.find(static_cast<char>(by)) == std::string::npos)
        sLetters += static_cast<char>(by);
  return sLetters;
}

// The line time of one request carrying n letters (the letters and a zero byte), the
// unit's ACK and its reply (the same and a 4-byte value per letter).
double OneRequestMs(std::size_t n) {
  return bench::WireMs(bench::FrameBytes(n + 1) + bench::kControlFrameBytes +
                       bench::FrameBytes(n + 1 + 4 * n));
}

bool MergedReads(Rig& rig, int nRounds, double* pdRatio) {
  int elements[kMerged];
  if (!MergedElements(rig, elements)) return false;
  std::vector<double> ratios, cycleRatios, requests;
  double dWireMs = 0.0, dCycleMs = 0.0;
  for (int r = 0; r < nRounds; ++r) {
    SleepMs(Gap(r, 150.0));
    std::size_t nBefore;
    {
      NotCounted self;
      nBefore = rig.sim.ReceivedOfType(ccusim::PT_ANALOG_REQUEST).size();
    }
    long nSeen = rig.window.Analog();
    Clock::time_point t0 = Clock::now(), tLast;
    for (int e : elements)
      if (rig.dh.VQMVH_ReadData(e) != DH_OK) return Fail("a read was refused");
    if (!rig.window.WaitAnalog(nSeen + kMerged, &tLast)) return Fail("merged reads got no answer");
    NotCounted self;
    // The line time of one request carrying every letter asked for.
    dWireMs = OneRequestMs(LettersAsked(rig.sim, nBefore).size());
    dCycleMs = dWireMs + bench::WireMs(bench::kControlFrameBytes);
    ratios.push_back(MsBetween(t0, tLast) / dWireMs);
    cycleRatios.push_back(MsBetween(t0, tLast) / dCycleMs);
    requests.push_back(
        static_cast<double>(rig.sim.ReceivedOfType(ccusim::PT_ANALOG_REQUEST).size() - nBefore));
  }
  NotCounted self;
  Figures f = Summarise(ratios), c = Summarise(cycleRatios), q = Summarise(requests);
  *pdRatio = f.dMedian;
  std::printf(
      "%d reads issued together (%d rounds): median %.0f ms to the last value, in %.0f "
      "requests (min %.0f, max %.0f); one request carrying all takes %.1f ms of line: "
      "%.2f (min %.2f, max %.2f) (against all four frames with the host's ACK, %.1f ms: "
      "%.2f)\n",
      kMerged, nRounds, f.dMedian * dWireMs, q.dMedian, q.dMin, q.dMax, dWireMs, f.dMedian, f.dMin,
      f.dMax, dCycleMs, c.dMedian);
  return true;
}

// A continuous read: the time between its AnalogData notifications against its period. A
// device handler that refuses it leaves the figure unmeasured.
bool ContinuousRead(Rig& rig, int nElement, int nPeriodMs, int nReadings) {
  std::vector<double> ms = Samples(nReadings - 1);
  long nSeen = rig.window.Analog();
  int rc = rig.dh.VQMVH_ReadDataContinuous(nElement, nPeriodMs);
  if (rc != DH_OK) {
    NotCounted self;
    std::printf("continuous read: refused with %d, not measured\n", rc);
    return true;
  }
  Clock::time_point tLast{};
  for (int i = 0; i < nReadings; ++i) {
    Clock::time_point tValue;
    if (!rig.window.WaitAnalog(++nSeen, &tValue)) return Fail("a continuous reading did not come");
    if (i > 0) ms[static_cast<std::size_t>(i - 1)] = MsBetween(tLast, tValue);
    tLast = tValue;
  }
  rig.dh.VQMVH_ReadDataContinuous(nElement, 0);
  NotCounted self;
  Figures f = Summarise(ms);
  std::printf(
      "continuous read every %d ms, %d readings: between notifications median %.1f ms "
      "(min %.1f, max %.1f)\n",
      nPeriodMs, nReadings, f.dMedian, f.dMin, f.dMax);
  return true;
}

// --- 10, 11. Reads from many application threads ----------------------------------------

// The line time of the frames that crossed after the first nReceived and nSent of the
// unit's logs, up to tUntil.
double CrossedMs(ccusim::CCcuSim& sim, std::size_t nReceived, std::size_t nSent,
                 Clock::time_point tUntil) {
  std::size_t nBytes = 0;
  auto received = sim.ReceivedFrames();
  for (std::size_t i = nReceived; i < received.size(); ++i)
    if (received[i].tWhen <= tUntil) nBytes += bench::FrameBytes(received[i].frame.payload.size());
  auto sent = sim.SentFrames();
  for (std::size_t i = nSent; i < sent.size(); ++i)
    if (sent[i].tOnWire != Clock::time_point{} && sent[i].tOnWire <= tUntil)
      nBytes += bench::FrameBytes(sent[i].frame.payload.size());
  return bench::WireMs(nBytes);
}

// Threads started at once, each running fn(its index) as soon as all are there.
template <class Fn>
void OnThreads(int nThreads, Fn fn, Clock::time_point* pStart) {
  std::atomic<int> nReady{0};
  std::atomic<bool> bGo{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < nThreads; ++i)
    threads.emplace_back([&, i] {
      ++nReady;
      while (!bGo) std::this_thread::yield();
      fn(i);
    });
  while (nReady < nThreads) std::this_thread::yield();
  *pStart = Clock::now();
  bGo = true;
  for (std::thread& t : threads) t.join();
}

struct ThreadedFigures {
  double dReceived = NAN, dCrossed = NAN, dMerged = NAN;
};

// 16 threads, each calling VQMVH_ReadData for an element of its own at the same moment:
// the first call to the last AnalogData against the line time of the frames that crossed
// meanwhile and against one request that carries all 16.
bool ThreadedReads(Rig& rig, int nRounds, ThreadedFigures& out) {
  int elements[kMerged];
  if (!MergedElements(rig, elements)) return false;
  std::vector<double> crossed, merged, received;
  for (int r = 0; r < nRounds; ++r) {
    SleepMs(Gap(r, 150.0));
    rig.sim.WaitIdle(5000);
    std::size_t nAnalog = rig.sim.ReceivedOfType(ccusim::PT_ANALOG_REQUEST).size();
    std::size_t nReceived = rig.sim.ReceivedFrames().size(), nSent = rig.sim.SentFrames().size();
    long before[kMerged];
    for (int i = 0; i < kMerged; ++i) before[i] = rig.window.AnalogOf(elements[i]);
    std::atomic<int> nRefused{0};
    Clock::time_point t0;
    OnThreads(kMerged, [&](int i) { nRefused += rig.dh.VQMVH_ReadData(elements[i]) != DH_OK; }, &t0);
    if (nRefused > 0) return Fail("a read from one of 16 threads was refused");
    Clock::time_point tLast = t0;
    int nValues = 0;
    for (int i = 0; i < kMerged; ++i) {
      Clock::time_point tValue;
      if (!rig.window.WaitAnalogOf(elements[i], before[i] + 1, 10000, &tValue)) continue;
      ++nValues;
      tLast = std::max(tLast, tValue);
    }
    received.push_back(nValues);
    double dMs = MsBetween(t0, tLast);
    crossed.push_back(dMs / CrossedMs(rig.sim, nReceived, nSent, tLast));
    merged.push_back(dMs / OneRequestMs(LettersAsked(rig.sim, nAnalog).size()));
  }
  Figures v = Summarise(received), c = Summarise(crossed), m = Summarise(merged);
  out.dReceived = v.dMin;
  out.dCrossed = c.dMedian;
  out.dMerged = m.dMedian;
  std::printf(
      "%d threads reading %d elements at once (%d rounds): values received %.0f of %d (the "
      "worst round); last value against the line time of the frames that crossed %.2f "
      "(min %.2f, max %.2f), against one request carrying all %.2f (min %.2f, max %.2f)\n",
      kMerged, kMerged, nRounds, v.dMin, kMerged, c.dMedian, c.dMin, c.dMax, m.dMedian, m.dMin,
      m.dMax);
  return true;
}

// Reads that wait longer than this for their value are counted.
constexpr double kSlowReadMs = 2000.0;
constexpr int kThreadCounts[] = {1, 2, 4, 8};
constexpr int kThreadRuns = static_cast<int>(std::size(kThreadCounts));

struct ThreadRun {
  double dRatio = NAN;  // values per second against the line's limit
  double dSlow = NAN;   // reads that waited over kSlowReadMs, or never got their value
};

// nThreads threads, each reading an element of its own over and over, the next read when
// the last value came, for dSeconds: values per second against the line's limit, where
// every request carries one letter of each thread (request, ACK, reply, ACK).
bool ThreadedLoad(Rig& rig, int nThreads, double dSeconds, ThreadRun& run) {
  int elements[kMerged];
  if (!MergedElements(rig, elements)) return false;
  SleepMs(150.0);
  rig.sim.WaitIdle(5000);
  std::atomic<long> nValues{0};
  std::atomic<int> nSlow{0}, nRefused{0};
  double dMaxMs = 0.0;
  std::mutex maxLock;
  // The threads read the start only after it is set: OnThreads sets it before they go.
  Clock::time_point tStarted;
  auto Reader = [&](int i) {
    const int nElement = elements[i];
    const Clock::time_point tStop = tStarted + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(dSeconds));
    while (Clock::now() < tStop) {
      long nBefore = rig.window.AnalogOf(nElement);
      Clock::time_point tCall = Clock::now(), tValue;
      if (rig.dh.VQMVH_ReadData(nElement) != DH_OK) {
        ++nRefused;
        return;
      }
      bool bValue = rig.window.WaitAnalogOf(nElement, nBefore + 1, 10000, &tValue);
      double dMs = bValue ? MsBetween(tCall, tValue) : 10000.0;
      if (bValue) ++nValues;
      if (dMs > kSlowReadMs) ++nSlow;
      std::lock_guard<std::mutex> guard(maxLock);
      dMaxMs = std::max(dMaxMs, dMs);
    }
  };
  OnThreads(nThreads, Reader, &tStarted);
  Clock::time_point tEnd = Clock::now();
  if (nRefused > 0) return Fail("a read from one of the threads was refused");
  const std::size_t n = static_cast<std::size_t>(nThreads);
  double dCycleMs = OneRequestMs(n) + bench::WireMs(bench::kControlFrameBytes);
  double dPerSecond = nValues * 1000.0 / MsBetween(tStarted, tEnd);
  double dLimit = nThreads * 1000.0 / dCycleMs;
  run.dRatio = dPerSecond / dLimit;
  run.dSlow = nSlow;
  std::printf(
      "%d thread%s reading for %.1f s: %.1f values per second; the line's limit %.1f (%.1f "
      "ms a request carrying %d): %.2f; the longest wait %.0f ms, %d over %.0f ms\n",
      nThreads, nThreads == 1 ? "" : "s", dSeconds, dPerSecond, dLimit, dCycleMs, nThreads,
      run.dRatio, dMaxMs, nSlow.load(), kSlowReadMs);
  return true;
}

bool QuickReads(Rig& rig, int nElement, int nReads) {
  {
    NotCounted self;
    rig.sim.SetPaced(false);
  }
  for (int i = 0; i < nReads; ++i)
    if (!Read(rig, nElement, nullptr)) return Fail("a quick read got no answer");
  NotCounted self;
  rig.sim.SetPaced(true);
  return true;
}

// --- 5. Listing -------------------------------------------------------------------------

bool Listing(Rig& rig, int nRounds, double* pdMs, int* pnElements) {
  std::vector<double> ms = Samples(nRounds);
  for (int r = 0; r < nRounds; ++r) {
    int nElement = -1, nType = 0, nCount = 0;
    char szName[262] = {}, szPort[DH_TEXT_SIZE] = {}, szName2[262] = {}, szPort2[DH_TEXT_SIZE] = {};
    Clock::time_point t0 = Clock::now();
    int rc = rig.dh.VQMVH_GetFirstDataElement(&nElement, szName, szPort);
    while (rc == DH_OK) {
      ++nCount;
      if (rig.dh.VQMVH_GetElementName(nElement, &nType, szPort2, szName2) != DH_OK)
        return Fail("an element listed has no name");
      rc = rig.dh.VQMVH_GetNextDataElement(&nElement, szName, szPort);
    }
    ms[static_cast<std::size_t>(r)] = MsBetween(t0, Clock::now());
    if (rc != DH_NO_MORE_ELEMENTS) return Fail("the listing ended with an error");
    *pnElements = nCount;
  }
  NotCounted self;
  Figures f = Summarise(ms);
  *pdMs = f.dMedian;
  std::printf(
      "listing %d elements (first/next and the name of each, %d rounds): median %.0f ms "
      "(min %.0f, max %.0f)\n",
      *pnElements, nRounds, f.dMedian, f.dMin, f.dMax);
  return true;
}

// --- 6. The ACK of an unasked frame -----------------------------------------------------

bool UnaskedFrames(Rig& rig, int nFrames, double* pdMaxMs) {
  std::size_t nSentBefore;
  {
    NotCounted self;
    nSentBefore = rig.sim.SentFrames().size();
  }
  for (int i = 0; i < nFrames; ++i) {
    SleepMs(Gap(i, 60.0));
    NotCounted self;
    unsigned nAcks = rig.sim.GetCounters().nAcksReceived;
    rig.sim.SendFlushTriggered();  // packet type 143: a notification, nothing else
    if (!rig.sim.WaitUntil([&] { return rig.sim.GetCounters().nAcksReceived > nAcks; }, 3000))
      return Fail("an unasked frame was not acknowledged");
  }
  NotCounted self;
  std::vector<ccusim::SentFrame> sent = rig.sim.SentFrames();
  std::vector<ccusim::LoggedFrame> received = rig.sim.ReceivedFrames();
  std::vector<double> ms;
  for (std::size_t i = nSentBefore; i < sent.size(); ++i) {
    const ccusim::SentFrame& s = sent[i];
    if (s.frame.byType == ccusim::kControlType || s.tOnWire == Clock::time_point{}) continue;
    for (const ccusim::LoggedFrame& r : received)
      if (r.frame.byType == ccusim::kControlType && r.frame.byId == s.frame.byId &&
          !r.frame.payload.empty() && r.frame.payload[0] == ccusim::kAck &&
          r.tFirstByte >= s.tOnWire) {
        ms.push_back(MsBetween(s.tOnWire, r.tFirstByte));
        break;
      }
  }
  if (ms.empty()) return Fail("no ACK of an unasked frame was seen");
  Figures f = Summarise(ms);
  *pdMaxMs = f.dMax;
  std::printf(
      "ACK of an unasked frame (%zu), from its last byte to the ACK's first: median %.1f ms "
      "(min %.1f, max %.1f)\n",
      ms.size(), f.dMedian, f.dMin, f.dMax);
  return true;
}

// --- 9. Idle ----------------------------------------------------------------------------

struct IdleFigures {
  double dCpuPercent = 0.0, dWakeUpsPerSecond = 0.0;
};

// The threads of the device handler are those that did not run before its start.
bool Idle(const std::vector<pid_t>& before, double dSeconds, IdleFigures& idle) {
  NotCounted self;
  SleepMs(1000.0);  // the last exchange is over
  std::vector<pid_t> threads = bench::Threads();
  std::vector<bench::ThreadUsage> start(threads.size()), end(threads.size());
  for (std::size_t i = 0; i < threads.size(); ++i) bench::ReadThreadUsage(threads[i], start[i]);
  Clock::time_point t0 = Clock::now();
  SleepMs(dSeconds * 1000.0);
  double dWall = MsBetween(t0, Clock::now()) / 1000.0;
  std::printf("idle handler over %.1f s, each thread's CPU and wake-ups per second:\n", dWall);
  int nHandler = 0;
  double dCpuMs = 0.0;
  long nWakeUps = 0;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    if (!bench::ReadThreadUsage(threads[i], end[i])) continue;
    bool bHandler = std::find(before.begin(), before.end(), threads[i]) == before.end();
    std::string sRole = threads[i] == bench::ThisThread() ? "application (this program, asleep)"
                        : !bHandler                       ? "simulator"
                        : ++nHandler == 1                 ? "device handler 1 (its main loop)"
                        : nHandler == 2                   ? "device handler 2 (the comms thread)"
                                        : "device handler " + std::to_string(nHandler);
    double dMs = end[i].dCpuMs - start[i].dCpuMs;
    long nWake = end[i].nWakeUps - start[i].nWakeUps;
    std::printf("  %-40s %8.3f %% CPU %8.1f wake-ups/s\n", sRole.c_str(), dMs / (dWall * 10.0),
                static_cast<double>(nWake) / dWall);
    if (bHandler) {
      dCpuMs += dMs;
      nWakeUps += nWake;
    }
  }
  if (nHandler == 0) return Fail("the device handler runs no thread");
  idle.dCpuPercent = dCpuMs / (dWall * 10.0);
  idle.dWakeUpsPerSecond = static_cast<double>(nWakeUps) / dWall;
  std::printf("  the device handler's %d threads: %.3f %% of one core, %.1f wake-ups per second\n",
              nHandler, idle.dCpuPercent, idle.dWakeUpsPerSecond);
  return true;
}

void ParseOptions(CLI::App& app, Options& o) {
  app.add_option("--startups", o.nStartups, "start-ups timed, each about 10 s (--startups 10)")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  app.add_option("--reads", o.nReads, "single reads, each from an idle handler (--reads 200)")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  app.add_option("--back-to-back", o.nBackToBack, "reads timed back to back (--back-to-back 500)")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  app.add_option("--merged", o.nMerged, "rounds of 16 reads issued together (--merged 50)")
      ->capture_default_str()
      ->check(CLI::Range(1, 10000));
  app.add_option("--threaded", o.nThreaded,
                 "rounds of 16 threads reading 16 elements at once (--threaded 50)")
      ->capture_default_str()
      ->check(CLI::Range(1, 10000));
  app.add_option("--load-seconds", o.dLoadSeconds,
                 "seconds that 1, 2, 4 and 8 threads each read over and over (--load-seconds 30)")
      ->capture_default_str()
      ->check(CLI::Range(0.5, 3600.0));
  app.add_option("--listings", o.nListings, "listings of the 250 elements (--listings 5)")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  app.add_option("--unasked", o.nUnasked,
                 "frames the unit sends unasked, whose ACK is timed (--unasked 100)")
      ->capture_default_str()
      ->check(CLI::Range(1, 10000));
  app.add_option("--alloc-reads", o.nAllocReads,
                 "quick (unpaced) reads among the allocations counted (--alloc-reads 5000)")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  app.add_option("--period", o.nPeriodMs, "period of the continuous read in ms (--period 200)")
      ->capture_default_str()
      ->check(CLI::Range(1, 60000));
  app.add_option("--continuous-readings", o.nContinuous,
                 "readings of the continuous read timed (--continuous-readings 25)")
      ->capture_default_str()
      ->check(CLI::Range(2, 100000));
  app.add_option("--idle-seconds", o.dIdleSeconds,
                 "seconds the idle handler is measured (--idle-seconds 300)")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 3600.0));
  app.add_option("--data", o.sData,
                 "folder with Default.dhs, Default.dhm, DIZA-IOS.1, SETUP1.Z (--data data)")
      ->capture_default_str()
      ->check(CLI::ExistingDirectory);
  app.add_flag("--smoke", o.bSmoke,
               "a run of seconds that shows the benchmark works: pauses shortened by the test "
               "hook, one or a few of each measurement, 1 s idle; its figures mean nothing "
               "(--smoke)");
}

void ApplySmoke(Options& o) {
  MVSetPauseDivisorForTests(20);
  o.nStartups = 1;
  o.nReads = o.nBackToBack = o.nUnasked = 3;
  o.nMerged = o.nListings = o.nThreaded = 1;
  o.dLoadSeconds = 0.5;
  o.nAllocReads = 20;
  o.nContinuous = 3;
  o.dIdleSeconds = 1.0;
}

struct Results {
  double dStartup = NAN, dSingle = NAN, dMerged = NAN, dListMs = NAN, dBackToBack = NAN;
  double dAckMaxMs = NAN, dAllocations = NAN;
  int nListed = kFullSetup;
  IdleFigures idle{NAN, NAN};
  ThreadedFigures threaded;
  ThreadRun load[kThreadRuns];
};

void PrintGoals(const Results& r) {
  std::string sList =
      "list " + std::to_string(r.nListed) + " elements (GetFirst/GetNext + GetElementName)";
  std::vector<GoalRow> load;
  for (int i = 0; i < kThreadRuns; ++i) {
    std::string sThreads = std::to_string(kThreadCounts[i]) + " thread" + (i ? "s" : "");
    load.push_back({sThreads + " reading on: values per second / line limit", r.load[i].dRatio,
                    "%.2f", false, 0.5});
    load.push_back({sThreads + " reading on: reads waiting over 2 s", r.load[i].dSlow, "%.0f",
                    true, 0});
  }
  std::vector<GoalRow> rows = {
      {"single read, call to AnalogData / wire time", r.dSingle, "%.2f", true, 1.05},
      {"16 reads issued together, last AnalogData / wire time", r.dMerged, "%.2f", true, 1.3},
      {sList, r.dListMs, "%.0f ms", true, 100},
      {"reads back to back, per second / wire limit", r.dBackToBack, "%.2f", false, 0.95},
      {"idle handler, CPU of one core", r.idle.dCpuPercent, "%.3f %%", true, 0.05},
      {"idle wake-ups per second, all threads", r.idle.dWakeUpsPerSecond, "%.1f", true, 5},
      {"start-up / designed time of its path (the worst)", r.dStartup, "%.3f", true, 1.01},
      {"ACK of an unasked frame after its last byte (the latest)", r.dAckMaxMs, "%.1f ms", true, 5},
      {"heap allocations after start-up", r.dAllocations, "%.0f", true, 0},
      {"16 threads, 16 elements at once: values received", r.threaded.dReceived, "%.0f", false,
       16},
      {"16 threads, 16 elements: last value / line time crossed", r.threaded.dCrossed, "%.2f",
       true, 1.1},
      {"16 threads, 16 elements: last value / one merged request", r.threaded.dMerged, "%.2f",
       true, 1.5},
  };
  rows.insert(rows.end(), load.begin(), load.end());
  PrintGoalTable(rows);
}

// The switch query and the version request that follow a start-up, their replies
// acknowledged: a unit still waiting for an ACK would send its frame again into the next
// start-up, and the driver would take it for the answer to its version request.
void Settle(Rig& rig) {
  SleepMs(500.0);
  rig.sim.WaitIdle(5000);
}

// The start-ups, then the rest with the handler running.
bool Measure(Rig& rig, const Options& o, const std::vector<pid_t>& before, Results& r) {
  std::vector<double> startups;
  int nLate = 0;
  for (int i = 0; i < o.nStartups; ++i) {
    if (i > 0 && rig.dh.VQMVH_Shutdown() != DH_OK) return Fail("no shutdown between start-ups");
    StartupRun run{};
    if (!StartUp(rig, run)) return false;
    Settle(rig);
    startups.push_back(run.dMeasuredMs / run.designed.dTotalMs);
    if (run.dFirstRequestMs >= kLateFirstRequestMs) ++nLate;
  }
  // Every start-up is held against the goal: the table takes the worst.
  Figures s = Summarise(startups);
  r.dStartup = s.dMax;
  std::printf(
      "start-up / designed time of %d: median %.3f (min %.3f, max %.3f); in %d the first "
      "request went out %.0f ms or more late\n",
      o.nStartups, s.dMedian, s.dMin, s.dMax, nLate, kLateFirstRequestMs);

  int nElement = -1, nType = 0;
  rig.dh.VQMVH_GetElementNumber("PLOTWEIGHT", "CURWEIGHT", &nElement, &nType);
  if (nElement < 0) return Fail("no element PLOTWEIGHT/CURWEIGHT");
  rig.sim.SetChannel('A', 12.5f);

  if (bench::CountingAllocations()) bench::StartCounting();
  bool bOk = SingleReads(rig, nElement, o.nReads, &r.dSingle) &&
             BackToBackReads(rig, nElement, o.nBackToBack, &r.dBackToBack) &&
             MergedReads(rig, o.nMerged, &r.dMerged) &&
             Listing(rig, o.nListings, &r.dListMs, &r.nListed) &&
             UnaskedFrames(rig, o.nUnasked, &r.dAckMaxMs) &&
             ContinuousRead(rig, nElement, o.nPeriodMs, o.nContinuous) &&
             QuickReads(rig, nElement, o.nAllocReads) && Idle(before, o.dIdleSeconds, r.idle);
  bench::StopCounting();
  // The application's threads of their own are started outside the allocations counted.
  bOk = bOk && ThreadedReads(rig, o.nThreaded, r.threaded);
  for (int i = 0; bOk && i < kThreadRuns; ++i)
    bOk = ThreadedLoad(rig, kThreadCounts[i], o.dLoadSeconds, r.load[i]);
  if (!bOk) return false;
  if (bench::CountingAllocations()) {
    r.dAllocations = static_cast<double>(bench::Allocations());
    std::printf(
        "heap allocations after start-up, on the application's and the device handler's "
        "threads: %ld\n",
        bench::Allocations());
    if (bench::Allocations() > 0) bench::PrintAllocationSites();
  } else {
    std::printf("heap allocations: not counted in a sanitizer build\n");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Figures of the device handler against the control-unit simulator on a line "
      "paced at 9600 baud both ways, with a setup of 250 elements; a table of them "
      "against their goals at the end.\n\nExample:\n  ops_bench --startups 5 --reads 200"};
  Options o;
  ParseOptions(app, o);
  CLI11_PARSE(app, argc, argv);
  if (o.bSmoke) ApplySmoke(o);

  ccusim::Config config;
  config.sIosVersion = "IOS - DIZA 2.14";  // the sample's program: no program download
  config.bPaced = true;
  ccusim::CCcuSim sim(config);
  if (sim.Start() != 0) return Fail("the simulator did not start"), 1;
  std::vector<pid_t> before = bench::Threads();
  for (pid_t t : before)
    if (t != bench::ThisThread()) bench::ExcludeThread(t);  // the simulator's

  Rig rig(sim);
  rig.dir = fs::temp_directory_path() / ("ops_bench." + std::to_string(getpid()));
  if (!MakeAppDir(rig.dir, o.sData)) return Fail("cannot make the application directory"), 1;
  CVQMsgRouter::MRConnect(0, 1, &rig.nConn, 0);
  rig.hWnd = MVCreateWindow(&Window::Proc, &rig.window);
  std::printf(
      "a full setup of %d elements; each start-up takes its designed pauses, about 10 s%s\n",
      kFullSetup, o.bSmoke ? " (shortened: a smoke run, the figures mean nothing)" : "");
  std::fflush(stdout);

  Results r;
  bool bOk = Measure(rig, o, before, r);
  rig.dh.VQMVH_Shutdown();
  MVDestroyWindow(rig.hWnd);
  CVQMsgRouter::MRDisconnect(rig.nConn);
  sim.Stop();
  std::error_code ec;
  fs::remove_all(rig.dir, ec);
  PrintGoals(r);
  return bOk ? 0 : 1;
}

// soak: the device handler against the control-unit simulator for a given time, with
// application calls from several threads and line faults injected at random, recovering
// with VQMVH_RestartDeviceComms as an application does on CCUCommDown or CCUNotStarted.
//
// Every call that asks for an answer waits for it within a bound. An answer that does not
// come, with no CCUCommDown/CCUNotStarted between the call and its bound, is a lost
// request; an answer with the wrong element or value, a second answer to one request, or a
// continuous read that goes on after it was stopped, is a wrong answer; a call that takes
// longer than its bound is a hang. At the end every setup and curve file of the
// application directory must load, and the threads, file descriptors and memory must be
// back where they were. The program prints its figures and exits 1 on any of these faults.
// A program, not a test: its run is random (reproducible with --seed).
#include "soak.h"

#include "config/MVSetupFile.h"
#include "config/dhconfiguration.h"
#include "platform/mvplatform.h"
#include "platform/mvtesthooks.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <malloc.h>
#include <thread>
#include <unistd.h>

namespace soak {

int CountEntries(const char* szDir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(szDir)) n += e.path().filename().string()[0] != '.';
  return n;
}

// Bytes of heap in use (0 where the allocator does not say, as under a sanitizer).
long HeapInUse() { return static_cast<long>(mallinfo2().uordblks); }

void Soak::Wrong(const char* szWhat) {
  // The first ones tell what went wrong; a handler that refuses everything would fill
  // the screen.
  constexpr long kShown = 50;
  long n = ++m_f.nWrong;
  if (n <= kShown) std::fprintf(stderr, "soak: wrong answer: %s\n", szWhat);
  if (n == kShown) std::fprintf(stderr, "soak: further wrong answers are only counted\n");
}

// A call that failed: wrong, unless it timed out while the unit was brought up (counted).
void Soak::Failed(const char* szWhat, int rc) {
  if (!Excused(rc))
    Wrong((std::string(szWhat) + " failed (" + std::to_string(rc) + ")").c_str());
}

// A call that timed out while the unit was brought up again, or that found no
// device-handler thread while a setup load restarted it.
bool Soak::Excused(int rc) {
  return (rc == VQ_ERR_TIMEOUT || rc == VQ_ERR_STRUCT_NOT_FOUND) &&
         RestartSince(Clock::now() - kCallBound);
}

bool Soak::Matches(const Slot& s, const DH_Windows_Msg_Structure& msg) const {
  if (s.nCode != msg.nMsgCode) return false;
  if (s.nElement < 0) return true;
  if (msg.nMsgCode == DH_NOTIFY_GATESTATUS) {
    const DH_Msg_GateStatus& gates = msg.payload.gateStatus;
    for (int g = 0; g < 4; ++g)
      if (gates.nElements[g] == s.nElement)
        return s.nGateValue == 0 || s.nDue == 0 || gates.nValues[g] == s.nGateValue;
    return false;
  }
  return msg.payload.dataValue.nElement == s.nElement;
}

void Soak::Answered(Slot& s, const DH_Windows_Msg_Structure& msg) {
  if (s.nDue > 0) {
    --s.nDue;
    ++m_f.nAnswers;
  } else if (s.nLate > 0) {
    --s.nLate;
    ++m_f.nLateAnswers;
  } else if (msg.nMsgCode == DH_NOTIFY_ANALOGDATA && !s.bPeriodic) {
    Wrong((std::string("a second answer to one read of ") + s.szName).c_str());
    return;
  } else {
    return;  // the unit reports gates and tares on its own too
  }
  if (!s.allowed.empty() && msg.nMsgCode == DH_NOTIFY_ANALOGDATA) {
    float f = msg.payload.dataValue.fValue;
    if (s.cLetter) s.allowed.insert(m_sim.Reading(s.cLetter));
    if (!s.allowed.count(f)) {
      char sz[160];
      std::snprintf(sz, sizeof sz, "%s read %g (type %d), expected %g", s.szName, f,
                    msg.payload.dataValue.nDataType,
                    s.cLetter ? m_sim.Reading(s.cLetter) : *s.allowed.begin());
      Wrong(sz);
    }
  }
}

void Soak::Notified(const DH_Windows_Msg_Structure& msg) {
  if (m_o.bVerbose) std::printf("%.3f notification %d\n", Since(), msg.nMsgCode);
  std::lock_guard<std::mutex> guard(m_lock);
  switch (msg.nMsgCode) {
    case DH_NOTIFY_CCUCOMMDOWN:
    case DH_NOTIFY_CCUNOTSTARTED:
      ++(msg.nMsgCode == DH_NOTIFY_CCUCOMMDOWN ? m_f.nCommDowns : m_f.nNotStarted);
      if (!m_bLinkDown) m_tDown = Clock::now();
      m_bLinkDown = true;
      ++m_nDowns;
      // What was waiting is excused: it may still come after the recovery, or not.
      for (Slot* s : m_slots) {
        m_f.nExcused += s->nDue;
        s->nLate += s->nDue;
        s->nDue = 0;
      }
      break;
    case DH_NOTIFY_STARTUPCOMPLETE:
      ++m_nStartups;
      break;
    case DH_NOTIFY_DHTHREADCLOSE:
      ++m_f.nThreadClose;
      std::fprintf(stderr, "soak: the device-handler thread ended (%d)\n",
                   msg.payload.codeText.nCode);
      break;
    default:
      if (msg.nMsgCode == DH_NOTIFY_ANALOGDATA) {
        int nElement = msg.payload.dataValue.nElement;
        if (nElement >= 0 && nElement < static_cast<int>(m_readings.size())) ++m_readings[nElement];
        if (nElement == m_nContinuous && m_bContinuousStopped) ++m_nContinuousAfterStop;
      }
      for (Slot* s : m_slots)
        if (Matches(*s, msg)) {
          Answered(*s, msg);
          break;
        }
  }
  m_changed.notify_all();
}


// The time since the link went down counts into the longest outage; the caller holds the
// lock.
void Soak::NoteOutage() {
  m_longestOutage = std::max(m_longestOutage, Clock::now() - m_tDown);
}

// Whether the unit was down or being brought up again at some time since t.
void Soak::NoteHolds() {
  const unsigned nWithheld = m_sim.GetCounters().nRepliesWithheld;
  if (nWithheld == m_nWithheld) return;
  m_tHeldUntil = std::max(m_tHeldUntil, Clock::now() + (nWithheld - m_nWithheld) * kHoldPerRequest);
  m_nWithheld = nWithheld;
}

bool Soak::RestartSince(Clock::time_point t) {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bRestarting || m_bReloading || m_bLinkDown || m_tRestartEnd >= t;
}

// Waits until the link is up again (or the run ends); false when it ends.
bool Soak::WaitLinkUp() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_changed.wait(guard, [&] { return (!m_bLinkDown && !m_bReloading) || !Running(); });
  return Running();
}


int Soak::Element(const char* szPort, const char* szName) {
  int nElement = -1, nType = 0;
  Call("GetElementNumber",
       [&] { return m_dh.VQMVH_GetElementNumber(szPort, szName, &nElement, &nType); });
  if (nElement < 0) std::fprintf(stderr, "soak: no element %s/%s in the setup\n", szPort, szName);
  return nElement;
}

// A thread of the application: one measured element, read again and again.
void Soak::Reader(const char* szPort, const char* szName, char cLetter) {
  Slot s;
  s.szName = szName[0] == 'C' && szPort[0] == 'P' ? "the plot weight" : "the test weight";
  s.nCode = DH_NOTIFY_ANALOGDATA;
  s.nElement = Element(szPort, szName);
  s.cLetter = cLetter;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    s.allowed.insert(m_sim.Reading(cLetter));
  }
  Registered reg(*this, {&s});
  while (WaitLinkUp()) Ask(s, 1, "ReadData", [&] { return m_dh.VQMVH_ReadData(s.nElement); });
}

// Two elements with one request: a measured one and one the setup holds.
void Soak::MultiReader() {
  Slot moisture, warn;
  moisture.szName = "the moisture (multiple read)";
  moisture.nCode = warn.nCode = DH_NOTIFY_ANALOGDATA;
  moisture.nElement = Element("MOISTURESENSOR", "MOISTURE");
  moisture.cLetter = 'M';
  warn.szName = "the retare warning (multiple read)";
  warn.nElement = Element("GENERAL", "WGTRETAREWARN");
  warn.allowed.insert(0.3f);  // the sample setup's value
  {
    std::lock_guard<std::mutex> guard(m_lock);
    moisture.allowed.insert(m_sim.Reading('M'));
  }
  Registered reg(*this, {&moisture, &warn});
  DH_Message_Array_Structure list{};
  list.nCount = 2;
  list.nElements[0] = moisture.nElement;
  list.nElements[1] = warn.nElement;
  while (WaitLinkUp()) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      warn.nDue = 1;
      warn.tDeadline = Clock::now() + kAnswerBound;
    }
    Ask(moisture, 1, "ReadMultData", [&] { return m_dh.VQMVH_ReadMultData(&list); });
    std::unique_lock<std::mutex> guard(m_lock);
    if (!AwaitDue(guard, warn.tDeadline, [&] { return warn.nDue == 0; })) {
      m_f.nLost += warn.nDue;
      std::fprintf(stderr, "soak: lost: the retare warning of a multiple read\n");
      warn.nLate += warn.nDue;
      warn.nDue = 0;
    }
  }
}

// A continuous read: three readings, then it is stopped and must stay stopped.
void Soak::Continuous() {
  Slot s;
  s.szName = "the test volts (continuous read)";
  s.nCode = DH_NOTIFY_ANALOGDATA;
  s.bPeriodic = true;
  s.nElement = Element("TESTWEIGHT", "CURVOLTS");
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nContinuous = s.nElement;
  }
  Registered reg(*this, {&s});
  while (WaitLinkUp()) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_bContinuousStopped = false;
    }
    Ask(s, 3, "ReadDataContinuous",
        [&] { return m_dh.VQMVH_ReadDataContinuous(s.nElement, 150); });
    long nDowns = m_f.nCommDowns + m_f.nNotStarted;
    // The stop returns after its 200 ms; a reading already under way may still come.
    Call("ReadDataContinuous", [&] { return m_dh.VQMVH_ReadDataContinuous(s.nElement, 0); });
    std::this_thread::sleep_for(milliseconds(500));
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_bContinuousStopped = true;
      m_nContinuousAfterStop = 0;
      s.nLate = 0;
    }
    std::this_thread::sleep_for(milliseconds(1500));
    std::lock_guard<std::mutex> guard(m_lock);
    // One reading may still be the late answer of a request the line delayed; more are
    // a read that went on.
    if (m_nContinuousAfterStop > 1 && nDowns == m_f.nCommDowns + m_f.nNotStarted) {
      char sz[120];
      std::snprintf(sz, sizeof sz, "a stopped continuous read went on (%ld readings)",
                    m_nContinuousAfterStop);
      Wrong(sz);
    }
  }
}

void Soak::Actuator() {
  Slot s;
  s.szName = "the hopper gate";
  s.nCode = DH_NOTIFY_GATESTATUS;
  s.nElement = Element("HOPPERGATE", "ACTSTATUS");
  Registered reg(*this, {&s});
  for (bool bOpen = true; WaitLinkUp(); bOpen = !bOpen) {
    {
      // The unit reports a gate's status 1 when it has opened, 0 when it has closed, and
      // the notification gives each status plus one. The scripts move the auxiliary gate
      // meanwhile, whose answers list the hopper gate too: taken for the hopper's own,
      // they let this thread ask again before its gate had moved, and the commands piled
      // up on the request queue ahead of every other caller's.
      std::lock_guard<std::mutex> guard(m_lock);
      s.nGateValue = bOpen ? 2 : 1;
    }
    Ask(s, 1, bOpen ? "OpenActuator" : "CloseActuator", [&] {
      return bOpen ? m_dh.VQMVH_OpenActuator(s.nElement) : m_dh.VQMVH_CloseActuator(s.nElement);
    });
  }
}

// Retares and tare checks, one after the other.
void Soak::Tares() {
  Slot retare, check;
  retare.szName = "a retare";
  retare.nCode = DH_NOTIFY_RETARECOMPLETE;
  check.szName = "a tare check";
  check.nCode = DH_NOTIFY_TARERESULT;
  Registered reg(*this, {&retare, &check});
  while (WaitLinkUp()) {
    Ask(retare, 1, "DoRetare", [&] { return m_dh.VQMVH_DoRetare(1); });
    if (!WaitLinkUp()) break;
    Ask(check, 1, "CheckTare", [&] { return m_dh.VQMVH_CheckTare(3); });
    std::this_thread::sleep_for(milliseconds(500));
  }
}

// Setup and curve saves, each followed by a listing that must show it.
void Soak::Files() {
  DH_Message_Moisture_Array_Structure curve{};
  if (Call("ReadMoistureCurveData", [&] {
        return m_dh.VQMVH_ReadMoistureCurveData(u"Default.dhm", &curve);
      }) != DH_OK)
    Wrong("the sample curve did not read");
  using Listing = int (CMVDeviceHandler::*)(WCHAR*);
  auto Listed = [&](Listing first, Listing next, const std::u16string& sName) {
    WCHAR sz[DH_FILENAME_CHARS] = {};
    bool bFound = false;
    const Clock::time_point t0 = Clock::now();
    // A listing is one exchange after another: one thread lists at a time.
    int rc = Call("listing", [&] { return (m_dh.*first)(sz); });
    for (; rc == DH_OK; rc = Call("listing next", [&] { return (m_dh.*next)(sz); }))
      bFound = bFound || sName == sz;
    // A listing cut short by a call that timed out while the unit was brought up again
    // (Call counts any other time-out as a hang), or by a setup load that started the
    // device-handler thread anew under it, shows nothing either way.
    return bFound || rc == VQ_ERR_TIMEOUT || RestartSince(t0);
  };
  for (unsigned n = 0; Running(); ++n) {
    std::u16string sSetup = MVUtf8ToWide(("Soak" + std::to_string(n % 4) + ".dhs").c_str());
    std::u16string sCurve = MVUtf8ToWide(("Soak" + std::to_string(n % 4) + ".dhm").c_str());
    if (int rc = Call("SaveSetupFile", [&] { return m_dh.VQMVH_SaveSetupFile(sSetup.c_str()); }))
      Failed("a setup save", rc);
    else if (!Listed(&CMVDeviceHandler::VQMVH_GetFirstSetupFile,
                     &CMVDeviceHandler::VQMVH_GetNextSetupFile, sSetup))
      Wrong("a saved setup is not listed");
    if (int rc = Call("SaveMoistureCurveData",
                      [&] { return m_dh.VQMVH_SaveMoistureCurveData(sCurve.c_str(), &curve); }))
      Failed("a curve save", rc);
    else if (!Listed(&CMVDeviceHandler::VQMVH_GetFirstMoistureCurve,
                     &CMVDeviceHandler::VQMVH_GetNextMoistureCurve, sCurve))
      Wrong("a saved curve is not listed");
    std::this_thread::sleep_for(milliseconds(700));
  }
}

// The line's faults, one at a time while the link is up, a few seconds apart.
void Soak::Faults() {
  using ccusim::FaultKind;
  using ccusim::FaultTarget;
  auto Pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); };
  auto Sleep = [&](int nMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, milliseconds(nMs), [&] { return !Running(); });
  };
  while (WaitLinkUp()) {
    Sleep(Pick(1500, 6000));
    if (!Running()) break;
    ++m_f.nFaults;
    int nKind = Pick(0, 10);
    const char* szWhat = "";
    switch (nKind) {
      case 0: szWhat = "damaged check values"; m_sim.InjectFault({FaultKind::CorruptCheck, Pick(1, 3), 0, FaultTarget::Any}); break;
      case 1: szWhat = "dropped frames"; m_sim.InjectFault({FaultKind::Drop, Pick(1, 2), 0, FaultTarget::Any}); break;
      case 2: szWhat = "a NAK burst"; m_sim.InjectFault({FaultKind::Nak, Pick(1, 4)}); break;
      case 3: szWhat = "a CAN burst"; m_sim.InjectFault({FaultKind::Can, Pick(1, 4)}); break;
      case 4: szWhat = "frames ignored"; m_sim.InjectFault({FaultKind::Ignore, Pick(1, 3)}); break;
      case 5: szWhat = "truncated frames"; m_sim.InjectFault({FaultKind::Truncate, 1, Pick(1, 8), FaultTarget::Any}); break;
      case 6: szWhat = "garbage bytes"; m_sim.InjectFault({FaultKind::Garbage, 1, Pick(1, 40), FaultTarget::Any}); break;
      case 7: szWhat = "a frame sent twice"; m_sim.InjectFault({FaultKind::Duplicate, 1, 0, FaultTarget::Any}); break;
      case 10: szWhat = "requests taken but never answered"; m_sim.InjectFault({FaultKind::NoReply, Pick(1, 2)}); break;
      case 8: {
        int nMs = Pick(500, 8000);
        szWhat = "a silence";
        if (m_o.bVerbose) std::printf("%.3f fault: silence of %d ms\n", Since(), nMs);
        m_sim.SetSilent(true);
        Sleep(nMs);
        m_sim.SetSilent(false);
        break;
      }
      case 9: {
        int nMs = Pick(200, 5000);
        szWhat = "a cut line";
        if (m_o.bVerbose) std::printf("%.3f fault: line cut for %d ms\n", Since(), nMs);
        {
          std::lock_guard<std::mutex> guard(m_lock);
          m_bLineCut = true;
        }
        m_sim.CutLine();
        Sleep(nMs);
        if (m_sim.RestoreLine() != 0) std::fprintf(stderr, "soak: the line did not come back\n");
        Repoint();
        std::lock_guard<std::mutex> guard(m_lock);
        m_bLineCut = false;
        m_changed.notify_all();
        break;
      }
    }
    if (m_o.bVerbose && nKind != 8 && nKind != 9) std::printf("%.3f fault: %s\n", Since(), szWhat);
  }
  m_sim.ClearFaults();
  m_sim.SetSilent(false);
}

// The application's way back: after CCUCommDown or CCUNotStarted, once the line is there
// again, VQMVH_RestartDeviceComms until a start-up completes.
void Soak::Recover() {
  std::unique_lock<std::mutex> guard(m_lock);
  while (Running()) {
    m_changed.wait(guard, [&] { return (m_bLinkDown && !m_bLineCut) || !Running(); });
    if (!Running()) break;
    long nStartups = m_nStartups, nDowns = m_nDowns;
    m_bRestarting = true;
    guard.unlock();
    int rc = Call("RestartDeviceComms", [&] { return m_dh.VQMVH_RestartDeviceComms(1); },
                  kRestartCallBound);
    guard.lock();
    bool bOver = m_changed.wait_for(guard, kStartupBound, [&] {
      return m_nStartups > nStartups || m_nDowns > nDowns || !Running();
    });
    if (m_nDowns > nDowns || !bOver) {
      if (!bOver) {
        ++m_f.nHangs;
        std::fprintf(stderr,
                     "soak: hang: no StartupComplete or CCUNotStarted %.0f s after a restart (%d)\n",
                     Seconds(kStartupBound), rc);
      }
      // Not up: try again a little later, as an application would.
      m_changed.wait_for(guard, milliseconds(500), [&] { return !Running(); });
    } else if (m_nStartups > nStartups) {
      ++m_f.nRecoveries;
      m_bLinkDown = false;
      NoteOutage();
    }
    m_bRestarting = false;
    m_tRestartEnd = Clock::now();
    m_changed.notify_all();
  }
}

bool Soak::MakeAppDir() {
  std::error_code ec;
  fs::create_directories(m_dir, ec);
  for (const char* szName : {"Default.dhs", "Default.dhm", "DIZA-IOS.1", "SETUP1.Z"})
    if (!fs::copy_file(fs::path(m_o.sData) / szName, m_dir / szName,
                       fs::copy_options::overwrite_existing, ec))
      return false;
  return WidenSetup(m_dir / "Default.dhs");
}

// The port is a symbolic link that follows the simulator to a restored line.
void Soak::Repoint() {
  std::error_code ec;
  fs::remove(m_link, ec);
  fs::create_symlink(m_sim.DevicePath(), m_link, ec);
}

bool Soak::StartUp() {
  Repoint();
  if (Call("VQMVH_Init", [&] {
        return m_dh.VQMVH_Init(m_nConn, MVUtf8ToWide(m_dir.string().c_str()).c_str(), m_hWnd,
                               MVUtf8ToWide(m_link.string().c_str()).c_str());
      }) != DH_OK)
    return false;
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, kStartupBound, [&] { return m_nStartups > 0; }) && !m_bLinkDown;
}

// Loads a setup or curve file into a fresh configuration: its result, or -1 for a file
// that is neither.
int Soak::LoadFile(const fs::path& file) const {
  MVSetupFile reader;
  auto pConfig = std::make_unique<CConfiguration>();
  std::u16string sDir = MVUtf8ToWide(file.parent_path().string().c_str());
  std::u16string sName = MVUtf8ToWide(file.filename().string().c_str());
  std::string sExt = file.extension().string();
  if (sExt == ".dhs") {
    pConfig->ResetConfiguration();
    return pConfig->LoadSetup(reader, sDir.c_str(), sName.c_str());
  }
  if (sExt == ".dhm") {
    pConfig->ResetMoistureTable();
    return pConfig->ReadMoistureCurves(reader, sDir.c_str(), sName.c_str());
  }
  return -1;
}

// Every setup and curve file of the directory loads into a fresh configuration.
void Soak::CheckFiles() {
  for (const auto& e : fs::directory_iterator(m_dir)) {
    int rc = LoadFile(e.path());
    if (rc > 0) {
      ++m_f.nBadFiles;
      std::fprintf(stderr, "soak: %s does not load (%d)\n", e.path().filename().c_str(), rc);
    }
  }
}

int Soak::Report(long nThreads0, long nFds0, long nHeap0, long nThreads1, long nFds1, long nHeap1) {
  const Figures& f = m_f;
  std::printf(
      "calls %ld, answers %ld (%ld excused by CCUCommDown/CCUNotStarted, %ld of them came "
      "later); calls timed out while the unit was brought up again %ld\n"
      "faults injected %ld; CCUCommDown %ld, CCUNotStarted %ld, recoveries %ld, thread ends %ld\n"
      "lost requests %ld, wrong answers %ld, hangs %ld (the slowest call %ld ms), files not "
      "loadable %ld\n"
      "texts printed or displayed in bursts %ld (a calibration print-out has %zu lines); "
      "continuous reads of every element taken %ld, refused as too many %ld; scripts run "
      "%ld; bad scripts and setups refused %ld; texts refused by a full table (and sent again) %ld\n"
      "threads %ld -> %ld, file descriptors %ld -> %ld, heap in use %ld -> %ld bytes%s\n",
      f.nCalls.load(), f.nAnswers.load(), f.nExcused.load(), f.nLateAnswers.load(),
      f.nRestartTimeouts.load(), f.nFaults.load(),
      f.nCommDowns.load(), f.nNotStarted.load(), f.nRecoveries.load(), f.nThreadClose.load(),
      f.nLost.load(), f.nWrong.load(), f.nHangs.load(), f.nWorstCallMs.load(), f.nBadFiles.load(),
      f.nTexts.load(), m_nCalLines, f.nDefinitions.load(), f.nRefusedDefinitions.load(),
      f.nScripts.load(), f.nBadInputRefused.load(), f.nTableFull.load(), nThreads0, nThreads1, nFds0, nFds1, nHeap0, nHeap1,
      nHeap0 == 0 ? " (not counted under a sanitizer)" : "");
  // The heap may move by what the libraries keep once (buffers of the streams, ...), not
  // by what grows with the run.
  bool bLeak = nThreads1 != nThreads0 || nFds1 != nFds0 || nHeap1 > nHeap0 + (1L << 20);
  double dOutage = Seconds(m_longestOutage);
  std::printf("the longest time without a link %.1f s (bound %.0f s)\n", dOutage,
              Seconds(kOutageBound));
  bool bOk = f.nLost == 0 && f.nWrong == 0 && f.nHangs == 0 && f.nBadFiles == 0 &&
             m_longestOutage <= kOutageBound &&
             f.nThreadClose == 0 && !bLeak && f.nAnswers > 0;
  std::printf("%s\n", bOk ? "soak: passed" : "soak: FAILED");
  return bOk ? 0 : 1;
}

int Soak::Run() {
  m_dir = fs::temp_directory_path() / ("soak." + std::to_string(getpid()));
  m_link = "/tmp/soak" + std::to_string(getpid());  // port names hold 19 characters
  if (!MakeAppDir()) return std::fprintf(stderr, "soak: no application directory\n"), 2;
  // Before the device handler: what must be back at the end. A log file named in the
  // environment opens with the first message and stays: it is written to first.
  if (CVLog::CheckPriorityLevel(1, 5))
    CVLog::WriteLog(1, 5, "soak", __LINE__, "The soak starts.");
  long nThreads0 = CountEntries("/proc/self/task"), nFds0 = CountEntries("/proc/self/fd");
  CVQMsgRouter::MRConnect(0, 1, &m_nConn, 0);
  m_hWnd = MVCreateWindow(&Soak::Proc, this);
  if (!StartUp()) return std::fprintf(stderr, "soak: the device handler did not start\n"), 2;
  if (!CountCalLines())
    return std::fprintf(stderr, "soak: the calibration print-out did not reach the unit\n"), 2;
  long nHeap0 = 0;
  m_sim.SetChannel('A', 12.5f);
  m_sim.SetChannel('B', 3.25f);
  m_sim.SetChannel('M', 14.25f);

  // The application's threads, each one caller.
  const std::function<void()> callers[] = {
      [&] { Reader("PLOTWEIGHT", "CURWEIGHT", 'A'); },
      [&] { Reader("TESTWEIGHT", "CURWEIGHT", 'B'); },
      [&] { MultiReader(); }, [&] { Continuous(); }, [&] { Actuator(); }, [&] { Tares(); },
      [&] { Files(); }, [&] { Faults(); }, [&] { Recover(); }, [&] { Bursts(); },
      [&] { ContinuousAll(); }, [&] { Scripts(); }};
  std::vector<std::thread> threads;
  for (const std::function<void()>& caller : callers) threads.emplace_back(caller);

  Clock::time_point tEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(m_o.dSeconds));
  // The heap is counted first when everything has run for a while (the simulator's logs
  // are full, the libraries have made what they keep).
  Clock::time_point tHeap = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(
                                                   std::min(30.0, m_o.dSeconds / 2)));
  for (Clock::time_point t = Clock::now(); t < tEnd; t = Clock::now()) {
    Clock::duration next = std::min<Clock::duration>(tEnd - t, std::chrono::seconds(10));
    if (nHeap0 == 0 && tHeap > t) next = std::min<Clock::duration>(next, tHeap - t);
    std::this_thread::sleep_for(next);
    if (nHeap0 == 0 && Clock::now() >= tHeap) nHeap0 = HeapInUse();
    std::printf("%.0f s: calls %ld, answers %ld, faults %ld, recoveries %ld, lost %ld, wrong %ld, hangs %ld\n",
                m_o.dSeconds - Seconds(tEnd - Clock::now()), m_f.nCalls.load(), m_f.nAnswers.load(),
                m_f.nFaults.load(), m_f.nRecoveries.load(), m_f.nLost.load(), m_f.nWrong.load(),
                m_f.nHangs.load());
    std::fflush(stdout);
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bStop = true;
  }
  m_changed.notify_all();
  for (std::thread& t : threads) t.join();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bLinkDown) NoteOutage();  // down at the end: it counts too
  }
  long nHeap1 = HeapInUse();
  Call("VQMVH_Shutdown", [&] { return m_dh.VQMVH_Shutdown(); }, kRestartCallBound);
  MVDestroyWindow(m_hWnd);
  CVQMsgRouter::MRDisconnect(m_nConn);
  CheckFiles();
  std::error_code ec;
  fs::remove(m_link, ec);
  fs::remove_all(m_dir, ec);
  long nThreads1 = CountEntries("/proc/self/task"), nFds1 = CountEntries("/proc/self/fd");
  return Report(nThreads0, nFds0, nHeap0, nThreads1, nFds1, nHeap1);
}

}  // namespace soak

using namespace soak;

int main(int argc, char** argv) {
  CLI::App app{
      "The device handler against the control-unit simulator for a given time, with "
      "reads, actuators, tares and file saves from several threads and line faults at "
      "random; exits 1 on a lost request, a wrong answer, a hang, a file that does not "
      "load or a leak.\n\nExample (one hour):\n  soak --seconds 3600"};
  Options o;
  o.nSeed = std::random_device{}();
  app.add_option("--seconds", o.dSeconds, "how long to run")->capture_default_str();
  app.add_option("--seed", o.nSeed, "seed of the faults' random choices (default: random)");
  app.add_option("--pause-divisor", o.nPauseDivisor,
                 "shorten the protocol's fixed pauses by this factor (quicker recoveries)")
      ->capture_default_str();
  app.add_option("--data", o.sData, "the sample application directory")->capture_default_str();
  app.add_flag("--verbose", o.bVerbose, "print every notification and fault");
  CLI11_PARSE(app, argc, argv);

  std::printf("soak: %.0f s, seed %u%s\n", o.dSeconds, o.nSeed,
              o.nPauseDivisor > 1 ? (", the protocol's pauses shortened " +
                                     std::to_string(o.nPauseDivisor) + " times").c_str()
                                  : "");
  std::fflush(stdout);
  MVSetPauseDivisorForTests(o.nPauseDivisor);
  ccusim::Config config;
  config.sIosVersion = "IOS - DIZA 2.14";  // the sample's program: no program download
  // The soak reads no logs: kept small, they are full before the heap is first counted.
  config.nLogCapacity = 8;
  ccusim::CCcuSim sim(config);
  if (sim.Start() != 0) return std::fprintf(stderr, "soak: the simulator did not start\n"), 2;
  int rc = Soak(o, sim).Run();
  sim.Stop();
  return rc;
}

#include "session.h"

#include "codewords.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace mvcli {

namespace {

constexpr int kApplicationSlot = 1;  // the router slot applications customarily take
constexpr auto kPumpWait = std::chrono::milliseconds(50);
constexpr std::size_t kErrorsKept = 20;
constexpr int kMaxListedFiles = 1000;
// What the device handler logs as it sends a print or display text to the unit.
constexpr const char* kTextSentLine = "To CCU >> PLMX_Print";
// The restart of the driver in emulation, and the version question for the FOS text.
constexpr int kEmulationMode = 2;
constexpr int kVersionFos = 1;

std::atomic<bool> g_bInterrupted{false};
std::atomic<bool> g_bTerminated{false};

void OnSignal(int nSignal) {
  g_bInterrupted = true;
  if (nSignal != SIGINT) g_bTerminated = true;
}

// Uses the steady clock, so that setting the system time does not shorten or stretch a timeout.
double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The number after sPrefix in one of the error lines, or -1.
long CodeAfter(const std::deque<std::string>& errors, const char* szPrefix) {
  // Searches from the newest line back, so the latest report wins. A prefix with no number after
  // it gives 0, which callers can tell from the -1 for a prefix that was not found.
  for (auto it = errors.rbegin(); it != errors.rend(); ++it) {
    std::size_t nAt = it->find(szPrefix);
    if (nAt != std::string::npos)
      return std::strtol(it->c_str() + nAt + std::strlen(szPrefix), nullptr, 10);
  }
  return -1;
}

bool Mentions(const std::deque<std::string>& errors, const char* szText) {
  for (const std::string& s : errors)
    if (s.find(szText) != std::string::npos) return true;
  return false;
}

// The program file of the sample's harvester type (TWINHCAP) and its version text: its
// bytes up to the first zero.
const char* const kSampleProgramFile = "DIZA-IOS.1";

// Reads at most 255 bytes, which leaves a zero at the end of the buffer. A file that cannot be
// opened gives an empty text, and PrepareUnit then leaves out the simulator's version argument.
std::string ProgramVersion(const std::string& sPath) {
  std::FILE* pFile = std::fopen(sPath.c_str(), "rb");
  if (!pFile) return "";
  char szText[256] = {};
  std::size_t n = std::fread(szText, 1, sizeof szText - 1, pFile);
  std::fclose(pFile);
  return std::string(szText, strnlen(szText, n));
}

// Error lines the library writes on the normal road: the last block of a download is
// always answered late, and the unit echoes the bulk density commands that get no answer
// (dump, level, tares, setup reset and write, open, close), which the library does not
// know as packets. They are shown only with --verbose.
bool IsRoutineError(const std::string& sText) {
  if (sText == "[DH]MR Read Reply TIMEOUT.") return true;
  for (int nEcho : {'j', 'l', 'n', 'p', 'q', 't', 'v'})
    if (sText == Format("Unsupported message type '%d' received from the CCU.", nEcho)) return true;
  return false;
}

// Why the driver could not bring the unit up, for the codes with a likely cause.
std::string DriverFailureText(long nCode) {
  switch (nCode) {
    case 33002: return "sent no proper FOS version text";
    case 33004:
    case 33005:
    case 10065846:
      return "never answered; check that it is powered, connected to this port and runs at "
             "9600 baud";
    case 10065845:
      return "answered with damaged frames only (too many check-value errors); "
             "check the cable and the baud rate";
    case 10065847:
    case 10065848: return "kept refusing the frames (too many NAKs); check the cable";
    case 33006:
    case 33009:
      return "was not set up: the driver cannot write its files in the application "
             "directory";
    case 82:
      return "was not set up: the application directory lacks the unit's setup file "
             "(SETUP1.Z, or SETUPBT.Z for a Bintrak), or the harvester type has none "
             "(REGULARBUCKET, FORAGE)";
    default:
      if (nCode >= 35001 && nCode <= 35013)
        return "was not set up: the driver could not write the unit's setup file (code " +
               DriverCodeWords(nCode) + ")";
      return "";
  }
}

// A file's state for telling whether it changed. The comparison covers all three fields, so a file
// that appears, disappears, grows or is rewritten at the same size with a new time counts as
// changed.
struct FileStamp {
  bool bExists = false;
  std::int64_t nTime = 0;
  std::int64_t nSize = 0;
  bool operator==(const FileStamp&) const = default;
};

// The time is kept in nanoseconds, so two writes within one second can still differ: 2 s and 5 ns
// become 2000000005. A missing file gives the default stamp, and two such stamps are equal.
FileStamp StampOf(const std::string& sPath) {
  struct stat st {};
  if (stat(sPath.c_str(), &st) != 0) return {};
  return {true, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, st.st_size};
}

}  // namespace

bool Interrupted() { return g_bInterrupted || OutputClosed(); }

bool Terminated() { return g_bTerminated || OutputClosed(); }

Status InterruptedFailure(const std::string& sWhile) {
  if (OutputClosed())
    return Failure(kExitOutputClosed, "standard output closed " + sWhile + " (its reader has gone)");
  return Failure(kExitInterrupted, "interrupted " + sWhile);
}

void Interrupt() { g_bInterrupted = true; }

void ClearInterrupt() {
  if (g_bTerminated) return;
  g_bInterrupted = false;
  CatchInterrupts();
}

void CatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  // A second Ctrl-C ends the program at once, should the orderly stop hang.
  sa.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // Output into a pipe that closed (mvcli | head) must not end the program before the
  // device handler has shut down: the failed write ends it in order (OutputClosed).
  std::signal(SIGPIPE, SIG_IGN);
}

std::string PortDevice(const std::string& sPort) {
  if (!sPort.empty() && sPort[0] == '/') return sPort;
  if (sPort.size() < 5 || sPort.compare(0, 3, "COM") != 0 || sPort.back() != ':') return "";
  const std::string sNumber = sPort.substr(3, sPort.size() - 4);
  if (sNumber.size() > 4 || sNumber.find_first_not_of("0123456789") != std::string::npos)
    return "";
  const int n = std::atoi(sNumber.c_str());
  return n >= 1 ? "/dev/ttyS" + std::to_string(n - 1) : "";
}

// The device handler takes a port path up to the system's path length, counted in the
// name's UTF-8 bytes (never fewer than its characters).
Status CheckPortLength(const std::string& sPort) {
  if (sPort.size() < DH_PORTNAME_CHARS) return {};
  return Failure(kExitBadInput, "the port name of " + std::to_string(sPort.size()) +
                                    " bytes is longer than the system's limit for a path (" +
                                    std::to_string(DH_PORTNAME_CHARS - 1) + " bytes)");
}

std::string PortLabel(const std::string& sPort) {
  const std::string sDevice = PortDevice(sPort);
  return sDevice.empty() || sDevice == sPort ? sPort : sPort + " (" + sDevice + ")";
}

Session::Session(Console& console, SessionOptions options)
    : m_console(console), m_opt(std::move(options)) {}

// Covers every early return: a Start that failed halfway is cleaned up here. After an explicit
// Stop, the shutdown, the router disconnect and the simulator stop are skipped, because their
// states were reset.
Session::~Session() { Stop(); }

// ---------------------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------------------

Status Session::Start(bool bNeedUnit) {
  // The order matters. The log and the unit's files go into the run directory, the simulator's
  // version text comes from the application directory, and StartHandler needs the log path, the
  // port and the directory. After a failure nothing is undone here; that is left to Stop.
  Status s = PrepareDirectories();
  if (s.Ok()) s = PrepareLog();
  if (s.Ok()) s = PrepareUnit();
  if (s.Ok()) s = StartHandler();
  if (s.Ok()) s = WaitForStartup(bNeedUnit);
  if (s.Ok()) LearnElements();
  return s;
}

Status Session::PrepareDirectories() {
  std::error_code ec;
  if (!m_opt.sAppDir.empty()) {
    if (!fs::is_directory(m_opt.sAppDir, ec))
      return Failure(kExitBadInput, "no directory " + m_opt.sAppDir +
                                        "; give --dir an existing application directory (one "
                                        "holding Default.dhs or Active.dhs)");
    m_sAppDir = fs::absolute(m_opt.sAppDir, ec).lexically_normal().string();
    while (m_sAppDir.size() > 1 && m_sAppDir.back() == '/') m_sAppDir.pop_back();
    // Room is kept for a '/' and a file name within the device handler's path limit.
    if (Widen(m_sAppDir).size() + 16 >= DH_APPDIR_CHARS)
      return Failure(kExitBadInput,
                     "the application directory's path is too long for the "
                     "device handler (at most about 240 characters)");
  } else if (!fs::is_directory(m_opt.sSampleDir, ec)) {
    return Failure(kExitFailed, "the sample application directory " + m_opt.sSampleDir +
                                    " is missing; give one with --dir DIRECTORY");
  }

  const char* szTmp = std::getenv("TMPDIR");
  std::string sTemplate = std::string(szTmp && *szTmp ? szTmp : "/tmp") + "/mvcli-XXXXXX";
  if (!mkdtemp(sTemplate.data()))
    return Failure(kExitFailed, "cannot create a run directory " + sTemplate + ": " +
                                    std::strerror(errno) + "; set TMPDIR to a writable folder");
  m_sRunDir = sTemplate;
  m_console.Line("run directory " + m_sRunDir +
                 " (the log and the simulator's files; removed at the end of a successful run "
                 "unless --keep)");

  if (!m_sAppDir.empty()) {
    m_console.Line("application directory " + m_sAppDir);
    return {};
  }
  m_sAppDir = m_sRunDir + "/app";
  fs::copy(m_opt.sSampleDir, m_sAppDir, fs::copy_options::recursive, ec);
  if (ec)
    return Failure(kExitFailed,
                   "cannot copy " + m_opt.sSampleDir + " to " + m_sAppDir + ": " + ec.message());
  m_console.Line("application directory " + m_sAppDir + " (a fresh copy of " + m_opt.sSampleDir +
                 ")");
  return {};
}

Status Session::PrepareUnit() {
  if (!m_opt.sPort.empty()) {
    m_sPort = m_opt.sPort;
    m_console.Line("control unit on serial port " + PortLabel(m_sPort));
  } else {
    std::vector<std::string> args{"--no-stdin", "--store-dir", m_sRunDir + "/unit"};
    // The simulated unit already runs the host's program, as a unit in service does, so
    // start-up goes without the program download (the driver compares the version texts).
    std::string sVersion = ProgramVersion(m_sAppDir + "/" + kSampleProgramFile);
    if (!sVersion.empty()) args.insert(args.end(), {"--ios", sVersion});
    args.insert(args.end(), m_opt.simulatorArgs.begin(), m_opt.simulatorArgs.end());
    std::error_code ec;
    fs::create_directory(m_sRunDir + "/unit", ec);
    std::string sError;
    if (!m_simulator.Start(m_opt.sSimulator, args, m_sRunDir + "/ccusim.log", sError))
      return Failure(kExitFailed, sError +
                                      "; build it (./scripts/main.sh does) or name it with "
                                      "--simulator PROGRAM, or use --port DEVICE");
    m_sPort = m_simulator.DevicePath();
    m_console.Line("control unit: the simulator " + m_opt.sSimulator + " on " + m_sPort +
                   " (files it receives go to " + m_sRunDir + "/unit)");
  }
  return CheckPortLength(m_sPort);
}

Status Session::PrepareLog() {
  m_sLogFile = m_opt.sLogFile.empty() ? m_sRunDir + "/mvcli.log" : m_opt.sLogFile;
  if (m_sLogFile == "-")
    return Failure(kExitBadInput,
                   "--log needs a file (this program follows it); use --verbose to "
                   "see every log line on the screen");
  m_log.Open(m_sLogFile);
  if (int nError = CVLog::SetLogFile(m_sLogFile.c_str()))
    return Failure(kExitBadInput, "cannot write the log file " + m_sLogFile + ": " +
                                      std::strerror(nError) + "; give --log a writable path");
  // The progress shown comes from the log's lowest level, so it holds everything unless
  // --log-level or MVDH_LOG_LEVEL asks for less.
  int nLevel = m_opt.nLogLevel;
  if (nLevel == 0) {
    const char* szLevel = std::getenv("MVDH_LOG_LEVEL");
    nLevel = szLevel && *szLevel ? std::atoi(szLevel) : 1;
  }
  CVLog::SetMinimumLevel(nLevel);
  m_console.Line(Format("diagnostic log %s (level %d and above)", m_sLogFile.c_str(), nLevel));
  return {};
}

Status Session::StartHandler() {
  int nResult =
      CVQMsgRouter::MRConnect(static_cast<int>(gettid()), kApplicationSlot, &m_nRouterConn, 0);
  if (nResult != VQ_OK)
    return Failure(kExitFailed, "the message router refused slot 1: " + CodeWords(nResult),
                   nResult);
  HWND hWnd = m_inbox.Open();
  if (hWnd == 0) return Failure(kExitFailed, "cannot create the notification window");
  if (m_opt.nTraceFlags != 0) {
    TraceAlso(0);
    m_console.Line(
        Format("communication trace on (flags %d), shown as it comes", m_opt.nTraceFlags));
  }
  m_pSteps = std::make_unique<StartupSteps>();
  m_errors.clear();
  // The device handler opens the port at once: the check's hold makes way for it.
  m_portHold.Release();
  ShowCall("Init");
  nResult = m_dh.VQMVH_Init(m_nRouterConn, Widen(m_sAppDir).c_str(), hWnd, Widen(m_sPort).c_str());
  if (nResult != DH_OK) return Check("Init", nResult);
  m_bRunning = m_bInitCalled = true;
  return {};
}

Status Session::WaitForStartup(bool bNeedUnit) {
  m_bStartupDone = m_bNotStarted = m_bCommDown = m_bThreadEnded = false;
  m_sUnitDown.clear();
  if (!m_pSteps) m_pSteps = std::make_unique<StartupSteps>();
  auto tStart = std::chrono::steady_clock::now();
  while (!m_bStartupDone && !m_bThreadEnded && !Interrupted() &&
         Since(tStart) < m_opt.dStartupSeconds) {
    Pump(kPumpWait, nullptr, nullptr, nullptr);
    m_console.Status(m_pSteps->Current(), Since(tStart));
  }
  std::string sLastStep = m_pSteps->Current();
  m_pSteps.reset();
  m_portHold.Close();  // the device handler has the port by now, or has given up on it
  if (Interrupted()) return InterruptedFailure("during start-up");
  if (m_bThreadEnded) return StartupFailure(false);
  if (!m_bStartupDone)
    return Failure(kExitFailed,
                   Format("start-up did not finish within %.0f s (last step: %s); see the log %s "
                          "or allow more with --startup-timeout",
                          m_opt.dStartupSeconds, sLastStep.c_str(), m_sLogFile.c_str()));
  if (m_bNotStarted) {
    Status s = StartupFailure(true);
    if (bNeedUnit) return s;
    m_sUnitDown = s.sMessage;
    m_console.Line("note: " + s.sMessage + " (the commands that need no unit still work)");
    return {};
  }
  m_console.Line(Format("start-up finished after %.1f s: the unit is up", Since(tStart)));
  return {};
}

// One line that says why start-up failed, from the notification and the error lines the
// library logged on the way.
Status Session::StartupFailure(bool bNotStarted) const {
  const std::string sSee = "; see the log " + m_sLogFile;
  if (!bNotStarted) {
    if (m_nThreadCode == DH_FILE_NOT_FOUND)
      return Failure(kExitBadInput, "the application directory " + m_sAppDir +
                                        " holds neither Active.dhs nor Default.dhs; give --dir "
                                        "a directory with a setup file");
    return Failure(kExitFailed,
                   "the device handler stopped during start-up with code " +
                       CodeWords(m_nThreadCode) +
                       (m_errors.empty() ? "" : " (" + m_errors.back() + ")") + sSee,
                   m_nThreadCode);
  }
  // The port's step gives the system's error number.
  long nPortError = CodeAfter(m_errors, "Error occured in InitializeCOMMS:");
  if (nPortError > 0) {
    Status s = PortOpenFailure(m_sPort, static_cast<int>(nPortError));
    s.sMessage = "the device handler cannot open the port: " + s.sMessage;
    return s;
  }
  if (Mentions(m_errors, "No Host IOS File"))
    return Failure(kExitFailed, "the unit's program file is missing from " + m_sAppDir +
                                    "; copy the unit's program files (*-IOS.1) there");
  long nCode = CodeAfter(m_errors, "Error occured in InitializePLMX:");
  if (nCode < 0) nCode = CodeAfter(m_errors, "Error occured in InitializePrePLMX:");
  if (nCode < 0) nCode = CodeAfter(m_errors, "Error initializing PDD. Error = ");
  std::string sWhy = DriverFailureText(nCode);
  if (sWhy.empty())
    sWhy = "did not come up" + (nCode > 0 ? " (driver code " + DriverCodeWords(nCode) + ")"
                                          : std::string());
  return Failure(kExitFailed, "the control unit on " + PortLabel(m_sPort) + " " + sWhy + sSee);
}

void Session::LearnElements() {
  int nResult = m_elements.Load(m_dh);
  if (nResult != DH_OK) {
    m_console.Line("note: the element list could not be read: " + CodeWords(nResult));
    return;
  }
  if (m_elements.All().empty()) {
    // The device handler takes an empty or unreadable setup file for an empty setup.
    m_console.Line("warning: the setup file " + m_sAppDir +
                   "/Active.dhs gave no elements (is it empty or not a setup file?)");
    return;
  }
  m_console.Line(Format("the setup has %zu elements on %zu ports", m_elements.All().size(),
                        m_elements.Ports().size()));
  // The units of measure are a setup value: the device handler answers at once.
  for (const ElementInfo& info : m_elements.All()) {
    if (info.sName != "UNITOFMEASURE") continue;
    ShowCall("ReadData " + m_elements.Label(info.nElement) + " (the units of measure)");
    Notification msg;
    int nResult = m_dh.VQMVH_ReadData(info.nElement);
    Status s = nResult != DH_OK ? Check("ReadData", nResult)
                                : Await(
                                      "the units of measure",
                                      [&](const Notification& m) {
                                        return m.nMsgCode == DH_NOTIFY_ANALOGDATA &&
                                               m.payload.dataValue.nElement == info.nElement;
                                      },
                                      &msg);
    if (s.Ok())
      m_elements.SetMetric(msg.payload.dataValue.szValue[0] == 'M');
    else
      m_console.Line("note: units of measure unknown, weights shown in lb (" + s.sMessage + ")");
    return;
  }
}

Status Session::Stop() {
  Status s;
  if (m_bRunning) {
    m_bRunning = false;
    ShowCall("Shutdown");
    int nResult = m_dh.VQMVH_Shutdown();
    // A thread that ended on its own is answered by the router alone.
    if (nResult != DH_OK && !m_bThreadEnded) {
      s = Check("Shutdown", nResult);
      m_bHandlerStuck = true;
    }
    Pump(std::chrono::milliseconds(0), nullptr, nullptr, nullptr);
    m_console.Line(s.Ok() ? "the device handler has shut down" : s.sMessage);
  }
  m_portHold.Close();
  m_inbox.Close();
  if (m_nRouterConn >= 0) CVQMsgRouter::MRDisconnect(m_nRouterConn);
  m_nRouterConn = -1;
  if (m_simulator.Running()) {
    m_simulator.Stop();
    m_console.Line("the simulator has stopped");
  }
  return s;
}

void Session::CloseRunDir(bool bSucceeded) {
  Stop();
  if (m_sRunDir.empty()) return;
  if (bSucceeded && !m_opt.bKeep) {
    std::error_code ec;
    fs::remove_all(m_sRunDir, ec);
    m_console.Line(ec ? "note: cannot remove the run directory " + m_sRunDir + ": " + ec.message()
                      : "run directory " + m_sRunDir + " removed");
  } else {
    m_console.Line("run directory kept: " + RunFilesText());
  }
  m_sRunDir.clear();
}

// The run directory and what it holds: the log, the application directory when it is the
// sample's copy, the simulator's output and the files the unit received.
std::string Session::RunFilesText() const {
  std::string s;
  for (const std::string& sPath :
       {m_sLogFile, m_sAppDir + "/", m_sRunDir + "/ccusim.log", m_sRunDir + "/unit/"})
    if (sPath.rfind(m_sRunDir + "/", 0) == 0 && access(sPath.c_str(), F_OK) == 0)
      s += (s.empty() ? "" : ", ") + sPath.substr(m_sRunDir.size() + 1);
  return m_sRunDir + (s.empty() ? "" : " (" + s + ")");
}

// ---------------------------------------------------------------------------------------
// Looking at what arrives
// ---------------------------------------------------------------------------------------

void Session::Pump(std::chrono::milliseconds wait, const NotificationTest* pTest,
                   Notification* pFound, bool* pbFound) {
  // The heart of every wait: it shows the log, waits at most the given time for one notification
  // and takes it in. A caller that passes a test must also pass pbFound, which is read without a
  // check.
  ShowLogNow();
  std::optional<Notification> msg = m_inbox.Next(wait);
  if (!msg) return;
  // What the library logged on the way to this notification is shown before it.
  ShowLogNow();
  Take(*msg);
  // The first match is kept; pFound may be null when the caller needs the event but not its
  // content.
  if (pTest && !*pbFound && (*pTest)(*msg)) {
    *pbFound = true;
    if (pFound) *pFound = *msg;
  }
}

void Session::ShowLog(const LogEntry& entry) {
  if (m_pObserver) m_pObserver->Logged(entry);
  if (entry.sText == kTextSentLine) ++m_nTextsSent;
  std::vector<std::string> lines;
  if (m_pSteps) m_pSteps->Take(entry, lines);
  for (const std::string& s : lines) m_console.Line(s);
  if (entry.nCategory == kLogCatHandler && entry.nLevel == kLogLevelError &&
      !IsRoutineError(entry.sText)) {
    const std::string sExplained = ExplainedError(entry.sText, LastError());
    m_errors.push_back(entry.sText);
    if (m_errors.size() > kErrorsKept) m_errors.pop_front();
    m_console.Line("!! device handler (" + entry.sModule + "): " + sExplained);
  } else if (entry.nCategory == kLogCatComm && entry.nLevel == kLogLevelTrace) {
    if (m_opt.nTraceFlags != 0) {
      std::string sText = entry.sText;
      if (sText.rfind("\\n", 0) == 0) sText.erase(0, 2);
      m_console.Line("trace " + sText);
    }
  } else if (m_opt.bVerbose) {
    m_console.Line(Format("log %d/%d %s: %s", entry.nCategory, entry.nLevel, entry.sModule.c_str(),
                          entry.sText.c_str()));
  }
}

void Session::Take(const Notification& msg) {
  ++m_counts[msg.nMsgCode];
  if (m_pObserver) m_pObserver->Notified(msg);
  switch (msg.nMsgCode) {
    case DH_NOTIFY_STARTUPCOMPLETE: m_bStartupDone = true; break;
    case DH_NOTIFY_CCUNOTSTARTED:
      m_bNotStarted = true;
      m_bCommDown = true;
      break;
    case DH_NOTIFY_CCUCOMMDOWN: m_bCommDown = true; break;
    case DH_NOTIFY_DHTHREADCLOSE:
      m_bThreadEnded = true;
      m_nThreadCode = msg.payload.codeText.nCode;
      break;
    default: break;
  }
  m_console.Notification(Format("<- %-15s %s", NotificationName(msg.nMsgCode).c_str(),
                                DescribeNotification(msg, m_elements).c_str()),
                         NotificationJson(msg, m_elements, m_console.Now()));
}

std::string Session::LastError() const { return m_errors.empty() ? "" : m_errors.back(); }

std::string Session::UnitDownReason() const {
  if (m_bThreadEnded)
    return "the device-handler thread ended with code " + CodeWords(m_nThreadCode);
  if (m_bCommDown && !m_bNotStarted)
    return "communication with the control unit is down" +
           (LastError().empty() ? "" : " (" + LastError() + ")");
  return m_sUnitDown.empty() ? "the control unit did not come up" : m_sUnitDown;
}

void Session::Idle(std::chrono::milliseconds wait) { Pump(wait, nullptr, nullptr, nullptr); }

Status Session::Await(const std::string& sWhat, const NotificationTest& test,
                      Notification* pFound) {
  bool bFound = false;
  return WaitUntil(sWhat, [&] { return bFound; }, &test, pFound, &bFound);
}

Status Session::AwaitCondition(const std::string& sWhat, const std::function<bool()>& done) {
  return WaitUntil(sWhat, done, nullptr, nullptr, nullptr);
}

Status Session::AwaitFileChange(const std::string& sName, const std::string& sWhat) {
  const std::string sPath = m_sAppDir + "/" + sName;
  const FileStamp before = StampOf(sPath);
  return AwaitCondition(sWhat, [&] { return StampOf(sPath) != before; });
}

Status Session::WaitUntil(const std::string& sWhat, const std::function<bool()>& done,
                          const NotificationTest* pTest, Notification* pFound, bool* pbFound) {
  auto tStart = std::chrono::steady_clock::now();
  while (!done()) {
    if (Interrupted()) return InterruptedFailure("while waiting for " + sWhat);
    if (m_bThreadEnded)
      return Failure(kExitFailed,
                     "the device-handler thread ended with code " + CodeWords(m_nThreadCode) +
                         " before " + sWhat + " came",
                     m_nThreadCode);
    if (m_bCommDown)
      return Failure(kExitFailed, "communication with the control unit is down, so " + sWhat +
                                      " cannot come" +
                                      (LastError().empty() ? "" : " (" + LastError() + ")"));
    if (Since(tStart) >= m_opt.dWaitSeconds)
      return Failure(kExitFailed, Format("%s did not come within %.0f s; the unit may not be "
                                         "answering (see the log %s, or allow more with --wait)",
                                         sWhat.c_str(), m_opt.dWaitSeconds, m_sLogFile.c_str()));
    Pump(kPumpWait, pTest, pFound, pbFound);
    if (!done()) m_console.Status("waiting for " + sWhat, Since(tStart));
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Calls
// ---------------------------------------------------------------------------------------

void Session::TraceAlso(int nFlags) {
  // Mode 4: the trace lines go into the diagnostic log, where they are followed.
  m_dh.VQMVH_DeviceCommLogging(m_opt.nTraceFlags | nFlags, 4, Widen(m_sLogFile).c_str());
}

void Session::ShowCall(const std::string& sCall) { m_console.Line("-> " + sCall); }

void Session::ShowLogNow() {
  for (const LogEntry& entry : m_log.Poll()) ShowLog(entry);
}

Status Session::Check(const std::string& sCall, int nResult) {
  if (nResult == DH_OK) return {};
  // The library logs its reason as it refuses; take in what it wrote.
  std::size_t nErrorsBefore = m_errors.size();
  std::string sBefore = LastError();
  ShowLogNow();
  bool bFresh = m_errors.size() != nErrorsBefore || LastError() != sBefore;
  return Failure(kExitFailed,
                 sCall + " answered " + CodeWords(nResult) + (bFresh ? ": " + LastError() : ""),
                 nResult);
}

Status Session::Resolve(const std::string& sRef, int& nElement) {
  nElement = -1;
  // The names are checked against the element list (when there is one); the device
  // handler's own lookup gives the number.
  Status s = m_elements.All().empty() ? CheckElementRef(sRef) : m_elements.Check(sRef);
  if (!s.Ok()) return s;
  std::string sPort, sName;
  SplitElementRef(sRef, sPort, sName);
  int nDataType = 0;
  int nResult = m_dh.VQMVH_GetElementNumber(sPort.c_str(), sName.c_str(), &nElement, &nDataType);
  if (nResult == DH_OK && nElement < 0)
    return Failure(kExitBadInput, "the setup has no element " + sRef);
  s = Check("GetElementNumber " + sRef, nResult);
  if (!s.Ok() && nResult == 624) s.nExit = kExitBadInput;
  return s;
}

Status Session::ResolveActuator(const std::string& sPort, int& nElement) {
  Status s = m_elements.CheckActuator(sPort);
  return s.Ok() ? Resolve(sPort + "/ACTSTATUS", nElement) : s;
}

// ---------------------------------------------------------------------------------------
// Setup files
// ---------------------------------------------------------------------------------------

Status Session::ListFiles(bool bSetups, std::vector<std::string>& names) {
  names.clear();
  WCHAR szName[DH_FILENAME_CHARS] = {};
  int nResult =
      bSetups ? m_dh.VQMVH_GetFirstSetupFile(szName) : m_dh.VQMVH_GetFirstMoistureCurve(szName);
  // The first call starts the listing and each further one moves it on, with szName overwritten
  // every time; the name is therefore copied before the next call.
  while (nResult == DH_OK && names.size() < kMaxListedFiles) {
    names.push_back(Narrow(szName));
    nResult =
        bSetups ? m_dh.VQMVH_GetNextSetupFile(szName) : m_dh.VQMVH_GetNextMoistureCurve(szName);
  }
  // 627 is the end of the listing (and the answer of an empty directory); the device
  // handler logs it as an error, which here it is not.
  if (nResult == DH_OK || nResult == 627) {
    // Takes the waiting log lines here, before another ShowLogNow would print the expected
    // end-of-list line as an error. All other lines are shown as usual.
    for (const LogEntry& entry : m_log.Poll())
      if (entry.sText.rfind("File not found.  Return value = ", 0) != 0 || m_opt.bVerbose)
        ShowLog(entry);
    return {};
  }
  return Check(bSetups ? "GetFirstSetupFile" : "GetFirstMoistureCurve", nResult);
}

// Restarts the device handler with another setup file and waits for it like a first start. The
// name is compared exactly with the listed files, so a misspelt one is refused before the running
// setup is touched.
Status Session::ActivateSetup(const std::string& sName) {
  std::vector<std::string> names;
  Status s = ListFiles(true, names);
  if (!s.Ok()) return s;
  bool bKnown = false;
  for (const std::string& n : names) bKnown = bKnown || n == sName;
  if (!bKnown)
    return Failure(kExitBadInput, "no setup file '" + sName + "' in " + m_sAppDir +
                                      " (setup files: " + JoinNames(names) + ")");
  // A new tracker and an empty error list before the call, so that the steps and any failure text
  // belong to this restart.
  m_pSteps = std::make_unique<StartupSteps>();
  ShowCall("LoadSetupFile " + sName + " (the device handler restarts with it)");
  m_bStartupDone = false;
  m_errors.clear();
  int nResult = m_dh.VQMVH_LoadSetupFile(Widen(sName).c_str());
  if (nResult != DH_OK) return Check("LoadSetupFile " + sName, nResult);
  s = WaitForStartup(true);
  // The new setup may have other elements, numbers and units of measure, so the list is read
  // again.
  if (s.Ok()) LearnElements();
  return s;
}

// ---------------------------------------------------------------------------------------
// The driver's restart and the request queue
// ---------------------------------------------------------------------------------------

Status Session::RestartComms(int nMode) {
  ShowCall(Format("RestartDeviceComms %d", nMode));
  m_bStartupDone = m_bNotStarted = m_bCommDown = false;
  m_errors.clear();
  if (nMode != kEmulationMode) m_pSteps = std::make_unique<StartupSteps>();
  int nResult = m_dh.VQMVH_RestartDeviceComms(nMode);
  // Bringing the unit up may take longer than the call waits; the thread goes on with it.
  if (nResult == VQ_ERR_TIMEOUT || nResult == VQ_ERR_NO_MESSAGE)
    m_console.Line("note: the restart takes longer than the call's 10 s; waiting for its end");
  else if (nResult != DH_OK)
    return Check("RestartDeviceComms", nResult);
  const int nCode = nMode == kEmulationMode ? DH_NOTIFY_EMULATIONRESTART : DH_NOTIFY_STARTUPCOMPLETE;
  Status s = Await(NotificationName(nCode), [nCode](const Notification& m) { return m.nMsgCode == nCode; });
  m_pSteps.reset();
  return s;
}

Status Session::AwaitQueueSent(const std::string& sWhat) {
  // Only the application's own version questions are answered with a notification, and
  // the unit's FOS text is asked for by no one else: its answer is this question's.
  ShowCall("GetVersionInfo FOS (answered once " + sWhat + " has gone out)");
  Status s = Check("GetVersionInfo", m_dh.VQMVH_GetVersionInfo(0, kVersionFos));
  if (s.Ok())
    s = Await("the FOS version after " + sWhat, [](const Notification& m) {
      return m.nMsgCode == DH_NOTIFY_VERSION && m.payload.codeText.nCode == kVersionFos;
    });
  return s;
}

}  // namespace mvcli

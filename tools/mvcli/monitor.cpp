#include "monitor.h"

#include "commands.h"
#include "monitormodel.h"
#include "monitorscreen.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace mvcli {

namespace {

constexpr auto kIdleWait = std::chrono::milliseconds(50);  // the longest a key waits
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kVersionFos = 1;
constexpr int kVersionIos = 2;

std::atomic<bool> g_bResized{false};

void OnResize(int) { g_bResized = true; }

// A terminal that goes away (a closed window, a dropped connection) ends the monitor as q
// does, with the device handler shut down in order.
void OnHangUp(int) { Interrupt(); }

// The terminal shows UTF-8 when the locale the user set says so.
bool UnicodeTerminal() {
  for (const char* szName : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* sz = std::getenv(szName);
    if (!sz || !*sz) continue;
    std::string s(sz);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
  }
  return false;
}

// The terminal while the monitor covers it: keys one at a time without echo (Ctrl-C still
// interrupts), the alternate screen with the cursor hidden, a flag for resizes and a
// hang-up that interrupts. All of it is given back on Close.
class Terminal {
 public:
  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() { Close(); }

  Status Open();
  void Close();
  // The bytes typed since the last call, without waiting.
  static std::string ReadKeys();
  // Whether the size changed since the last call.
  static bool Resized() { return g_bResized.exchange(false); }
  static void Size(int& nRows, int& nCols);
  static void Write(const std::string& s);

 private:
  bool m_bOpen = false;
  termios m_saved{};
  struct sigaction m_savedResize {};
  struct sigaction m_savedHangUp {};
};

Status Terminal::Open() {
  if (tcgetattr(STDIN_FILENO, &m_saved) != 0)
    return Failure(kExitFailed, std::string("cannot take the terminal's keys: ") + std::strerror(errno));
  termios raw = m_saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  struct sigaction sa {};
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, &m_savedResize);
  sa.sa_handler = OnHangUp;
  sigaction(SIGHUP, &sa, &m_savedHangUp);
  m_bOpen = true;
  g_bResized = false;
  Write("\033[?1049h\033[?25l\033[H\033[2J");
  return {};
}

void Terminal::Close() {
  if (!m_bOpen) return;
  m_bOpen = false;
  Write("\033[?25h\033[?1049l");
  tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
  sigaction(SIGWINCH, &m_savedResize, nullptr);
  sigaction(SIGHUP, &m_savedHangUp, nullptr);
}

std::string Terminal::ReadKeys() {
  std::string s;
  char buf[64];
  for (ssize_t n; (n = read(STDIN_FILENO, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

void Terminal::Size(int& nRows, int& nCols) {
  winsize ws{};
  const bool bKnown = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0;
  nRows = bKnown ? ws.ws_row : kMonitorMinRows;
  nCols = bKnown ? ws.ws_col : kMonitorMinCols;
}

void Terminal::Write(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) s += (s.empty() ? "" : "; ") + line;
  return s;
}

// The session, its model and the screen: what arrives goes into the model, keys become
// the commands' steps, and the screen is drawn anew whenever the session waits.
class Monitor final : public SessionObserver {
 public:
  Monitor(Session& session, MonitorConsole& console, const MonitorOptions& options)
      : m_session(session),
        m_console(console),
        m_options(options),
        m_model(session.UsesSimulator() ? "the simulator" : "a serial port", options.nPeriodMs),
        m_bUnicode(UnicodeTerminal()) {}

  Status Run();

 private:
  void Notified(const Notification& msg) override { m_model.Take(msg, m_session.Elements(), Now()); }
  void Logged(const LogEntry& entry) override { m_model.TakeLog(entry); }

  double Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_tStart).count();
  }
  // The device handler runs: the values are read continuously, the versions asked for.
  Status Follow();
  // The shell's device handler goes on after the monitor: the continuous reads stop and
  // the trace is as it was.
  void Unfollow();
  void Report(const Status& s);
  // A round of a wait of the session's.
  void Tick(const std::string& sStep, double dSeconds);
  // Takes in what was typed; during a wait q ends the wait at once.
  void TakeKeys(bool bWaiting);
  void Act(const KeyAction& action);
  void Draw(bool bForce);

  Session& m_session;
  MonitorConsole& m_console;
  const MonitorOptions& m_options;
  MonitorModel m_model;
  const bool m_bUnicode;
  Terminal m_terminal;
  std::optional<ScreenBuffer> m_shown;
  const std::chrono::steady_clock::time_point m_tStart = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point m_tDrawn;
  std::vector<int> m_watched;  // the elements read continuously
  std::string m_sKeys;         // typed, not yet acted on
  std::string m_sAction;  // the key's command under way
  bool m_bStarting = true;
  bool m_bQuit = false;
};

Status Monitor::Run() {
  Status s = m_terminal.Open();
  if (!s.Ok()) return s;
  m_session.SetObserver(this);
  m_console.Cover([this](const std::string& sStep, double dSeconds) { Tick(sStep, dSeconds); });
  Draw(true);
  // In the shell the device handler runs already.
  const bool bOwnSession = !m_session.HandlerStarted();
  if (bOwnSession) {
    s = m_session.Start(false);
  } else {
    m_model.SetLink(m_session.UnitUp(), m_session.UnitDownReason());
    m_session.TraceAlso(kMonitorTraceFlags);
  }
  m_bStarting = false;
  if (s.Ok()) s = Follow();
  while (s.Ok() && !m_bQuit && !Interrupted()) {
    TakeKeys(false);
    while (!m_sKeys.empty() && !m_bQuit) {
      const char c = m_sKeys.front();
      m_sKeys.erase(0, 1);
      Act(m_model.Key(c));
    }
    m_session.Idle(kIdleWait);
    Draw(false);
  }
  m_console.Uncover();
  m_session.SetObserver(nullptr);
  m_terminal.Close();
  if (!bOwnSession) Unfollow();
  // q during the start-up ends it; that is no failure.
  if (!s.Ok() && m_bQuit) return {};
  return s;
}

Status Monitor::Follow() {
  const std::vector<std::string> refs =
      m_options.watch.empty() ? DefaultWatch(m_session.Elements()) : m_options.watch;
  std::vector<int>& elements = m_watched;
  for (const std::string& sRef : refs) {
    if (elements.size() == kMaxWatched) break;
    int nElement = -1;
    if (Status s = m_session.Resolve(sRef, nElement); !s.Ok()) return s;
    elements.push_back(nElement);
  }
  const std::string sPort = m_session.PortName();
  m_model.SetUnit(m_session.UsesSimulator() ? "the simulator on " + sPort : PortLabel(sPort));
  m_model.Follow(m_session.Elements(), elements);
  CMVDeviceHandler& dh = m_session.Handler();
  for (int nType : {kVersionFos, kVersionIos})
    Report(m_session.Check("GetVersionInfo", dh.VQMVH_GetVersionInfo(0, nType)));
  for (int nElement : elements)
    Report(m_session.Check("ReadDataContinuous " + m_session.Elements().Label(nElement),
                           dh.VQMVH_ReadDataContinuous(nElement, m_options.nPeriodMs)));
  return {};
}

void Monitor::Unfollow() {
  for (int nElement : m_watched)
    m_session.Check("ReadDataContinuous " + m_session.Elements().Label(nElement) + " 0",
                    m_session.Handler().VQMVH_ReadDataContinuous(nElement, 0));
  m_session.TraceAlso(0);
}

void Monitor::Report(const Status& s) {
  if (!s.Ok()) m_model.SetMessage(s.sMessage);
}

void Monitor::Tick(const std::string& sStep, double dSeconds) {
  if (m_bStarting)
    m_model.SetStep(Format("%s (%.0f s)", sStep.c_str(), dSeconds));
  else
    m_model.SetMessage(Format("%s: %s (%.1f s)", m_sAction.c_str(), sStep.c_str(), dSeconds));
  TakeKeys(true);
  Draw(false);
}

void Monitor::TakeKeys(bool bWaiting) {
  m_sKeys += Terminal::ReadKeys();
  if (bWaiting && m_sKeys.find_first_of("qQ") != std::string::npos) {
    m_bQuit = true;
    Interrupt();
  }
}

void Monitor::Act(const KeyAction& action) {
  Request r;
  switch (action.kind) {
    case KeyAction::Kind::None: return;
    case KeyAction::Kind::Quit: m_bQuit = true; return;
    case KeyAction::Kind::Open: r.sCommand = "open"; break;
    case KeyAction::Kind::Close: r.sCommand = "close"; break;
    case KeyAction::Kind::Retare: r.sCommand = "retare"; break;
    case KeyAction::Kind::CheckTare: r.sCommand = "check-tare"; break;
  }
  r.sActuator = action.sGate;
  m_sAction = r.sCommand + (action.sGate.empty() ? "" : " " + action.sGate);
  m_model.SetMessage(m_sAction + " ...");
  Draw(true);
  const mvcli::Result result = Execute(m_session, r);
  m_model.SetMessage(result.status.Ok() ? Joined(result.lines)
                                        : m_sAction + " failed: " + result.status.sMessage);
  m_sAction.clear();
  Draw(true);
}

void Monitor::Draw(bool bForce) {
  const auto tNow = std::chrono::steady_clock::now();
  const bool bResized = Terminal::Resized();
  if (!bForce && !bResized && m_shown && tNow - m_tDrawn < kRedrawEvery) return;
  m_tDrawn = tNow;
  int nRows = 0, nCols = 0;
  Terminal::Size(nRows, nCols);
  ScreenBuffer next(nRows, nCols);
  const double dWall =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  RenderMonitor(m_model, RenderClock{Now(), dWall}, m_bUnicode, next);
  // After a resize the terminal's own picture is not to be trusted: all is drawn anew.
  Terminal::Write(ScreenUpdate(bResized || !m_shown ? nullptr : &*m_shown, next));
  m_shown = std::move(next);
}

}  // namespace

CLI::App* AddMonitorCommand(CLI::App& app, MonitorOptions& o) {
  CLI::App* p = app.add_subcommand(
      "monitor",
      "a full-screen view of the unit, live: its versions, the link and its frames, its "
      "errors, values with their last minute, the gates, the notifications; keys o or c and a "
      "gate's number open or close it, r retares, t checks the tare, q quits (monitor)");
  p->add_option("--watch", o.watch,
                "the elements shown under continuous reads, at most 6; default the setup's "
                "weights and moisture (--watch PLOTWEIGHT/CURWEIGHT MOISTURESENSOR/MOISTURE)")
      ->type_name("PORT/ELEMENT...");
  p->add_option("--period", o.nPeriodMs, "milliseconds between two readings of each (--period 1000)")
      ->capture_default_str()
      ->type_name("MS")
      ->check(CLI::Range(100, 60000));
  return p;
}

void MonitorConsole::Line(const std::string& sText) {
  if (!m_tick) Console::Line(sText);
}

void MonitorConsole::Status(const std::string& sStep, double dSeconds) {
  if (m_tick)
    m_tick(sStep, dSeconds);
  else
    Console::Status(sStep, dSeconds);
}

void MonitorConsole::Notification(const std::string& sText, const std::string& sJson) {
  if (!m_tick) Console::Notification(sText, sJson);
}

void MonitorConsole::Result(const mvcli::Result& result) {
  if (!m_tick) Console::Result(result);
}

Status CheckMonitor(const MonitorOptions& options, const ElementTable& setup) {
  if (options.watch.size() > kMaxWatched)
    return Failure(kExitBadInput, Format("monitor shows at most %zu elements; --watch named %zu",
                                         kMaxWatched, options.watch.size()));
  for (const std::string& sRef : options.watch)
    if (Status s = CheckRef(sRef, setup); !s.Ok()) return s;
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1)
    return Failure(kExitBadInput,
                   "monitor draws on a terminal and reads its keys there; run it on one (from a "
                   "script, watch PORT/ELEMENT PERIOD_MS or shell show the same)");
  return {};
}

Status RunMonitor(Session& session, MonitorConsole& console, const MonitorOptions& options) {
  return Monitor(session, console, options).Run();
}

}  // namespace mvcli

// One run of the device handler, as an application drives it: a run directory, the
// application directory (a fresh copy of the sample, or the user's), the control unit
// (the bundled simulator on a pseudo-terminal, or a real serial port), the diagnostic log
// followed while the library works, the router connection, the notification window, and
// CMVDeviceHandler itself from VQMVH_Init to VQMVH_Shutdown. Every wait is bounded.
#pragma once

#include "console.h"
#include "elements.h"
#include "result.h"
#include "inbox.h"
#include "logfollow.h"
#include "mvdevicehandler.h"
#include "porthold.h"
#include "simprocess.h"
#include "startupsteps.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mvcli {

struct SessionOptions {
  std::string sPort;            // empty: the bundled simulator
  std::string sAppDir;          // empty: a fresh copy of the sample application directory
  std::string sLogFile;         // empty: mvcli.log in the run directory
  int nTraceFlags = 0;          // communication trace into the log, shown as it comes
  bool bVerbose = false;        // show every line of the diagnostic log
  double dStartupSeconds = 90;  // longest wait for the end of start-up
  double dWaitSeconds = 30;     // longest wait for an answer of the unit
  std::string sSimulator;       // the ccusim program
  std::vector<std::string> simulatorArgs;
  std::string sSampleDir;  // the sample application directory
  bool bKeep = false;      // keep the run directory after a successful run too
  int nLogLevel = 0;       // lowest level the log holds (1 to 5); 0: MVDH_LOG_LEVEL, else 1
};

// The port as the user knows it, with the device a COMn: name means:
// "COM1: (/dev/ttyS0)".
std::string PortLabel(const std::string& sPort);
// The device a port name means (COMn: is /dev/ttyS<n-1>); empty when it names none.
std::string PortDevice(const std::string& sPort);
// A port name within the device handler's limit for a path.
Status CheckPortLength(const std::string& sPort);

using Notification = DH_Windows_Msg_Structure;
using NotificationTest = std::function<bool(const Notification&)>;

// Sees what a session takes in, beside what its console shows: every notification and
// every line of the diagnostic log, as they arrive (the monitor builds its screen from
// them).
class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  virtual void Notified(const Notification& msg) = 0;
  virtual void Logged(const LogEntry& entry) = 0;
};

class Session {
 public:
  Session(Console& console, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Checks the port given with --port and holds it until the device handler has opened
  // it (PortHold); nothing to do for the simulator.
  Status HoldPort() { return m_portHold.Open(m_opt.sPort); }
  // Prepares the directories and the unit, starts the device handler and waits for the
  // end of its start-up, then learns the element list. With bNeedUnit false a unit that
  // did not come up is reported but not a failure (file and element commands still work).
  Status Start(bool bNeedUnit = true);
  // Shuts the device handler down and stops the simulator; safe to call twice.
  Status Stop();
  // After Stop: removes the run directory of a successful run (unless --keep); otherwise
  // shows where it stays and what it holds.
  void CloseRunDir(bool bSucceeded);
  // The device-handler thread did not take the shutdown: it may still run, so the
  // process must end without running its static destructors under it.
  bool HandlerStuck() const { return m_bHandlerStuck; }

  CMVDeviceHandler& Handler() { return m_dh; }
  Console& Out() { return m_console; }
  const ElementTable& Elements() const { return m_elements; }
  void LearnElementTypes() { m_elements.LoadTypes(m_dh); }
  const std::string& RunDir() const { return m_sRunDir; }
  const std::string& AppDir() const { return m_sAppDir; }
  const std::string& PortName() const { return m_sPort; }
  const std::string& LogFile() const { return m_sLogFile; }
  bool UsesSimulator() const { return m_opt.sPort.empty(); }
  // VQMVH_Init was called (so there is a device handler to shut down).
  bool HandlerStarted() const { return m_bInitCalled; }
  bool UnitUp() const { return m_bStartupDone && !m_bCommDown && !m_bThreadEnded; }
  // Why the unit is not up, in a line (after Start with bNeedUnit false).
  std::string UnitDownReason() const;
  // Shows what has arrived meanwhile (while the shell waits for its next line), waiting up
  // to wait for a notification.
  void Idle(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Traces nFlags beside those of --trace (0: those alone), into the log as they are;
  // only those of --trace are shown.
  void TraceAlso(int nFlags);
  // The observer of what arrives (null: none).
  void SetObserver(SessionObserver* pObserver) { m_pObserver = pObserver; }
  // How many notifications of each code arrived.
  const std::map<int, int>& Counts() const { return m_counts; }

  // "PORT/ELEMENT" to an element number.
  Status Resolve(const std::string& sRef, int& nElement);
  // An actuator by its port name ("PLOTBUCKETGATE"): the port's ACTSTATUS element.
  Status ResolveActuator(const std::string& sPort, int& nElement);

  // Shows what the log holds by now (the library logs the reasons of its refusals).
  void ShowLogNow();
  // Shows the call ("-> OpenActuator PLOTBUCKETGATE").
  void ShowCall(const std::string& sCall);
  // A nonzero DH result of an operation as a failure naming the call, the code with its
  // meaning and the reason the library logged.
  Status Check(const std::string& sCall, int nResult);

  // Shows every notification as it arrives until one passes the test; fails when the
  // wait runs out, communication goes down or the device-handler thread ends first.
  Status Await(const std::string& sWhat, const NotificationTest& test,
               Notification* pFound = nullptr);
  // Shows what arrives, as Await does, until done() holds (it is asked more than once).
  Status AwaitCondition(const std::string& sWhat, const std::function<bool()>& done);
  // Waits until the file in the application directory changes (size or time).
  Status AwaitFileChange(const std::string& sName, const std::string& sWhat);

  // Makes the named setup file the active one: the device handler restarts with it.
  Status ActivateSetup(const std::string& sName);
  // Restarts the control-unit driver and waits for its notification: EmulationRestart
  // in mode 2, else StartupComplete after the unit has been brought up again.
  Status RestartComms(int nMode);
  // Waits until the unit has been sent every request queued so far: a version question
  // queued behind them is answered only after they have gone out.
  Status AwaitQueueSent(const std::string& sWhat);
  // Print and display texts sent to the unit so far (the driver logs each send).
  int TextsSent() const { return m_nTextsSent; }
  // The setup (*.dhs) or moisture-curve (*.dhm) files of the application directory.
  Status ListFiles(bool bSetups, std::vector<std::string>& names);

 private:
  Status PrepareDirectories();
  Status PrepareUnit();
  Status PrepareLog();
  Status StartHandler();
  Status WaitForStartup(bool bNeedUnit);
  Status StartupFailure(bool bNotStarted) const;
  void LearnElements();

  // The one wait of Await, AwaitCondition and AwaitFileChange: pumps until done() holds
  // (pTest, pFound and pbFound as Pump takes them) and fails when the wait cannot end.
  Status WaitUntil(const std::string& sWhat, const std::function<bool()>& done,
                   const NotificationTest* pTest, Notification* pFound, bool* pbFound);
  // One round of looking: new log lines, then a notification if one comes within the wait.
  void Pump(std::chrono::milliseconds wait, const NotificationTest* pTest, Notification* pFound,
            bool* pbFound);
  void ShowLog(const LogEntry& entry);
  void Take(const Notification& msg);
  std::string LastError() const;
  std::string RunFilesText() const;

  Console& m_console;
  SessionOptions m_opt;
  CMVDeviceHandler m_dh;
  Inbox m_inbox{m_dh};
  SimulatorProcess m_simulator;
  PortHold m_portHold;
  LogFollower m_log;
  std::unique_ptr<StartupSteps> m_pSteps;  // while a start-up runs
  ElementTable m_elements;

  std::string m_sRunDir, m_sAppDir, m_sPort, m_sLogFile;
  std::string m_sUnitDown;  // why the unit did not come up
  int m_nRouterConn = -1;
  bool m_bRunning = false;
  bool m_bInitCalled = false;
  bool m_bHandlerStuck = false;
  bool m_bStartupDone = false;
  bool m_bNotStarted = false;
  bool m_bCommDown = false;
  bool m_bThreadEnded = false;
  int m_nThreadCode = 0;
  int m_nTextsSent = 0;
  std::deque<std::string> m_errors;  // the latest error lines of the log
  std::map<int, int> m_counts;
  SessionObserver* m_pObserver = nullptr;
};

// True once SIGINT, SIGTERM or SIGHUP arrived, or a write to standard output failed;
// every wait gives up then.
bool Interrupted();
// True once SIGTERM or SIGHUP arrived, or standard output closed: the shell ends too.
bool Terminated();
// The failure of a wait given up for Interrupted: status 130, or 141 when standard
// output closed.
Status InterruptedFailure(const std::string& sWhile);
void CatchInterrupts();
// Forgets a SIGINT that ended a command (the shell goes on) and catches the next.
void ClearInterrupt();
// Gives up every wait, as Ctrl-C does (a key that quits).
void Interrupt();

}  // namespace mvcli

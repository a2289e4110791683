// The script engine: test scripts, text files of machine commands (open and close gates,
// wait, read values, print, check the tare, drive the bulk-density cup), loaded into a
// fixed table of commands and run one step per quiet pass of the main loop.
//
// The engine owns its state (the command table, its three lists, the script state and
// the flags); it reaches the rest of the device handler only through the CScriptHost that
// Load and Step are given. Loading
// and parsing live in mvdevicehandler_scriptparse.cpp, running in
// mvdevicehandler_scriptrun.cpp, the command table in mvdevicehandler_scripttable.cpp.
// Everything runs on the device-handler thread.
#pragma once

#include "platform/mvlog.h"
#include "platform/mvplatform.h"

#include <cstdint>

namespace mvdh {

constexpr int MAX_SCRIPT_COMMANDS = 100;
constexpr int SCRIPT_TEXT_BYTES = 80;  // a PRINT text and its terminator
// How long a step waits before it tries a command again that found a table full.
constexpr std::uint32_t SHORTAGE_RETRY_MS = 100;

// Script states.
constexpr int SCRIPT_RUNNING = 1;
constexpr int SCRIPT_READY = 2;
constexpr int SCRIPT_NONE = 3;

// Command kinds (ScriptCommand::nKind).
enum ScriptKind : int {
  SK_READ = 1,
  SK_OPEN = 2,
  SK_CLOSE = 3,
  SK_DELAY = 4,
  SK_DELAYED_OPEN = 5,
  SK_DELAYED_CLOSE = 6,
  SK_PRINT = 7,
  SK_SAVE_DATA = 8,
  SK_CHECK_TARE_ALL = 9,
  SK_CHECK_TARE_MOISTURE = 10,
  SK_CHECK_TARE_WEIGHT = 11,
  SK_OPEN_OPEN = 12,
  SK_OPEN_CLOSE = 13,
  SK_CLOSE_CLOSE = 14,
  SK_CLOSE_OPEN = 15,
  SK_BDS_TEST_WEIGHT = 16,
  SK_BDS_CYCLE = 17,
  SK_BDS_OPEN_CUP = 18,
  SK_BDS_CLOSE_CUP = 19,
  SK_BDS_EXTEND = 20,
  SK_BDS_RETRACT = 21,
  SK_BDS_GET_CYCLE_DATA = 22,
};

// Execution states (ScriptCommand::nStatus).
constexpr int CMD_TO_RUN = 1;
constexpr int CMD_WAITING_REPLY = 2;
constexpr int CMD_WAITING_TIME = 3;
constexpr int CMD_DONE = 4;

inline bool ValidScriptCommand(int nIndex) { return nIndex >= 0 && nIndex < MAX_SCRIPT_COMMANDS; }
// A delayed actuation takes a second entry, for its copy, when it runs.
inline bool IsDelayedActuation(int nKind) {
  return nKind == SK_DELAYED_OPEN || nKind == SK_DELAYED_CLOSE;
}

// One entry of the command table. A free entry has kind, status, parameter and element -1.
struct ScriptCommand {
  int nKind;
  int nStatus;
  int nParam;     // milliseconds: the wait of a DELAY, the delay of a delayed actuation
  int nElement;   // the element worked on, and by which a reply releases the command
  int nElement2;  // the second actuator of a two-actuator command
  std::uint32_t dwDue;  // tick count at which a timed command is due
  char szText[SCRIPT_TEXT_BYTES];
  int nPrev;
  int nNext;
};

// What the engine asks of the device handler. Each call that does work gives a DH result
// code; the lookups answer from the configuration as it stands.
class CScriptHost {
 public:
  // The element of that port and name (names normalised); -1 when the port lacks it.
  // A port that does not exist gives 624, logged.
  virtual int LookupElement(const char* szPort, const char* szElement, int* pnElement) = 0;
  // 0 when a request for the element can be made (an element in use with a value), when
  // an actuator can be moved (its port also has a bucket letter); else the code the
  // request would give, logged.
  virtual int CheckElement(int nElement) = 0;
  virtual int CheckActuator(int nElement) = 0;
  // The element's real value; 0.0 for an element without one.
  virtual double ElementReal(int nElement) = 0;
  // The weigh time of the control unit's setup in milliseconds.
  virtual int WeighTimeMs() = 0;
  // The bulk density test weight element (-1 none) and the configuration's device type.
  virtual int HarvestTestWeight() = 0;
  virtual int DeviceType() = 0;
  virtual std::uint32_t Tick() = 0;

  // Requests to the control unit, as the routed commands make them.
  virtual int ReadData(int nElement) = 0;
  virtual int OpenActuator(int nElement) = 0;
  virtual int CloseActuator(int nElement) = 0;
  virtual int CheckTare(int nType) = 0;
  virtual int Print(int nElement, const char* szText) = 0;
  // Both actuators in one request; mode 1 open/open, 2 open/close, 3 close/close,
  // 4 close/open.
  virtual int ActuateTwo(int nMode, int nElement1, int nElement2) = 0;
  // A bulk density request of that request type for the application's window; pData is
  // the readings structure to fill, or none.
  virtual int BDSRequest(int nRType, void* pData, int nRSource) = 0;

  // Queues a notification without payload; SendNotifications delivers the queued ones now.
  virtual int QueueNotification(int nCode) = 0;
  virtual void SendNotifications() = 0;

 protected:
  ~CScriptHost() = default;
};

class CScriptEngine {
 public:
  // A new engine holds no script; Reset puts every entry on the free list.
  CScriptEngine() = default;
  CScriptEngine(const CScriptEngine&) = delete;
  CScriptEngine& operator=(const CScriptEngine&) = delete;

  // No script, every entry free, not paused (start-up, ApplySetup).
  void Reset();
  // Reads and parses the script file szName of szAppDir (a bare file name); pReadings is
  // where the script's bulk density readings go. A failed load keeps the commands parsed
  // before the failure, so that a new load gives 641 until Clear. Whatever a step of the
  // script will need is checked here: every element it works on, and an entry of the
  // table for the copy of each delayed actuation.
  int Load(CScriptHost& host, const WCHAR* szAppDir, const WCHAR* szName, void* pReadings);
  // The routed script commands. Execute starts a run from the first command, neither
  // paused nor with a completion still to report; after a failed load it gives 652.
  int Execute();
  int Cancel();
  int Continue();
  int Clear();
  // One step of a running script; *pbComplete tells whether the script completed in it.
  // A command that finds a table full (601) is tried again SHORTAGE_RETRY_MS later: a
  // momentary shortage fails no step.
  int Step(CScriptHost& host, bool* pbComplete);
  // How long from dwNow until a step has something to do: 0 when it has now, MV_INFINITE
  // when only a reply or ContinueScript can give it something.
  std::uint32_t DueMs(std::uint32_t dwNow) const;
  // A reply for the element arrived: the first command waiting on it is done.
  void Release(int nElement);
  // A tare check found the buckets in tare: a script paused by CHECKTARE goes on.
  void ContinueAfterTareCheck();

  // What the engine holds, for the handler and for tests.
  int State() const { return m_nScriptState; }
  bool Paused() const { return m_bScriptContinue != 1; }
  bool DonePending() const { return m_bScriptDonePending != 0; }
  int CurrentCommand() const { return m_nCurrentCmd; }
  int ScriptHead() const { return m_nScriptHead; }
  int DelayedHead() const { return m_nDelayedHead; }
  int FreeHead() const { return m_nFreeCmdHead; }
  const ScriptCommand& Command(int nIndex) const { return m_Commands[nIndex]; }
  void* Readings() const { return m_pScriptReadings; }

 private:
  enum ScriptList { LIST_SCRIPT, LIST_DELAYED, LIST_FREE };
  struct Fields;
  struct Keyword;
  static const Keyword kKeywords[];

  // Command table (mvdevicehandler_scripttable.cpp).
  void ResetCommandTable();
  int& Head(ScriptList list);
  int CheckIndex(int nIndex);
  int GetFreeCommand(int* pnIndex);
  // Free entries not held for the copies of the script's delayed actuations.
  int UnheldEntries() const;
  int LinkCommand(int nIndex, ScriptList list, int nPosition);
  int UnlinkCommand(int nIndex, ScriptList list);
  int FreeCommand(int nIndex, ScriptList list);
  int FreeList(ScriptList list);

  // Loading and parsing (mvdevicehandler_scriptparse.cpp).
  int LoadFile(const WCHAR* szAppDir, const WCHAR* szName);
  int ReadScriptFile(MVFILE hFile);
  int ParseLine(const Fields& f);
  int QueueCommand(int nKind, int nElement, int nParam = -1, int nElement2 = -1,
                   const char* szText = nullptr);
  int QueueWait(int nMs);
  int PortElement(const char* szPort, const char* szElement, int* pnElement);
  int RequiredElement(const char* szPort, const char* szElement, int* pnElement);
  int ActuatorElement(const char* szPort, int* pnElement);
  int OpenStateTimerMs(const char* szPort, bool bWholeSeconds, int* pnMs);
  int ParseOpen(const Fields& f);
  int ParseClose(const Fields& f);
  int ParseBulkDensity(const Fields& f);
  int ParseCycle(const Fields& f);
  int ParseGet(const Fields& f);
  int ParseRead(const Fields& f);
  int ParseDelay(const Fields& f);
  int ParseDelayedOpen(const Fields& f);
  int ParseDelayedClose(const Fields& f);
  int ParsePrint(const Fields& f);
  int ParseSaveData(const Fields& f);
  int ParseCheckTare(const Fields& f);
  int ParseActuateTwo(const Fields& f);

  // Running (mvdevicehandler_scriptrun.cpp).
  int RunStep(bool* pbComplete);
  // A result of a step's part: a full table sets the time of the next try and is no
  // failure.
  int Retried(int nResult);
  int StartReads();
  int StepCurrent(bool* pbComplete);
  void AfterDone(bool* pbComplete);
  void Complete(bool* pbComplete);
  bool MoveToNext();
  int RunDueDelayed();
  int ExecuteCommand(int nIndex);
  int StatusAfter(const ScriptCommand& c);
  int Perform(ScriptCommand& c);
  int DelayActuation(const ScriptCommand& c);
  int CheckTare(int nKind);

  CScriptHost* m_pHost{nullptr};  // the host of the Load or Step in progress
  ScriptCommand m_Commands[MAX_SCRIPT_COMMANDS]{};
  int m_nScriptHead{-1};
  int m_nDelayedHead{-1};
  int m_nFreeCmdHead{-1};
  int m_nScriptState{SCRIPT_NONE};
  int m_nCurrentCmd{-1};
  int m_bScriptContinue{1};
  int m_bScriptDonePending{0};
  int m_nLoadResult{0};         // the result of the last load
  bool m_bRetry{false};         // a table was full: the step waits until m_dwRetryAt
  std::uint32_t m_dwRetryAt{0};
  void* m_pScriptReadings{nullptr};
  char m_szMsg[MV_MSG_LEN]{};
};

}  // namespace mvdh

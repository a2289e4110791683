// Running a loaded script: one step per quiet pass of the main loop while the control
// unit is heard from. A step starts the current command or looks whether it has finished,
// moves on, and then runs the delayed actuations that are due. Commands that talk to the
// control unit become requests; the replies release the commands waiting on their element.
// A CHECKTARE pauses the script until ContinueScript or a tare check found in tare.
#include "config/dhconfig.h"
#include "operations/dhrequest.h"
#include "script/mvdevicehandler_script.h"

#include <algorithm>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

// A timed command is due from its tick on, for this long; a due tick further back is one
// still to come (the tick count wraps after 49.7 days).
constexpr std::uint32_t DUE_WINDOW_MS = 100000000;

bool Due(std::uint32_t dwNow, std::uint32_t dwDue) {
  return MVTickElapsed(dwNow, dwDue) < DUE_WINDOW_MS;
}

// Milliseconds from dwNow until dwDue, 0 once it is due.
std::uint32_t UntilDue(std::uint32_t dwNow, std::uint32_t dwDue) {
  return Due(dwNow, dwDue) ? 0 : dwDue - dwNow;
}

// The wait of a DELAY or a delayed actuation: a wait below zero is none.
std::uint32_t WaitMs(const ScriptCommand& c) {
  return c.nParam > 0 ? static_cast<std::uint32_t>(c.nParam) : 0;
}

// Milliseconds until the current DELAY is over, 0 once it is. It is measured from its
// start (its due tick less its wait), so a wait is over once that much time has passed,
// however late the step that looks.
std::uint32_t DelayLeft(std::uint32_t dwNow, const ScriptCommand& c) {
  const std::uint32_t dwPassed = MVTickElapsed(dwNow, c.dwDue - WaitMs(c));
  return dwPassed >= WaitMs(c) ? 0 : WaitMs(c) - dwPassed;
}

bool IsCheckTare(int nKind) { return nKind >= SK_CHECK_TARE_ALL && nKind <= SK_CHECK_TARE_WEIGHT; }

}  // namespace

// ---------------------------------------------------------------------------------------
// The routed commands and the reply handling's calls
// ---------------------------------------------------------------------------------------

int CScriptEngine::Execute() {
  if (m_nScriptState == SCRIPT_NONE && m_nLoadResult != 0) {
    MV_LOG_ERROR(m_szMsg, kModule,
                 "The script did not load (%d): it cannot run until it is cleared and loaded again.",
                 m_nLoadResult);
    return DH_SCRIPT_NOT_LOADED;
  }
  if (m_nScriptState != SCRIPT_READY) return 0;
  // A run starts afresh: a pause or a completion left from a cancelled run is not its own.
  m_bScriptContinue = 1;
  m_bScriptDonePending = 0;
  m_bRetry = false;
  for (int i = m_nScriptHead, n = 0; ValidScriptCommand(i) && n < MAX_SCRIPT_COMMANDS;
       i = m_Commands[i].nNext, ++n)
    m_Commands[i].nStatus = CMD_TO_RUN;
  m_nCurrentCmd = m_nScriptHead;
  if (ValidScriptCommand(m_nScriptHead)) m_nScriptState = SCRIPT_RUNNING;
  return 0;
}

int CScriptEngine::Cancel() {
  // Only a running script goes back to ready: the remains of a failed load never run.
  if (m_nScriptState == SCRIPT_RUNNING) m_nScriptState = SCRIPT_READY;
  return 0;
}

int CScriptEngine::Continue() {
  m_bScriptContinue = 1;
  return 0;
}

int CScriptEngine::Clear() {
  m_nScriptState = SCRIPT_NONE;
  // A pause, or a completion still to be reported, belonged to the script discarded.
  m_bScriptContinue = 1;
  m_bScriptDonePending = 0;
  m_bRetry = false;
  m_nLoadResult = 0;
  m_nCurrentCmd = -1;
  int nResult = FreeList(LIST_SCRIPT);
  int nDelayed = FreeList(LIST_DELAYED);
  return nResult != 0 ? nResult : nDelayed;
}

void CScriptEngine::Release(int nElement) {
  if (m_nScriptState != SCRIPT_RUNNING) return;
  for (int i = m_nScriptHead, n = 0; ValidScriptCommand(i) && n < MAX_SCRIPT_COMMANDS;
       i = m_Commands[i].nNext, ++n) {
    ScriptCommand& c = m_Commands[i];
    if (c.nStatus == CMD_WAITING_REPLY && c.nElement == nElement) {
      c.nStatus = CMD_DONE;
      return;
    }
  }
}

void CScriptEngine::ContinueAfterTareCheck() {
  if (m_nScriptState == SCRIPT_RUNNING) m_bScriptContinue = 1;
}

// ---------------------------------------------------------------------------------------
// The step
// ---------------------------------------------------------------------------------------

int CScriptEngine::Step(CScriptHost& host, bool* pbComplete) {
  m_pHost = &host;
  int nResult = RunStep(pbComplete);
  m_pHost = nullptr;
  return nResult;
}

int CScriptEngine::RunStep(bool* pbComplete) {
  *pbComplete = false;
  if (m_nScriptState != SCRIPT_RUNNING) return 0;
  if (m_bScriptContinue != 1 || m_bScriptDonePending) {
    // A paused script does nothing, its delayed actuations included.
    if (m_bScriptDonePending == 1 && m_bScriptContinue == 1) {
      m_bScriptDonePending = 0;
      Complete(pbComplete);
    }
    return 0;
  }
  if (m_bRetry && !Due(m_pHost->Tick(), m_dwRetryAt)) return 0;
  m_bRetry = false;
  int nResult = Retried(StepCurrent(pbComplete));
  return nResult != 0 ? nResult : Retried(RunDueDelayed());
}

int CScriptEngine::Retried(int nResult) {
  if (nResult != DH_TABLE_FULL) return nResult;
  // The command stays as it was; the table's own line says which one is full.
  m_bRetry = true;
  m_dwRetryAt = m_pHost->Tick() + SHORTAGE_RETRY_MS;
  return 0;
}

int CScriptEngine::StepCurrent(bool* pbComplete) {
  if (!ValidScriptCommand(m_nCurrentCmd)) {
    Complete(pbComplete);  // nothing left to run
    return 0;
  }
  ScriptCommand& c = m_Commands[m_nCurrentCmd];
  switch (c.nStatus) {
    case CMD_TO_RUN: {
      const bool bReads = c.nKind == SK_READ;
      int nResult = bReads ? StartReads() : ExecuteCommand(m_nCurrentCmd);
      if (nResult != 0 && nResult != DH_TABLE_FULL)
        MV_LOG_ERROR(m_szMsg, kModule, "Cannot Process Commands!!!");
      if (nResult != 0) return nResult;
      if (!bReads && c.nStatus == CMD_DONE) AfterDone(pbComplete);
      return 0;
    }
    case CMD_WAITING_REPLY:
      return 0;
    case CMD_WAITING_TIME:
      if (DelayLeft(m_pHost->Tick(), c) > 0) return 0;
      c.nStatus = CMD_DONE;
      AfterDone(pbComplete);
      return 0;
    default:
      AfterDone(pbComplete);
      return 0;
  }
}

std::uint32_t CScriptEngine::DueMs(std::uint32_t dwNow) const {
  // As RunStep decides: a paused script does nothing, a completion waits for nothing, a
  // step that found a table full waits for its next try.
  if (m_nScriptState != SCRIPT_RUNNING || m_bScriptContinue != 1) return MV_INFINITE;
  if (m_bScriptDonePending || !ValidScriptCommand(m_nCurrentCmd)) return 0;
  if (m_bRetry) return UntilDue(dwNow, m_dwRetryAt);
  std::uint32_t dwDue = MV_INFINITE;
  const ScriptCommand& current = m_Commands[m_nCurrentCmd];
  if (current.nStatus == CMD_WAITING_TIME)
    dwDue = DelayLeft(dwNow, current);
  else if (current.nStatus != CMD_WAITING_REPLY)
    return 0;
  for (int i = m_nDelayedHead, n = 0; ValidScriptCommand(i) && n < MAX_SCRIPT_COMMANDS;
       i = m_Commands[i].nNext, ++n)
    dwDue = std::min(dwDue, UntilDue(dwNow, m_Commands[i].dwDue));
  return dwDue;
}

// Consecutive reads go out in one step; the script does not wait for their values.
int CScriptEngine::StartReads() {
  for (int n = 0; n < MAX_SCRIPT_COMMANDS; ++n) {
    int nResult = ExecuteCommand(m_nCurrentCmd);
    if (nResult != 0) return nResult;
    if (!MoveToNext() || m_Commands[m_nCurrentCmd].nKind != SK_READ) break;
  }
  return 0;
}

void CScriptEngine::AfterDone(bool* pbComplete) {
  if (MoveToNext() || ValidScriptCommand(m_nDelayedHead)) return;
  // The last command is done. A script paused by it completes once it may go on.
  if (m_bScriptContinue == 1)
    Complete(pbComplete);
  else
    m_bScriptDonePending = 1;
}

void CScriptEngine::Complete(bool* pbComplete) {
  MV_LOG_INFO(m_szMsg, kModule, "bDone in Script file registered TRUE");
  *pbComplete = true;
  m_nScriptState = SCRIPT_READY;
}

// The current command stays where it is when it is the last.
bool CScriptEngine::MoveToNext() {
  const int nNext = m_Commands[m_nCurrentCmd].nNext;
  if (!ValidScriptCommand(nNext)) return false;
  m_nCurrentCmd = nNext;
  return true;
}

int CScriptEngine::RunDueDelayed() {
  const std::uint32_t dwNow = m_pHost->Tick();
  for (int i = m_nDelayedHead, n = 0; ValidScriptCommand(i) && n < MAX_SCRIPT_COMMANDS; ++n) {
    const int nNext = m_Commands[i].nNext;
    if (Due(dwNow, m_Commands[i].dwDue)) {
      int nResult = ExecuteCommand(i);
      if (nResult != 0) return nResult;
      // An actuation done as soon as it is asked for (no gate status follows on a
      // Bintrak) is all the delayed command waits for.
      if (m_Commands[i].nStatus == CMD_DONE) Release(m_Commands[i].nElement);
      nResult = FreeCommand(i, LIST_DELAYED);
      if (nResult != 0) return nResult;
    }
    i = nNext;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// One command
// ---------------------------------------------------------------------------------------

int CScriptEngine::ExecuteCommand(int nIndex) {
  ScriptCommand& c = m_Commands[nIndex];
  const int nBefore = c.nStatus;
  // A command waits for its reply before its request is made, so that an answer given at
  // once (a value the setup holds) finds it waiting. A command that found a table full
  // is tried again as it was.
  c.nStatus = StatusAfter(c);
  int nResult = Perform(c);
  if (nResult != 0 && (nResult == DH_TABLE_FULL || !IsCheckTare(c.nKind))) c.nStatus = nBefore;
  return nResult;
}

int CScriptEngine::StatusAfter(const ScriptCommand& c) {
  switch (c.nKind) {
    case SK_OPEN:
    case SK_CLOSE:
      // A Bintrak unit reports no gate status.
      return m_pHost->DeviceType() == DEV_BINTRAK ? CMD_DONE : CMD_WAITING_REPLY;
    case SK_DELAY:
      return CMD_WAITING_TIME;
    case SK_READ:
    case SK_DELAYED_OPEN:
    case SK_DELAYED_CLOSE:
    case SK_OPEN_OPEN:
    case SK_OPEN_CLOSE:
    case SK_CLOSE_CLOSE:
    case SK_CLOSE_OPEN:
    case SK_BDS_TEST_WEIGHT:
    case SK_BDS_GET_CYCLE_DATA:
      return CMD_WAITING_REPLY;
    default:
      return CMD_DONE;
  }
}

int CScriptEngine::Perform(ScriptCommand& c) {
  switch (c.nKind) {
    case SK_READ: return m_pHost->ReadData(c.nElement);
    case SK_OPEN: return m_pHost->OpenActuator(c.nElement);
    case SK_CLOSE: return m_pHost->CloseActuator(c.nElement);
    case SK_DELAY:
      c.dwDue = m_pHost->Tick() + WaitMs(c);
      return 0;
    case SK_DELAYED_OPEN:
    case SK_DELAYED_CLOSE: return DelayActuation(c);
    case SK_PRINT: return m_pHost->Print(c.nElement, c.szText);
    case SK_SAVE_DATA: {
      int nResult = m_pHost->QueueNotification(DH_NOTIFY_SAVEDATA);
      if (nResult == 0) m_pHost->SendNotifications();
      return nResult;
    }
    case SK_CHECK_TARE_ALL:
    case SK_CHECK_TARE_MOISTURE:
    case SK_CHECK_TARE_WEIGHT: return CheckTare(c.nKind);
    case SK_OPEN_OPEN:
    case SK_OPEN_CLOSE:
    case SK_CLOSE_CLOSE:
    case SK_CLOSE_OPEN: return m_pHost->ActuateTwo(c.nKind - SK_OPEN_OPEN + 1, c.nElement, c.nElement2);
    case SK_BDS_TEST_WEIGHT: return m_pHost->BDSRequest(RT_BDS_READ_DATA, m_pScriptReadings, RSRC_SCRIPT);
    // The dump is the application's own request, whoever asks for it.
    case SK_BDS_CYCLE: return m_pHost->BDSRequest(RT_BDS_DUMP, nullptr, RSRC_APPLICATION);
    case SK_BDS_OPEN_CUP: return m_pHost->BDSRequest(RT_BDS_OPEN_CUP, nullptr, RSRC_SCRIPT);
    case SK_BDS_CLOSE_CUP: return m_pHost->BDSRequest(RT_BDS_CLOSE_CUP, nullptr, RSRC_SCRIPT);
    case SK_BDS_EXTEND: return m_pHost->BDSRequest(RT_BDS_EXTEND, nullptr, RSRC_SCRIPT);
    case SK_BDS_RETRACT: return m_pHost->BDSRequest(RT_BDS_RETRACT, nullptr, RSRC_SCRIPT);
    case SK_BDS_GET_CYCLE_DATA:
      return m_pHost->BDSRequest(RT_BDS_CYCLE_DATA, m_pScriptReadings, RSRC_SCRIPT);
    default:
      MV_LOG_ERROR(m_szMsg, kModule, "Value '%d' is out of range for '%s'.", c.nKind, "Command Kind");
      return DH_OUT_OF_RANGE;
  }
}

// The delayed actuation waits in the script list; a copy waits for its time in the
// delayed list and then moves the actuator.
int CScriptEngine::DelayActuation(const ScriptCommand& c) {
  int nIndex = -1;
  int nResult = GetFreeCommand(&nIndex);
  if (nResult != 0) return nResult;
  ScriptCommand& copy = m_Commands[nIndex];
  copy = c;
  copy.nKind = c.nKind == SK_DELAYED_OPEN ? SK_OPEN : SK_CLOSE;
  copy.nStatus = CMD_TO_RUN;
  copy.dwDue = m_pHost->Tick() + WaitMs(c);
  copy.nPrev = copy.nNext = -1;
  return LinkCommand(nIndex, LIST_DELAYED, POS_TAIL);
}

int CScriptEngine::CheckTare(int nKind) {
  // Kinds 9, 10, 11: both, the moisture, the weight.
  static const struct {
    int nType;
    const char* szLetter;
  } kChecks[] = {{3, "B"}, {1, "M"}, {2, "P"}};
  const auto& check = kChecks[nKind - SK_CHECK_TARE_ALL];
  MV_LOG_INFO(m_szMsg, kModule, "CheckTare %s Command reached in script file.", check.szLetter);
  int nResult = m_pHost->CheckTare(check.nType);
  if (nResult != 0)
    MV_LOG_ERROR(m_szMsg, kModule, "Unable to CheckTare %s in script file.", check.szLetter);
  // Paused once the check is asked for; a full table leaves it to be tried again.
  if (nResult != DH_TABLE_FULL) m_bScriptContinue = 0;
  return nResult;
}

}  // namespace mvdh

// The routed script commands, the main loop's script step, and the calls through which
// the script engine reaches this context.
#include "core/dhcontext.h"
#include "core/dhscripthost.h"
#include "notify/mvdevicemessage.h"

#include <cstring>
#include <limits>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

}  // namespace

// ---------------------------------------------------------------------------------------
// Routed commands and the main loop's step
// ---------------------------------------------------------------------------------------

int CDHContext::Worker_LoadScript(DHCommand& cmd) {
  // The name as it stands in its field, even if it fills the field without a terminator.
  WCHAR szName[DH_FILENAME_CHARS + 1];
  std::memcpy(szName, cmd.Params.data.szFileName, sizeof cmd.Params.data.szFileName);
  szName[DH_FILENAME_CHARS] = 0;
  CDHScriptHost host(*this);
  return m_Script.Load(host, m_szAppDir, szName, BlockAddress(cmd));
}

// A completion still owed belongs to the run that ended: a new run, or a cleared script,
// is not told it.
int CDHContext::Worker_ExecuteScript(DHCommand&) {
  int nResult = m_Script.Execute();
  if (nResult == 0) m_bScriptCompleteOwed = false;
  return nResult;
}
int CDHContext::Worker_CancelScript(DHCommand&) { return m_Script.Cancel(); }
int CDHContext::Worker_ClearScript(DHCommand&) {
  m_bScriptCompleteOwed = false;
  return m_Script.Clear();
}
int CDHContext::Worker_ContinueScript(DHCommand&) { return m_Script.Continue(); }

int CDHContext::ScriptStep() {
  CDHScriptHost host(*this);
  bool bComplete = false;
  int nResult = m_Script.Step(host, &bComplete);
  if (nResult != 0) return nResult;
  if (bComplete) {
    MV_LOG_INFO(m_szMsg, kModule, "Script sending ScriptComplete Message");
    m_bScriptCompleteOwed = true;
  }
  if (!m_bScriptCompleteOwed) return 0;
  // A notification queue the application has not emptied yet tells it at a later step.
  nResult = m_pDMS->QueueCode(DH_NOTIFY_SCRIPTCOMPLETE);
  if (nResult == DH_TABLE_FULL) return 0;
  m_bScriptCompleteOwed = false;
  return nResult;
}

// ---------------------------------------------------------------------------------------
// The engine's calls
// ---------------------------------------------------------------------------------------

int CDHScriptHost::LookupElement(const char* szPort, const char* szElement, int* pnElement) {
  int nDataType = 0;
  return m_dh.m_Config.LookupElement(szPort, szElement, pnElement, &nDataType);
}

int CDHScriptHost::CheckElement(int nElement) { return m_dh.m_Config.CheckElement(nElement); }
int CDHScriptHost::CheckActuator(int nElement) { return m_dh.m_Config.CheckActuator(nElement); }

double CDHScriptHost::ElementReal(int nElement) {
  const DataValueRecord* pValue = m_dh.m_Config.ValueOf(nElement);
  return pValue ? pValue->dValue : 0.0;
}

int CDHScriptHost::WeighTimeMs() {
  const std::uint32_t dwMs = m_dh.m_Config.WeighTimeMs();
  return dwMs < static_cast<std::uint32_t>(std::numeric_limits<int>::max())
             ? static_cast<int>(dwMs)
             : std::numeric_limits<int>::max();
}

int CDHScriptHost::HarvestTestWeight() { return m_dh.m_nHarvestTestWeight; }
int CDHScriptHost::DeviceType() { return m_dh.m_Config.DeviceType(); }
std::uint32_t CDHScriptHost::Tick() { return MVGetTickCount(); }

int CDHScriptHost::ReadData(int nElement) { return m_dh.ReadData(nElement, RSRC_SCRIPT); }
int CDHScriptHost::OpenActuator(int nElement) {
  return m_dh.QueueActuator(RT_OPEN_ACTUATOR, nElement);
}
int CDHScriptHost::CloseActuator(int nElement) {
  return m_dh.QueueActuator(RT_CLOSE_ACTUATOR, nElement);
}
int CDHScriptHost::CheckTare(int nType) { return m_dh.CheckTare(nType, RSRC_SCRIPT); }
int CDHScriptHost::Print(int nElement, const char* szText) {
  return m_dh.QueuePrint(nElement, szText);
}
int CDHScriptHost::ActuateTwo(int nMode, int nElement1, int nElement2) {
  return m_dh.CycleTwoBuckets(nMode, nElement1, nElement2);
}
int CDHScriptHost::BDSRequest(int nRType, void* pData, int nRSource) {
  return m_dh.BDSRequest(nRType, m_dh.m_hWnd, pData, nRSource);
}
int CDHScriptHost::QueueNotification(int nCode) { return m_dh.m_pDMS->QueueCode(nCode); }
void CDHScriptHost::SendNotifications() { m_dh.m_pDMS->CheckSendAll(); }

}  // namespace mvdh

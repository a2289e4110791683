// The control unit's version on request, and ApplySetup: the configuration as it stands
// goes to the control unit and becomes the active setup and moisture curve.
#include "core/dhcontext.h"
#include "driver/pdd.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvcodes.h"

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

constexpr int VERSION_FOS = 1;
constexpr int VERSION_IOS = 2;

}  // namespace

int CDHContext::Worker_GetVersionInfo(DHCommand& cmd) {
  const int nVersionType = cmd.Params.data.nValue;
  if (nVersionType != VERSION_FOS && nVersionType != VERSION_IOS) {
    MV_LOG_ERROR(m_szMsg, kModule, "Unrecognized value '%d' when looking for '%s'.", nVersionType,
                 "Version Type");
    return DH_BAD_VERSION_TYPE;
  }
  // A question already waiting gets the same answer.
  for (int i = m_General.nRequestHead, n = 0; ValidRequest(i) && n < MAX_REQUESTS;
       i = m_Requests[i].nNext, ++n)
    if (m_Requests[i].nRType == RT_QUERY_VERSION &&
        m_Requests[i].dwActionValue == static_cast<std::uint32_t>(nVersionType))
      return 0;
  int nIndex = -1;
  int nResult = NewRequest(RT_QUERY_VERSION, static_cast<std::uint32_t>(nVersionType),
                           RSRC_APPLICATION, &nIndex);
  if (nResult != 0) return nResult;
  return QueueRequest(nIndex, POS_TAIL);
}

int CDHContext::Worker_ApplySetup(DHCommand&) { return ApplySetup(); }

int CDHContext::ApplySetup() {
  int nResult = m_Config.DeriveControlUnitSetup();
  if (nResult == 0) nResult = m_Config.DeriveMoistureSetup();
  if (nResult == 0) {
    int nUpdate = m_pPDD->PLMX_UpdatePLMXSetup(m_Config.DriverDeviceMode(), m_Config.SetupValues(), m_Config.MoistureSetup());
    if (nUpdate != 0) {
      MV_LOG_ERROR(m_szMsg, kModule, "Error initializing PDD. Error = %d, '%s'.", nUpdate,
                   "Error updating setup file");
      nResult = DH_UPDATE_SETUP_FAILED;
      // A link lost during the download is down like one lost in any other exchange.
      PacketRecord link;
      if (m_pPDD->TakeLinkError(link)) HandleLinkError(link);
    }
    if (MVTraceOn(TRACE_DEV_TO_PDD))
      MVTraceLine(m_szTrace, "\n[Dev->PDD](%d) PLMX_UpdatePLMXSetup", MVTraceTick());
    // Only a setup the unit has taken becomes the active one.
    if (nResult == 0) {
      nResult = m_Config.StoreSetup(*m_pSetupFile, m_szAppDir, u"Active.dhs");
      if (nResult == 0) nResult = m_Config.SaveMoistureCurves(*m_pSetupFile, m_szAppDir, u"Active.dhm");
    }
  }
  m_Script.Reset();
  int nNovram = SendVirtualNovram();
  // A setup that did not reach the unit, or was not stored, is not reported as applied.
  return nResult != 0 ? nResult : nNovram;
}

}  // namespace mvdh

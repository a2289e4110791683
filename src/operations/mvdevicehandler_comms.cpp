// Starting communication with the control unit: derive its setup from the configuration,
// bring the unit up through the driver, queue the device handler's own version query and
// hand the unit the NOVRAM values kept in the setup.
#include "core/dhcontext.h"
#include "driver/pdd.h"
#include "notify/mvdevicemessage.h"
#include "platform/MVDeviceCommLog.h"

#include <cstring>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

constexpr int COMM_MODE_EMULATION = 2;
constexpr std::uint32_t VERSION_IOS = 2;

// What the driver's bring-up codes mean, for the log.
const char* DriverErrorText(int nCode) {
  switch (nCode) {
    case PDD_ERR_IOS: return "Problems encountered with IOS";
    case PDD_ERR_FOS: return "Problems encountered with FOS";
    case PDD_ERR_NO_HOST_IOS: return "There is no IOS file on the host";
    case PDD_ERR_NO_FOS_REPLY: return "No reponse from PLMX on FOS request";
    case PDD_ERR_NO_IOS_REPLY: return "No response from PLMX on IOS request";
    case PDD_ERR_MISC_SETUP: return "Error writing misc setup file";
    case PDD_ERR_BUCKET_SETUP: return "Error writing bucket setup file";
    case PDD_ERR_MODE: return "Undefined mode value";
    case PDD_ERR_SCRATCH: return "Error creating scratch file";
    case PDD_ERR_ROUTER: return "Unable to connect to Msg Router";
    default: return "Windows error return code";
  }
}

// The element names of the NOVRAM slots, in slot order (plot, test, moisture, slope,
// level trigger, load-off); the last two only on a Bintrak unit.
const char* const kNovramNames[6] = {"NOVRAMPLOT",  "NOVRAMTEST",    "NOVRAMMOIST",
                                     "NOVRAMSLOPE", "NOVRAMLVLTRIG", "NOVRAMLOADOFF"};

}  // namespace

int CDHContext::StartDeviceComms(int nDriverFlags, int nCommMode, int* pbFailed) {
  int nResult = m_Config.DeriveControlUnitSetup();
  if (nResult == 0) nResult = m_Config.DeriveMoistureSetup();
  if (nResult != 0) return nResult;
  m_nState = COMM_STARTED;
  m_bLinkDownOwed = false;  // a link-down not told yet is over with this bring-up

  m_pPDD->SetPortName(m_szPortName);
  m_pPDD->SetRouterConnection(m_nRouterConn);
  if (MVTraceOn(TRACE_DEV_TO_PDD))
    MVTraceLine(m_szTrace, "\n[Dev->PDD](%d) PDD_InitDeviceHandler", MVTraceTick());
  // Only emulation runs without the unit: every other mode brings the real one up.
  if (nCommMode != COMM_MODE_EMULATION) m_pPDD->PDD_SetEmulationMode(false);
  int nInit = m_pPDD->PDD_InitDeviceHandler(nDriverFlags, m_Config.DriverDeviceMode(), m_Config.SetupValues(),
                                            m_Config.MoistureSetup());
  // The unit's FOS version is learned only while it is brought up; the device handler's
  // own version query asks for the IOS version alone.
  if (nDriverFlags & PDD_INIT_PLMX)
    MVStrCopy(m_szFOSVersion, sizeof m_szFOSVersion, m_pPDD->FOSVersion());
  if (nInit != 0) {
    MV_LOG_ERROR(m_szMsg, kModule, "Error initializing PDD. Error = %d, '%s'.", nInit,
                 DriverErrorText(nInit));
    m_nState = COMM_DOWN;
    if (pbFailed) *pbFailed = 1;
    // A bring-up ended by a lost link reports the link error as the intake does.
    PacketRecord link;
    nResult = m_pPDD->TakeLinkError(link) ? HandleLinkError(link, nInit)
                                          : QueueCommDown(DH_Msg_LinkDown{0, 0, nInit});
    if (nResult != 0) return nResult;
  }

  if (m_nState == COMM_STARTED) {
    bool bEmulation = nCommMode == COMM_MODE_EMULATION;
    m_pPDD->PDD_SetEmulationMode(bEmulation);
    if (bEmulation && MVTraceOn(TRACE_DEV_TO_PDD))
      MVTraceLine(m_szTrace, "\n[Dev->PDD](%d) PDD_SetEmulationMode(TRUE)", MVTraceTick());
  }

  // The device handler's own question for the unit's IOS version goes first. Requests the
  // application made while the line was down may fill the table: the question then waits
  // for a free record, and the unit is up all the same.
  nResult = QueueVersionQuestion();
  if (nResult == DH_TABLE_FULL)
    m_nOwedQuestions |= OWED_VERSION;
  else if (nResult != 0)
    return nResult;
  return SendVirtualNovram();
}

int CDHContext::QueueVersionQuestion() {
  if (m_Requests.FindWaitingRequest(RT_QUERY_VERSION) >= 0) return 0;
  int nIndex = -1;
  int nResult = NewRequest(RT_QUERY_VERSION, VERSION_IOS, RSRC_DEVICE_HANDLER, &nIndex);
  return nResult == 0 ? m_Requests.QueueRequest(nIndex, POS_TAIL) : nResult;
}

int CDHContext::QueueSwitchQuestion() {
  return QueueNewRequest(RT_READ_SWITCHES, 0xFFFFFFFFu, RSRC_APPLICATION);
}

void CDHContext::AskOwedQuestions() {
  if ((m_nOwedQuestions & OWED_VERSION) && m_Requests.RequestRecordFree() &&
      QueueVersionQuestion() != DH_TABLE_FULL)
    m_nOwedQuestions &= ~OWED_VERSION;
  if ((m_nOwedQuestions & OWED_SWITCHES) && m_Requests.RequestRecordFree() &&
      QueueSwitchQuestion() != DH_TABLE_FULL)
    m_nOwedQuestions &= ~OWED_SWITCHES;
}

int CDHContext::SendVirtualNovram() {
  // Slots of an earlier setup must not name elements of this one, even when this setup
  // has no general port.
  for (int& e : m_nNovramElements) e = -1;
  int nGeneral = -1;
  for (int p = 0; p < MAX_PORTS && nGeneral < 0; ++p)
    if (m_Config.Ports()[p].nInUse == IN_USE && m_Config.Ports()[p].nType == PORT_GENERAL) nGeneral = p;
  if (nGeneral < 0) return 0;

  const int nSlots = m_Config.DeviceType() == DEV_BINTRAK ? 6 : 4;
  float fValues[6] = {};
  for (int e = 0; e < MAX_ELEMENTS; ++e) {
    const ElementRecord& element = m_Config.Elements()[e];
    if (element.nInUse != IN_USE || element.nPortNumber != m_Config.Ports()[nGeneral].nPortNumber) continue;
    for (int s = 0; s < nSlots; ++s) {
      if (std::strcmp(element.szName, kNovramNames[s]) != 0) continue;
      m_nNovramElements[s] = e;
      if (const DataValueRecord* pValue = m_Config.ValueOf(e))
        fValues[s] = static_cast<float>(pValue->dValue);
    }
  }

  std::uint8_t byPacketId = m_nPacketId++;
  m_pPDD->PLMX_VirtualNovram('S', fValues[0], fValues[1], fValues[2], fValues[3], fValues[4],
                             fValues[5], byPacketId);
  if (MVTraceOn(TRACE_DEV_TO_PDD))
    MVTraceLine(m_szTrace,
                "\n[Dev->PDD](%d) PLMX_VirtualNovram: Plot=%.2f, Test=%.2f, Moist=%.2f, Slope=%.2f, "
                "Lvl=%.2f LoadOff=%.2f",
                MVTraceTick(), fValues[0], fValues[1], fValues[2], fValues[3], fValues[4], fValues[5]);
  return 0;
}

}  // namespace mvdh

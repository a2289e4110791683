// The operations that weigh, tare and move gates: read one element, check the tare,
// retare the buckets, open and close an actuator, query the front-panel switches, and the
// two coefficients of a two-load-cell scale. Apart from the coefficients they only queue
// requests; the measurement comes back later as a notification.
#include "core/dhcontext.h"
#include "operations/mvdevicehandler_ops.h"
#include "platform/mvcodes.h"

#include <cmath>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

// Data-selection bits of the check-tare readings.
constexpr std::uint32_t MASK_MOISTURE = 0x200;
constexpr std::uint32_t MASK_WEIGHT = 0x10;

// Retare selections for PLMX_RetareBuckets.
constexpr std::uint32_t RETARE_ALL = 0xFF;
constexpr std::uint32_t RETARE_BINTRAK = 0xF1;
constexpr std::uint32_t RETARE_STANDARD = 0xF7;

}  // namespace

// ---------------------------------------------------------------------------------------
// Request records
// ---------------------------------------------------------------------------------------

int CDHContext::NewRequest(int nRType, std::uint32_t dwActionValue, int nRSource, int* pnIndex) {
  int nIndex = -1;
  int nResult = AllocRequest(&nIndex);
  if (nResult != 0) return nResult;
  InitRequest(nIndex, nRType, dwActionValue, nRSource);
  *pnIndex = nIndex;
  return 0;
}

void CDHContext::InitRequest(int nIndex, int nRType, std::uint32_t dwActionValue, int nRSource) {
  // A record from the free list keeps whatever its last use left in it.
  RequestRecord& r = m_Requests[nIndex];
  r.nRType = nRType;
  r.nMsgType = MSG_ANSWER_ONCE;
  r.nPortNumber = -1;
  r.nPortNumber2 = -1;
  r.nElement = -1;
  r.nValueIndex = -1;
  r.nTimeouts = 0;
  r.nEarlierSends = 0;
  r.nSendRetries = SEND_RETRIES_START;
  r.nRSource = nRSource;
  r.nPeriod = -1;
  r.dwActionValue = dwActionValue;
  r.nAction2 = 0;
  r.dwTimeStamp = 0xFFFFFFFFu;
  r.nElementCount = 0;
  r.dwContinuousElements = 0;
  r.hBDSWindow = 0;
  r.pBDSData = nullptr;
}

int CDHContext::QueueNewRequest(int nRType, std::uint32_t dwActionValue, int nRSource,
                                int* pnIndex) {
  int nIndex = -1;
  int nResult = NewRequest(nRType, dwActionValue, nRSource, &nIndex);
  if (nResult == 0) nResult = QueueRequest(nIndex, POS_TAIL);
  if (nResult == 0 && pnIndex) *pnIndex = nIndex;
  return nResult;
}

int CDHContext::FindWaitingRequest(int nRType) const {
  for (int i = m_General.nRequestHead, n = 0; ValidRequest(i) && n < MAX_REQUESTS;
       i = m_Requests[i].nNext, ++n)
    if (m_Requests[i].nRType == nRType) return i;
  return -1;
}

// ---------------------------------------------------------------------------------------
// Load-cell coefficients
// ---------------------------------------------------------------------------------------

int CDHContext::Worker_CalculateLoadCellCoef(DHCommand& cmd) {
  DH_Weight_Calibration_Data_Structure& c = cmd.Params.calibration;
  if (c.dA1 + c.dA2 < 0.4) return DH_LOADCELL_A_SUM;
  if (std::fabs(c.dA2 - c.dA1) < 0.2) return DH_LOADCELL_A_SPREAD;
  if (c.dB1 + c.dB2 < 0.4) return DH_LOADCELL_B_SUM;
  if (std::fabs(c.dB2 - c.dB1) < 0.2) return DH_LOADCELL_B_SPREAD;

  // The weight travels at single precision; the steps run in this order, which fixes the
  // rounding of the result.
  const double dCal = static_cast<double>(static_cast<float>(c.dCal));
  double dACoef, dBCoef;
  if (c.dA1 < c.dA2) {
    double r = 1.0 / c.dA2;
    double q = r * c.dA1;
    dBCoef = ((1.0 - q) * dCal) / (c.dB1 - c.dB2 * q);
    dACoef = (dCal - c.dB2 * dBCoef) * r;
  } else {
    double r = 1.0 / c.dA1;
    double q = r * c.dA2;
    dBCoef = ((1.0 - q) * dCal) / (c.dB2 - c.dB1 * q);
    dACoef = (dCal - c.dB1 * dBCoef) * r;
  }
  c.dACoef = dACoef;
  c.dBCoef = dBCoef;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Check tare, retare
// ---------------------------------------------------------------------------------------

int CDHContext::Worker_CheckTare(DHCommand& cmd) {
  return CheckTare(cmd.Params.data.nValue, RSRC_APPLICATION);
}

int CDHContext::CheckTare(int nType, int nRSource) {
  // Kept first: an answer still to come is judged by the latest type asked for.
  m_nCheckTareType = nType;
  if (FindWaitingRequest(RT_CHECK_TARE) >= 0) return 0;
  std::uint32_t dwSelection;
  switch (nType) {
    case 1: dwSelection = MASK_MOISTURE; break;
    case 2: dwSelection = MASK_WEIGHT; break;
    case 3: dwSelection = MASK_MOISTURE | MASK_WEIGHT; break;
    default:
      MV_LOG_ERROR(m_szMsg, kModule, "Unknown CheckTareType Value. Do not know what to check for.");
      return DH_BAD_CHECK_TARE_TYPE;
  }
  return QueueNewRequest(RT_CHECK_TARE, dwSelection, nRSource);
}

int CDHContext::Worker_DoRetare(DHCommand& cmd) { return DoRetare(cmd.Params.data.nValue); }

int CDHContext::DoRetare(int nCycle) {
  if (FindWaitingRequest(RT_RETARE) >= 0) return 0;
  std::uint32_t dwSelection = nCycle == 2 ? RETARE_ALL
                              : m_Config.DeviceType() == DEV_BINTRAK ? RETARE_BINTRAK
                                                                      : RETARE_STANDARD;
  return QueueNewRequest(RT_RETARE, dwSelection, RSRC_APPLICATION);
}

// ---------------------------------------------------------------------------------------
// Actuators
// ---------------------------------------------------------------------------------------

int CDHContext::QueueActuator(int nRType, int nElement) {
  // The gate is named by the element's port. An element that is not in use, or whose port
  // has no bucket letter, is refused here: sent on, it would stop the dispatcher.
  int nResult = m_Config.CheckActuator(nElement);
  if (nResult != 0) return nResult;
  // Requests for actuators are never merged: each call moves a gate.
  int nIndex = -1;
  nResult = NewRequest(nRType, nRType == RT_CLOSE_ACTUATOR ? 2u : 1u, RSRC_APPLICATION, &nIndex);
  if (nResult != 0) return nResult;
  m_Requests[nIndex].nPortNumber = m_Config.Elements()[nElement].nPortNumber;
  m_Requests[nIndex].nElement = nElement;
  return QueueRequest(nIndex, POS_TAIL);
}

int CDHContext::CycleTwoBuckets(int nMode, int nElement1, int nElement2) {
  // Two gates move with one request, each by the mode: 1 open/open, 2 open/close,
  // 3 close/close, 4 close/open (1 = open, 2 = close). Both gates are checked as a single
  // actuator is, before anything is queued.
  static constexpr int kActions[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
  if (nMode < 1 || nMode > 4) {
    MV_LOG_ERROR(m_szMsg, kModule, "Value '%d' is out of range for '%s'.", nMode, "Mode");
    return DH_OUT_OF_RANGE;
  }
  for (int nElement : {nElement1, nElement2}) {
    int nResult = m_Config.CheckActuator(nElement);
    if (nResult != 0) return nResult;
  }
  int nIndex = -1;
  int nResult = NewRequest(RT_CYCLE_TWO_BUCKETS, static_cast<std::uint32_t>(kActions[nMode - 1][0]),
                           RSRC_SCRIPT, &nIndex);
  if (nResult != 0) return nResult;
  RequestRecord& r = m_Requests[nIndex];
  r.nPortNumber = m_Config.Elements()[nElement1].nPortNumber;
  r.nPortNumber2 = m_Config.Elements()[nElement2].nPortNumber;
  r.nAction2 = kActions[nMode - 1][1];
  r.nElement = nElement1;
  return QueueRequest(nIndex, POS_TAIL);
}

int CDHContext::Worker_CloseActuator(DHCommand& cmd) {
  return QueueActuator(RT_CLOSE_ACTUATOR, cmd.Params.data.nElement);
}

int CDHContext::Worker_OpenActuator(DHCommand& cmd) {
  return QueueActuator(RT_OPEN_ACTUATOR, cmd.Params.data.nElement);
}

// ---------------------------------------------------------------------------------------
// Reads
// ---------------------------------------------------------------------------------------

int CDHContext::Worker_ReadData(DHCommand& cmd) {
  return ReadData(cmd.Params.data.nElement, RSRC_APPLICATION);
}

int CDHContext::ReadData(int nElement, int nRSource) {
  int nCheck = m_Config.CheckElement(nElement);
  if (nCheck != 0) return nCheck;
  const ElementRecord& element = m_Config.Elements()[nElement];
  if (element.nSource == SRC_SETUP) {
    // Held in the configuration: answered at once, nothing goes to the unit.
    int nResult = QueueElementValue(DH_NOTIFY_ANALOGDATA, nElement);
    if (nResult == 0 && nRSource == RSRC_SCRIPT) m_Script.Release(nElement);
    return nResult;
  }

  // The first read still waiting may carry this element too, unless it already asks for
  // the element's data or its list is full: then the element gets a request of its own.
  const std::uint32_t dwMask = element.dwDataMask;
  int nWaiting = FindWaitingRequest(RT_READ_ANALOG);
  if (nWaiting >= 0 && CanList(m_Requests[nWaiting], nElement) &&
      (m_Requests[nWaiting].dwActionValue | dwMask) != m_Requests[nWaiting].dwActionValue) {
    RequestRecord& r = m_Requests[nWaiting];
    r.dwActionValue |= dwMask;
    ListRequestElement(r, nElement);
    if (nRSource == RSRC_SCRIPT) r.nRSource = RSRC_SCRIPT;
    return 0;
  }

  int nIndex = -1;
  int nResult = NewRequest(RT_READ_ANALOG, dwMask, nRSource, &nIndex);
  if (nResult != 0) return nResult;
  RequestRecord& r = m_Requests[nIndex];
  r.nElement = nElement;
  r.nElements[0] = nElement;
  r.nElementCount = 1;
  return QueueRequest(nIndex, POS_TAIL);
}

int CDHContext::Worker_ReadSwitches(DHCommand&) { return QueueSwitchQuestion(); }

}  // namespace mvdh

// Analog and retare data: the unit answers every data request, tare check and tare step
// with a packet of letters and values (types 132 and 135), and a Bintrak unit also sends
// such data unasked (132, and 137 after a harvest cycle). The values land in the elements
// whose data-selection bit names their letter and reach the application as notifications;
// the tare answers run the two-step retare and set-tare chains.
#include "core/dhcontext.h"
#include "operations/mvdevicehandler_ops.h"
#include "driver/pdd.h"
#include "driver/plmxchannels.h"
#include "notify/mvdevicemessage.h"
#include "platform/mvcodes.h"

#include <cmath>
#include <cstring>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

// What a retare asks for once the unit has retared: P, d, M, n, L and R, and on a Bintrak
// unit P, d, M, n, L, J and K.
constexpr std::uint32_t RETARE_DATA = 0xC01310;
constexpr std::uint32_t RETARE_DATA_BINTRAK = 0x60401310;

constexpr int CHECK_TARE_MOISTURE = 1;
constexpr int CHECK_TARE_WEIGHT = 2;
constexpr int CHECK_TARE_BOTH = 3;


float LetterValue(const DecodedPacket& decoded, char cLetter) {
  return decoded.F32(AnalogLetterOffset(cLetter));
}

void SetLetterValue(DecodedPacket& decoded, char cLetter, float fValue) {
  std::memcpy(decoded.byData + (AnalogLetterOffset(cLetter) - 4), &fValue, sizeof fValue);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Storing and reporting values
// ---------------------------------------------------------------------------------------

namespace {

void StoreLetter(CDHContext& dh, int nElement, const DecodedPacket& decoded, bool bCycleData) {
  DataValueRecord* pValue = dh.m_Config.ValueOf(nElement);
  if (!pValue) return;
  const std::uint32_t dwMask = dh.m_Config.Elements()[nElement].dwDataMask;
  char c = AnswerLetter(dwMask, dh.m_Config.DeviceType() == DEV_BINTRAK, bCycleData);
  if (c == 0) return;
  if (dwMask == MASK_INTEGER_I) {
    // The unit sends the sample count as a 32-bit integer.
    pValue->nValue = static_cast<std::int32_t>(decoded.U32(AnalogLetterOffset(c)));
  } else {
    pValue->dValue = static_cast<double>(LetterValue(decoded, c));
  }
}

// Stores and reports each element of the request, in order; the first notification that
// cannot be queued ends it.
int ReportElements(CDHContext& dh, const RequestRecord& r, const DecodedPacket& decoded, int nCode,
                   bool bCycleData) {
  for (int j = 0; j < r.nElementCount && j < MAX_REQUEST_ELEMENTS; ++j) {
    int e = r.nElements[j];
    if (!ValidElementNumber(e)) continue;  // a harvest value this setup has no element for
    if (r.nRSource == RSRC_SCRIPT) dh.m_Script.Release(e);
    StoreLetter(dh, e, decoded, bCycleData);
    int nResult = dh.QueueElementValue(nCode, e);
    if (nResult != 0) return nResult;
  }
  return 0;
}

}  // namespace

int CDHContext::ComputeEMValue(int nIndex, DecodedPacket& decoded) {
  const int nDeviceType = m_Config.DeviceType();
  if (nDeviceType == DEV_BINTRAK || nDeviceType == DEV_3CELL || nDeviceType == DEV_TWINSINGLEBDS)
    return 0;
  if (!(m_Requests[nIndex].dwActionValue & MASK_D)) return 0;
  // Below 4 % the sensor reads no grain.
  if (LetterValue(decoded, 'M') < 4.0f) {
    SetLetterValue(decoded, 'D', 0.0f);
    return 0;
  }
  const double dTareFreq = m_Config.LastValueOnPortType(PORT_GENERAL, "TAREFREQ");
  const double dTareVolts = m_Config.LastValueOnPortType(PORT_GENERAL, "TAREVOLTS");
  const double dZCoef = m_Config.LastValueOnPortType(PORT_EMSENSOR, "EMZCOEF");
  const double dVCoef = m_Config.LastValueOnPortType(PORT_EMSENSOR, "EMVCOEF");
  const double dFCoef = m_Config.LastValueOnPortType(PORT_EMSENSOR, "EMFCOEF");
  const double dn = LetterValue(decoded, 'n');
  const double dd = LetterValue(decoded, 'd');
  double dD = (dTareFreq - dn) * dFCoef + (dTareVolts - dd) * dVCoef + dZCoef;
  SetLetterValue(decoded, 'D', static_cast<float>(dD));
  return 0;
}

// ---------------------------------------------------------------------------------------
// Tare check and the tare chains
// ---------------------------------------------------------------------------------------

namespace {

int JudgeTare(CDHContext& dh, const DecodedPacket& decoded) {
  int nCounted = 0;
  double dWeightLimit = 1.0, dMoistureLimit = 1.0;
  for (int e = 0; e < MAX_ELEMENTS; ++e) {
    const ElementRecord& element = dh.m_Config.Elements()[e];
    if (element.nInUse != IN_USE || !ValidPortNumber(element.nPortNumber) ||
        dh.m_Config.Ports()[element.nPortNumber].nType != PORT_GENERAL)
      continue;
    const DataValueRecord* pValue = dh.m_Config.ValueOf(e);
    if (NameIs(element.szName, "WGTRETAREVALUE") || NameIs(element.szName, "MOISTRETAREVALUE")) {
      ++nCounted;
    } else if (NameIs(element.szName, "WGTRETAREWARN")) {
      ++nCounted;
      dWeightLimit = pValue ? pValue->dValue : 1.0;
    } else if (NameIs(element.szName, "MOISTRETAREWARN")) {
      ++nCounted;
      dMoistureLimit = pValue ? pValue->dValue : 1.0;
    }
  }
  if (nCounted < 4) {
    MV_LOG_ERROR(dh.m_szMsg, kModule, "%d elements expected for retare, only %d found.", 4, nCounted);
    return DH_TARE_ELEMENTS_MISSING;
  }

  const int nType = dh.m_nCheckTareType;
  const float fP = LetterValue(decoded, 'P');
  const float fM = LetterValue(decoded, 'M');
  double dWeight = 0.0, dMoisture = 0.0;
  int nOutOfTare = 0;
  if (nType == CHECK_TARE_MOISTURE || nType == CHECK_TARE_BOTH) {
    dMoisture = fM;
    if (!(dMoisture >= 0.0) || dMoisture > 100.0) dMoisture = 0.0;  // no sensible reading
    if (std::fabs(dMoisture) > std::fabs(dMoistureLimit)) nOutOfTare = 1;
  }
  if (nType == CHECK_TARE_BOTH || (nType == CHECK_TARE_WEIGHT && nOutOfTare == 0)) {
    dWeight = fP;
    if (std::fabs(dWeight) > std::fabs(dWeightLimit)) nOutOfTare = 1;
  }
  if (nOutOfTare)
    MV_LOG_ERROR(dh.m_szMsg, kModule, "Retare Weight:%f. Moisture:%f", fP, fM);
  else
    dh.m_Script.ContinueAfterTareCheck();  // a script paused by the check goes on
  int nResult = dh.m_pDMS->QueueTareResult(nOutOfTare, static_cast<float>(dWeight),
                                           static_cast<float>(dMoisture));
  if (nResult == 0) dh.m_pDMS->CheckSendAll();
  return nResult;
}

// The next step of a tare chain goes to the back of the request queue as a new request.
int RequeueAs(CDHContext& dh, int nIndex, int nRType, std::uint32_t dwActionValue) {
  RequestRecord& r = dh.m_Requests[nIndex];
  r.nRType = nRType;
  r.nMsgType = MSG_ANSWER_ONCE;
  r.dwActionValue = dwActionValue;
  r.nRSource = RSRC_APPLICATION;
  r.nPortNumber = -1;
  r.nElement = -1;
  r.nValueIndex = -1;
  r.nPeriod = -1;
  r.dwTimeStamp = 0xFFFFFFFFu;
  r.nSendRetries = SEND_RETRIES_START;
  r.nTimeouts = 0;
  r.nEarlierSends = 0;
  return dh.m_Requests.MoveRequest(nIndex, Q_REPLY, Q_REQUEST, POS_TAIL);
}

// The tare values of a retare, into the tare elements; then the setup keeps them.
int StoreRetareData(CDHContext& dh, const RequestRecord& r, const DecodedPacket& decoded) {
  for (int j = 0; j < r.nElementCount && j < MAX_REQUEST_ELEMENTS; ++j) {
    DataValueRecord* pValue = dh.m_Config.ValueOf(r.nElements[j]);
    if (!pValue) continue;
    const DataChannel* pChannel = ChannelOfMask(dh.m_Config.Elements()[r.nElements[j]].dwDataMask);
    if (pChannel && pChannel->bRetare) pValue->dValue = LetterValue(decoded, pChannel->cAnswer);
  }
  int nResult = dh.m_Config.StoreSetup(*dh.m_pSetupFile, dh.m_szAppDir, u"Active.dhs");
  if (nResult != 0) return nResult;
  return dh.m_pDMS->QueueRetareComplete(0, 0, 0, 0);
}

// Only the tares the application selected are taken over.
int StoreSetTareData(CDHContext& dh, const RequestRecord& r, const DecodedPacket& decoded) {
  const std::uint32_t dwSelection = r.dwActionValue;
  for (int j = 0; j < r.nElementCount && j < MAX_REQUEST_ELEMENTS; ++j) {
    DataValueRecord* pValue = dh.m_Config.ValueOf(r.nElements[j]);
    if (!pValue) continue;
    const DataChannel* pChannel = ChannelOfMask(dh.m_Config.Elements()[r.nElements[j]].dwDataMask);
    if (pChannel && (dwSelection & pChannel->bySetTare))
      pValue->dValue = LetterValue(decoded, pChannel->cAnswer);
  }
  return dh.m_Config.StoreSetup(*dh.m_pSetupFile, dh.m_szAppDir, u"Active.dhs");
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Packets 132, 135 and 137
// ---------------------------------------------------------------------------------------

int CDHContext::ProcessAnalogData(DecodedPacket& decoded, int nPacketId) {
  // Data and retare data packets answer the same requests.
  int nIndex = FindReplyRecord(PTYPE_ANALOG_DATA);
  if (nIndex < 0) {
    if (m_Config.DeviceType() != DEV_BINTRAK) {
      MV_LOG_ERROR(m_szMsg, kModule, "Reply from IOS with packet ID %d has no request record.",
                   nPacketId);
      return DH_NO_REQUEST_RECORD;
    }
    // A Bintrak unit sends its harvest values on its own.
    int nResult = CreateUnaskedDataRecord(&nIndex, PTYPE_ANALOG_DATA);
    if (nResult != 0) {
      MV_LOG_ERROR(m_szMsg, kModule, "Error Creating BTRequestMsg,Error:%d", nResult);
      return nResult;
    }
  }

  RequestRecord& r = m_Requests[nIndex];
  int nResult = 0;
  switch (r.nRType) {
    case RT_READ_ANALOG:
      ComputeEMValue(nIndex, decoded);
      nResult = ReportElements(*this, r, decoded, DH_NOTIFY_ANALOGDATA, false);
      break;
    case RT_CHECK_TARE:
      nResult = JudgeTare(*this, decoded);
      break;
    case RT_RETARE:
      // The unit has retared; the tares are asked for next.
      CollectTareElements(r);
      return RequeueAs(*this, nIndex, RT_GET_RETARE_DATA,
                       m_Config.DeviceType() == DEV_BINTRAK ? RETARE_DATA_BINTRAK : RETARE_DATA);
    case RT_GET_RETARE_DATA:
      nResult = StoreRetareData(*this, r, decoded);
      break;
    case RT_SET_TARE:
      return RequeueAs(*this, nIndex, RT_SET_TARE_DATA, r.dwActionValue);
    case RT_SET_TARE_DATA:
      nResult = StoreSetTareData(*this, r, decoded);
      break;
    default:
      break;
  }
  int nFree = m_Requests.FreeReply(nIndex);
  return nResult != 0 ? nResult : nFree;
}

int CDHContext::ProcessCycleData(DecodedPacket& decoded, int nPacketId) {
  switch (m_Config.DeviceType()) {
    case DEV_BINTRAK: {
      int nIndex = -1;
      int nResult = CreateUnaskedDataRecord(&nIndex, PTYPE_CYCLE_DATA);
      if (nResult != 0) {
        MV_LOG_ERROR(m_szMsg, kModule, "Error Creating BTRequestMsg,Error:%d", nResult);
        return nResult;
      }
      nResult = ReportElements(*this, m_Requests[nIndex], decoded, DH_NOTIFY_CYCLEDATA, true);
      int nFree = m_Requests.FreeReply(nIndex);
      return nResult != 0 ? nResult : nFree;
    }
    case DEV_TWINHCAP:
    case DEV_SINGLEHCAP:
    case DEV_3CELL:
    case DEV_TWINSINGLEBDS:
      MV_LOG_ERROR(m_szMsg, kModule, "Reply from IOS with packet ID %d has no request record.",
                   nPacketId);
      return DH_NO_REQUEST_RECORD;
    default:
      return 0;  // the bucket machines run no harvest cycle of their own
  }
}

int CDHContext::CreateUnaskedDataRecord(int* pnIndex, int nPacketType) {
  FindHarvestElements(nullptr);
  const int nHarvest[6] = {m_nHarvestTotalWeight, m_nHarvestTestWeight, m_nHarvestMoisture,
                           m_nHarvestSampleCount, m_nHarvestSMFactor,  m_nHarvestUncompWeight};
  const int nCount = nPacketType == PTYPE_CYCLE_DATA ? 4 : 6;
  std::uint32_t dwMask = 0;
  for (int j = 0; j < nCount; ++j)
    if (ValidElementNumber(nHarvest[j])) dwMask |= m_Config.Elements()[nHarvest[j]].dwDataMask;

  int nIndex = -1;
  int nResult = NewRequest(RT_READ_ANALOG, dwMask, RSRC_APPLICATION, &nIndex);
  if (nResult != 0) return nResult;
  RequestRecord& r = m_Requests[nIndex];
  r.nMsgType = MSG_UNASKED;
  for (int j = 0; j < nCount; ++j) r.nElements[j] = nHarvest[j];
  r.nElementCount = nCount;
  nResult = m_Requests.QueueReply(nIndex, POS_HEAD);
  if (nResult != 0) return nResult;
  *pnIndex = nIndex;
  return 0;
}

void CDHContext::FindHarvestElements(int* pbGateOverride) {
  if (pbGateOverride) *pbGateOverride = 0;
  // Each qualifying port starts its numbers again: the last port of each type decides.
  for (int p = 0; p < MAX_PORTS; ++p) {
    const PortRecord& port = m_Config.Ports()[p];
    if (port.nInUse != IN_USE) continue;
    if (port.nType == PORT_GENERAL) {
      m_nHarvestTotalWeight = m_nHarvestSampleCount = m_nHarvestUncompWeight = -1;
    } else if (port.nType == PORT_EMSENSOR) {
      m_nHarvestMoisture = m_nHarvestTestWeight = -1;
    } else if (port.nType == PORT_ANALOG) {
      m_nHarvestSMFactor = -1;
    } else {
      continue;
    }
    for (int e = 0; e < MAX_ELEMENTS; ++e) {
      const ElementRecord& element = m_Config.Elements()[e];
      if (element.nInUse != IN_USE || element.nPortNumber != port.nPortNumber) continue;
      const char* szName = element.szName;
      if (port.nType == PORT_GENERAL) {
        if (NameIs(szName, "SAMPLECOUNT")) m_nHarvestSampleCount = e;
        if (NameIs(szName, "TOTALWEIGHT")) m_nHarvestTotalWeight = e;
        if (NameIs(szName, "UNCOMPWEIGHT")) m_nHarvestUncompWeight = e;
        if (NameIs(szName, "GATEOVERRIDE") && pbGateOverride) {
          const DataValueRecord* pValue = m_Config.ValueOf(e);
          if (pValue && pValue->szValue[0] == 'Y') *pbGateOverride = 1;
        }
      } else if (port.nType == PORT_EMSENSOR) {
        if (NameIs(szName, "MOISTURE")) m_nHarvestMoisture = e;
        if (NameIs(szName, "TESTWEIGHT")) m_nHarvestTestWeight = e;
      } else if (NameIs(szName, "SMFACTOR")) {
        m_nHarvestSMFactor = e;
      }
    }
  }
}

int CDHContext::QueueElementValue(int nCode, int nElement) {
  if (nElement < 0 || nElement >= MAX_ELEMENTS) {
    MV_LOG_ERROR(m_szMsg, kModule, "Bad offset (%d) for the '%s' structure array.", nElement,
                 "Element");
    return DH_BAD_OFFSET;
  }
  const ElementRecord& element = m_Config.Elements()[nElement];
  if (element.nValueIndex < 0 || element.nValueIndex >= MAX_DATA_VALUES) {
    MV_LOG_ERROR(m_szMsg, kModule, "Bad offset (%d) for the '%s' structure array.",
                 element.nValueIndex, "Data Value");
    return DH_BAD_OFFSET;
  }
  const DataValueRecord& value = m_Config.DataValues()[element.nValueIndex];
  switch (element.nDataType) {
    case DT_REAL:
      return m_pDMS->QueueDataValue(nCode, nElement, DT_REAL, value.dValue);
    case DT_TEXT: {
      char szText[VALUE_TEXT_BYTES + 1];
      std::memcpy(szText, value.szValue, VALUE_TEXT_BYTES);
      szText[VALUE_TEXT_BYTES] = 0;
      return m_pDMS->QueueDataValue(nCode, nElement, DT_TEXT, szText);
    }
    default:
      return m_pDMS->QueueDataValue(nCode, nElement, element.nDataType, value.nValue);
  }
}

}  // namespace mvdh

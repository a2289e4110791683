// Changing a configured value in memory, texts for the front panel's printer and display,
// the slope-and-motion calibration and the restart of the control-unit driver.
#include "config/mvdevicehandler_vocabulary.h"
#include "core/dhcontext.h"
#include "driver/pdd.h"
#include "notify/mvdevicemessage.h"
#include "operations/mvdevicehandler_ops.h"

#include <cmath>
#include <cstring>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

constexpr int COMM_MODE_EMULATION = 2;

// The switch texts the unit's answers use, by their codes.
constexpr int CODE_AUTO = 1;
constexpr int CODE_MANUAL = 2;

// The four harvest values that follow the unit of measure, with their factors from
// English units (old letter E) and from metric ones (any other old letter).
struct UnitConversion {
  const char* szName;
  float fFromEnglish;
  float fFromMetric;
};
constexpr UnitConversion kUnitConversions[] = {
    {"TESTVOLUME", 16.387f, 0.061f},
    {"FULLSCALELOAD", 0.45359f, 2.20462f},
    {"CALIBWEIGHT", 0.45359f, 2.20462f},
    {"SMREFWEIGHT", 0.45359f, 2.20462f},
};
constexpr int HARVEST_UNIT_VALUES = 4;

const UnitConversion* ConversionOf(const char* szName) {
  for (const UnitConversion& c : kUnitConversions)
    if (NameIs(szName, c.szName)) return &c;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Write
// ---------------------------------------------------------------------------------------

int CDHContext::CheckReal(double dValue, const char* szWhat) {
  if (std::isfinite(dValue)) return 0;
  MV_LOG_ERROR(m_szMsg, kModule, "Value '%f' is out of range for '%s'.", dValue, szWhat);
  return DH_OUT_OF_RANGE;
}

void CDHContext::ConvertHarvestUnits(char cOldLetter) {
  // The first four values found are converted; a setup with fewer keeps what it has.
  int nConverted = 0;
  for (int e = 0; e < MAX_ELEMENTS && nConverted < HARVEST_UNIT_VALUES; ++e) {
    const UnitConversion* pConversion =
        m_Elements[e].nInUse == IN_USE ? ConversionOf(m_Elements[e].szName) : nullptr;
    DataValueRecord* pValue = pConversion ? ValueOf(e) : nullptr;
    if (!pValue) continue;
    const float fFactor = cOldLetter == 'E' ? pConversion->fFromEnglish : pConversion->fFromMetric;
    pValue->dValue = static_cast<float>(pValue->dValue) * fFactor;
    ++nConverted;
  }
  if (nConverted < HARVEST_UNIT_VALUES) MV_LOG_ERROR(m_szMsg, kModule, "Unable to modify Harvest Units");
}

int CDHContext::Worker_WriteData(DHCommand& cmd) {
  const DH_Message_Data_Structure& data = cmd.Params.data;
  const int e = data.nElement;
  int nResult = CheckElement(e);
  if (nResult != 0) return nResult;
  ElementRecord& element = m_Elements[e];
  DataValueRecord& value = *ValueOf(e);

  // Everything is checked before anything changes: a refused write leaves the element
  // as it was.
  const FieldText text(data.szValue);
  const std::size_t nLength = std::strlen(text.sz);
  switch (data.nDataType) {
    case DT_INTEGER:
      break;
    case DT_REAL:
      nResult = CheckReal(data.dValue, element.szName);
      break;
    case DT_TEXT:
      if (nLength >= VALUE_TEXT_BYTES) {
        MV_LOG_ERROR(m_szMsg, kModule, "Value '%d' is out of range for '%s'.",
                     static_cast<int>(nLength), "Text Length");
        nResult = DH_OUT_OF_RANGE;
      } else if (nLength == 0 && NameIs(element.szName, "UNITOFMEASURE")) {
        // The units are told apart by the first letter; an empty text has none.
        MV_LOG_ERROR(m_szMsg, kModule, "Value '%d' is out of range for '%s'.", 0,
                     "Harvest Units");
        nResult = DH_OUT_OF_RANGE;
      }
      break;
    default:
      MV_LOG_ERROR(m_szMsg, kModule, "Value '%d' is out of range for '%s'.", data.nDataType,
                   "Data Type");
      nResult = DH_OUT_OF_RANGE;
      break;
  }
  if (nResult != 0) return nResult;

  element.nDataType = data.nDataType;
  switch (data.nDataType) {
    case DT_INTEGER:
      value.nValue = data.nValue;
      break;
    case DT_REAL:
      value.dValue = data.dValue;
      break;
    case DT_TEXT: {
      // A new unit of measure takes the harvest values with it.
      if (NameIs(element.szName, "UNITOFMEASURE") && text.sz[0] != value.szValue[0])
        ConvertHarvestUnits(value.szValue[0]);
      MVStrCopy(value.szValue, VALUE_TEXT_BYTES, text.sz);
      const DataKeyword* pKeyword = FindDataKeyword(element.szName);
      if (!pKeyword || !pKeyword->pCodes) break;
      const NormalName key(text.sz);
      int nCode = TextCodeOf(*pKeyword, key.sz);
      if (NameIs(element.szName, "CURRENTVALUE")) {
        // The switch position is kept in the spelling the unit's answers give it.
        if (nCode == CODE_AUTO || nCode == CODE_MANUAL)
          MVStrCopy(value.szValue, VALUE_TEXT_BYTES, key.sz);
        else
          nCode = 0;
      }
      value.nValue = nCode;
      break;
    }
  }
  // Nothing goes to the unit and nothing is saved: applying and saving are operations of
  // their own.
  return 0;
}

// ---------------------------------------------------------------------------------------
// Print and display
// ---------------------------------------------------------------------------------------

int CDHContext::QueueText(int nRType, int nElement, const char* szText, const char* szWhat) {
  const std::size_t nLength = std::strlen(szText);
  if (nLength >= VALUE_TEXT_BYTES) {
    MV_LOG_ERROR(m_szMsg, kModule, "Value '%d' is out of range for '%s'.",
                 static_cast<int>(nLength), szWhat);
    return DH_OUT_OF_RANGE;
  }
  int nIndex = -1;
  int nResult = NewRequest(nRType, 0xFFFFFFFFu, RSRC_APPLICATION, &nIndex);
  if (nResult != 0) return nResult;
  int nValue = -1;
  nResult = AllocDataValue(&nValue);
  if (nResult != 0) {
    GiveBackRequest(nIndex);
    return nResult;
  }
  // The dispatcher sends the text and gives the data value back.
  MVStrCopy(m_DataValues[nValue].szValue, VALUE_TEXT_BYTES, szText);
  m_Requests[nIndex].nElement = nElement;
  m_Requests[nIndex].nValueIndex = nValue;
  return QueueRequest(nIndex, POS_TAIL);
}

int CDHContext::QueuePrint(int nValue, const char* szText) {
  return QueueText(RT_PRINT, nValue, szText, "Print Text");
}

int CDHContext::QueueDisplay(const char* szText) {
  return QueueText(RT_DISPLAY_MESSAGE, -1, szText, "Display Text");
}

int CDHContext::Worker_Print(DHCommand& cmd) {
  return QueuePrint(cmd.Params.data.nValue, FieldText(cmd.Params.data.szValue).sz);
}

int CDHContext::Worker_DisplayMsg(DHCommand& cmd) {
  return QueueDisplay(FieldText(cmd.Params.data.szValue).sz);
}

// ---------------------------------------------------------------------------------------
// Slope-and-motion calibration
// ---------------------------------------------------------------------------------------

int CDHContext::Worker_CalibrateSANDM(DHCommand&) {
  int nResult = QueueNewRequest(RT_SM_CALIBRATION, 0xFFFFFFFFu, RSRC_APPLICATION);
  if (nResult != 0) return nResult;
  // The slope the unit measures comes with its next NOVRAM packet: take it over then.
  m_bSMRetareDone = 0;
  return DoRetare(1);
}

// ---------------------------------------------------------------------------------------
// Driver restart
// ---------------------------------------------------------------------------------------

int CDHContext::Worker_RestartDeviceComms(DHCommand& cmd) {
  return RestartDeviceComms(cmd.Params.data.nValue);
}

int CDHContext::RestartDeviceComms(int nMode) {
  // A request sent on the old link waits for an answer that cannot come, and while it
  // waits nothing else is sent: it goes out again first on the new link, in its order.
  int nLast = -1;
  for (int i = m_General.nReplyHead, n = 0; ValidRequest(i) && n < MAX_REQUESTS;
       i = m_Requests[i].nNext, ++n)
    nLast = i;
  for (int i = nLast, n = 0; ValidRequest(i) && n < MAX_REQUESTS; ++n) {
    int nPrev = m_Requests[i].nPrev;
    MoveRequest(i, Q_REPLY, Q_REQUEST, POS_HEAD);
    i = nPrev;
  }

  // Emulation needs only the link; any other mode brings the unit up again.
  const bool bEmulation = nMode == COMM_MODE_EMULATION;
  const int nFlags = bEmulation ? PDD_INIT_COMMS : PDD_INIT_COMMS | PDD_INIT_PREPLMX | PDD_INIT_PLMX;
  int bFailed = 0;
  int nResult = StartDeviceComms(nFlags, nMode, &bFailed);
  if (bFailed || nResult != 0) return nResult;
  if (bEmulation) {
    m_pDMS->QueueCode(DH_NOTIFY_EMULATIONRESTART);
  } else {
    DHCommand switchQuery{};
    Worker_ReadSwitches(switchQuery);
    m_pDMS->QueueCode(DH_NOTIFY_STARTUPCOMPLETE);
  }
  return nResult;
}

}  // namespace mvdh

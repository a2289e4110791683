// Changing a configured value in memory, texts for the front panel's printer and display,
// the slope-and-motion calibration and the restart of the control-unit driver.
#include "config/mvdevicehandler_vocabulary.h"
#include "core/dhcontext.h"
#include "driver/pdd.h"
#include "notify/mvdevicemessage.h"
#include "operations/mvdevicehandler_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

constexpr int COMM_MODE_EMULATION = 2;

// The switch texts the unit's answers use, by their codes.
constexpr int CODE_AUTO = 1;
constexpr int CODE_MANUAL = 2;

// The values held in harvest units, with the factor that takes each from English units
// to metric ones (1 in3 = 16.387064 cm3, 1 lb = 0.45359237 kg, both exact); the way back
// divides by the same factor, so a change to and fro gives the value back.
struct HarvestUnit {
  const char* szName;
  double dEnglishToMetric;
};
constexpr double CM3_PER_IN3 = 16.387064;
constexpr double KG_PER_LB = 0.45359237;
constexpr HarvestUnit kHarvestUnits[] = {
    {"TESTVOLUME", CM3_PER_IN3},
    {"FULLSCALELOAD", KG_PER_LB},
    {"CALIBWEIGHT", KG_PER_LB},
    {"SMREFWEIGHT", KG_PER_LB},
};
constexpr int HARVEST_UNIT_KINDS = sizeof kHarvestUnits / sizeof kHarvestUnits[0];

int HarvestUnitOf(const char* szName) {
  for (int k = 0; k < HARVEST_UNIT_KINDS; ++k)
    if (NameIs(szName, kHarvestUnits[k].szName)) return k;
  return -1;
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

int CDHContext::ConvertHarvestUnits(bool bFromEnglish, bool bStore) {
  // Every value held in harvest units follows the unit. A setup that lacks one of the
  // kinds is told of: its values in that kind are not where the unit's setup expects them.
  bool bFound[HARVEST_UNIT_KINDS] = {};
  for (int e = 0; e < MAX_ELEMENTS; ++e) {
    const int k = m_Config.Elements()[e].nInUse == IN_USE ? HarvestUnitOf(m_Config.Elements()[e].szName) : -1;
    DataValueRecord* pValue = k >= 0 ? m_Config.ValueOf(e) : nullptr;
    if (!pValue) continue;
    const double dFactor = kHarvestUnits[k].dEnglishToMetric;
    const double dValue = bFromEnglish ? pValue->dValue * dFactor : pValue->dValue / dFactor;
    if (!bStore) {
      int nResult = CheckReal(dValue, m_Config.Elements()[e].szName);
      if (nResult != 0) return nResult;
      continue;
    }
    pValue->dValue = dValue;
    bFound[k] = true;
  }
  if (bStore && std::find(std::begin(bFound), std::end(bFound), false) != std::end(bFound))
    MV_LOG_ERROR(m_szMsg, kModule, "Unable to modify Harvest Units");
  return 0;
}

int CDHContext::Worker_WriteData(DHCommand& cmd) {
  const DH_Message_Data_Structure& data = cmd.Params.data;
  const int e = data.nElement;
  int nResult = m_Config.CheckElement(e);
  if (nResult != 0) return nResult;
  const ElementRecord& element = m_Config.Elements()[e];
  DataValueRecord& value = *m_Config.ValueOf(e);

  // Everything is checked before anything changes: a refused write leaves the element
  // as it was.
  const FieldText text(data.szValue);
  const std::size_t nLength = std::strlen(text.sz);
  // A change between English and metric takes the harvest values with it; the unit
  // written again, in any case, changes nothing.
  const bool bUnitChange = data.nDataType == DT_TEXT && NameIs(element.szName, "UNITOFMEASURE") &&
                           IsEnglishUnit(text.sz) != IsEnglishUnit(value.szValue);
  const bool bFromEnglish = IsEnglishUnit(value.szValue);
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
      } else if (bUnitChange) {
        nResult = ConvertHarvestUnits(bFromEnglish, false);
      }
      break;
    default:
      MV_LOG_ERROR(m_szMsg, kModule, "Value '%d' is out of range for '%s'.", data.nDataType,
                   "Data Type");
      nResult = DH_OUT_OF_RANGE;
      break;
  }
  if (nResult != 0) return nResult;

  m_Config.SetDataType(e, data.nDataType);
  switch (data.nDataType) {
    case DT_INTEGER:
      value.nValue = data.nValue;
      break;
    case DT_REAL:
      value.dValue = data.dValue;
      break;
    case DT_TEXT: {
      if (bUnitChange) ConvertHarvestUnits(bFromEnglish, true);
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
  nResult = m_Config.AllocDataValue(&nValue);
  if (nResult != 0) {
    GiveBackRequest(nIndex);
    return nResult;
  }
  // The dispatcher sends the text and gives the data value back.
  MVStrCopy(m_Config.DataValue(nValue).szValue, VALUE_TEXT_BYTES, szText);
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
    // A table the application filled while the line was down makes the question wait.
    if (QueueSwitchQuestion() == DH_TABLE_FULL) m_nOwedQuestions |= OWED_SWITCHES;
    m_pDMS->QueueCode(DH_NOTIFY_STARTUPCOMPLETE);
  }
  return nResult;
}

}  // namespace mvdh

// The request dispatcher: the one place where queued requests become commands on the
// wire. Each call sends at most the request at the head of the request queue, and only
// while no earlier request still waits for its answer, so the conversation with the unit
// is strictly one request at a time.
#include "core/dhcontext.h"
#include "operations/mvdevicehandler_ops.h"
#include "driver/pdd.h"
#include "driver/plmxchannels.h"
#include "platform/MVDeviceCommLog.h"

#include <cstring>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

constexpr int ERR_UNKNOWN_REQUEST = 620;
constexpr int ERR_BUCKET_NAME = 621;
constexpr int ERR_SEND_FAILED = 622;

// Analog requests that ask for D also ask for d, M and n: the EM moisture value is
// computed from them.
constexpr std::uint32_t MASK_EM_INPUTS = 0x1300;

// The most of the link's 50 message blocks that the dispatcher fills with messages the
// comms thread has not taken yet. Sixteen hold more line time at 9600 baud (a short print
// and the unit's ACK take some 20 ms) than the longest pass of the main loop (32 commands
// with a 10 ms pause after each), so the line never waits for the dispatcher; the other
// blocks stay free for the driver's own sends (a display text the unit asks for again, a
// NOVRAM store, the setup transfer), which then never find the table full. A request the
// link has no room for yet waits at the head of the request queue, and the ones behind it
// in their order, until the comms thread has taken some off the link.
constexpr int DISPATCH_LINK_BLOCKS = 16;

// Packets a request puts on the link: a Bintrak harvest start with its second step sends
// two, which must not be split.
int PacketsOf(const RequestRecord& r) {
  return r.nRType == RT_BT_HARVEST_INIT && r.dwActionValue == 1 ? 2 : 1;
}

// What becomes of a request once it is sent.
enum Disposition { AWAIT_ANSWER, FREE_NOW };

// Commands that carry nothing but the packet id.
struct PacketIdCommand {
  int nRType;
  const char* szLog;  // null: no log line
  int (CPDD::*pfnEncode)(std::uint8_t byPacketId);
  const char* szTrace;
  Disposition after;
};

const PacketIdCommand kPacketIdCommands[] = {
    {RT_READ_SWITCHES, "To CCU >> PLMX_QuerySwitches", &CPDD::PLMX_QuerySwitches,
     "\n[Dev->PDD](%d) ReadSwitches", AWAIT_ANSWER},
    {RT_SM_CALIBRATION, "To CCU >> PLMX_SlopeAndMotionCalibrationTest",
     &CPDD::PLMX_SlopeAndMotionCalibrationTest, "\n[Dev->PDD](%d) CalibrateSANDM", FREE_NOW},
    {RT_BT_HARVEST_CYCLE_ONCE, "To CCU >> PLMX_BTHarvestCycleOnce", &CPDD::PLMX_BTHarvestCycleOnce,
     "\n[Dev->PDD](%d) PLMX_BTHarvestCycleOnce", FREE_NOW},
    {RT_BT_HARVEST_TRIGGER_FLUSH, "To CCU >> PLMX_BTHarvestTriggerFlush",
     &CPDD::PLMX_BTHarvestTriggerFlush, "\n[Dev->PDD](%d) PLMX_BTHarvestTriggerFlush", FREE_NOW},
    {RT_BT_HARVEST_CLOSE, "To CCU >> PLMX_BTHarvestClose", &CPDD::PLMX_BTHarvestClose,
     "\n[Dev->PDD](%d) PLMX_BTHarvestClose", FREE_NOW},
    {RT_BT_HARVEST_OVERRIDE, "To CCU >> PLMX_BTHarvestOverride", &CPDD::PLMX_BTHarvestOverride,
     "\n[Dev->PDD](%d) PLMX_BTHarvestOverride", FREE_NOW},
};

// The bulk density commands: one sub-command letter each. Only the readings and the setup
// are answered.
struct BulkDensityCommand {
  int nRType;
  char cLetter;
  bool bLog;
  const char* szTrace;
  Disposition after;
};

const BulkDensityCommand kBulkDensityCommands[] = {
    {RT_BDS_CYCLE_DATA, 'z', true, "\n[Dev->PDD](%d) RequestBDS", AWAIT_ANSWER},
    {RT_BDS_READ_DATA, '~', true, "\n[Dev->PDD](%d) RequestBDS", AWAIT_ANSWER},
    {RT_BDS_GET_SETUP, 'x', false, "\n[Dev->PDD](%d) GetSetupBDS", AWAIT_ANSWER},
    {RT_BDS_DUMP, 'r', false, "\n[Dev->PDD](%d) DumpCycleBDS", FREE_NOW},
    {RT_BDS_LEVEL, 't', false, "\n[Dev->PDD](%d) GetSetupBDS", FREE_NOW},
    {RT_BDS_TARE_ACC, 'l', false, "\n[Dev->PDD](%d) GetSetupBDS", FREE_NOW},
    {RT_BDS_TARE_LC, 'n', false, "\n[Dev->PDD](%d) GetSetupBDS", FREE_NOW},
    {RT_BDS_RESET_SETUP, 'j', false, "\n[Dev->PDD](%d) GetSetupBDS", FREE_NOW},
    {RT_BDS_OPEN_CUP, 'p', false, "\n[Dev->PDD](%d) GetSetupBDS", FREE_NOW},
    {RT_BDS_CLOSE_CUP, 'q', false, "\n[Dev->PDD](%d) GetSetupBDS", FREE_NOW},
    {RT_BDS_EXTEND, 'h', false, "\n[Dev->PDD](%d) GetSetupBDS", FREE_NOW},
    {RT_BDS_RETRACT, 'f', false, "\n[Dev->PDD](%d) GetSetupBDS", FREE_NOW},
};

bool IsTareElementName(const char* szName) {
  return std::strcmp(szName, "WGTRETAREVALUE") == 0 || std::strcmp(szName, "MOISTRETAREVALUE") == 0 ||
         std::strcmp(szName, "TAREVOLTS") == 0 || std::strcmp(szName, "TAREFREQ") == 0;
}

// A level detector's tare level: the detector's port name goes with its data bit.
bool IsTareLevel(const PortRecord& port, const ElementRecord& element) {
  if (std::strcmp(element.szName, "TARELEVEL") != 0) return false;
  if (std::strcmp(port.szName, "LEFTLEVELDETECT") == 0 || std::strcmp(port.szName, "LEVELDETECT") == 0)
    return element.dwDataMask == 0x400000;
  if (std::strcmp(port.szName, "RIGHTLEVELDETECT") == 0) return element.dwDataMask == 0x800000;
  return false;
}

// One send: the encoder's result, and where the record goes afterwards.
struct Send {
  int nResult = 0;
  Disposition after = AWAIT_ANSWER;
};

class Dispatcher {
 public:
  Dispatcher(CDHContext& dh, int nIndex) : m_dh(dh), m_nIndex(nIndex), m_r(dh.m_Requests[nIndex]) {}

  int Run();

 private:
  // The packet id of this send, kept in the record; the counter moves on whether the
  // send succeeds or not.
  std::uint8_t TakePacketId() {
    m_r.byPacketId = m_dh.m_nPacketId;
    return m_dh.m_nPacketId++;
  }
  void Log(const char* szText) { MV_LOG_INFO(m_dh.m_szMsg, kModule, "%s", szText); }
  bool Trace() const { return MVTraceOn(TRACE_DEV_TO_PDD); }
  int Refuse(int nCode);
  // The text lent to a print or display request.
  const char* LentText();

  int Actuator(Send& send);
  int TwoBuckets(Send& send);
  void SetTare(Send& send);
  int Encode(Send& send);
  int EncodeFromTables(Send& send);

  CDHContext& m_dh;
  int m_nIndex;
  RequestRecord& m_r;
  char m_szText[VALUE_TEXT_BYTES + 1] = {};
};

int Dispatcher::Refuse(int nCode) {
  if (nCode == ERR_UNKNOWN_REQUEST) {
    MV_LOG_ERROR(m_dh.m_szMsg, kModule, "Unrecognized request type '%d' being sent to the CCU.",
                 m_r.nRType);
    m_dh.FreeRequest(m_nIndex);
  }
  return nCode;
}

const char* Dispatcher::LentText() {
  if (m_r.nValueIndex >= 0 && m_r.nValueIndex < MAX_DATA_VALUES)
    std::memcpy(m_szText, m_dh.m_DataValues[m_r.nValueIndex].szValue, VALUE_TEXT_BYTES);
  m_szText[VALUE_TEXT_BYTES] = 0;
  return m_szText;
}

int Dispatcher::Actuator(Send& send) {
  char cBucket = 0;
  int nResult = m_dh.BucketLetter(m_r.nPortNumber, &cBucket);
  if (nResult != 0) return nResult;
  char cAction = m_r.nRType == RT_CLOSE_ACTUATOR ? 'C' : 'O';
  Log("To CCU >> PLMX_CycleBucket");
  send.nResult = m_dh.m_pPDD->PLMX_CycleBucket(cBucket, cAction, TakePacketId());
  if (Trace())
    MVTraceLine(m_dh.m_szTrace, "\n[Dev->PDD](%d) CycleBucket; Bucket=%d; Action=%d", MVTraceTick(),
                cBucket, cAction);
  // A Bintrak unit reports no gate status.
  send.after = m_dh.m_General.nDeviceType == DEV_BINTRAK ? FREE_NOW : AWAIT_ANSWER;
  return 0;
}

int Dispatcher::TwoBuckets(Send& send) {
  // Both ports are looked at, and each bad one reported, before anything is sent.
  char cBucket1 = 0, cBucket2 = 0;
  int nFirst = m_dh.BucketLetter(m_r.nPortNumber, &cBucket1);
  int nSecond = m_dh.BucketLetter(m_r.nPortNumber2, &cBucket2);
  if (nFirst != 0) return nFirst;
  if (nSecond != 0) return nSecond;
  char cAction1 = m_r.dwActionValue == 1 ? 'O' : 'C';
  char cAction2 = m_r.nAction2 == 1 ? 'O' : 'C';
  Log("To CCU >> PLMX_CycleTwoBuckets");
  send.nResult =
      m_dh.m_pPDD->PLMX_CycleTwoBuckets(cBucket1, cBucket2, cAction1, cAction2, TakePacketId());
  if (Trace())
    MVTraceLine(m_dh.m_szTrace,
                "\n[Dev->PDD](%d) PLMX_CycleTwoBuckets; Bucket1=%d; Action1=%d Bucket2=%d; Action2=%d",
                MVTraceTick(), cBucket1, cAction1, cBucket2, cAction2);
  return 0;
}

void Dispatcher::SetTare(Send& send) {
  m_dh.CollectTareElements(m_r);
  Log("To CCU >> PLMX_SetTare");
  // Both level detectors at once are read as data, without a new tare.
  if ((m_r.dwActionValue & 0xC) == 0xC)
    send.nResult = m_dh.m_pPDD->PLMX_RequestAnalog(SetTareMask(m_r.dwActionValue), TakePacketId(),
                                              m_dh.m_General.nDeviceType);
  else
    send.nResult = m_dh.m_pPDD->PLMX_SetTare(static_cast<std::uint8_t>(m_r.dwActionValue & 0xFF),
                                        TakePacketId());
  if (Trace())
    MVTraceLine(m_dh.m_szTrace, "\n[Dev->PDD](%d) SetTare; ActionValue=%d", MVTraceTick(),
                static_cast<int>(m_r.dwActionValue));
}

int Dispatcher::Encode(Send& send) {
  CPDD& pdd = *m_dh.m_pPDD;
  const int nDeviceType = m_dh.m_General.nDeviceType;
  const int nAction = static_cast<int>(m_r.dwActionValue);
  switch (m_r.nRType) {
    case RT_CLOSE_ACTUATOR:
    case RT_OPEN_ACTUATOR:
      return Actuator(send);
    case RT_READ_ANALOG:
      if (m_r.dwActionValue & MASK_D) m_r.dwActionValue |= MASK_EM_INPUTS;
      Log("To CCU >> PLMX_RequestAnalog");
      send.nResult = pdd.PLMX_RequestAnalog(m_r.dwActionValue, TakePacketId(), nDeviceType);
      if (Trace())
        MVTraceLine(m_dh.m_szTrace, "\n[Dev->PDD](%d) RequestAnalog; ActionValue=%d", MVTraceTick(),
                    static_cast<int>(m_r.dwActionValue));
      return 0;
    case RT_QUERY_VERSION: {
      int nWhich = m_r.dwActionValue == 1 ? 0 : 1;
      Log("To CCU >> PLMX_QueryVersion");
      send.nResult = pdd.PLMX_QueryVersion(nWhich, TakePacketId());
      if (Trace())
        MVTraceLine(m_dh.m_szTrace, "\n[Dev->PDD](%d) QueryVersion; Value=%d", MVTraceTick(), nWhich);
      return 0;
    }
    case RT_CHECK_TARE:
      Log("To CCU >> PLMX_RequestAnalog (Checktare)");
      // The tare is read once the buckets have settled.
      if (std::uint32_t dwMs = m_dh.WeighTimeMs()) MVPause(dwMs);
      send.nResult = pdd.PLMX_RequestAnalog(m_r.dwActionValue, TakePacketId(), nDeviceType);
      if (Trace())
        MVTraceLine(m_dh.m_szTrace, "\n[Dev->PDD](%d) CheckTare; Action=%d", MVTraceTick(), nAction);
      return 0;
    case RT_RETARE:
      Log("To CCU >> PLMX_RetareBuckets");
      send.nResult = pdd.PLMX_RetareBuckets(m_r.dwActionValue, TakePacketId());
      if (Trace())
        MVTraceLine(m_dh.m_szTrace, "\n[Dev->PDD](%d) DoRetare; ActionValue=%d", MVTraceTick(), nAction);
      return 0;
    case RT_GET_RETARE_DATA:
    case RT_SET_TARE_DATA: {
      std::uint32_t dwMask =
          m_r.nRType == RT_SET_TARE_DATA ? SetTareMask(m_r.dwActionValue) : m_r.dwActionValue;
      Log("To CCU >> PLMX_RequestAnalog (GetRetareData)");
      send.nResult = pdd.PLMX_RequestAnalog(dwMask, TakePacketId(), nDeviceType);
      if (Trace())
        MVTraceLine(m_dh.m_szTrace, "\n[Dev->PDD](%d) GetRetareData; ActionValue=%d", MVTraceTick(),
                    nAction);
      return 0;
    }
    case RT_PRINT: {
      const char* szText = LentText();
      Log("To CCU >> PLMX_Print");
      send.nResult = pdd.PLMX_Print(szText, TakePacketId());
      if (Trace()) MVTraceLine(m_dh.m_szTrace, "\n[Dev->PDD](%d) Print; Data=%s", MVTraceTick(), szText);
      send.after = FREE_NOW;
      return 0;
    }
    case RT_DISPLAY_MESSAGE: {
      const char* szText = LentText();
      Log("To CCU >> PLMX_Print");
      send.nResult = pdd.DisplayMsg(szText);  // display messages carry no packet id of ours
      if (Trace())
        MVTraceLine(m_dh.m_szTrace, "\n[Dev->PDD](%d) DisplayMsg; Data=%s", MVTraceTick(), szText);
      send.after = FREE_NOW;
      return 0;
    }
    case RT_BT_HARVEST_INIT:
      Log("To CCU >> PLMX_BTHarvestInit");
      send.nResult = pdd.PLMX_BTHarvestInit(m_r.dwActionValue == 1 ? 1 : 0, TakePacketId());
      if (Trace()) MVTraceLine(m_dh.m_szTrace, "\n[Dev->PDD](%d) PLMX_BTHarvestInit", MVTraceTick());
      send.after = FREE_NOW;
      return 0;
    case RT_INTERNAL_CALIBRATION:
      send.nResult = pdd.InternalCalibrationTest(nAction, TakePacketId());
      if (Trace()) MVTraceLine(m_dh.m_szTrace, "\n[Dev->PDD](%d) InternalCalibrationTest", MVTraceTick());
      send.after = FREE_NOW;
      return 0;
    case RT_CYCLE_TWO_BUCKETS:
      return TwoBuckets(send);
    case RT_SET_TARE:
      SetTare(send);
      return 0;
    case RT_BDS_PUT_SETUP: {
      // The caller's setup is read now, as it is sent; without one the unit gets zeros.
      std::uint8_t bySetup[sizeof(BDS_SETUP_STRUCT)] = {};
      if (m_r.pBDSData) std::memcpy(bySetup, m_r.pBDSData, sizeof bySetup);
      send.nResult = pdd.PLMX_BDSPutSetup(TakePacketId(), bySetup);
      if (Trace()) MVTraceLine(m_dh.m_szTrace, "\n[Dev->PDD](%d) GetSetupBDS", MVTraceTick());
      send.after = FREE_NOW;
      return 0;
    }
    default:
      return EncodeFromTables(send);
  }
}

int Dispatcher::EncodeFromTables(Send& send) {
  CPDD& pdd = *m_dh.m_pPDD;
  for (const PacketIdCommand& c : kPacketIdCommands) {
    if (c.nRType != m_r.nRType) continue;
    if (c.szLog) Log(c.szLog);
    send.nResult = (pdd.*c.pfnEncode)(TakePacketId());
    if (Trace()) MVTraceLine(m_dh.m_szTrace, c.szTrace, MVTraceTick());
    send.after = c.after;
    return 0;
  }
  for (const BulkDensityCommand& c : kBulkDensityCommands) {
    if (c.nRType != m_r.nRType) continue;
    if (c.bLog) Log("To CCU >> PLMX_RequestAnalog");
    send.nResult = pdd.PLMX_BDSCommand(c.cLetter, TakePacketId());
    if (Trace()) MVTraceLine(m_dh.m_szTrace, c.szTrace, MVTraceTick());
    send.after = c.after;
    return 0;
  }
  return Refuse(ERR_UNKNOWN_REQUEST);
}

int Dispatcher::Run() {
  Send send;
  // An unknown type or a bad bucket name: nothing was sent.
  int nResult = Encode(send);
  if (nResult != 0) return nResult;

  // Every creator starts the count at 50, so the first failure of a record is reported at
  // once; the record stays at the head of the queue to be sent again.
  if (send.nResult != 0 && ++m_r.nSendRetries > SEND_RETRIES_START) {
    m_r.nSendRetries = 0;
    MV_LOG_ERROR(m_dh.m_szMsg, kModule, "Error sending command to the CCU.  Error = %d.",
                 send.nResult);
    return ERR_SEND_FAILED;
  }

  if (m_r.nRType == RT_PRINT || m_r.nRType == RT_DISPLAY_MESSAGE) {
    if (m_r.nValueIndex >= 0 && m_r.nValueIndex < MAX_DATA_VALUES) m_dh.FreeDataValue(m_r.nValueIndex);
  }
  if (send.after == FREE_NOW) return m_dh.FreeRequest(m_nIndex);
  m_r.dwTimeStamp = MVGetTickCount();
  return m_dh.MoveRequest(m_nIndex, Q_REQUEST, Q_REPLY, POS_TAIL);
}

}  // namespace

int CDHContext::BucketLetter(int nPort, char* pcLetter) {
  // A port number that names no port has no control-unit name either.
  const char* szCCUName = ValidPortNumber(nPort) ? m_Ports[nPort].szCCUName : "";
  const char* szName = ValidPortNumber(nPort) ? m_Ports[nPort].szName : "";
  char c = szCCUName[0];
  if (c != 'A' && c != 'H' && c != 'P' && c != 'T') {
    MV_LOG_ERROR(m_szMsg, kModule, "Unrecognized bucket name '%s' for port '%s'.", szCCUName,
                 szName);
    return ERR_BUCKET_NAME;
  }
  *pcLetter = c;
  return 0;
}

void CDHContext::CollectTareElements(RequestRecord& r) const {
  r.nElementCount = 0;
  for (int i = 0; i < MAX_ELEMENTS && r.nElementCount < MAX_REQUEST_ELEMENTS; ++i) {
    const ElementRecord& element = m_Elements[i];
    if (element.nInUse != IN_USE || !ValidPortNumber(element.nPortNumber)) continue;
    const PortRecord& port = m_Ports[element.nPortNumber];
    bool bTare = (port.nType == PORT_GENERAL && IsTareElementName(element.szName)) ||
                 (port.nType == PORT_DIGITALIN && IsTareLevel(port, element));
    if (bTare) r.nElements[r.nElementCount++] = i;
  }
}

std::uint32_t CDHContext::WeighTimeMs() const {
  // A weigh time below zero cannot be waited for: it means no wait, not an unsigned wrap
  // into days. Seconds count to the nearest millisecond: 0.7 s is stored as 0.69999999.
  switch (m_General.nDeviceType) {
    case DEV_BINTRAK: {
      double dMs = static_cast<double>(m_SetupValues.bintrak.fWeighTime) * 1000.0 + 0.5;
      return dMs > 0.0 && dMs < 4.0e9 ? static_cast<std::uint32_t>(dMs) : 0;
    }
    case DEV_TWINHCAP:
    case DEV_SINGLEHCAP:
    case DEV_REGULARBUCKET:
    case DEV_FORAGE:
    case DEV_3CELL:
    case DEV_TWINSINGLEBDS: {
      std::int32_t nMs = static_cast<std::int32_t>(m_SetupValues.standard.nWeighTime) * 100;
      return nMs > 0 ? static_cast<std::uint32_t>(nMs) : 0;
    }
    default:
      return 0;
  }
}

bool CDHContext::LinkHasRoom(int nIndex) const {
  const int nUnread = MSG_BLOCKS - m_pPDD->FreeSendBlocks();
  return nUnread + PacketsOf(m_Requests[nIndex]) <= DISPATCH_LINK_BLOCKS;
}

int CDHContext::DispatchRequest() {
  if (m_General.nReplyHead >= 0 && m_General.nReplyHead < MAX_REQUESTS) return 0;
  int nHead = m_General.nRequestHead;
  if (nHead < 0 || nHead >= MAX_REQUESTS) return 0;
  // Not now: the request keeps its place, nothing is sent and no packet id is taken.
  if (!LinkHasRoom(nHead)) return 0;
  Dispatcher dispatcher(*this, nHead);
  return dispatcher.Run();
}

}  // namespace mvdh

// The device-message intake: every packet the control unit sends, and every failure of
// the serial link, arrives here as a packet record from the comms thread. A packet is
// decoded, handed to the handler of its type, matched with the request it answers, turned
// into configuration updates and notifications; then the requests whose answer is overdue
// are sent again or given up.
#include "core/dhcontext.h"
#include "operations/mvdevicehandler_ops.h"
#include "operations/mvdevicehandler_rtypes.h"
#include "driver/pdd.h"
#include "notify/mvdevicemessage.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvcodes.h"

#include <algorithm>
#include <cstring>

namespace mvdh {

namespace {

// Each call to CheckForDeviceMsgs takes one packet record from decoding to reply bookkeeping.
// HandlePacket picks the handler by packet type. A handler that answers a request finds it with
// FindReplyRecord, writes values into the configuration tables, queues a notification on m_pDMS
// and then gives the record back with FreeReply. CheckOverdueReplies runs last, so a request
// answered by this very packet has already left the reply queue and is not counted as late. The
// packet counter and m_nState are shared: a good packet sets them, and QueueCommDown reads the
// counter to choose its notification.
const char* const kModule = "mvdevicehandler";

constexpr std::uint32_t HANDLER_FAILED_PAUSE_MS = 1000;

constexpr int ERROR_TEXT_CHARS = 246;
constexpr int VERSION_TEXT_CHARS = 24;
// Also the length of the loops over DP_GATE_FIELD and over the arrays of the gate notification, so
// all three must hold at least this many entries.
constexpr int GATE_ENTRIES = 4;
constexpr int SWITCH_ENTRIES = 20;

// Values of the coded texts of switch and gate elements.
constexpr int VALUE_AUTO = 1;
constexpr int VALUE_MANUAL = 2;
constexpr int VALUE_OPEN = 3;
constexpr int VALUE_CLOSED = 4;
// A toggle whose two bits are both set is neither open nor closed and gets this value.
constexpr int VALUE_OTHER = 5;
constexpr int VALUE_LIMIT_SET = 6;
constexpr int VALUE_LIMIT_CLEAR = 7;

// First byte of a display message: it tells which set of codes the second byte belongs to.
constexpr std::uint8_t DISPLAY_SHOWN = 0xA5;
constexpr std::uint8_t DISPLAY_ECHO = 0xB5;


// Decoding writes only the fields of the packet's type; the others are set here. Every
// packet carries the time it was taken in, and the gates a gate report does not name
// keep a status outside 0 to 4, so that only the named gate changes.
void PresetDecoded(DecodedPacket& decoded) {
  // The clearing has to come before DecodePacket, otherwise fields that the decoder skips would
  // hold stack leftovers.
  std::memset(&decoded, 0, sizeof decoded);
  std::uint32_t dwNow = MVGetTickCount();
  // DP_ offsets run four ahead of the index into byData, hence the subtraction here and below. The
  // copy goes through memcpy because the field need not be aligned for a 32-bit write.
  std::memcpy(decoded.byData + (DP_TICK - 4), &dwNow, sizeof dwNow);
  for (int g = 1; g < GATE_ENTRIES; ++g) {
    // With 0xFF in both bytes the field reads 65535 as an unsigned 16-bit number in either byte
    // order, far above the highest status of 4.
    decoded.byData[DP_GATE_FIELD[g] - 4] = 0xFF;
    decoded.byData[DP_GATE_FIELD[g] - 4 + 1] = 0xFF;
  }
}

// Takes the offset as the DP_ constants give it: Byte(decoded, 10) reads byData[6].
std::uint8_t Byte(const DecodedPacket& decoded, int nOffset) { return decoded.byData[nOffset - 4]; }

// A text of the packet, cut to nChars characters.
template <std::size_t N>
void CopyText(char (&szOut)[N], const DecodedPacket& decoded, int nOffset, std::size_t nChars) {
  // The capacity counts the terminator, so 246 characters need a buffer of 247. A smaller buffer
  // wins over nChars, which keeps the copy inside szOut.
  static_assert(N > 0);
  std::size_t nCap = nChars + 1 < N ? nChars + 1 : N;
  MVStrCopy(szOut, nCap, decoded.Text(nOffset));
}

// Which of the four gate status fields reports an actuator port.
int GateField(const PortRecord& port) {
  // The result indexes DP_GATE_FIELD. Any name other than these three falls to field 2, so a
  // differently named actuator port still reports a status.
  if (NameIs(port.szCCUName, "HOPPER")) return 0;
  if (NameIs(port.szCCUName, "TEST")) return 1;
  if (NameIs(port.szCCUName, "AUX")) return 3;
  return 2;
}

// The bit pair of a toggle switch in the toggle byte.
void TogglePair(const PortRecord& port, std::uint8_t* pbyFirst, std::uint8_t* pbySecond) {
  // The pairs run down the byte from HOPPER in the top two bits to AUX in the lowest two. As in
  // GateField, an unlisted name gets the third pair, 0x04 and 0x08, so both pointers are set on
  // every path.
  if (NameIs(port.szCCUName, "HOPPER")) {
    *pbyFirst = 0x40, *pbySecond = 0x80;
  } else if (NameIs(port.szCCUName, "TEST")) {
    *pbyFirst = 0x10, *pbySecond = 0x20;
  } else if (NameIs(port.szCCUName, "AUX")) {
    *pbyFirst = 0x01, *pbySecond = 0x02;
  } else {
    *pbyFirst = 0x04, *pbySecond = 0x08;
  }
}

// The bit of a limit detector in the limit byte, 0 for a name the unit does not report.
std::uint8_t LimitBit(const PortRecord& port) {
  // Unlike the toggles there is no fallback pair: PLOT has to be named, and an unknown name yields
  // 0, which HandleSwitches reports as an element without a value.
  struct Limit {
    const char* szName;
    std::uint8_t byBit;
  };
  static const Limit kLimits[] = {
      {"HOPPEROPEN", 0x40}, {"HOPPERCLOSE", 0x80}, {"TESTOPEN", 0x10}, {"TESTCLOSE", 0x20},
      {"AUXOPEN", 0x01},    {"AUXCLOSE", 0x02},    {"PLOTOPEN", 0x04}, {"PLOTCLOSE", 0x08},
  };
  for (const Limit& limit : kLimits)
    if (NameIs(port.szCCUName, limit.szName)) return limit.byBit;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Intake
// ---------------------------------------------------------------------------------------

// The packet id takes no part: a unit may answer under the command's id or number its
// frames with a counter of its own. At most one request waits for an answer, and a copy of
// a reply that the unit sent again has been dropped before it got here (RepeatsLastFrame).
int CDHContext::FindReplyRecord(int nPacketType) {
  return m_Requests.Find(RequestList::Reply, [nPacketType](const RequestRecord& r) {
    return AnsweredBy(r.nRType, nPacketType);
  });
}

namespace {

// The frame answers the waiting request under the id of one of its sends, and the request
// was sent more than once: the unit answers under the ids of the commands, and may still
// answer the other sends.
void NoteOtherSends(CDHContext& dh, const DecodedPacket& decoded) {
  const int w = dh.m_Requests.Head(RequestList::Reply);
  if (!ValidRequest(w) || dh.m_Requests[w].nEarlierSends <= 0) return;
  const RequestRecord& r = dh.m_Requests[w];
  std::uint8_t ids[MAX_RESENDS + 1];
  int nIds = 0;
  for (int k = 0; k < r.nEarlierSends && k < MAX_RESENDS; ++k) ids[nIds++] = r.byEarlierIds[k];
  ids[nIds++] = r.byPacketId;
  if (std::find(ids, ids + nIds, decoded.byPacketId) == ids + nIds) return;
  for (int k = 0; k < nIds; ++k)
    if (ids[k] != decoded.byPacketId) dh.m_StaleAnswers.Add(decoded.byType, ids[k]);
}

// A late answer to an earlier send of a request that has had its answer: dropped, unless
// it carries the id of the request that waits now (the ids go round).
bool IsStaleAnswer(CDHContext& dh, const DecodedPacket& decoded) {
  const int w = dh.m_Requests.Head(RequestList::Reply);
  if (ValidRequest(w) && dh.m_Requests[w].byPacketId == decoded.byPacketId) return false;
  if (!dh.m_StaleAnswers.Take(decoded.byType, decoded.byPacketId)) return false;
  MV_LOG_INFO(dh.m_szMsg, kModule,
              "Frame of type %d with packet ID %d answers an earlier send of a request sent "
              "again: dropped.",
              decoded.byType, decoded.byPacketId);
  return true;
}

}  // namespace

int CDHContext::CheckForDeviceMsgs(const PacketRecord& record) {
  if (record.nLinkError != 0) {
    int nResult = HandleLinkError(record);
    if (nResult != 0) return nResult;
  } else {
    m_nState = COMM_HEARD;
    ++m_nPacketsReceived;
    DecodedPacket decoded;
    PresetDecoded(decoded);
    m_pPDD->DecodePacket(decoded, record.byFrame);
    // A handler's failure has been logged where it happened; it costs a pause, and the
    // intake carries on. A frame the unit sent again answers nothing, nor does a late
    // answer to a send that was made again.
    if (!m_pPDD->RepeatsLastFrame(record) && !IsStaleAnswer(*this, decoded)) {
      NoteOtherSends(*this, decoded);
      if (HandlePacket(decoded) != 0) MVPause(HANDLER_FAILED_PAUSE_MS);
    }
  }
  return CheckOverdueReplies();
}

int CDHContext::HandlePacket(DecodedPacket& decoded) {
  const bool bTrace = MVTraceOn(TRACE_DH_ROUTER);
  const int nType = decoded.byType;
  auto Trace = [&](const char* szLine) {
    if (bTrace) MVTraceLine(m_szTrace, szLine, MVTraceTick());
  };
  switch (nType) {
    case PTYPE_DISPLAY_MESSAGE:
      Trace("\n[Dev<-PDD](%d) PTYPE_DISPLAY_MESSAGE; ");
      return HandleDisplayMessage(decoded);
    case PTYPE_ERROR_MESSAGE:
      Trace("\n[Dev<-PDD](%d) Error Message");
      return HandleErrorText(decoded);
    case PTYPE_VERSION:
      Trace("\n[Dev<-PDD](%d) Version Information");
      return HandleVersion(decoded);
    case PTYPE_SWITCHES:
      Trace("\n[Dev<-PDD](%d) Switch Information");
      return HandleSwitches(decoded);
    case PTYPE_BDS_DUMP: {
      int nIndex = FindReplyRecord(PTYPE_BDS_DUMP);
      return nIndex >= 0 ? m_Requests.FreeReply(nIndex) : 0;
    }
    case PTYPE_BDS_SETUP:
    case PTYPE_BDS_CYCLE_DATA:
    case PTYPE_BDS_READINGS:
      return HandleBulkDensity(decoded);
    case PTYPE_ANALOG_DATA:
    case PTYPE_RETARE_DATA:
      Trace("\n[Dev<-PDD](%d) Analog or Retare Data");
      return ProcessAnalogData(decoded, decoded.byPacketId);
    case PTYPE_CYCLE_DATA:
      Trace("\n[Dev<-PDD](%d) Analog or Retare Data");
      return ProcessCycleData(decoded, decoded.byPacketId);
    case PTYPE_IOS_EVENT:
      if (bTrace)
        MVTraceLine(m_szTrace, "\n[Dev<-PDD](%d) IOS Event; Action Code=%d", MVTraceTick(),
                    static_cast<int>(static_cast<signed char>(Byte(decoded, DP_EVENT_TEXT))));
      return m_pDMS->QueueCode(DH_NOTIFY_REMOTEENTER);
    case PTYPE_WAND_DATA:
      Trace("\n[Dev<-PDD](%d) Wand Data");
      return HandleWandData(decoded);
    case PTYPE_FLUSH_TRIGGERED:
      Trace("\n[Dev<-PDD](%d) Flush Triggered; ");
      return m_pDMS->QueueCode(DH_NOTIFY_FLUSHTRIGGERED);
    case PTYPE_NOVRAM:
      if (bTrace)
        MVTraceLine(m_szTrace, "\n[Dev<-PDD](%d) NOVRAM; plot=%f, test=%f, moist=%f, slope=%f",
                    MVTraceTick(), decoded.F32(DP_NOVRAM_PLOT), decoded.F32(DP_NOVRAM_TEST),
                    decoded.F32(DP_NOVRAM_MOIST), decoded.F32(DP_NOVRAM_SLOPE));
      return HandleNovram(decoded);
    case PTYPE_MOISTURE_SENSOR_ID:
      Trace("\n[Dev<-PDD](%d) PTYPE_MOISTURE_SENSOR_ID; ");
      return HandleMoistureSensorType(decoded);
    case PTYPE_GATE_STATUS:
      Trace("\n[Dev<-PDD](%d) Gate Status");
      return HandleGateStatus(decoded);
    case PTYPE_NO_ERROR:
      Trace("\n[Dev<-PDD](%d) No Error Packet");
      return 0;
    case PTYPE_DEFAULT_SETUP_APPLIED:
      // The unit fell back to its own default setup: it gets the configuration again.
      Trace("\n[Dev<-PDD](%d) Default Setup Applied: 208");
      return ApplySetup();
    default:
      if (bTrace)
        MVTraceLine(m_szTrace, "\n[Dev<-PDD](%d) Unsupported Message; ID=%d", MVTraceTick(), nType);
      MV_LOG_ERROR(m_szMsg, kModule, "Unsupported message type '%d' received from the CCU.", nType);
      return 0;
  }
}

// ---------------------------------------------------------------------------------------
// Handlers
// ---------------------------------------------------------------------------------------

int CDHContext::HandleErrorText(const DecodedPacket& decoded) {
  // The unit's text starts with a four-digit error number; the rest is its description.
  char szText[ERROR_TEXT_CHARS + 1];
  CopyText(szText, decoded, DP_TEXT, ERROR_TEXT_CHARS);
  // Reading stops at the first character that is not a digit, and the terminator is one, so a
  // short text is not overrun. "0042Gate" gives 42 with the rest "Gate"; "Hi" gives 0 with an
  // empty rest.
  int nNumber = 0;
  for (int i = 0; i < 4 && szText[i] >= '0' && szText[i] <= '9'; ++i)
    nNumber = nNumber * 10 + (szText[i] - '0');
  // The description starts after four characters however many of them were digits. A text of four
  // characters or fewer has no description.
  const char* szRest = std::strlen(szText) > 4 ? szText + 4 : "";
  MV_LOG_ERROR(m_szMsg, kModule, "IOS Error (%d): '%s'.", nNumber, szRest);
  DH_Msg_CodeText error{};
  error.nCode = nNumber;
  MVStrCopy(error.szText, sizeof error.szText, szRest);
  // No request is looked up, so an error text does not end any wait in the reply queue.
  return m_pDMS->QueueErrorData(error);
}

int CDHContext::HandleVersion(const DecodedPacket& decoded) {
  const char* szFOS = decoded.Text(DP_FOS_TEXT);
  const char* szIOS = decoded.Text(DP_IOS_TEXT);
  int nIndex = FindReplyRecord(PTYPE_VERSION);
  if (nIndex < 0) {
    MV_LOG_ERROR(m_szMsg, kModule, "Reply from IOS with packet ID %d has no request record.",
                 decoded.byPacketId);
    MV_LOG_ERROR(m_szMsg, kModule, "FOS: %s IOS: %s rtime: %d", szFOS, szIOS,
                 static_cast<int>(decoded.U32(DP_TICK)));
    return DH_NO_REQUEST_RECORD;
  }
  const RequestRecord& r = m_Requests[nIndex];
  const bool bFOS = r.dwActionValue == 1;
  int nResult = 0;
  if (r.nRSource == RSRC_DEVICE_HANDLER) {
    // The device handler's own query only keeps the text.
    char* szKept = bFOS ? m_szFOSVersion : m_szIOSVersion;
    MVStrCopy(szKept, VERSION_TEXT_CHARS + 1, bFOS ? szFOS : szIOS);
  } else {
    DH_Msg_CodeText version{};
    version.nCode = static_cast<int>(r.dwActionValue);
    MVStrCopy(version.szText, sizeof version.szText, bFOS ? szFOS : szIOS);
    nResult = m_pDMS->QueueVersion(version);
  }
  int nFree = m_Requests.FreeReply(nIndex);
  return nResult != 0 ? nResult : nFree;
}

int CDHContext::HandleGateStatus(const DecodedPacket& decoded) {
  int nIndex = FindReplyRecord(PTYPE_GATE_STATUS);
  if (nIndex < 0) {
    MV_LOG_ERROR(m_szMsg, kModule, "Reply from IOS with packet ID %d has no request record.",
                 decoded.byPacketId);
    return DH_NO_REQUEST_RECORD;
  }
  DH_Msg_GateStatus gates{};
  for (int g = 0; g < GATE_ENTRIES; ++g) gates.nElements[g] = -1;
  int nTaken = 0;
  for (int e = 0; e < MAX_ELEMENTS && nTaken < GATE_ENTRIES; ++e) {
    const ElementRecord& element = m_Config.Elements()[e];
    if (element.nInUse != IN_USE || !ValidPortNumber(element.nPortNumber) ||
        !NameIs(element.szName, "ACTSTATUS"))
      continue;
    const PortRecord& port = m_Config.Ports()[element.nPortNumber];
    if (port.nType != PORT_ACTUATOR) continue;
    int nStatus = decoded.U16(DP_GATE_FIELD[GateField(port)]);
    gates.nElements[nTaken] = e;
    if (nStatus <= 4) {
      gates.nValues[nTaken] = nStatus + 1;
      if (DataValueRecord* pValue = m_Config.ValueOf(e)) pValue->nValue = nStatus + 1;
    } else if (MVTraceOn(TRACE_DEV_TO_PDD)) {
      MVLogFormat(m_szMsg, MVLOG_CAT_DH, MVLOG_LVL_STATUS, kModule, __LINE__,
                  "[Dev]Act:'%s'Status:%d", port.szCCUName, nStatus);
    }
    ++nTaken;
  }
  int nResult = m_pDMS->QueueGateStatus(gates);
  m_Script.Release(m_Requests[nIndex].nElement);
  int nFree = m_Requests.FreeReply(nIndex);
  return nResult != 0 ? nResult : nFree;
}

int CDHContext::HandleSwitches(const DecodedPacket& decoded) {
  const std::uint8_t byAutoManual = Byte(decoded, DP_SWITCH_AUTOMANUAL);
  const std::uint8_t byToggles = Byte(decoded, DP_SWITCH_TOGGLE);
  const std::uint8_t byLimits = Byte(decoded, DP_SWITCH_LIMIT);
  DH_Msg_Switches switches{};
  for (int s = 0; s < SWITCH_ENTRIES; ++s) switches.nElements[s] = -1;
  int nTaken = 0;
  for (int e = 0; e < MAX_ELEMENTS && nTaken < SWITCH_ENTRIES; ++e) {
    const ElementRecord& element = m_Config.Elements()[e];
    if (element.nInUse != IN_USE || !ValidPortNumber(element.nPortNumber)) continue;
    const PortRecord& port = m_Config.Ports()[element.nPortNumber];
    DataValueRecord* pValue = m_Config.ValueOf(e);
    int nValue = 0;  // 0: the entry carries the element but no value
    if (port.nType == PORT_SWITCH && port.nFunction == FUNC_AUTOMANUAL &&
        NameIs(element.szName, "CURRENTVALUE")) {
      bool bAuto = byAutoManual == 'A';
      nValue = bAuto ? VALUE_AUTO : VALUE_MANUAL;
      if (pValue) MVStrCopy(pValue->szValue, VALUE_TEXT_BYTES, bAuto ? "AUTO" : "MANUAL");
    } else if (port.nType == PORT_SWITCH && port.nFunction == FUNC_TOGGLE &&
               NameIs(element.szName, "LASTVALUE")) {
      std::uint8_t byFirst = 0, bySecond = 0;
      TogglePair(port, &byFirst, &bySecond);
      nValue = !(byToggles & byFirst) ? VALUE_OPEN : (byToggles & bySecond) ? VALUE_OTHER : VALUE_CLOSED;
    } else if (port.nType == PORT_DIGITALIN && port.nFunction == FUNC_LIMITDETECT &&
               NameIs(element.szName, "LASTVALUE")) {
      std::uint8_t byBit = LimitBit(port);
      if (byBit) nValue = (byLimits & byBit) ? VALUE_LIMIT_SET : VALUE_LIMIT_CLEAR;
    } else {
      continue;
    }
    if (nValue != 0 && pValue) pValue->nValue = nValue;
    switches.nElements[nTaken] = e;
    switches.nValues[nTaken] = nValue;
    ++nTaken;
  }
  // A switch report is passed on whether or not it was asked for.
  int nResult = m_pDMS->QueueSwitches(switches);
  int nIndex = FindReplyRecord(PTYPE_SWITCHES);
  int nFree = nIndex >= 0 ? m_Requests.FreeReply(nIndex) : 0;
  return nResult != 0 ? nResult : nFree;
}

int CDHContext::HandleWandData(const DecodedPacket& decoded) {
  // The decoder leaves the packet's bytes at the text's offset with zeros after them.
  int nResult = m_pDMS->QueueWandData(decoded.byData + (DP_EVENT_TEXT - 4));
  // Wand data is passed on at once.
  if (nResult == 0) m_pDMS->CheckSendAll();
  return nResult;
}

int CDHContext::HandleDisplayMessage(const DecodedPacket& decoded) {
  const std::uint8_t byKind = Byte(decoded, DP_DISPLAY_KIND);
  const std::uint8_t byCode = Byte(decoded, DP_DISPLAY_CODE);
  // The codes 'S' and 'C' need no action. In this handler even an unknown kind or code is only
  // logged, and the result is 0 throughout.
  if (byKind == DISPLAY_SHOWN) {
    if (byCode != 'S' && byCode != 'C')
      MV_LOG_ERROR(m_szMsg, kModule, "Unknown Display MSG2TYPE DATABYTE!");
  } else if (byKind == DISPLAY_ECHO) {
    // The unit did not get the message right: it is sent once more.
    if (byCode == 'F')
      m_pPDD->RepeatDisplayMsg();
    else
      MV_LOG_ERROR(m_szMsg, kModule, "Unknown Display MSG3TYPE DATABYTE!");
  } else {
    MV_LOG_ERROR(m_szMsg, kModule, "Unsupported Display Message Type.");
  }
  return 0;
}

int CDHContext::HandleNovram(const DecodedPacket& decoded) {
  enum Slot { PLOT, TEST, MOIST, SLOPE, LVLTRIG, LOADOFF };
  auto Store = [&](int nSlot, int nOffset) {
    int e = m_nNovramElements[nSlot];
    if (!ValidElementNumber(e)) return false;
    DataValueRecord* pValue = m_Config.ValueOf(e);
    if (!pValue) return false;
    pValue->dValue = static_cast<double>(decoded.F32(nOffset));
    return true;
  };
  switch (m_Config.DeviceType()) {
    case DEV_BINTRAK:
      Store(LVLTRIG, DP_NOVRAM_LVLTRIG);
      Store(LOADOFF, DP_NOVRAM_LOADOFF);
      Store(PLOT, DP_NOVRAM_PLOT);
      Store(TEST, DP_NOVRAM_TEST);
      Store(MOIST, DP_NOVRAM_MOIST);
      Store(SLOPE, DP_NOVRAM_SLOPE);
      break;
    case DEV_3CELL:
      Store(PLOT, DP_NOVRAM_PLOT);
      Store(TEST, DP_NOVRAM_TEST);
      Store(MOIST, DP_NOVRAM_MOIST);
      Store(SLOPE, DP_NOVRAM_SLOPE);
      break;
    default:
      Store(PLOT, DP_NOVRAM_PLOT);
      Store(TEST, DP_NOVRAM_TEST);
      Store(MOIST, DP_NOVRAM_MOIST);
      // The slope is taken over once, until a slope-and-motion calibration asks again.
      if (m_bSMRetareDone == 0 && Store(SLOPE, DP_NOVRAM_SLOPE)) m_bSMRetareDone = 1;
      break;
  }
  return m_Config.StoreSetup(*m_pSetupFile, m_szAppDir, u"Active.dhs");
}

int CDHContext::HandleMoistureSensorType(const DecodedPacket& decoded) {
  const std::uint8_t byType = Byte(decoded, DP_SENSOR_TYPE);
  if (byType > 1) {
    MV_LOG_ERROR(m_szMsg, kModule, "Unsupported Moisture Sensor Type:%x", byType);
    return 0;
  }
  MV_LOG_INFO(m_szMsg, kModule, "Moisture Sensor Type:%x", byType);
  for (int e = 0; e < MAX_ELEMENTS; ++e) {
    const ElementRecord& element = m_Config.Elements()[e];
    if (element.nInUse != IN_USE || !NameIs(element.szName, "TEMPPROBETYPE")) continue;
    if (DataValueRecord* pValue = m_Config.ValueOf(e))
      MVStrCopy(pValue->szValue, VALUE_TEXT_BYTES, byType == 0 ? "T" : "L");
    break;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Overdue replies and link errors
// ---------------------------------------------------------------------------------------

int CDHContext::QueueCommDown(const DH_Msg_LinkDown& cause) {
  const int nCode = m_nPacketsReceived > 0 ? DH_NOTIFY_CCUCOMMDOWN : DH_NOTIFY_CCUNOTSTARTED;
  const int nResult = m_pDMS->QueueLinkDown(nCode, cause);
  if (nResult != DH_TABLE_FULL) return nResult;
  // The application must learn it, or it waits for answers that never come and never
  // brings the unit up again: a full queue only puts it off to a later pass.
  m_bLinkDownOwed = true;
  m_nOwedLinkDownCode = nCode;
  m_OwedLinkDownCause = cause;
  return 0;
}

void CDHContext::TellOwedLinkDown() {
  if (!m_bLinkDownOwed || m_pDMS->FreeHead() < 0) return;
  if (m_pDMS->QueueLinkDown(m_nOwedLinkDownCode, m_OwedLinkDownCause) == 0) m_bLinkDownOwed = false;
}

std::uint32_t CDHContext::OverdueDueMs(std::uint32_t dwNow) const {
  std::uint32_t dwDue = MV_INFINITE;
  for (int i : m_Requests.Walk(RequestList::Reply)) {
    const RequestRecord& r = m_Requests[i];
    // A time stamp ahead of now (the tick wrapped) is mended by the walk at once.
    if (r.dwTimeStamp > dwNow) return 0;
    dwDue = std::min(dwDue, MVTickRemaining(dwNow, r.dwTimeStamp, ReplyLimitMs(r.nRType)));
  }
  return dwDue;
}

int CDHContext::CheckOverdueReplies() {
  const std::uint32_t dwNow = MVGetTickCount();
  for (int i : m_Requests.Walk(RequestList::Reply)) {
    RequestRecord& r = m_Requests[i];
    if (r.dwTimeStamp > dwNow) {
      r.dwTimeStamp = dwNow;  // the tick has wrapped since it was sent
      continue;
    }
    const std::uint32_t dwElapsed = MVTickElapsed(dwNow, r.dwTimeStamp);
    if (dwElapsed >= ReplyLimitMs(r.nRType)) {
      if (++r.nTimeouts <= MAX_RESENDS) {
        // Sent again next, ahead of everything that waits, under a new packet id.
        r.byEarlierIds[r.nEarlierSends++] = r.byPacketId;
        int nResult = m_Requests.MoveRequest(i, Q_REPLY, Q_REQUEST, POS_HEAD);
        if (nResult != 0) return nResult;
      } else {
        if (m_nPacketsReceived > 0)
          MV_LOG_INFO(m_szMsg, kModule,
                      "Comm Down in CheckForDeviceMsgs() RSource: %d RType: %d MsgType: %d TimeDiff: %d",
                      r.nRSource, r.nRType, r.nMsgType, static_cast<int>(dwElapsed));
        int nResult = QueueCommDown(DH_Msg_LinkDown{});  // the link works: no cause of its own
        m_nState = COMM_DOWN;
        if (nResult == 0) m_Requests.FreeReply(i);
        return nResult;
      }
    }
  }
  return 0;
}

int CDHContext::HandleLinkError(const PacketRecord& record, int nDriverError) {
  m_nState = COMM_DOWN;
  MV_LOG_ERROR(m_szMsg, kModule, "PDD communications are down. Error = %d, '%s'.",
               record.nLinkError, LinkErrorText(record.nLinkError));
  m_pPDD->PDD_CloseDeviceHandler();
  if (MVTraceOn(TRACE_DEV_TO_PDD))
    MVTraceLine(m_szTrace, "\n[Dev->PDD](%d) PDD_CloseDeviceHandler", MVTraceTick());
  return QueueCommDown(DH_Msg_LinkDown{record.nLinkError, record.nPlatformError, nDriverError});
}

}  // namespace mvdh

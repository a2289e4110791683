// The table of request types and their encoders. An encoder turns the record into the
// driver's command: it writes the type's log line, calls the driver and writes the trace
// line with its values. What the dispatcher looks up before (the bucket letters, the lent
// text, the tare elements), where the record goes afterwards and what answers it, the row
// says.
#include "operations/mvdevicehandler_rtypes.h"

#include "config/dhconfig.h"
#include "driver/pdd.h"
#include "driver/plmxchannels.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvlog.h"

#include <cstring>

namespace mvdh {

namespace {

// Turns a request record into one driver call through a constant table that is searched by request
// type. A row's encoder gets a RequestSend holding the driver, the record and the row itself; it
// logs, takes a packet id where the command carries one, leaves the driver's result in nSendResult
// and traces. The same row later tells WaitsForAnswer, AnsweredBy, ReplyLimitMs and PacketsOf how
// the request is to be handled, so sending and answering cannot disagree about a type. The state
// that outlives a send is the record, whose packet id and sometimes action value are changed here,
// and the caller's packet id counter.
const char* const kModule = "mvdevicehandler";

// Analog requests that ask for D also ask for d, M and n: the EM moisture value is
// computed from them.
constexpr std::uint32_t MASK_EM_INPUTS = 0x1300;

// The retare takes its time: the unit weighs every bucket first.
constexpr std::uint32_t RETARE_REPLY_LIMIT_MS = 30000;

// The tick fills the first %d of the row's trace format and the values follow in the order given.
// Their number and types must match that format, so an encoder and the szTrace of each row using
// it have to be changed together.
template <typename... Values>
void Trace(RequestSend& send, Values... values) {
  if (MVTraceOn(TRACE_DEV_TO_PDD))
    MVTraceLine(send.szTrace, send.type.szTrace, MVTraceTick(), values...);
}

// The trace formats print the action value with %d, hence the signed type: 0xFFFFFFFF shows as -1.
int Action(const RequestSend& send) { return static_cast<int>(send.r.dwActionValue); }

// Shared by the encoders that ask for data. The mask is passed in separately because it is not
// always the record's action value: the set tare encoders derive theirs with SetTareMask.
int RequestData(RequestSend& send, std::uint32_t dwMask) {
  return send.pdd.PLMX_RequestAnalog(dwMask, send.TakePacketId(), send.nDeviceType);
}

// An actuator moved one way: 'C' closes it, 'O' opens it.
template <char cAction>
void Actuator(RequestSend& send) {
  // Filled in before the encoder runs, because the row asks for one bucket with nBuckets = 1. A
  // row using this encoder without that would send the zero the array starts with.
  const char cBucket = send.cBuckets[0];
  send.Log();
  send.nSendResult = send.pdd.PLMX_CycleBucket(cBucket, cAction, send.TakePacketId());
  Trace(send, cBucket, cAction);
}

// Each action is judged by itself: 1 opens and any other value closes. With dwActionValue 1 and
// nAction2 0, the first bucket gets 'O' and the second 'C'. Both letters come from the row's
// nBuckets = 2, and the two moves share one packet id.
void TwoBuckets(RequestSend& send) {
  const char cBucket1 = send.cBuckets[0], cBucket2 = send.cBuckets[1];
  char cAction1 = send.r.dwActionValue == 1 ? 'O' : 'C';
  char cAction2 = send.r.nAction2 == 1 ? 'O' : 'C';
  send.Log();
  send.nSendResult = send.pdd.PLMX_CycleTwoBuckets(cBucket1, cBucket2, cAction1, cAction2,
                                                       send.TakePacketId());
  Trace(send, cBucket1, cAction1, cBucket2, cAction2);
}

void ReadData(RequestSend& send) {
  // The wider mask is written back to the record, so the log, the command and the trace agree and
  // a repeated send asks for the same data. Setting the bits again changes nothing, so encoding
  // the record twice does no harm.
  if (send.r.dwActionValue & MASK_D) send.r.dwActionValue |= MASK_EM_INPUTS;
  send.Log();
  send.nSendResult = RequestData(send, send.r.dwActionValue);
  Trace(send, Action(send));
}

void QueryVersion(RequestSend& send) {
  // The driver's number runs the other way round from the request's: action value 1 becomes 0, and
  // every other value becomes 1. The trace shows the converted number.
  int nWhich = send.r.dwActionValue == 1 ? 0 : 1;
  send.Log();
  send.nSendResult = send.pdd.PLMX_QueryVersion(nWhich, send.TakePacketId());
  Trace(send, nWhich);
}

void CheckTare(RequestSend& send) {
  // Logged before the wait, while the packet id is taken and the trace written after it; the two
  // lines can therefore lie a whole weigh time apart.
  send.Log();
  // The tare is read once the buckets have settled.
  if (send.dwWeighTimeMs) MVPause(send.dwWeighTimeMs);
  send.nSendResult = RequestData(send, send.r.dwActionValue);
  Trace(send, Action(send));
}

void Retare(RequestSend& send) {
  send.Log();
  // The full action value goes to the driver here, unlike in SetTare, which passes on its low byte
  // alone.
  send.nSendResult = send.pdd.PLMX_RetareBuckets(send.r.dwActionValue, send.TakePacketId());
  Trace(send, Action(send));
}

void RetareData(RequestSend& send) {
  send.Log();
  send.nSendResult = RequestData(send, send.r.dwActionValue);
  Trace(send, Action(send));
}

// The tare values a set tare selected; the trace shows the selection.
void SetTareData(RequestSend& send) {
  // What is sent is the mask SetTareMask makes of the selection, so the traced number and the mask
  // on the wire can differ.
  send.Log();
  send.nSendResult = RequestData(send, SetTareMask(send.r.dwActionValue));
  Trace(send, Action(send));
}

// Bits 0x4 and 0x8 decide the command. Selection 0x0D has both and becomes a data request; 0x05
// has one and goes out as a set tare with value 5. Either branch takes exactly one packet id, and
// the row's data answers fit both.
void SetTare(RequestSend& send) {
  send.Log();
  // Both level detectors at once are read as data, without a new tare.
  if ((send.r.dwActionValue & 0xC) == 0xC)
    send.nSendResult = RequestData(send, SetTareMask(send.r.dwActionValue));
  else
    send.nSendResult = send.pdd.PLMX_SetTare(
        static_cast<std::uint8_t>(send.r.dwActionValue & 0xFF), send.TakePacketId());
  Trace(send, Action(send));
}

void Print(RequestSend& send) {
  send.Log();
  // The text is lent and is given back once the request is sent, so the trace below must still
  // come before the encoder returns.
  send.nSendResult = send.pdd.PLMX_Print(send.szText, send.TakePacketId());
  Trace(send, send.szText);
}

// Since TakePacketId is not called, the record keeps the packet id it had and the counter stays
// where it is.
void DisplayMessage(RequestSend& send) {
  send.Log();
  // Display messages carry no packet id of ours.
  send.nSendResult = send.pdd.DisplayMsg(send.szText);
  Trace(send, send.szText);
}

void HarvestInit(RequestSend& send) {
  send.Log();
  // PacketsOf tests the same action value of 1 to count two packets for this type; the two
  // conditions must stay alike. One packet id is taken for the whole call.
  const int nSecondStep = send.r.dwActionValue == 1 ? 1 : 0;
  send.nSendResult = send.pdd.PLMX_BTHarvestInit(nSecondStep, send.TakePacketId());
  Trace(send);
}

void InternalCalibration(RequestSend& send) {
  send.Log();
  send.nSendResult = send.pdd.InternalCalibrationTest(Action(send), send.TakePacketId());
  Trace(send);
}

void BulkDensityPutSetup(RequestSend& send) {
  // The caller's setup is read now, as it is sent; without one the unit gets zeros.
  std::uint8_t bySetup[sizeof(BDS_SETUP_STRUCT)] = {};
  // Copies the full size of BDS_SETUP_STRUCT, so the caller's buffer must be at least that large
  // and must stay valid until the request is sent, not just until it is queued.
  if (send.r.pBDSData) std::memcpy(bySetup, send.r.pBDSData, sizeof bySetup);
  send.Log();
  send.nSendResult = send.pdd.PLMX_BDSPutSetup(send.TakePacketId(), bySetup);
  Trace(send);
}

// A command that carries nothing but the packet id.
template <int (CPDD::*Command)(std::uint8_t byPacketId)>
void PacketIdOnly(RequestSend& send) {
  send.Log();
  // The command is a template argument, so one body serves every driver method with this
  // signature. The parentheses around the member pointer expression are needed, as a call binds
  // tighter than .* does.
  send.nSendResult = (send.pdd.*Command)(send.TakePacketId());
  Trace(send);
}

// A bulk density sub-command, named by its letter.
template <char cLetter>
void BulkDensity(RequestSend& send) {
  send.Log();
  // The letter is fixed by the row's template argument; the record's action value plays no part.
  send.nSendResult = send.pdd.PLMX_BDSCommand(cLetter, send.TakePacketId());
  Trace(send);
}

constexpr const char* BDS_SETUP_TRACE = "\n[Dev->PDD](%d) GetSetupBDS";

// The data requests, the tare check and the tare steps are all answered by a data packet.
constexpr AnsweringPackets DATA_ANSWERS = {PTYPE_ANALOG_DATA, PTYPE_RETARE_DATA};

// Each type may appear once, since the search stops at the first match. Designated initialisers
// must keep the field order of RequestTypeRow, and a field left out takes its default: no log
// line, no buckets, a reply limit of 10000 ms. A single answering packet leaves the second slot 0,
// which means none.
constexpr RequestTypeRow kRequestTypes[] = {
    {.nRType = RT_CLOSE_ACTUATOR, .pfnEncode = Actuator<'C'>,
     .szLog = "To CCU >> PLMX_CycleBucket",
     .szTrace = "\n[Dev->PDD](%d) CycleBucket; Bucket=%d; Action=%d",
     .after = AfterSend::AWAIT_UNLESS_BINTRAK, .nAnswers = {PTYPE_GATE_STATUS}, .nBuckets = 1},
    {.nRType = RT_OPEN_ACTUATOR, .pfnEncode = Actuator<'O'>,
     .szLog = "To CCU >> PLMX_CycleBucket",
     .szTrace = "\n[Dev->PDD](%d) CycleBucket; Bucket=%d; Action=%d",
     .after = AfterSend::AWAIT_UNLESS_BINTRAK, .nAnswers = {PTYPE_GATE_STATUS}, .nBuckets = 1},
    {.nRType = RT_READ_ANALOG, .pfnEncode = ReadData,
     .szLog = "To CCU >> PLMX_RequestAnalog",
     .szTrace = "\n[Dev->PDD](%d) RequestAnalog; ActionValue=%d",
     .after = AfterSend::AWAIT_ANSWER, .nAnswers = DATA_ANSWERS},
    {.nRType = RT_QUERY_VERSION, .pfnEncode = QueryVersion,
     .szLog = "To CCU >> PLMX_QueryVersion",
     .szTrace = "\n[Dev->PDD](%d) QueryVersion; Value=%d",
     .after = AfterSend::AWAIT_ANSWER, .nAnswers = {PTYPE_VERSION}},
    {.nRType = RT_CHECK_TARE, .pfnEncode = CheckTare,
     .szLog = "To CCU >> PLMX_RequestAnalog (Checktare)",
     .szTrace = "\n[Dev->PDD](%d) CheckTare; Action=%d",
     .after = AfterSend::AWAIT_ANSWER, .nAnswers = DATA_ANSWERS},
    {.nRType = RT_RETARE, .pfnEncode = Retare,
     .szLog = "To CCU >> PLMX_RetareBuckets",
     .szTrace = "\n[Dev->PDD](%d) DoRetare; ActionValue=%d",
     .after = AfterSend::AWAIT_ANSWER, .nAnswers = DATA_ANSWERS,
     .dwReplyLimitMs = RETARE_REPLY_LIMIT_MS},
    {.nRType = RT_GET_RETARE_DATA, .pfnEncode = RetareData,
     .szLog = "To CCU >> PLMX_RequestAnalog (GetRetareData)",
     .szTrace = "\n[Dev->PDD](%d) GetRetareData; ActionValue=%d",
     .after = AfterSend::AWAIT_ANSWER, .nAnswers = DATA_ANSWERS},
    {.nRType = RT_PRINT, .pfnEncode = Print,
     .szLog = "To CCU >> PLMX_Print",
     .szTrace = "\n[Dev->PDD](%d) Print; Data=%s",
     .after = AfterSend::FREE_NOW, .bLendsText = true},
    {.nRType = RT_READ_SWITCHES, .pfnEncode = PacketIdOnly<&CPDD::PLMX_QuerySwitches>,
     .szLog = "To CCU >> PLMX_QuerySwitches",
     .szTrace = "\n[Dev->PDD](%d) ReadSwitches",
     .after = AfterSend::AWAIT_ANSWER, .nAnswers = {PTYPE_SWITCHES}},
    {.nRType = RT_SM_CALIBRATION,
     .pfnEncode = PacketIdOnly<&CPDD::PLMX_SlopeAndMotionCalibrationTest>,
     .szLog = "To CCU >> PLMX_SlopeAndMotionCalibrationTest",
     .szTrace = "\n[Dev->PDD](%d) CalibrateSANDM",
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_BT_HARVEST_INIT, .pfnEncode = HarvestInit,
     .szLog = "To CCU >> PLMX_BTHarvestInit",
     .szTrace = "\n[Dev->PDD](%d) PLMX_BTHarvestInit",
     .after = AfterSend::FREE_NOW, .bSecondStep = true},
    {.nRType = RT_BT_HARVEST_CYCLE_ONCE, .pfnEncode = PacketIdOnly<&CPDD::PLMX_BTHarvestCycleOnce>,
     .szLog = "To CCU >> PLMX_BTHarvestCycleOnce",
     .szTrace = "\n[Dev->PDD](%d) PLMX_BTHarvestCycleOnce",
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_BT_HARVEST_TRIGGER_FLUSH,
     .pfnEncode = PacketIdOnly<&CPDD::PLMX_BTHarvestTriggerFlush>,
     .szLog = "To CCU >> PLMX_BTHarvestTriggerFlush",
     .szTrace = "\n[Dev->PDD](%d) PLMX_BTHarvestTriggerFlush",
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_BT_HARVEST_CLOSE, .pfnEncode = PacketIdOnly<&CPDD::PLMX_BTHarvestClose>,
     .szLog = "To CCU >> PLMX_BTHarvestClose",
     .szTrace = "\n[Dev->PDD](%d) PLMX_BTHarvestClose",
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_DISPLAY_MESSAGE, .pfnEncode = DisplayMessage,
     .szLog = "To CCU >> PLMX_Print",
     .szTrace = "\n[Dev->PDD](%d) DisplayMsg; Data=%s",
     .after = AfterSend::FREE_NOW, .bLendsText = true},
    {.nRType = RT_INTERNAL_CALIBRATION, .pfnEncode = InternalCalibration,
     .szTrace = "\n[Dev->PDD](%d) InternalCalibrationTest",
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_CYCLE_TWO_BUCKETS, .pfnEncode = TwoBuckets,
     .szLog = "To CCU >> PLMX_CycleTwoBuckets",
     .szTrace = "\n[Dev->PDD](%d) PLMX_CycleTwoBuckets; Bucket1=%d; Action1=%d Bucket2=%d; Action2=%d",
     .after = AfterSend::AWAIT_ANSWER, .nAnswers = {PTYPE_GATE_STATUS}, .nBuckets = 2},
    {.nRType = RT_BT_HARVEST_OVERRIDE, .pfnEncode = PacketIdOnly<&CPDD::PLMX_BTHarvestOverride>,
     .szLog = "To CCU >> PLMX_BTHarvestOverride",
     .szTrace = "\n[Dev->PDD](%d) PLMX_BTHarvestOverride",
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_BDS_CYCLE_DATA, .pfnEncode = BulkDensity<'z'>,
     .szLog = "To CCU >> PLMX_RequestAnalog",
     .szTrace = "\n[Dev->PDD](%d) RequestBDS",
     .after = AfterSend::AWAIT_ANSWER, .nAnswers = {PTYPE_BDS_CYCLE_DATA}},
    {.nRType = RT_BDS_READ_DATA, .pfnEncode = BulkDensity<'~'>,
     .szLog = "To CCU >> PLMX_RequestAnalog",
     .szTrace = "\n[Dev->PDD](%d) RequestBDS",
     .after = AfterSend::AWAIT_ANSWER, .nAnswers = {PTYPE_BDS_READINGS}},
    {.nRType = RT_BDS_GET_SETUP, .pfnEncode = BulkDensity<'x'>,
     .szTrace = BDS_SETUP_TRACE,
     .after = AfterSend::AWAIT_ANSWER, .nAnswers = {PTYPE_BDS_SETUP}},
    {.nRType = RT_BDS_PUT_SETUP, .pfnEncode = BulkDensityPutSetup,
     .szTrace = BDS_SETUP_TRACE,
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_BDS_DUMP, .pfnEncode = BulkDensity<'r'>,
     .szTrace = "\n[Dev->PDD](%d) DumpCycleBDS",
     .after = AfterSend::FREE_NOW, .nAnswers = {PTYPE_BDS_DUMP}},
    {.nRType = RT_BDS_LEVEL, .pfnEncode = BulkDensity<'t'>,
     .szTrace = BDS_SETUP_TRACE,
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_BDS_TARE_ACC, .pfnEncode = BulkDensity<'l'>,
     .szTrace = BDS_SETUP_TRACE,
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_BDS_TARE_LC, .pfnEncode = BulkDensity<'n'>,
     .szTrace = BDS_SETUP_TRACE,
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_BDS_RESET_SETUP, .pfnEncode = BulkDensity<'j'>,
     .szTrace = BDS_SETUP_TRACE,
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_BDS_OPEN_CUP, .pfnEncode = BulkDensity<'p'>,
     .szTrace = BDS_SETUP_TRACE,
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_BDS_CLOSE_CUP, .pfnEncode = BulkDensity<'q'>,
     .szTrace = BDS_SETUP_TRACE,
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_BDS_EXTEND, .pfnEncode = BulkDensity<'h'>,
     .szTrace = BDS_SETUP_TRACE,
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_BDS_RETRACT, .pfnEncode = BulkDensity<'f'>,
     .szTrace = BDS_SETUP_TRACE,
     .after = AfterSend::FREE_NOW},
    {.nRType = RT_SET_TARE, .pfnEncode = SetTare,
     .szLog = "To CCU >> PLMX_SetTare",
     .szTrace = "\n[Dev->PDD](%d) SetTare; ActionValue=%d",
     .after = AfterSend::AWAIT_ANSWER, .nAnswers = DATA_ANSWERS, .bTareElements = true},
    {.nRType = RT_SET_TARE_DATA, .pfnEncode = SetTareData,
     .szLog = "To CCU >> PLMX_RequestAnalog (GetRetareData)",
     .szTrace = "\n[Dev->PDD](%d) GetRetareData; ActionValue=%d",
     .after = AfterSend::AWAIT_ANSWER, .nAnswers = DATA_ANSWERS},
};

}  // namespace

std::uint8_t RequestSend::TakePacketId() {
  // The record gets the id before the counter moves, so a later answer can be compared with it.
  // The counter is one byte wide: after 255 it goes on with 0.
  r.byPacketId = byNextPacketId;
  return byNextPacketId++;
}

void RequestSend::Log() {
  // The text is passed as an argument to "%s", so a percent sign in a row's log text is not taken
  // for a format.
  if (type.szLog) MV_LOG_INFO(szMsg, kModule, "%s", type.szLog);
}

// The span views the static table, so it and pointers to its rows stay valid for the whole run.
std::span<const RequestTypeRow> RequestTypes() { return kRequestTypes; }

const RequestTypeRow* FindRequestType(int nRType) {
  for (const RequestTypeRow& type : kRequestTypes)
    if (type.nRType == nRType) return &type;
  return nullptr;
}

// A close actuator request waits on other device types but not on DEV_BINTRAK; a two-bucket
// request waits on every type, as its row says AWAIT_ANSWER.
bool WaitsForAnswer(const RequestTypeRow& type, int nDeviceType) {
  return type.after == AfterSend::AWAIT_ANSWER ||
         (type.after == AfterSend::AWAIT_UNLESS_BINTRAK && nDeviceType != DEV_BINTRAK);
}

bool AnsweredBy(int nRType, int nPacketType) {
  const RequestTypeRow* pType = FindRequestType(nRType);
  // Packet type 0 is refused first because unused answer slots hold 0; without this test it would
  // match a print request, whose slots are both empty. An unknown request type is answered by
  // nothing.
  if (!pType || nPacketType == 0) return false;
  for (int nAnswer : pType->nAnswers)
    if (nAnswer == nPacketType) return true;
  return false;
}

std::uint32_t ReplyLimitMs(int nRType) {
  const RequestTypeRow* pType = FindRequestType(nRType);
  // An unknown type gets the default of 10000 ms, so the caller always has a limit; RT_RETARE
  // gives 30000.
  return pType ? pType->dwReplyLimitMs : REPLY_LIMIT_MS;
}

int PacketsOf(const RequestRecord& r) {
  const RequestTypeRow* pType = FindRequestType(r.nRType);
  // Two packets need both the row's bSecondStep and an action value of 1. Everything else counts
  // as one, including a type without a row.
  return pType && pType->bSecondStep && r.dwActionValue == 1 ? 2 : 1;
}

}  // namespace mvdh

// The notification queue and the mailbox.
//
// Entries live in one fixed table of 80, linked by index into a free list and a used list
// (the queued notifications, oldest first). Delivery puts a copy of the oldest entry into
// the one-record mailbox and sends the window message; the window procedure fetches the
// record with VQMVH_GetWinMsgData and returns 1.
#include "notify/mvdevicemessage.h"

#include "platform/mvcodes.h"
#include "platform/mvplatform.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicemessage";
const char* const kTableWord = "Device Message";

// False for -1, the end mark of both lists, as well as for an index outside 0 to 79, so one test
// serves list walks and argument checks.
bool ValidIndex(int nIndex) { return nIndex >= 0 && nIndex < MAX_DEVICE_MESSAGES; }

// The mailbox is shared with the application's thread. Its lock lives as long as the
// process, so a window procedure may fetch at any time, also between two runs of the
// device-handler thread.
struct Mailbox {
  MVLock lock;
  std::condition_variable fetched;
  DH_Windows_Msg_Structure record{};
  int nTaken = 1;  // 1: the last record was fetched, or none was put yet
  char szMsg[MV_MSG_LEN]{};
};

Mailbox g_mailbox;

// The pause after a window message leaves the application time to fetch its record
// before the next one is put. A window procedure that fetched it already, as the contract
// has it, needs no time: the wait ends as soon as the mailbox is free.
void AwaitFetch(std::uint32_t dwMilliseconds) {
  std::unique_lock<MVLock> lock(g_mailbox.lock);
  g_mailbox.fetched.wait_for(lock, std::chrono::milliseconds(dwMilliseconds),
                             [] { return g_mailbox.nTaken == 1; });
}

// A window procedure's result other than 0 and 1 as SendDMS gives it back: the whole
// value decides, so one beyond 32 bits keeps its sign and never reads as 0 (taken).
int KeptResult(std::intptr_t nResult) {
  if (nResult > INT_MAX) return INT_MAX;
  if (nResult < INT_MIN) return INT_MIN;
  return static_cast<int>(nResult);
}

// Length of a text in a fixed field that may lack its terminator.
int FieldLen(const char* szField, std::size_t nCap) {
  // The count becomes the precision of a "%.*s" format, which must be an int and keeps the print
  // from reading past the field.
  return static_cast<int>(strnlen(szField, nCap));
}

}  // namespace

// The queue is built at the first call. Its lists have no lock, unlike the mailbox, so queueing
// and delivery must stay on one thread.
MVDeviceMessage& TheDeviceMessages() {
  static MVDeviceMessage queue;
  return queue;
}

// Both lists start empty: until InitDMS has run, GetEmptyDMS reports a full table and CheckSendAll
// finds nothing to send.
MVDeviceMessage::MVDeviceMessage()
    : m_nUsedHead(-1),
      m_nFreeHead(-1),
      m_hWnd(0),
      m_uMessageId(WM_DH_NOTIFY),
      m_szMsg{},
      m_Entries{},
      m_nSeqCounter(0),
      m_szTrace{} {}

MVDeviceMessage::~MVDeviceMessage() = default;

// Rebuilds the free list from the whole table, so notifications still queued are forgotten. The
// sequence counter and the mailbox are left as they are: numbers go on from the last run, and a
// record not yet fetched still blocks the next delivery.
int MVDeviceMessage::InitDMS(HWND hWnd, std::uint32_t uMessageId) {
  m_hWnd = hWnd;
  m_uMessageId = uMessageId;
  m_nUsedHead = -1;
  m_nFreeHead = -1;
  // Pushing 0..79 onto the head leaves 79 first: the free list runs 79, 78, ..., 0.
  for (int i = 0; i < MAX_DEVICE_MESSAGES; ++i) {
    m_Entries[i].nPrev = -1;
    m_Entries[i].nNext = m_nFreeHead;
    if (ValidIndex(m_nFreeHead)) m_Entries[m_nFreeHead].nPrev = i;
    m_nFreeHead = i;
  }
  return 0;
}

// Moves the head of the free list to the tail of the used list. After InitDMS the first call gives
// 79 and the second 78, and the used list then runs 79, 78: the order comes from the links, not
// from the index.
int MVDeviceMessage::GetEmptyDMS(int* pnIndex) {
  int nIndex = m_nFreeHead;
  if (!ValidIndex(nIndex)) {
    MV_LOG_ERROR(m_szMsg, kModule, "All of the '%s' tracking structures are in use.", kTableWord);
    MVLogText(MVLOG_CAT_DH, MVLOG_LVL_INFO, kModule, __LINE__, "Failed to GetEmptyDMS()!!!");
    return DH_TABLE_FULL;
  }
  DeviceMessage& entry = m_Entries[nIndex];
  m_nFreeHead = entry.nNext;
  if (ValidIndex(m_nFreeHead)) m_Entries[m_nFreeHead].nPrev = -1;

  // Append at the tail of the used list, so delivery keeps the order of queueing.
  int nTail = -1;
  // No tail index is kept, so the used list is walked to its end; the step limit stops the walk
  // even if the links formed a ring.
  for (int i = m_nUsedHead, n = 0; ValidIndex(i) && n < MAX_DEVICE_MESSAGES;
       i = m_Entries[i].nNext, ++n)
    nTail = i;
  entry.nNext = -1;
  entry.nPrev = nTail;
  if (nTail < 0)
    m_nUsedHead = nIndex;
  else
    m_Entries[nTail].nNext = nIndex;
  *pnIndex = nIndex;
  return 0;
}

// A queued entry with its code written, or null (601 logged) when none is free.
DeviceMessage* MVDeviceMessage::TakeEntry(int nCode) {
  int nIndex = -1;
  if (GetEmptyDMS(&nIndex) != 0) return nullptr;
  // The entry is already linked into the used list here, so the caller must fill its payload
  // before the next CheckSendAll.
  m_Entries[nIndex].nMsgCode = nCode;
  return &m_Entries[nIndex];
}

// As in the other Queue methods, a full table refuses the new notification and leaves the queued
// ones untouched. The data type is stored as given; TraceDelivery later picks the value field by
// it.
int MVDeviceMessage::QueueDataValue(int nCode, int nElement, int nDataType, int nValue) {
  DeviceMessage* msg = TakeEntry(nCode);
  if (!msg) return DH_TABLE_FULL;
  msg->payload.dataValue.nElement = nElement;
  msg->payload.dataValue.nDataType = nDataType;
  msg->payload.dataValue.nValue = nValue;
  return 0;
}

int MVDeviceMessage::QueueDataValue(int nCode, int nElement, int nDataType, double dValue) {
  DeviceMessage* msg = TakeEntry(nCode);
  if (!msg) return DH_TABLE_FULL;
  msg->payload.dataValue.nElement = nElement;
  msg->payload.dataValue.nDataType = nDataType;
  // The record carries a float, so digits beyond its precision are lost: 16777217.0 arrives as
  // 16777216.
  msg->payload.dataValue.fValue = static_cast<float>(dValue);
  return 0;
}

int MVDeviceMessage::QueueDataValue(int nCode, int nElement, int nDataType, const char* szValue) {
  DeviceMessage* msg = TakeEntry(nCode);
  if (!msg) return DH_TABLE_FULL;
  msg->payload.dataValue.nElement = nElement;
  msg->payload.dataValue.nDataType = nDataType;
  MVStrCopy(msg->payload.dataValue.szValue, sizeof msg->payload.dataValue.szValue, szValue);
  return 0;
}

int MVDeviceMessage::QueueErrorData(const DH_Msg_CodeText& record) {
  DeviceMessage* msg = TakeEntry(DH_NOTIFY_ERRORDATA);
  if (!msg) return DH_TABLE_FULL;
  msg->payload.codeText = record;
  return 0;
}

int MVDeviceMessage::QueueWandData(const std::uint8_t* pbyRecord) {
  DeviceMessage* msg = TakeEntry(DH_NOTIFY_WANDDATA);
  if (!msg) return DH_TABLE_FULL;
  std::memcpy(msg->payload.szWandData, pbyRecord, sizeof msg->payload.szWandData);
  return 0;
}

int MVDeviceMessage::QueueVersion(const DH_Msg_CodeText& record) {
  DeviceMessage* msg = TakeEntry(DH_NOTIFY_VERSION);
  if (!msg) return DH_TABLE_FULL;
  msg->payload.codeText = record;
  return 0;
}

int MVDeviceMessage::QueueSwitches(const DH_Msg_Switches& record) {
  DeviceMessage* msg = TakeEntry(DH_NOTIFY_SWITCHES);
  if (!msg) return DH_TABLE_FULL;
  msg->payload.switches = record;
  return 0;
}

int MVDeviceMessage::QueueDHThreadClose(const DH_Msg_CodeText& record) {
  DeviceMessage* msg = TakeEntry(DH_NOTIFY_DHTHREADCLOSE);
  if (!msg) return DH_TABLE_FULL;
  msg->payload.codeText = record;
  return 0;
}

int MVDeviceMessage::QueueTareResult(int nOutOfTare, float fWeight, float fMoisture) {
  DeviceMessage* msg = TakeEntry(DH_NOTIFY_TARERESULT);
  if (!msg) return DH_TABLE_FULL;
  msg->payload.tareResult.nOutOfTare = nOutOfTare;
  msg->payload.tareResult.fWeight = fWeight;
  msg->payload.tareResult.fMoisture = fMoisture;
  return 0;
}

int MVDeviceMessage::QueueRetareComplete(int a, int b, int c, int d) {
  DeviceMessage* msg = TakeEntry(DH_NOTIFY_RETARECOMPLETE);
  if (!msg) return DH_TABLE_FULL;
  msg->payload.retareComplete = DH_Msg_RetareComplete{{a, b, c, d}};
  return 0;
}

int MVDeviceMessage::QueueGateStatus(const DH_Msg_GateStatus& record) {
  DeviceMessage* msg = TakeEntry(DH_NOTIFY_GATESTATUS);
  if (!msg) return DH_TABLE_FULL;
  msg->payload.gateStatus = record;
  return 0;
}

int MVDeviceMessage::QueueLinkDown(int nCode, const DH_Msg_LinkDown& cause) {
  DeviceMessage* msg = TakeEntry(nCode);
  if (!msg) return DH_TABLE_FULL;
  msg->payload.linkDown = cause;
  return 0;
}

// For notifications that consist of their code alone; the payload is not written.
int MVDeviceMessage::QueueCode(int nCode) {
  return TakeEntry(nCode) ? 0 : DH_TABLE_FULL;
}

int MVDeviceMessage::ReleaseDMS(int nIndex) {
  if (!ValidIndex(nIndex)) {
    MV_LOG_ERROR(m_szMsg, kModule, "Bad offset (%d) for the '%s' structure array.", nIndex,
                 kTableWord);
    return DH_BAD_OFFSET;
  }
  DeviceMessage& entry = m_Entries[nIndex];
  if (entry.nPrev == -1)
    m_nUsedHead = entry.nNext;
  else if (ValidIndex(entry.nPrev))
    m_Entries[entry.nPrev].nNext = entry.nNext;
  if (ValidIndex(entry.nNext)) m_Entries[entry.nNext].nPrev = entry.nPrev;

  entry.nPrev = -1;
  entry.nNext = m_nFreeHead;
  if (ValidIndex(m_nFreeHead)) m_Entries[m_nFreeHead].nPrev = nIndex;
  m_nFreeHead = nIndex;
  return 0;
}

// Writes one trace line for a message the window has answered. Analog and error data show their
// values, the others just a label.
void MVDeviceMessage::TraceDelivery(const DeviceMessage& msg) {
  const int nTick = MVTraceTick();
  const char* szLabel = nullptr;
  switch (msg.nMsgCode) {
    case DH_NOTIFY_ANALOGDATA: {
      const DH_Msg_DataValue& v = msg.payload.dataValue;
      // One byte more than the field, so a text that fills it without a terminator still fits
      // whole.
      char szData[sizeof v.szValue + 1];
      if (v.nDataType == DT_REAL)
        std::snprintf(szData, sizeof szData, "%f", static_cast<double>(v.fValue));
      else if (v.nDataType == DT_TEXT)
        std::snprintf(szData, sizeof szData, "%.*s", FieldLen(v.szValue, sizeof v.szValue),
                      v.szValue);
      else
        std::snprintf(szData, sizeof szData, "%d", v.nValue);
      MVTraceLine(m_szTrace, "\n[Dev->Win](%d) AnalogData; Element=%d; DataType=%d; Data=%s",
                  nTick, v.nElement, v.nDataType, szData);
      return;
    }
    case DH_NOTIFY_ERRORDATA: {
      const DH_Msg_CodeText& e = msg.payload.codeText;
      MVTraceLine(m_szTrace, "\n[Dev->Win](%d) ErrorData; ErrorNumber=%d; Data=%.*s", nTick,
                  e.nCode, FieldLen(e.szText, sizeof e.szText), e.szText);
      return;
    }
    case DH_NOTIFY_WANDDATA: szLabel = "WandData"; break;
    case DH_NOTIFY_GATESTATUS: szLabel = "GateStatus"; break;
    case DH_NOTIFY_VERSION: szLabel = "Version"; break;
    case DH_NOTIFY_SWITCHES: szLabel = "Switches"; break;
    case DH_NOTIFY_CCUCOMMDOWN: szLabel = "CCUCommDown"; break;
    case DH_NOTIFY_CCUNOTSTARTED: szLabel = "CCUNotStarted"; break;
    case DH_NOTIFY_DHTHREADCLOSE: szLabel = "DHThreadClose"; break;
    case DH_NOTIFY_SCRIPTCOMPLETE: szLabel = "ScriptComplete"; break;
    case DH_NOTIFY_REMOTEENTER: szLabel = "RemoteEnter"; break;
    case DH_NOTIFY_RETARECOMPLETE: szLabel = "RetareComplete"; break;
    case DH_NOTIFY_STARTUPCOMPLETE: szLabel = "StartupComplete"; break;
    case DH_NOTIFY_FLUSHTRIGGERED: szLabel = "FlushTriggered"; break;
    default: return;  // 3015, 3075, 3080 and 3085 have no trace line
  }
  MVTraceLine(m_szTrace, "\n[Dev->Win](%d) %s", nTick, szLabel);
}

int MVDeviceMessage::SendDMS(int nIndex) {
  if (!ValidIndex(nIndex)) {
    MV_LOG_ERROR(m_szMsg, kModule, "Bad offset (%d) for the '%s' structure array.", nIndex,
                 kTableWord);
    return DH_BAD_OFFSET;
  }
  DeviceMessage copy = m_Entries[nIndex];
  copy.nSeqNum = ++m_nSeqCounter;
  if (VQMVH_SetWinMsgData(copy) == DH_MAILBOX_BLOCKED) {
    --m_nSeqCounter;  // a refused attempt does not use up a number
    return DH_MAILBOX_BLOCKED;
  }
  MV_LOG_INFO(m_szMsg, kModule, "SendMessageTimeout Sending msg:%d", copy.nSeqNum);

  std::intptr_t nResult = MVSendMessage(m_hWnd, m_uMessageId,
                                        static_cast<std::uintptr_t>(copy.nMsgCode), copy.nSeqNum);
  AwaitFetch(MVPauseLength(10));

  if (nResult != 0) {
    MV_LOG_INFO(m_szMsg, kModule, "SendMessage Sent msg:%d", copy.nSeqNum);
    if (MVTraceOn(TRACE_DEV_TO_WIN)) TraceDelivery(copy);
    if (nResult == 1) return ReleaseDMS(nIndex);
    return KeptResult(nResult);  // offered again at the next delivery
  }

  int nError = MVGetLastError();
  MV_LOG_ERROR(m_szMsg, kModule, "The Send Message with Timeout call failed. Error=%d", nError);
  MV_LOG_ERROR(m_szMsg, kModule, "seqno = %d", copy.nSeqNum);
  if (nError != 0 && nError != MV_ERROR_TIMEOUT) {
    MV_LOG_ERROR(m_szMsg, kModule, "The Send Message with Timeout call failed. Error=%d", nError);
    // The window procedure never ran, so nobody will fetch the record: left in the
    // mailbox it would refuse this entry's retry and every notification after it.
    VQMVH_TakeBackWinMsgData(copy.nSeqNum);
    return DH_NOTIFICATION_FAILED;
  }
  MV_LOG_INFO(m_szMsg, kModule, "SendMessage with Timeout Failed.  Error=%d", MVGetLastError());
  if (MVTraceOn(TRACE_DEV_TO_WIN))
    MVTraceLine(m_szTrace, "\n[Dev->Win](%d) SendMessage with Timeout Failed.  Error=%d",
                MVTraceTick(), MVGetLastError());
  int nRelease = ReleaseDMS(nIndex);  // the notification is dropped
  return nRelease != 0 ? nRelease : DH_NOTIFICATION_DROPPED;
}

int MVDeviceMessage::CheckSendAll() {
  int nResult = 0;
  for (int n = 0; n < MAX_DEVICE_MESSAGES; ++n) {
    const int nHead = m_nUsedHead;
    if (!ValidIndex(nHead)) break;
    nResult = SendDMS(nHead);
    // A dropped notification has left the queue: delivery goes on with the next one. One
    // that stays queued ends this delivery, whatever its code.
    if (nResult == DH_NOTIFICATION_DROPPED && m_nUsedHead != nHead) nResult = 0;
    if (nResult != 0) break;
  }
  return nResult;
}

int VQMVH_SetWinMsgData(const DH_Windows_Msg_Structure& record) {
  std::lock_guard<MVLock> lock(g_mailbox.lock);
  // A record not fetched yet is never overwritten. If message 7 is still waiting, message 8 is
  // refused, and SendDMS takes its number back.
  if (g_mailbox.nTaken != 1) {
    MV_LOG_INFO(g_mailbox.szMsg, kModule, "VQMVH_SetWinMsgData Blocked, msg:%d not retrieved yet.",
                g_mailbox.record.nSeqNum);
    return DH_MAILBOX_BLOCKED;
  }
  g_mailbox.record = record;
  g_mailbox.nTaken = 0;
  MV_LOG_INFO(g_mailbox.szMsg, kModule, "VQMVH_SetWinMsgData setting msg:%d", record.nSeqNum);
  return 0;
}

void VQMVH_GetWinMsgDataFromMailbox(DH_Windows_Msg_Structure& msg) {
  std::lock_guard<MVLock> lock(g_mailbox.lock);
  msg = g_mailbox.record;
  g_mailbox.nTaken = 1;
  MV_LOG_INFO(g_mailbox.szMsg, kModule, "VQMVH_GetWinMsgData getting msg:%d", msg.nSeqNum);
  g_mailbox.fetched.notify_all();
}

void VQMVH_TakeBackWinMsgData(int nSeqNum) {
  std::lock_guard<MVLock> lock(g_mailbox.lock);
  // Both tests are needed: a record already fetched needs no freeing, and one with another number
  // belongs to a different delivery and must stay.
  if (g_mailbox.nTaken == 0 && g_mailbox.record.nSeqNum == nSeqNum) g_mailbox.nTaken = 1;
}

}  // namespace mvdh

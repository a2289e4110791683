// The request table: 100 RequestRecords, each always on exactly one of four index-linked
// lists (free, request queue, continuous queue, reply queue). The list heads and counts
// live in the GeneralRecord. The free list is last-in, first-out: a record given back is
// the next one taken.
#include "core/dhcontext.h"
#include "notify/mvdevicemessage.h"
#include "platform/mvcodes.h"

#include <cstring>
#include <mutex>

namespace mvdh {

namespace {

// Requests are handled by index, and moving one between lists changes links and heads but not the
// record's place in the table. The usual path is AllocRequest, one of the Queue methods,
// MoveRequest between the request and reply queues, and a Free method at the end. Between
// AllocRequest and queuing, a record is on no list, so the caller has to queue it or it is lost to
// the table. FreeContinuous also drops answers and notifications pending for the element, and
// QueueElementValue turns a stored value into a notification.
const char* const kModule = "mvdevicehandler";
const char* const kTableWord = "Request";

// Head and count of one queue.
struct QueueRef {
  // References into the GeneralRecord, so one set of link functions can serve three queues and
  // change their real heads and counts.
  std::int32_t& nHead;
  std::int32_t& nCount;
};

QueueRef RequestQueue(GeneralRecord& g) { return {g.nRequestHead, g.nRequestCount}; }
QueueRef ContinuousQueue(GeneralRecord& g) { return {g.nContinuousHead, g.nContinuousCount}; }
QueueRef ReplyQueue(GeneralRecord& g) { return {g.nReplyHead, g.nReplyCount}; }

void SetResetValues(RequestRecord& r) {
  r.nRType = -1;
  r.nMsgType = -1;
  r.nPortNumber = -1;
  r.nElement = -1;
  r.nValueIndex = -1;
  r.nTimeouts = 0;
  r.nEarlierSends = 0;
  r.nSendRetries = SEND_RETRIES_START;
  r.nRSource = -1;
  r.nPeriod = -1;
  r.dwActionValue = 0xFFFFFFFFu;
  r.dwTimeStamp = 0xFFFFFFFFu;
  r.nElementCount = 0;
  r.dwContinuousElements = 0;
}

void PushFree(CDHContext& dh, int nIndex) {
  RequestRecord* pTable = dh.m_Requests;
  GeneralRecord& g = dh.m_General;
  RequestRecord& r = pTable[nIndex];
  std::lock_guard<MVLock> lock(dh.m_SetTareHandOff.lock);
  r.nPrev = -1;
  r.nNext = g.nFreeHead;
  if (ValidRequest(g.nFreeHead)) pTable[g.nFreeHead].nPrev = nIndex;
  g.nFreeHead = nIndex;
  ++dh.m_SetTareHandOff.nFreeRecords;
}

// The queue passed in must be the one that holds the record: for a first record, q.nHead is
// overwritten, and a wrong q would lose its own list. The record's own links stay stale until
// PushFree or LinkIn sets them.
void Unlink(RequestRecord* pTable, QueueRef q, int nIndex) {
  RequestRecord& r = pTable[nIndex];
  if (r.nPrev == -1)
    q.nHead = r.nNext;
  else if (ValidRequest(r.nPrev))
    pTable[r.nPrev].nNext = r.nNext;
  if (ValidRequest(r.nNext)) pTable[r.nNext].nPrev = r.nPrev;
  if (q.nCount > 0) --q.nCount;
}

}  // namespace

int CDHContext::ResetRequestTable() {
  // Every record goes to the free list, so every queue is empty afterwards.
  m_General.nFreeHead = -1;
  m_General.nRequestHead = m_General.nContinuousHead = m_General.nReplyHead = -1;
  m_General.nRequestCount = m_General.nContinuousCount = m_General.nReplyCount = 0;
  {
    std::lock_guard<MVLock> lock(m_SetTareHandOff.lock);
    m_SetTareHandOff.nFreeRecords = 0;
  }
  for (int i = 0; i < MAX_REQUESTS; ++i) {
    SetResetValues(m_Requests[i]);
    PushFree(*this, i);
  }
  return 0;
}

int CDHContext::AllocRequest(int* pnIndex) {
  // The records promised to set tares still in the hand-over are lent to no one else.
  std::lock_guard<MVLock> lock(m_SetTareHandOff.lock);
  return TakeFreeRequest(m_SetTareHandOff.nCount, pnIndex);
}

// Whether a free record is left beyond the nPromised ones; the caller holds the hand-over's
// lock.
bool CDHContext::RecordFreeBeyond(int nPromised) const {
  return ValidRequest(m_General.nFreeHead) && m_SetTareHandOff.nFreeRecords > nPromised;
}

int CDHContext::TakeFreeRequest(int nPromised, int* pnIndex) {
  int h = m_General.nFreeHead;
  if (!RecordFreeBeyond(nPromised)) {
    MV_LOG_ERROR(m_szMsg, kModule, "All of the '%s' tracking structures are in use.", kTableWord);
    return DH_TABLE_FULL;
  }
  m_General.nFreeHead = m_Requests[h].nNext;
  if (ValidRequest(m_General.nFreeHead)) m_Requests[m_General.nFreeHead].nPrev = -1;
  m_Requests[h].nPrev = -1;
  m_Requests[h].nNext = -1;
  --m_SetTareHandOff.nFreeRecords;
  *pnIndex = h;
  return 0;
}

bool CDHContext::RequestRecordFree() {
  std::lock_guard<MVLock> lock(m_SetTareHandOff.lock);
  return RecordFreeBeyond(m_SetTareHandOff.nCount);
}

void CDHContext::GiveBackRequest(int nIndex) {
  if (ValidRequest(nIndex)) PushFree(*this, nIndex);
}

// Links a record into a queue at its head or tail.
static int LinkIn(CDHContext& dh, QueueRef q, int nIndex, int nPosition) {
  if (!ValidRequest(nIndex)) {
    MV_LOG_ERROR(dh.m_szMsg, kModule, "Bad offset (%d) for the '%s' structure array.", nIndex,
                 kTableWord);
    return DH_BAD_OFFSET;
  }
  RequestRecord* pTable = dh.m_Requests;
  RequestRecord& r = pTable[nIndex];
  if (nPosition == POS_HEAD) {
    r.nNext = q.nHead;
    r.nPrev = -1;
    if (ValidRequest(q.nHead)) pTable[q.nHead].nPrev = nIndex;
    q.nHead = nIndex;
  } else if (nPosition == POS_TAIL) {
    int nLast = -1;
    for (int i = q.nHead, n = 0; ValidRequest(i) && n < MAX_REQUESTS; i = pTable[i].nNext, ++n)
      nLast = i;
    r.nNext = -1;
    r.nPrev = nLast;
    if (nLast < 0)
      q.nHead = nIndex;
    else
      pTable[nLast].nNext = nIndex;
  } else {
    MV_LOG_ERROR(dh.m_szMsg, kModule,
                 "Request to insert at an unknown position (%d) in the queue.", nPosition);
    return DH_BAD_POSITION;
  }
  ++q.nCount;
  return 0;
}

// Unlinks a record from a queue and gives it back to the free list.
static int UnlinkAndFree(CDHContext& dh, QueueRef q, int nIndex) {
  if (!ValidRequest(nIndex)) {
    MV_LOG_ERROR(dh.m_szMsg, kModule, "Bad offset (%d) for the '%s' structure array.", nIndex,
                 kTableWord);
    return DH_BAD_OFFSET;
  }
  Unlink(dh.m_Requests, q, nIndex);
  PushFree(dh, nIndex);
  return 0;
}

int CDHContext::QueueRequest(int nIndex, int nPosition) {
  return LinkIn(*this, RequestQueue(m_General), nIndex, nPosition);
}

int CDHContext::QueueContinuous(int nIndex, int nPosition) {
  return LinkIn(*this, ContinuousQueue(m_General), nIndex, nPosition);
}

int CDHContext::QueueReply(int nIndex, int nPosition) {
  return LinkIn(*this, ReplyQueue(m_General), nIndex, nPosition);
}

int CDHContext::FreeRequest(int nIndex) {
  return UnlinkAndFree(*this, RequestQueue(m_General), nIndex);
}

// The record must be on the reply queue; nothing here checks that. The same holds for FreeRequest
// and its queue.
int CDHContext::FreeReply(int nIndex) {
  return UnlinkAndFree(*this, ReplyQueue(m_General), nIndex);
}

int CDHContext::FreeContinuous(int nIndex) {
  int nResult = UnlinkAndFree(*this, ContinuousQueue(m_General), nIndex);
  if (nResult != 0) return nResult;
  const int e = m_Requests[nIndex].nElement;

  // What the definition put on the queues goes with it: its element leaves every read
  // that lists it for the continuous read alone, sent or not, and a read left with
  // nothing to read is given back. What the application or a script asked for stays, and
  // is answered.
  for (bool bSent : {false, true}) {
    for (int i = bSent ? m_General.nReplyHead : m_General.nRequestHead, n = 0;
         ValidRequest(i) && n < MAX_REQUESTS; ++n) {
      const int nNext = m_Requests[i].nNext;
      RequestRecord& r = m_Requests[i];
      if (r.nRType == RT_READ_ANALOG && ListedForContinuous(r, e)) {
        UnlistRequestElement(r, e);
        if (r.nElementCount == 0 && bSent) {
          MV_LOG_INFO(m_szMsg, kModule, "Deleting Reply From Reply Queue, Element Number: %d", e);
          FreeReply(i);
        } else if (r.nElementCount == 0) {
          MV_LOG_INFO(m_szMsg, kModule, "Deleting Request From Request Queue, Element Number: %d", e);
          FreeRequest(i);
        }
      }
      i = nNext;
    }
  }

  // Nor are its values that wait for delivery. Only AnalogData carries the element number
  // as its first payload value; other notifications are kept whatever their payload holds.
  if (m_pDMS) {
    for (int i = m_pDMS->UsedHead(), n = 0; i >= 0 && i < MAX_DEVICE_MESSAGES &&
                                            n < MAX_DEVICE_MESSAGES;
         ++n) {
      const DeviceMessage& msg = m_pDMS->Entry(i);
      int nNext = msg.nNext;
      if (msg.nMsgCode == DH_NOTIFY_ANALOGDATA && msg.payload.dataValue.nElement == e) {
        MV_LOG_INFO(m_szMsg, kModule, "Deleting Msg From Msg Queue, Element Number: %d", e);
        if (m_pDMS->ReleaseDMS(i) != 0)
          MV_LOG_INFO(m_szMsg, kModule, "Deleting Msg From Msg Queue, Element Number: %d FAILED",
                      e);
      }
      i = nNext;
    }
  }
  return 0;
}

int CDHContext::MoveRequest(int nIndex, int nFrom, int nTo, int nPosition) {
  if (!ValidRequest(nIndex)) {
    MV_LOG_ERROR(m_szMsg, kModule, "Bad offset (%d) for the '%s' structure array.", nIndex,
                 kTableWord);
    return DH_BAD_OFFSET;
  }
  if (nPosition != POS_HEAD && nPosition != POS_TAIL) {
    // Checked before unlinking, so a refused move leaves the record where it was.
    MV_LOG_ERROR(m_szMsg, kModule, "Request to insert at an unknown position (%d) in the queue.",
                 nPosition);
    return DH_BAD_POSITION;
  }
  Unlink(m_Requests, nFrom == Q_REQUEST ? RequestQueue(m_General) : ReplyQueue(m_General),
         nIndex);
  return LinkIn(*this, nTo == Q_REQUEST ? RequestQueue(m_General) : ReplyQueue(m_General), nIndex,
                nPosition);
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

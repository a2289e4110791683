// The request table's lists and operations, and the promise of its free records to the
// set-tare hand-over.
#include "operations/mvdevicehandler_requests.h"

#include "notify/mvdevicemessage.h"
#include "platform/mvcodes.h"

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";
const char* const kTableWord = "Request";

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

RequestList QueueNamed(int nQueue) {
  return nQueue == Q_REQUEST ? RequestList::Request : RequestList::Reply;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Lists and walks
// ---------------------------------------------------------------------------------------

int CRequestTable::Head(RequestList list) const {
  return list == RequestList::Free ? m_nFreeHead : QueueOf(list).nHead;
}

int CRequestTable::Count(RequestList list) const {
  if (list != RequestList::Free) return QueueOf(list).nCount;
  std::lock_guard<MVLock> lock(m_Lock);
  return m_nFreeRecords;
}

CRequestTable::Walker CRequestTable::WalkBack(RequestList list) const {
  int nLast = -1;
  for (int i : Walk(list)) nLast = i;
  return Walker(m_Records, true, nLast);
}

int CRequestTable::FindWaitingRequest(int nRType) const {
  return Find(RequestList::Request, [nRType](const RequestRecord& r) { return r.nRType == nRType; });
}

// ---------------------------------------------------------------------------------------
// The free list
// ---------------------------------------------------------------------------------------

int CRequestTable::ResetRequestTable() {
  // Every record goes to the free list, so every queue is empty afterwards.
  m_nFreeHead = -1;
  for (Queue& q : m_Queues) q = Queue{-1, 0};
  {
    std::lock_guard<MVLock> lock(m_Lock);
    m_nFreeRecords = 0;
  }
  for (int i = 0; i < MAX_REQUESTS; ++i) {
    SetResetValues(m_Records[i]);
    PushFree(i);
  }
  return 0;
}

void CRequestTable::PushFree(int nIndex) {
  RequestRecord& r = m_Records[nIndex];
  std::lock_guard<MVLock> lock(m_Lock);
  r.nPrev = -1;
  r.nNext = m_nFreeHead;
  if (ValidRequest(m_nFreeHead)) m_Records[m_nFreeHead].nPrev = nIndex;
  m_nFreeHead = nIndex;
  ++m_nFreeRecords;
}

int CRequestTable::AllocRequest(int* pnIndex) {
  // The records promised to hand-overs still waiting are lent to no one else.
  std::lock_guard<MVLock> lock(m_Lock);
  return TakeFreeRequest(m_HandOff.nCount, pnIndex);
}

bool CRequestTable::RecordFreeBeyond(int nPromised) const {
  return ValidRequest(m_nFreeHead) && m_nFreeRecords > nPromised;
}

int CRequestTable::TakeFreeRequest(int nPromised, int* pnIndex) {
  int h = m_nFreeHead;
  if (!RecordFreeBeyond(nPromised)) {
    MV_LOG_ERROR(m_szMsg, kModule, "All of the '%s' tracking structures are in use.", kTableWord);
    return DH_TABLE_FULL;
  }
  m_nFreeHead = m_Records[h].nNext;
  if (ValidRequest(m_nFreeHead)) m_Records[m_nFreeHead].nPrev = -1;
  m_Records[h].nPrev = -1;
  m_Records[h].nNext = -1;
  --m_nFreeRecords;
  *pnIndex = h;
  return 0;
}

bool CRequestTable::RequestRecordFree() const {
  std::lock_guard<MVLock> lock(m_Lock);
  return RecordFreeBeyond(m_HandOff.nCount);
}

void CRequestTable::GiveBackRequest(int nIndex) {
  if (ValidRequest(nIndex)) PushFree(nIndex);
}

// ---------------------------------------------------------------------------------------
// The queues
// ---------------------------------------------------------------------------------------

int CRequestTable::BadOffset(int nIndex) {
  MV_LOG_ERROR(m_szMsg, kModule, "Bad offset (%d) for the '%s' structure array.", nIndex,
               kTableWord);
  return DH_BAD_OFFSET;
}

void CRequestTable::Unlink(Queue& q, int nIndex) {
  RequestRecord& r = m_Records[nIndex];
  if (r.nPrev == -1)
    q.nHead = r.nNext;
  else if (ValidRequest(r.nPrev))
    m_Records[r.nPrev].nNext = r.nNext;
  if (ValidRequest(r.nNext)) m_Records[r.nNext].nPrev = r.nPrev;
  if (q.nCount > 0) --q.nCount;
}

int CRequestTable::LinkIn(RequestList list, int nIndex, int nPosition) {
  if (!ValidRequest(nIndex)) return BadOffset(nIndex);
  Queue& q = QueueOf(list);
  RequestRecord& r = m_Records[nIndex];
  if (nPosition == POS_HEAD) {
    r.nNext = q.nHead;
    r.nPrev = -1;
    if (ValidRequest(q.nHead)) m_Records[q.nHead].nPrev = nIndex;
    q.nHead = nIndex;
  } else if (nPosition == POS_TAIL) {
    int nLast = -1;
    for (int i : Walk(list)) nLast = i;
    r.nNext = -1;
    r.nPrev = nLast;
    if (nLast < 0)
      q.nHead = nIndex;
    else
      m_Records[nLast].nNext = nIndex;
  } else {
    MV_LOG_ERROR(m_szMsg, kModule, "Request to insert at an unknown position (%d) in the queue.",
                 nPosition);
    return DH_BAD_POSITION;
  }
  ++q.nCount;
  return 0;
}

int CRequestTable::UnlinkAndFree(RequestList list, int nIndex) {
  if (!ValidRequest(nIndex)) return BadOffset(nIndex);
  Unlink(QueueOf(list), nIndex);
  PushFree(nIndex);
  return 0;
}

int CRequestTable::QueueRequest(int nIndex, int nPosition) {
  return LinkIn(RequestList::Request, nIndex, nPosition);
}

int CRequestTable::QueueContinuous(int nIndex, int nPosition) {
  return LinkIn(RequestList::Continuous, nIndex, nPosition);
}

int CRequestTable::QueueReply(int nIndex, int nPosition) {
  return LinkIn(RequestList::Reply, nIndex, nPosition);
}

int CRequestTable::FreeRequest(int nIndex) { return UnlinkAndFree(RequestList::Request, nIndex); }

int CRequestTable::FreeReply(int nIndex) { return UnlinkAndFree(RequestList::Reply, nIndex); }

int CRequestTable::FreeContinuous(int nIndex, MVDeviceMessage* pDMS) {
  int nResult = UnlinkAndFree(RequestList::Continuous, nIndex);
  if (nResult != 0) return nResult;
  const int e = m_Records[nIndex].nElement;

  // What the definition put on the queues goes with it: its element leaves every read
  // that lists it for the continuous read alone, sent or not, and a read left with
  // nothing to read is given back. What the application or a script asked for stays, and
  // is answered.
  for (bool bSent : {false, true}) {
    for (int i : Walk(bSent ? RequestList::Reply : RequestList::Request)) {
      RequestRecord& r = m_Records[i];
      if (r.nRType != RT_READ_ANALOG || !ListedForContinuous(r, e)) continue;
      UnlistRequestElement(r, e);
      if (r.nElementCount == 0 && bSent) {
        MV_LOG_INFO(m_szMsg, kModule, "Deleting Reply From Reply Queue, Element Number: %d", e);
        FreeReply(i);
      } else if (r.nElementCount == 0) {
        MV_LOG_INFO(m_szMsg, kModule, "Deleting Request From Request Queue, Element Number: %d", e);
        FreeRequest(i);
      }
    }
  }

  // Nor are its values that wait for delivery. Only AnalogData carries the element number
  // as its first payload value; other notifications are kept whatever their payload holds.
  if (pDMS) {
    for (int i = pDMS->UsedHead(), n = 0; i >= 0 && i < MAX_DEVICE_MESSAGES &&
                                          n < MAX_DEVICE_MESSAGES;
         ++n) {
      const DeviceMessage& msg = pDMS->Entry(i);
      int nNext = msg.nNext;
      if (msg.nMsgCode == DH_NOTIFY_ANALOGDATA && msg.payload.dataValue.nElement == e) {
        MV_LOG_INFO(m_szMsg, kModule, "Deleting Msg From Msg Queue, Element Number: %d", e);
        if (pDMS->ReleaseDMS(i) != 0)
          MV_LOG_INFO(m_szMsg, kModule, "Deleting Msg From Msg Queue, Element Number: %d FAILED",
                      e);
      }
      i = nNext;
    }
  }
  return 0;
}

int CRequestTable::MoveRequest(int nIndex, int nFrom, int nTo, int nPosition) {
  if (!ValidRequest(nIndex)) return BadOffset(nIndex);
  if (nPosition != POS_HEAD && nPosition != POS_TAIL) {
    // Checked before unlinking, so a refused move leaves the record where it was.
    MV_LOG_ERROR(m_szMsg, kModule, "Request to insert at an unknown position (%d) in the queue.",
                 nPosition);
    return DH_BAD_POSITION;
  }
  Unlink(QueueOf(QueueNamed(nFrom)), nIndex);
  return LinkIn(QueueNamed(nTo), nIndex, nPosition);
}

// ---------------------------------------------------------------------------------------
// The set-tare hand-over
// ---------------------------------------------------------------------------------------

void CRequestTable::OpenHandOff() {
  std::lock_guard<MVLock> lock(m_Lock);
  m_HandOff.nCount = 0;
  m_HandOff.bOpen = true;
  if (m_HandOff.hWake == MV_INVALID_HANDLE) m_HandOff.hWake = MVCreateEvent(false, nullptr);
}

void CRequestTable::CloseHandOff() {
  // Hand-overs still waiting belonged to this run of the thread.
  std::lock_guard<MVLock> lock(m_Lock);
  m_HandOff.bOpen = false;
  m_HandOff.nCount = 0;
  if (m_HandOff.hWake != MV_INVALID_HANDLE) MVCloseHandle(m_HandOff.hWake);
  m_HandOff.hWake = MV_INVALID_HANDLE;
}

int CRequestTable::HandOver(std::uint32_t dwValue, char* szMsg) {
  std::lock_guard<MVLock> lock(m_Lock);
  // Without a device-handler thread nobody would ever take the value: answer as the
  // router does for a slot without a reader.
  if (!m_HandOff.bOpen) return VQ_ERR_STRUCT_NOT_FOUND;
  // Every free record may already be promised: the table is full for this call.
  if (m_HandOff.nCount >= m_nFreeRecords) {
    MV_LOG_ERROR(szMsg, kModule, "All of the '%s' tracking structures are in use.", kTableWord);
    return DH_TABLE_FULL;
  }
  m_HandOff.dwValues[m_HandOff.nCount++] = dwValue;
  MVSetEvent(m_HandOff.hWake);  // the thread may sleep until its next deadline
  return 0;
}

int CRequestTable::HandOffsWaiting() const {
  std::lock_guard<MVLock> lock(m_Lock);
  return m_HandOff.nCount;
}

}  // namespace mvdh

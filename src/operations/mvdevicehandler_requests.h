// The request table: 100 RequestRecords, each always on exactly one of four index-linked
// lists (free, request queue, continuous queue, reply queue), with the lists' heads and
// counts. The free list is last-in, first-out: a record given back is the next one taken.
//
// The table belongs to the device-handler thread. The one exception is VQMVH_SetTare,
// which runs on the application's thread: it hands its selection over with a record
// promised to it, and the device-handler thread turns the hand-overs into requests. The
// table keeps the count of its free records and the hand-overs under one lock and lends
// no one else the records promised to them.
#pragma once

#include "operations/dhrequest.h"
#include "platform/mvlog.h"
#include "platform/mvplatform.h"

#include <cstdint>
#include <mutex>

namespace mvdh {

class MVDeviceMessage;

enum class RequestList { Free, Request, Continuous, Reply };

class CRequestTable {
 public:
  CRequestTable() = default;
  CRequestTable(const CRequestTable&) = delete;
  CRequestTable& operator=(const CRequestTable&) = delete;

  // A record by its table index, 0 to 99.
  RequestRecord& operator[](int nIndex) { return m_Records[nIndex]; }
  const RequestRecord& operator[](int nIndex) const { return m_Records[nIndex]; }

  // The first record of a list (-1 when it is empty) and how many it holds.
  int Head(RequestList list) const;
  int Count(RequestList list) const;

  // The walk of a list from its head (WalkBack: from its tail), as table indices. The
  // next link is taken on arriving at a record, so the body may free or move the record
  // it is given; no walk visits more than 100 records, whatever the links say.
  class Walker;
  Walker Walk(RequestList list) const;
  Walker WalkBack(RequestList list) const;
  // The first record of the list that the predicate holds for, or -1.
  template <class Pred>
  int Find(RequestList list, Pred pred) const;
  // The first record of that type on the request queue, or -1.
  int FindWaitingRequest(int nRType) const;

  // Puts every record on the free list with its reset values; every queue is empty.
  int ResetRequestTable();
  // The head of the free list unless every free record is promised (601).
  int AllocRequest(int* pnIndex);
  // Whether AllocRequest would give a record now.
  bool RequestRecordFree() const;
  // Gives a record that AllocRequest lent and that was never linked into a queue back.
  void GiveBackRequest(int nIndex);
  // Link-in at POS_HEAD or POS_TAIL (602 for another position, 603 for a bad index).
  int QueueRequest(int nIndex, int nPosition);
  int QueueContinuous(int nIndex, int nPosition);
  int QueueReply(int nIndex, int nPosition);
  // Unlinks a record and gives it back to the free list (603 for a bad index).
  int FreeRequest(int nIndex);
  int FreeReply(int nIndex);
  // The same for a continuous-read definition; what it put on the queues goes with it,
  // and so do its values still waiting in the notification queue pDMS (when given).
  int FreeContinuous(int nIndex, MVDeviceMessage* pDMS);
  // From the request queue (Q_REQUEST) or the reply queue (any other value) to the
  // request queue (Q_REQUEST) or the reply queue (any other value), at the position.
  int MoveRequest(int nIndex, int nFrom, int nTo, int nPosition);

  // The text of the last failure.
  const char* Message() const { return m_szMsg; }

  // ---- The set-tare hand-over ------------------------------------------------------------
  // Open while a device-handler thread takes hand-overs in; closing drops what waits.
  void OpenHandOff();
  void CloseHandOff();
  // From any thread: the value is handed over with a free record promised to it. 0;
  // VQ_ERR_STRUCT_NOT_FOUND while closed; DH_TABLE_FULL when every free record is
  // promised, with its log line formatted into the caller's szMsg (MV_MSG_LEN bytes; the
  // table's own text belongs to the device-handler thread).
  int HandOver(std::uint32_t dwValue, char* szMsg);
  // Set with each hand-over while open (MV_INVALID_HANDLE while closed).
  MVHANDLE HandOffEvent() const { return m_HandOff.hWake; }
  int HandOffsWaiting() const;
  // Gives every hand-over its promised record, in the order they were made: pfnTake
  // (nIndex, dwValue) fills it and links it in; the hand-overs are then taken. Runs under
  // the lock, so pfnTake must not allocate or free a record.
  template <class Fn>
  void TakeHandOffs(Fn pfnTake);

 private:
  struct Queue {
    std::int32_t nHead;
    std::int32_t nCount;
  };
  struct HandOff {
    bool bOpen = false;
    // Lives while the hand-over is open, so a shut-down handler holds no event.
    MVHANDLE hWake = MV_INVALID_HANDLE;
    int nCount = 0;  // hand-overs waiting, each with a record promised
    std::uint32_t dwValues[MAX_REQUESTS] = {};
  };

  Queue& QueueOf(RequestList list) { return m_Queues[static_cast<int>(list) - 1]; }
  const Queue& QueueOf(RequestList list) const { return m_Queues[static_cast<int>(list) - 1]; }
  // Whether a free record is left beyond the nPromised ones; the caller holds the lock.
  bool RecordFreeBeyond(int nPromised) const;
  int TakeFreeRequest(int nPromised, int* pnIndex);
  void PushFree(int nIndex);
  void Unlink(Queue& q, int nIndex);
  int LinkIn(RequestList list, int nIndex, int nPosition);
  int UnlinkAndFree(RequestList list, int nIndex);
  int BadOffset(int nIndex);

  RequestRecord m_Records[MAX_REQUESTS]{};
  // Heads and counts (request, continuous, reply), zero until the first reset as the
  // records are.
  std::int32_t m_nFreeHead{};
  Queue m_Queues[3]{};
  char m_szMsg[MV_MSG_LEN]{};
  // Guards the free list, its count and the hand-over against the application's thread.
  mutable MVLock m_Lock;
  int m_nFreeRecords{0};
  HandOff m_HandOff;
};

class CRequestTable::Walker {
 public:
  class Iterator {
   public:
    int operator*() const { return m_nIndex; }
    Iterator& operator++() {
      Arrive(m_nFollowing);
      return *this;
    }
    bool operator!=(const Iterator& other) const { return m_nIndex != other.m_nIndex; }

   private:
    friend class Walker;
    Iterator(const RequestRecord* pRecords, bool bBack, int nIndex)
        : m_pRecords(pRecords), m_bBack(bBack) {
      Arrive(nIndex);
    }
    void Arrive(int nIndex) {
      if (!ValidRequest(nIndex) || m_nSeen >= MAX_REQUESTS) {
        m_nIndex = -1;
        return;
      }
      m_nIndex = nIndex;
      m_nFollowing = m_bBack ? m_pRecords[nIndex].nPrev : m_pRecords[nIndex].nNext;
      ++m_nSeen;
    }
    const RequestRecord* m_pRecords;
    bool m_bBack;
    int m_nIndex = -1;
    int m_nFollowing = -1;
    int m_nSeen = 0;
  };

  Iterator begin() const { return Iterator(m_pRecords, m_bBack, m_nStart); }
  Iterator end() const { return Iterator(m_pRecords, m_bBack, -1); }

 private:
  friend class CRequestTable;
  Walker(const RequestRecord* pRecords, bool bBack, int nStart)
      : m_pRecords(pRecords), m_bBack(bBack), m_nStart(nStart) {}
  const RequestRecord* m_pRecords;
  bool m_bBack;
  int m_nStart;
};

inline CRequestTable::Walker CRequestTable::Walk(RequestList list) const {
  return Walker(m_Records, false, Head(list));
}

template <class Pred>
int CRequestTable::Find(RequestList list, Pred pred) const {
  for (int i : Walk(list))
    if (pred(m_Records[i])) return i;
  return -1;
}

template <class Fn>
void CRequestTable::TakeHandOffs(Fn pfnTake) {
  // Under the lock, so that no new hand-over is promised a record taken here.
  std::lock_guard<MVLock> lock(m_Lock);
  for (int i = 0; i < m_HandOff.nCount; ++i) {
    int nIndex = -1;
    if (TakeFreeRequest(0, &nIndex) != 0) break;  // the promise holds: not reached
    pfnTake(nIndex, m_HandOff.dwValues[i]);
  }
  m_HandOff.nCount = 0;
}

}  // namespace mvdh

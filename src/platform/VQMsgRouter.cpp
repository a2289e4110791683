// The in-process message router: a first-in, first-out queue and an event per
// connection, a sequence number and a completion state per exchange.
//
// Exchanges live in one fixed pool, so sending and replying allocate nothing. A sequence
// number names its pool entry (low bits) and that entry's generation (high bits): a stale
// number can never reach a newer exchange. Each connection's queue is a list through the
// pool, and all exchanges in use are kept on an age list, oldest first.
#include "VQMsgRouter.h"

#include "platform/mvplatform.h"

#include <chrono>
#include <condition_variable>
#include <map>

using namespace mvdh;

namespace {

enum class ExchangeState { Free, Queued, Taken, Replied, Refused };

constexpr int kIndexBits = 12;
constexpr int kPoolSize = 1 << kIndexBits;  // exchanges open at once
constexpr int kIndexMask = kPoolSize - 1;
constexpr int kMaxGeneration = (1 << (31 - kIndexBits)) - 1;
constexpr int kNone = -1;

struct Exchange {
  ExchangeState state = ExchangeState::Free;
  int nSeqNum = 0;
  int nGeneration = 0;
  int nSender = 0;  // 0: the sender left or gave the exchange up; nobody collects the reply
  int nReceiver = 0;
  void* pBlock = nullptr;
  int nNextInQueue = kNone;  // the receiver's queue, or the free list
  int nOlder = kNone;        // the age list
  int nNewer = kNone;
};

struct Connection {
  int nSlot;
  int nThreadId;
  MVHANDLE hEvent;
  int nQueueHead = kNone;
  int nQueueTail = kNone;
};

struct Router {
  std::mutex mutex;
  std::condition_variable changed;  // a message queued, a reply sent, a connection left
  std::map<int, Connection> connections;
  int slotOwner[VQ_MAX_SLOTS] = {};
  Exchange pool[kPoolSize];
  int nFreeHead = kNone;
  int nOldest = kNone;
  int nNewest = kNone;
  int nNextConnection = 1;

  Router() {
    for (int i = kPoolSize - 1; i >= 0; --i) {
      pool[i].nNextInQueue = nFreeHead;
      nFreeHead = i;
    }
  }

  Connection* Find(int nConnection) {
    auto it = connections.find(nConnection);
    return it == connections.end() ? nullptr : &it->second;
  }

  Exchange* Lookup(int nSeqNum) {
    if (nSeqNum <= 0) return nullptr;
    Exchange& e = pool[nSeqNum & kIndexMask];
    return e.state != ExchangeState::Free && e.nSeqNum == nSeqNum ? &e : nullptr;
  }

  // A new exchange at the newest end of the age list. When the pool is used up, the
  // oldest exchange that nobody can still answer or collect is forgotten: one whose sender
  // gave it up (or left) and whose message has been read. An exchange still queued, or
  // taken by a receiver that may answer it for a sender that may collect it, is never
  // forgotten. -1 when none can be.
  int Allocate() {
    if (nFreeHead == kNone) {
      int i = nOldest;
      while (i != kNone && !Abandoned(pool[i])) i = pool[i].nNewer;
      if (i == kNone) return kNone;
      Release(i);
    }
    int i = nFreeHead;
    Exchange& e = pool[i];
    nFreeHead = e.nNextInQueue;
    e.nGeneration = e.nGeneration >= kMaxGeneration ? 1 : e.nGeneration + 1;
    e.nSeqNum = (e.nGeneration << kIndexBits) | i;
    e.nNextInQueue = kNone;
    e.nNewer = kNone;
    e.nOlder = nNewest;
    if (nNewest != kNone) pool[nNewest].nNewer = i; else nOldest = i;
    nNewest = i;
    return i;
  }

  static bool Abandoned(const Exchange& e) {
    return e.nSender == 0 && e.state != ExchangeState::Queued;
  }

  // Back to the free list; the entry must not be on a receiver's queue.
  void Release(int i) {
    Exchange& e = pool[i];
    if (e.nOlder != kNone) pool[e.nOlder].nNewer = e.nNewer; else nOldest = e.nNewer;
    if (e.nNewer != kNone) pool[e.nNewer].nOlder = e.nOlder; else nNewest = e.nOlder;
    e.state = ExchangeState::Free;
    e.nOlder = e.nNewer = kNone;
    e.nNextInQueue = nFreeHead;
    nFreeHead = i;
  }

  void Enqueue(Connection& c, int i) {
    if (c.nQueueTail != kNone) pool[c.nQueueTail].nNextInQueue = i; else c.nQueueHead = i;
    c.nQueueTail = i;
  }

  int Dequeue(Connection& c) {
    int i = c.nQueueHead;
    if (i == kNone) return kNone;
    c.nQueueHead = pool[i].nNextInQueue;
    if (c.nQueueHead == kNone) c.nQueueTail = kNone;
    pool[i].nNextInQueue = kNone;
    return i;
  }
};

Router& TheRouter() {
  static Router router;
  return router;
}

}  // namespace

int CVQMsgRouter::MRConnect(int nThreadId, int nSlot, int* pnConnection, HWND) {
  if (!pnConnection || nSlot < 0 || nSlot >= VQ_MAX_SLOTS) return VQ_ERR_BAD_ARGUMENT;
  Router& r = TheRouter();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.slotOwner[nSlot] != 0) return VQ_ERR_SLOT_IN_USE;
  int nConnection = r.nNextConnection++;
  r.connections[nConnection] = Connection{nSlot, nThreadId, MVCreateEvent(false, nullptr)};
  r.slotOwner[nSlot] = nConnection;
  *pnConnection = nConnection;
  return VQ_OK;
}

std::intptr_t CVQMsgRouter::MRGetEventHandle(int nConnection) {
  Router& r = TheRouter();
  std::lock_guard<std::mutex> lock(r.mutex);
  Connection* c = r.Find(nConnection);
  return c ? c->hEvent : MV_INVALID_HANDLE;
}

int CVQMsgRouter::MRSendMessage(int nConnection, int nDestSlot, void* pBlock, int* pnSeqNum) {
  if (!pnSeqNum) return VQ_ERR_BAD_ARGUMENT;
  Router& r = TheRouter();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.Find(nConnection)) return VQ_ERR_INVALID_CONNECTION;
  if (nDestSlot < 0 || nDestSlot >= VQ_MAX_SLOTS) return VQ_ERR_STRUCT_NOT_FOUND;
  Connection* dest = r.Find(r.slotOwner[nDestSlot]);
  if (!dest) return VQ_ERR_STRUCT_NOT_FOUND;
  int i = r.Allocate();
  if (i == kNone) return VQ_ERR_QUEUE_FULL;
  Exchange& e = r.pool[i];
  e.state = ExchangeState::Queued;
  e.nSender = nConnection;
  e.nReceiver = r.slotOwner[nDestSlot];
  e.pBlock = pBlock;
  r.Enqueue(*dest, i);
  MVSetEvent(dest->hEvent);
  *pnSeqNum = e.nSeqNum;
  r.changed.notify_all();
  return VQ_OK;
}

int CVQMsgRouter::MRReadReply(int nConnection, int nSeqNum, int nTimeoutMs) {
  Router& r = TheRouter();
  std::unique_lock<std::mutex> lock(r.mutex);
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(nTimeoutMs > 0 ? nTimeoutMs : 0);
  for (;;) {
    Exchange* e = r.Lookup(nSeqNum);
    if (!e || e->nSender != nConnection) return VQ_ERR_UNKNOWN_MESSAGE;
    if (e->state == ExchangeState::Replied || e->state == ExchangeState::Refused) {
      int nResult = e->state == ExchangeState::Replied ? VQ_OK : VQ_ERR_STRUCT_NOT_FOUND;
      r.Release(nSeqNum & kIndexMask);
      return nResult;
    }
    if (nTimeoutMs <= 0) return VQ_ERR_TIMEOUT;  // a look, never a block
    if (r.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      Exchange* again = r.Lookup(nSeqNum);
      bool bDone = again && (again->state == ExchangeState::Replied ||
                             again->state == ExchangeState::Refused);
      if (!bDone) return VQ_ERR_TIMEOUT;
    }
  }
}

int CVQMsgRouter::MRReadMessage(int nConnection, int* pnReplyHandle, int* pnSeqNum,
                                void** ppBlock, int nWaitMs) {
  if (!pnReplyHandle || !pnSeqNum || !ppBlock) return VQ_ERR_BAD_ARGUMENT;
  Router& r = TheRouter();
  std::unique_lock<std::mutex> lock(r.mutex);
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs > 0 ? nWaitMs : 0);
  for (;;) {
    Connection* c = r.Find(nConnection);
    if (!c) return VQ_ERR_INVALID_CONNECTION;
    int i = r.Dequeue(*c);
    if (i != kNone) {
      if (c->nQueueHead == kNone) MVResetEvent(c->hEvent);
      Exchange& e = r.pool[i];
      e.state = ExchangeState::Taken;
      *pnReplyHandle = e.nSender;
      *pnSeqNum = e.nSeqNum;
      *ppBlock = e.pBlock;
      return VQ_OK;
    }
    if (nWaitMs <= 0) return VQ_ERR_NO_MESSAGE;  // a look, never a block
    if (r.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      Connection* again = r.Find(nConnection);
      if (!again) return VQ_ERR_INVALID_CONNECTION;
      if (again->nQueueHead == kNone) return VQ_ERR_NO_MESSAGE;
    }
  }
}

int CVQMsgRouter::MRSendReply(int nReplyHandle, int nSeqNum) {
  Router& r = TheRouter();
  std::lock_guard<std::mutex> lock(r.mutex);
  Exchange* e = r.Lookup(nSeqNum);
  if (!e || e->state != ExchangeState::Taken || (e->nSender != nReplyHandle && e->nSender != 0))
    return VQ_ERR_UNKNOWN_MESSAGE;
  if (e->nSender == 0) {
    r.Release(nSeqNum & kIndexMask);  // the sender left: nobody will collect the reply
    return VQ_OK;
  }
  e->state = ExchangeState::Replied;
  r.changed.notify_all();
  return VQ_OK;
}

int CVQMsgRouter::MRForgetReply(int nConnection, int nSeqNum) {
  Router& r = TheRouter();
  std::lock_guard<std::mutex> lock(r.mutex);
  Exchange* e = r.Lookup(nSeqNum);
  if (!e || e->nSender != nConnection) return VQ_ERR_UNKNOWN_MESSAGE;
  if (e->state == ExchangeState::Replied || e->state == ExchangeState::Refused)
    r.Release(nSeqNum & kIndexMask);
  else
    e->nSender = 0;  // still delivered and answered; nobody collects the reply
  return VQ_OK;
}

int CVQMsgRouter::MRDisconnect(int nConnection) {
  Router& r = TheRouter();
  std::lock_guard<std::mutex> lock(r.mutex);
  Connection* c = r.Find(nConnection);
  if (!c) return VQ_ERR_INVALID_CONNECTION;
  // Messages it had not read, or read without replying, are refused back to their senders.
  while (r.Dequeue(*c) != kNone) {
  }
  for (int i = 0; i < kPoolSize; ++i) {
    Exchange& e = r.pool[i];
    if (e.state == ExchangeState::Free) continue;
    bool bLive = e.state == ExchangeState::Queued || e.state == ExchangeState::Taken;
    if (e.nReceiver == nConnection && bLive) e.state = ExchangeState::Refused;
    if (e.nSender != nConnection) continue;
    // Its own exchanges: nobody is left to collect their replies. One still queued for
    // another receiver stays until that receiver reads and answers it.
    if (e.state == ExchangeState::Queued || e.state == ExchangeState::Taken)
      e.nSender = 0;
    else
      r.Release(i);
  }
  if (r.slotOwner[c->nSlot] == nConnection) r.slotOwner[c->nSlot] = 0;
  MVCloseHandle(c->hEvent);
  r.connections.erase(nConnection);
  r.changed.notify_all();
  return VQ_OK;
}

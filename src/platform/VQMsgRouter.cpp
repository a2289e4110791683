// The in-process message router: one first-in, first-out queue and one event per
// connection, a sequence number and a completion state per exchange.
#include "VQMsgRouter.h"

#include "platform/mvplatform.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>

namespace {

struct Message {
  int nSeqNum;
  int nSender;
  void* pBlock;
};

struct Connection {
  int nSlot;
  int nThreadId;
  MVHANDLE hEvent;
  std::deque<Message> queue;
};

enum class ExchangeState { Queued, Taken, Replied, Refused };

struct Exchange {
  int nSender;
  int nReceiver;
  ExchangeState state;
};

struct Router {
  std::mutex mutex;
  std::condition_variable changed;  // a message queued, a reply sent, a connection left
  std::map<int, Connection> connections;
  int slotOwner[VQ_MAX_SLOTS];
  std::map<int, Exchange> exchanges;  // by sequence number, oldest first
  int nNextSeqNum = 1;
  int nNextConnection = 1;

  Router() {
    for (int& owner : slotOwner) owner = 0;
  }

  // Many senders never collect a reply (the link's one-way messages, waits that timed
  // out). Past this many open exchanges the oldest that are no longer queued are
  // forgotten; a sender asking for one of them afterwards gets VQ_ERR_UNKNOWN_MESSAGE.
  static constexpr std::size_t kMaxExchanges = 4096;

  void ForgetStaleExchanges() {
    for (auto it = exchanges.begin(); exchanges.size() > kMaxExchanges && it != exchanges.end();)
      it = it->second.state == ExchangeState::Queued ? std::next(it) : exchanges.erase(it);
  }

  Connection* Find(int nConnection) {
    auto it = connections.find(nConnection);
    return it == connections.end() ? nullptr : &it->second;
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
  r.connections[nConnection] = Connection{nSlot, nThreadId, MVCreateEvent(false, nullptr), {}};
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
  int nSeqNum = r.nNextSeqNum++;
  if (r.nNextSeqNum <= 0) r.nNextSeqNum = 1;
  dest->queue.push_back(Message{nSeqNum, nConnection, pBlock});
  r.exchanges[nSeqNum] = Exchange{nConnection, r.slotOwner[nDestSlot], ExchangeState::Queued};
  r.ForgetStaleExchanges();
  MVSetEvent(dest->hEvent);
  *pnSeqNum = nSeqNum;
  r.changed.notify_all();
  return VQ_OK;
}

int CVQMsgRouter::MRReadReply(int nConnection, int nSeqNum, int nTimeoutMs) {
  Router& r = TheRouter();
  std::unique_lock<std::mutex> lock(r.mutex);
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(nTimeoutMs > 0 ? nTimeoutMs : 0);
  for (;;) {
    auto it = r.exchanges.find(nSeqNum);
    if (it == r.exchanges.end() || it->second.nSender != nConnection)
      return VQ_ERR_UNKNOWN_MESSAGE;
    if (it->second.state == ExchangeState::Replied) {
      r.exchanges.erase(it);
      return VQ_OK;
    }
    if (it->second.state == ExchangeState::Refused) {
      r.exchanges.erase(it);
      return VQ_ERR_STRUCT_NOT_FOUND;
    }
    if (r.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      auto again = r.exchanges.find(nSeqNum);
      bool bDone = again != r.exchanges.end() && again->second.state != ExchangeState::Queued &&
                   again->second.state != ExchangeState::Taken;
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
    if (!c->queue.empty()) {
      Message m = c->queue.front();
      c->queue.pop_front();
      if (c->queue.empty()) MVResetEvent(c->hEvent);
      auto it = r.exchanges.find(m.nSeqNum);
      if (it != r.exchanges.end()) it->second.state = ExchangeState::Taken;
      *pnReplyHandle = m.nSender;
      *pnSeqNum = m.nSeqNum;
      *ppBlock = m.pBlock;
      return VQ_OK;
    }
    if (r.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      Connection* again = r.Find(nConnection);
      if (!again) return VQ_ERR_INVALID_CONNECTION;
      if (again->queue.empty()) return VQ_ERR_NO_MESSAGE;
    }
  }
}

int CVQMsgRouter::MRSendReply(int nReplyHandle, int nSeqNum) {
  Router& r = TheRouter();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.exchanges.find(nSeqNum);
  if (it == r.exchanges.end() || it->second.nSender != nReplyHandle ||
      it->second.state != ExchangeState::Taken)
    return VQ_ERR_UNKNOWN_MESSAGE;
  it->second.state = ExchangeState::Replied;
  r.changed.notify_all();
  return VQ_OK;
}

int CVQMsgRouter::MRDisconnect(int nConnection) {
  Router& r = TheRouter();
  std::lock_guard<std::mutex> lock(r.mutex);
  Connection* c = r.Find(nConnection);
  if (!c) return VQ_ERR_INVALID_CONNECTION;
  for (auto it = r.exchanges.begin(); it != r.exchanges.end();) {
    Exchange& e = it->second;
    if (e.nSender == nConnection) {
      it = r.exchanges.erase(it);  // nobody is left to collect the reply
      continue;
    }
    if (e.nReceiver == nConnection &&
        (e.state == ExchangeState::Queued || e.state == ExchangeState::Taken))
      e.state = ExchangeState::Refused;
    ++it;
  }
  if (r.slotOwner[c->nSlot] == nConnection) r.slotOwner[c->nSlot] = 0;
  MVCloseHandle(c->hEvent);
  r.connections.erase(nConnection);
  r.changed.notify_all();
  return VQ_OK;
}

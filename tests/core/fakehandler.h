// A stand-in for the device-handler thread on router slot 5: it reads every block the
// stubs send, keeps a copy as it arrived, lets the test answer it (outputs and nResult)
// and replies, or holds the exchange open until the test releases it.
#pragma once

#include "VQMsgRouter.h"
#include "mvdevicehandler.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class FakeHandler {
 public:
  using Answer = std::function<void(DHCommand&)>;

  FakeHandler() {
    m_nConnect = CVQMsgRouter::MRConnect(0, DH_ROUTER_SLOT, &m_nConn, 0);
    m_thread = std::thread([this] { Run(); });
  }
  ~FakeHandler() {
    m_bStop = true;
    m_thread.join();
    ReleaseHeld();
    CVQMsgRouter::MRDisconnect(m_nConn);
  }
  FakeHandler(const FakeHandler&) = delete;
  FakeHandler& operator=(const FakeHandler&) = delete;

  bool Connected() const { return m_nConnect == 0; }

  // How the next blocks are answered (before the reply); nResult is 0 unless it sets one.
  void OnCommand(Answer answer) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_answer = std::move(answer);
  }
  // While set, exchanges are held open instead of answered.
  void Hold(bool bHold) { m_bHold = bHold; }
  // Replies to every held exchange.
  void ReleaseHeld() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const Held& h : m_held) CVQMsgRouter::MRSendReply(h.nReplyHandle, h.nSeqNum);
    m_held.clear();
  }
  DHCommand* HeldBlock() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_held.empty() ? nullptr : m_held.front().pBlock;
  }

  // Copies of the blocks as they arrived.
  std::vector<DHCommand> Seen() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen;
  }
  DHCommand Last() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen.empty() ? DHCommand{} : m_seen.back();
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen.size();
  }

 private:
  struct Held {
    int nReplyHandle;
    int nSeqNum;
    DHCommand* pBlock;
  };

  void Run() {
    while (!m_bStop) {
      int nReplyHandle = 0, nSeqNum = 0;
      void* pBlock = nullptr;
      if (CVQMsgRouter::MRReadMessage(m_nConn, &nReplyHandle, &nSeqNum, &pBlock, 20) != 0) continue;
      auto* block = static_cast<DHCommand*>(pBlock);
      std::lock_guard<std::mutex> lock(m_lock);
      m_seen.push_back(*block);
      if (m_bHold) {
        m_held.push_back({nReplyHandle, nSeqNum, block});
        continue;
      }
      block->nResult = 0;
      if (m_answer) m_answer(*block);
      CVQMsgRouter::MRSendReply(nReplyHandle, nSeqNum);
    }
  }

  int m_nConn = -1;
  int m_nConnect = -1;
  std::atomic<bool> m_bStop{false};
  std::atomic<bool> m_bHold{false};
  std::mutex m_lock;
  Answer m_answer;
  std::vector<DHCommand> m_seen;
  std::vector<Held> m_held;
  std::thread m_thread;
};

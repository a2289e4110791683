/*
 * Drives the message router from both ends: a sender connected to one slot and a receiver
 * connected to another. A send queues a pointer to the sender's block and yields a sequence
 * number; the receiver reads the message, works on the block and replies with that number, and the
 * sender collects the reply with it. An exchange holds an entry of a limited pool until it is
 * collected or given up, and several tests count those entries exactly. Connections and pool are
 * shared by the whole process, so each test must disconnect what it connected.
 */
#include "VQMsgRouter.h"
#include "mvdevicehandler.h"
#include "platform/mvplatform.h"

#include <gtest/gtest.h>

#include <thread>

using namespace mvdh;

namespace {

// Slots of these tests stay clear of the library's own (5 and 7).
constexpr int kAppSlot = 40;
constexpr int kServerSlot = 41;
constexpr int kFloodSlot = 42;

// Connects a sender and a receiver for one test. A slot takes only one connection at a time, so
// the destructor must free both or the next test's connect would be refused.
struct Connections {
  int nApp = 0, nServer = 0;
  Connections() {
    EXPECT_EQ(CVQMsgRouter::MRConnect(1, kAppSlot, &nApp, 0), VQ_OK);
    EXPECT_EQ(CVQMsgRouter::MRConnect(2, kServerSlot, &nServer, 0), VQ_OK);
  }
  ~Connections() {
    CVQMsgRouter::MRDisconnect(nApp);
    CVQMsgRouter::MRDisconnect(nServer);
  }
};

}  // namespace

TEST(Router, ExchangeCarriesTheBlockAndItsReply) {
  Connections c;
  MVHANDLE hEvent = CVQMsgRouter::MRGetEventHandle(c.nServer);
  ASSERT_NE(hEvent, MV_INVALID_HANDLE);
  std::thread server([&] {
    ASSERT_EQ(MVWaitForSingleObject(hEvent, 5000), MV_WAIT_OBJECT_0);
    int nReply = 0, nSeq = 0;
    void* pBlock = nullptr;
    ASSERT_EQ(CVQMsgRouter::MRReadMessage(c.nServer, &nReply, &nSeq, &pBlock, 0), VQ_OK);
    auto* cmd = static_cast<DHCommand*>(pBlock);
    // The pointer leads to the sender's own block, not a copy, so the result 2055 + 1 = 2056
    // appears there directly. The block must therefore live until the reply has been collected.
    cmd->nResult = cmd->nCommand + 1;
    EXPECT_EQ(CVQMsgRouter::MRSendReply(nReply, nSeq), VQ_OK);
  });
  DHCommand block{};
  block.nCommand = 2055;
  int nSeq = 0;
  ASSERT_EQ(CVQMsgRouter::MRSendMessage(c.nApp, kServerSlot, &block, &nSeq), VQ_OK);
  EXPECT_EQ(CVQMsgRouter::MRReadReply(c.nApp, nSeq, 5000), VQ_OK);
  EXPECT_EQ(block.nResult, 2056);
  server.join();
  EXPECT_EQ(MVWaitForSingleObject(hEvent, 0), MV_WAIT_TIMEOUT) << "event reset once empty";
}

TEST(Router, MessagesAreReadOldestFirst) {
  Connections c;
  DHCommand blocks[3]{};
  int seqs[3];
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(CVQMsgRouter::MRSendMessage(c.nApp, kServerSlot, &blocks[i], &seqs[i]), VQ_OK);
  EXPECT_NE(seqs[0], seqs[1]);
  for (int i = 0; i < 3; ++i) {
    int nReply, nSeq;
    void* pBlock;
    ASSERT_EQ(CVQMsgRouter::MRReadMessage(c.nServer, &nReply, &nSeq, &pBlock, 0), VQ_OK);
    // The same address comes back, along with the number given at the send and the sender's
    // connection to reply to.
    EXPECT_EQ(pBlock, &blocks[i]);
    EXPECT_EQ(nSeq, seqs[i]);
    EXPECT_EQ(nReply, c.nApp);
  }
  int nReply, nSeq;
  void* pBlock;
  EXPECT_EQ(CVQMsgRouter::MRReadMessage(c.nServer, &nReply, &nSeq, &pBlock, 0),
            VQ_ERR_NO_MESSAGE);
  std::uint32_t a = MVGetTickCount();
  EXPECT_EQ(CVQMsgRouter::MRReadMessage(c.nServer, &nReply, &nSeq, &pBlock, 50),
            VQ_ERR_NO_MESSAGE);
  EXPECT_GE(MVTickElapsed(MVGetTickCount(), a), 45u);
}

TEST(Router, ALateReplyTimesOutAndCanBeCollectedLater) {
  Connections c;
  DHCommand block{};
  int nSeq = 0;
  ASSERT_EQ(CVQMsgRouter::MRSendMessage(c.nApp, kServerSlot, &block, &nSeq), VQ_OK);
  // A timeout leaves the exchange in place: the message can still be read and answered, and the
  // same number collects the reply afterwards. Only a successful collection ends it.
  EXPECT_EQ(CVQMsgRouter::MRReadReply(c.nApp, nSeq, 30), VQ_ERR_TIMEOUT);
  int nReply, nReadSeq;
  void* pBlock;
  ASSERT_EQ(CVQMsgRouter::MRReadMessage(c.nServer, &nReply, &nReadSeq, &pBlock, 0), VQ_OK);
  EXPECT_EQ(CVQMsgRouter::MRReadReply(c.nApp, nSeq, 0), VQ_ERR_TIMEOUT) << "taken, not replied";
  EXPECT_EQ(CVQMsgRouter::MRSendReply(nReply, nReadSeq), VQ_OK);
  EXPECT_EQ(CVQMsgRouter::MRReadReply(c.nApp, nSeq, 0), VQ_OK);
  EXPECT_EQ(CVQMsgRouter::MRReadReply(c.nApp, nSeq, 0), VQ_ERR_UNKNOWN_MESSAGE) << "collected";
}

TEST(Router, ASlotWithoutReaderAndAReaderThatLeaves) {
  int nApp = 0, nServer = 0;
  ASSERT_EQ(CVQMsgRouter::MRConnect(1, kAppSlot, &nApp, 0), VQ_OK);
  DHCommand block{};
  int nSeq = 0;
  EXPECT_EQ(CVQMsgRouter::MRSendMessage(nApp, kServerSlot, &block, &nSeq),
            VQ_ERR_STRUCT_NOT_FOUND);
  ASSERT_EQ(CVQMsgRouter::MRConnect(2, kServerSlot, &nServer, 0), VQ_OK);
  int nOther = 0;
  EXPECT_EQ(CVQMsgRouter::MRConnect(3, kServerSlot, &nOther, 0), VQ_ERR_SLOT_IN_USE);
  ASSERT_EQ(CVQMsgRouter::MRSendMessage(nApp, kServerSlot, &block, &nSeq), VQ_OK);
  // Fetched while the connection is still open, since the router gives out no handle afterwards.
  // The failed wait below shows that disconnecting closed the event itself.
  MVHANDLE hEvent = CVQMsgRouter::MRGetEventHandle(nServer);
  EXPECT_EQ(CVQMsgRouter::MRDisconnect(nServer), VQ_OK);
  // The limit of 5000 ms is not used up: the receiver left with the message unread, so the sender
  // learns at once that no reply will come.
  EXPECT_EQ(CVQMsgRouter::MRReadReply(nApp, nSeq, 5000), VQ_ERR_STRUCT_NOT_FOUND)
      << "refused at once, the block was never touched";
  EXPECT_EQ(CVQMsgRouter::MRGetEventHandle(nServer), MV_INVALID_HANDLE);
  EXPECT_EQ(MVWaitForSingleObject(hEvent, 0), MV_WAIT_FAILED);
  EXPECT_EQ(CVQMsgRouter::MRSendMessage(nApp, kServerSlot, &block, &nSeq),
            VQ_ERR_STRUCT_NOT_FOUND);
  EXPECT_EQ(CVQMsgRouter::MRDisconnect(nApp), VQ_OK);
  EXPECT_EQ(CVQMsgRouter::MRDisconnect(nApp), VQ_ERR_INVALID_CONNECTION);
}

TEST(Router, BadArguments) {
  int n = 0;
  EXPECT_EQ(CVQMsgRouter::MRConnect(1, -1, &n, 0), VQ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(CVQMsgRouter::MRConnect(1, VQ_MAX_SLOTS, &n, 0), VQ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(CVQMsgRouter::MRConnect(1, 3, nullptr, 0), VQ_ERR_BAD_ARGUMENT);
  int nSeq;
  EXPECT_EQ(CVQMsgRouter::MRSendMessage(9999, 5, nullptr, &nSeq), VQ_ERR_INVALID_CONNECTION);
  EXPECT_EQ(CVQMsgRouter::MRSendReply(9999, 1), VQ_ERR_UNKNOWN_MESSAGE);
}

TEST(Router, AnExchangeInUseIsNeverForgottenAndAFullPoolRefusesSends) {
  Connections c;
  int nFlood = 0;
  ASSERT_EQ(CVQMsgRouter::MRConnect(3, kFloodSlot, &nFlood, 0), VQ_OK);
  DHCommand inFlight{}, other{};
  int nSeq = 0, nReply, nReadSeq;
  void* pBlock;
  ASSERT_EQ(CVQMsgRouter::MRSendMessage(c.nApp, kServerSlot, &inFlight, &nSeq), VQ_OK);
  ASSERT_EQ(CVQMsgRouter::MRReadMessage(c.nServer, &nReply, &nReadSeq, &pBlock, 0), VQ_OK);
  // Meanwhile 5000 exchanges are read and never answered: each of them may still be.
  int nSent = 0, nLast = VQ_OK;
  // 5000 exceeds the pool of 4096 entries, so the loop must end in a refusal. One entry is held by
  // the exchange in flight, leaving 4095 sends that succeed.
  for (int i = 0; i < 5000; ++i) {
    int nFloodSeq = 0, nFloodReply;
    nLast = CVQMsgRouter::MRSendMessage(c.nApp, kFloodSlot, &other, &nFloodSeq);
    if (nLast != VQ_OK) break;
    ++nSent;
    // Read at once, so the flood leaves no unread messages and the entries are held only by
    // exchanges that may still be answered.
    ASSERT_EQ(CVQMsgRouter::MRReadMessage(nFlood, &nFloodReply, &nFloodSeq, &pBlock, 0), VQ_OK);
  }
  EXPECT_EQ(nLast, VQ_ERR_QUEUE_FULL);
  EXPECT_EQ(nSent, 4095) << "the pool less the exchange in flight";
  // The exchange in flight is answered and collected as if nothing had happened.
  EXPECT_EQ(CVQMsgRouter::MRSendReply(nReply, nReadSeq), VQ_OK);
  EXPECT_EQ(CVQMsgRouter::MRReadReply(c.nApp, nSeq, 0), VQ_OK);
  CVQMsgRouter::MRDisconnect(nFlood);
}

TEST(Router, ExchangesNobodyCollectsDoNotPileUp) {
  Connections c;
  DHCommand block{};
  int nFirst = 0, nSeq = 0, nReply, nReadSeq;
  void* pBlock;
  // One-way messages and waits given up: read and replied to (or never replied to),
  // never collected. Given up before or after the reply.
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(CVQMsgRouter::MRSendMessage(c.nApp, kServerSlot, &block, &nSeq), VQ_OK);
    if (i == 0) nFirst = nSeq;
    // The first four rounds already cover every mix: 0 is given up early and not answered, 1 late
    // and answered, 2 late and not answered, 3 early and answered. 10000 rounds are more than
    // twice the pool, so sends would start to fail if any mix kept its entry.
    const bool bEarly = i % 3 == 0;
    if (bEarly) {
      EXPECT_EQ(CVQMsgRouter::MRForgetReply(c.nApp, nSeq), VQ_OK);
    }
    ASSERT_EQ(CVQMsgRouter::MRReadMessage(c.nServer, &nReply, &nReadSeq, &pBlock, 0), VQ_OK);
    if (i % 2) CVQMsgRouter::MRSendReply(nReply, nReadSeq);
    if (!bEarly) {
      EXPECT_EQ(CVQMsgRouter::MRForgetReply(c.nApp, nSeq), VQ_OK);
    }
  }
  EXPECT_EQ(CVQMsgRouter::MRReadReply(c.nApp, nFirst, 0), VQ_ERR_UNKNOWN_MESSAGE) << "forgotten";
  EXPECT_EQ(CVQMsgRouter::MRReadReply(c.nApp, nSeq, 0), VQ_ERR_UNKNOWN_MESSAGE)
      << "given up: not the sender's to collect any more";
  EXPECT_EQ(CVQMsgRouter::MRForgetReply(c.nServer, nSeq), VQ_ERR_UNKNOWN_MESSAGE)
      << "only its sender gives an exchange up";
  // A message still waiting to be read is never forgotten, even one given up: once every
  // exchange of the pool waits unread, a further send is refused.
  int nWaiting = 0;
  // This one is not given up, so it alone can still be collected by its sender later.
  ASSERT_EQ(CVQMsgRouter::MRSendMessage(c.nApp, kServerSlot, &block, &nWaiting), VQ_OK);
  int nSent = 1;
  while (CVQMsgRouter::MRSendMessage(c.nApp, kServerSlot, &block, &nSeq) == VQ_OK) {
    CVQMsgRouter::MRForgetReply(c.nApp, nSeq);
    ++nSent;
  }
  // The message above plus 4095 given up in the loop fill the whole pool, which also shows that
  // the 10000 exchanges before left no entry occupied.
  EXPECT_EQ(nSent, 4096);
  EXPECT_EQ(CVQMsgRouter::MRSendMessage(c.nApp, kServerSlot, &block, &nSeq), VQ_ERR_QUEUE_FULL);
  ASSERT_EQ(CVQMsgRouter::MRReadMessage(c.nServer, &nReply, &nReadSeq, &pBlock, 0), VQ_OK);
  // Messages are read oldest first, so the one sent before the loop comes out.
  EXPECT_EQ(nReadSeq, nWaiting);
  EXPECT_EQ(CVQMsgRouter::MRSendReply(nReply, nReadSeq), VQ_OK);
  // Collecting the reply releases the entry, which is what lets the next send through.
  EXPECT_EQ(CVQMsgRouter::MRReadReply(c.nApp, nWaiting, 0), VQ_OK);
  EXPECT_EQ(CVQMsgRouter::MRSendMessage(c.nApp, kServerSlot, &block, &nSeq), VQ_OK)
      << "room again";
  // Once read, the given-up messages make room as it is needed.
  while (CVQMsgRouter::MRReadMessage(c.nServer, &nReply, &nReadSeq, &pBlock, 0) == VQ_OK) {
  }
  // The send that found room again was read but neither answered nor given up, so it keeps its
  // entry. The other 4095 belong to given-up messages now read, enough for these 4000.
  for (int i = 0; i < 4000; ++i)
    ASSERT_EQ(CVQMsgRouter::MRSendMessage(c.nApp, kServerSlot, &block, &nSeq), VQ_OK) << i;
}

TEST(Router, AStaleSequenceNumberNeverReachesANewerExchange) {
  Connections c;
  DHCommand block{};
  int nOld = 0, nReply, nReadSeq;
  void* pBlock;
  ASSERT_EQ(CVQMsgRouter::MRSendMessage(c.nApp, kServerSlot, &block, &nOld), VQ_OK);
  ASSERT_EQ(CVQMsgRouter::MRReadMessage(c.nServer, &nReply, &nReadSeq, &pBlock, 0), VQ_OK);
  ASSERT_EQ(CVQMsgRouter::MRSendReply(nReply, nReadSeq), VQ_OK);
  ASSERT_EQ(CVQMsgRouter::MRReadReply(c.nApp, nOld, 0), VQ_OK);
  // The pool entry is used again; the old number must not find the new exchange.
  int nNew = 0;
  ASSERT_EQ(CVQMsgRouter::MRSendMessage(c.nApp, kServerSlot, &block, &nNew), VQ_OK);
  EXPECT_NE(nNew, nOld);
  EXPECT_EQ(CVQMsgRouter::MRReadReply(c.nApp, nOld, 0), VQ_ERR_UNKNOWN_MESSAGE);
  EXPECT_EQ(CVQMsgRouter::MRSendReply(c.nApp, nOld), VQ_ERR_UNKNOWN_MESSAGE);
  // Timed out, not unknown: the new exchange is still pending and the attempts with the old number
  // did not disturb it.
  EXPECT_EQ(CVQMsgRouter::MRReadReply(c.nApp, nNew, 0), VQ_ERR_TIMEOUT);
}

TEST(Router, ASenderThatLeavesDoesNotStrandTheReceiver) {
  int nApp = 0, nServer = 0;
  ASSERT_EQ(CVQMsgRouter::MRConnect(1, kAppSlot, &nApp, 0), VQ_OK);
  ASSERT_EQ(CVQMsgRouter::MRConnect(2, kServerSlot, &nServer, 0), VQ_OK);
  DHCommand block{};
  int nSeq = 0, nReply, nReadSeq;
  void* pBlock;
  ASSERT_EQ(CVQMsgRouter::MRSendMessage(nApp, kServerSlot, &block, &nSeq), VQ_OK);
  ASSERT_EQ(CVQMsgRouter::MRDisconnect(nApp), VQ_OK);
  ASSERT_EQ(CVQMsgRouter::MRReadMessage(nServer, &nReply, &nReadSeq, &pBlock, 0), VQ_OK)
      << "the message still arrives";
  // The router still hands out the sender's own block after the disconnect, so the block must
  // outlive the exchange, not just the connection.
  EXPECT_EQ(pBlock, &block);
  // Replying succeeds although nobody is left to collect it, so a receiver need not know whether
  // the sender is still there.
  EXPECT_EQ(CVQMsgRouter::MRSendReply(nReply, nReadSeq), VQ_OK);
  EXPECT_EQ(CVQMsgRouter::MRDisconnect(nServer), VQ_OK);
}

// The request table on its own: the free list, the three queues, the moves, the walks,
// the purge of a stopped continuous read, and the records promised to set tares handed
// over from another thread.
#include "notify/mvdevicemessage.h"
#include "operations/mvdevicehandler_requests.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace mvdh;

namespace {

constexpr RequestList kQueues[] = {RequestList::Request, RequestList::Continuous,
                                   RequestList::Reply};

const char* NameOf(RequestList list) {
  switch (list) {
    case RequestList::Free:
      return "free";
    case RequestList::Request:
      return "request";
    case RequestList::Continuous:
      return "continuous";
    case RequestList::Reply:
      return "reply";
  }
  return "?";
}

// Link-in and unlink by queue, as a table of the operations.
int QueueOn(CRequestTable& t, RequestList list, int nIndex, int nPosition) {
  switch (list) {
    case RequestList::Request:
      return t.QueueRequest(nIndex, nPosition);
    case RequestList::Continuous:
      return t.QueueContinuous(nIndex, nPosition);
    default:
      return t.QueueReply(nIndex, nPosition);
  }
}
int FreeFrom(CRequestTable& t, RequestList list, int nIndex) {
  switch (list) {
    case RequestList::Request:
      return t.FreeRequest(nIndex);
    case RequestList::Continuous:
      return t.FreeContinuous(nIndex, nullptr);
    default:
      return t.FreeReply(nIndex);
  }
}

class RequestTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVLog::SetLogFile(dir.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);
    dms.InitDMS(0, WM_DH_NOTIFY);
    ASSERT_EQ(table.ResetRequestTable(), 0);
  }
  void TearDown() override {
    table.CloseHandOff();
    CVLog::SetLogFile(nullptr);
  }

  // Takes a record and gives it an element, so tests can tell records apart.
  int New(int nElement) {
    int i = -1;
    EXPECT_EQ(table.AllocRequest(&i), 0);
    if (i >= 0) table[i].nElement = nElement;
    return i;
  }
  // The list from its head, checking the back links on the way.
  std::vector<int> Walk(RequestList list) const {
    std::vector<int> order;
    int nPrev = -1;
    for (int i = table.Head(list); i != -1 && order.size() <= MAX_REQUESTS; i = table[i].nNext) {
      EXPECT_EQ(table[i].nPrev, nPrev) << "back link of " << i;
      order.push_back(i);
      nPrev = i;
    }
    return order;
  }
  std::vector<int> FreeList() const { return Walk(RequestList::Free); }
  std::vector<int> PendingElements() const {
    std::vector<int> elements;
    for (int i = dms.UsedHead(); i >= 0; i = dms.Entry(i).nNext)
      elements.push_back(dms.Entry(i).nMsgCode == DH_NOTIFY_ANALOGDATA
                             ? dms.Entry(i).payload.dataValue.nElement
                             : -dms.Entry(i).nMsgCode);
    return elements;
  }
  std::string Log() const { return dir.Read("dh.log"); }

  TestDir dir;
  std::unique_ptr<CRequestTable> pTable = std::make_unique<CRequestTable>();
  CRequestTable& table = *pTable;
  MVDeviceMessage dms;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The free list
// ---------------------------------------------------------------------------------------

TEST_F(RequestTableTest, ResetPutsEveryRecordOnTheFreeListTopFirst) {
  table[5].nRType = 9;
  table[5].nTimeouts = 3;
  ASSERT_EQ(table.QueueReply(New(1), POS_TAIL), 0);
  ASSERT_EQ(table.ResetRequestTable(), 0);
  std::vector<int> free = FreeList();
  ASSERT_EQ(free.size(), 100u);
  EXPECT_EQ(free.front(), 99);
  EXPECT_EQ(free.back(), 0);
  EXPECT_EQ(table.Count(RequestList::Free), 100);
  const RequestRecord& r = table[5];
  EXPECT_EQ(r.nRType, -1);
  EXPECT_EQ(r.nMsgType, -1);
  EXPECT_EQ(r.nElement, -1);
  EXPECT_EQ(r.nTimeouts, 0);
  EXPECT_EQ(r.nSendRetries, 50);
  EXPECT_EQ(r.dwActionValue, 0xFFFFFFFFu);
  EXPECT_EQ(r.dwTimeStamp, 0xFFFFFFFFu);
  EXPECT_EQ(r.nElementCount, 0);
  for (RequestList list : kQueues) {
    SCOPED_TRACE(NameOf(list));
    EXPECT_EQ(table.Head(list), -1);
    EXPECT_EQ(table.Count(list), 0);
  }
}

TEST_F(RequestTableTest, TheFreeListIsLastInFirstOut) {
  int a = -1, b = -1, c = -1;
  ASSERT_EQ(table.AllocRequest(&a), 0);
  ASSERT_EQ(table.AllocRequest(&b), 0);
  EXPECT_EQ(a, 99);
  EXPECT_EQ(b, 98);
  EXPECT_EQ(table[a].nPrev, -1);
  EXPECT_EQ(table[a].nNext, -1);
  ASSERT_EQ(table.QueueRequest(a, POS_TAIL), 0);
  ASSERT_EQ(table.FreeRequest(a), 0);
  ASSERT_EQ(table.AllocRequest(&c), 0);
  EXPECT_EQ(c, a) << "a record given back is the next one taken";
  EXPECT_EQ(FreeList().size(), 98u);
  table.GiveBackRequest(b);
  EXPECT_EQ(table.Head(RequestList::Free), b) << "a record lent and never linked goes back";
  table.GiveBackRequest(100);
  table.GiveBackRequest(-1);
  EXPECT_EQ(FreeList().size(), 99u) << "a bad index gives nothing back";
}

TEST_F(RequestTableTest, TheHundredAndFirstRequestFailsNamingTheTable) {
  for (int i = 0; i < MAX_REQUESTS; ++i) {
    EXPECT_TRUE(table.RequestRecordFree());
    ASSERT_EQ(table.QueueRequest(New(i), POS_TAIL), 0);
  }
  EXPECT_FALSE(table.RequestRecordFree());
  int nIndex = 1234;
  EXPECT_EQ(table.AllocRequest(&nIndex), DH_TABLE_FULL);
  EXPECT_EQ(nIndex, 1234) << "nothing handed out";
  EXPECT_STREQ(table.Message(), "All of the 'Request' tracking structures are in use.");
  EXPECT_NE(Log().find("lvl=5 mvdevicehandler:"), std::string::npos);
  EXPECT_EQ(table.Count(RequestList::Request), 100);
  EXPECT_EQ(table.Count(RequestList::Free), 0);
  EXPECT_EQ(Walk(RequestList::Request).size(), 100u);
}

// ---------------------------------------------------------------------------------------
// Queues and moves
// ---------------------------------------------------------------------------------------

TEST_F(RequestTableTest, EveryQueueKeepsItsOrderAtHeadAndTail) {
  for (RequestList list : kQueues) {
    SCOPED_TRACE(NameOf(list));
    ASSERT_EQ(table.ResetRequestTable(), 0);
    int a = New(1), b = New(2), c = New(3);
    ASSERT_EQ(QueueOn(table, list, a, POS_TAIL), 0);
    ASSERT_EQ(QueueOn(table, list, b, POS_TAIL), 0);
    ASSERT_EQ(QueueOn(table, list, c, POS_HEAD), 0);
    EXPECT_EQ(Walk(list), (std::vector<int>{c, a, b}));
    EXPECT_EQ(table.Count(list), 3);

    ASSERT_EQ(FreeFrom(table, list, a), 0);  // from the middle
    EXPECT_EQ(Walk(list), (std::vector<int>{c, b}));
    ASSERT_EQ(FreeFrom(table, list, c), 0);  // the head
    ASSERT_EQ(FreeFrom(table, list, b), 0);  // the only one left
    EXPECT_EQ(table.Head(list), -1);
    EXPECT_EQ(table.Count(list), 0);
    EXPECT_EQ(FreeList().size(), 100u);
    EXPECT_EQ(FreeList().front(), b);
  }
}

TEST_F(RequestTableTest, ACountNeverGoesBelowZero) {
  // A record lent but never linked in, freed from each (empty) queue.
  for (RequestList list : kQueues) {
    SCOPED_TRACE(NameOf(list));
    int a = New(1);
    ASSERT_EQ(FreeFrom(table, list, a), 0);
    EXPECT_EQ(table.Count(list), 0);
    EXPECT_EQ(table.Head(list), -1);
  }
}

TEST_F(RequestTableTest, BadPositionsAndIndicesChangeNothing) {
  int a = New(1), b = New(2);
  ASSERT_EQ(table.QueueRequest(a, POS_TAIL), 0);
  auto before = [&] { return std::make_pair(Walk(RequestList::Request), FreeList()); };
  const auto state = before();

  for (int nPosition : {0, 3}) {
    for (RequestList list : kQueues) EXPECT_EQ(QueueOn(table, list, b, nPosition), 602);
    EXPECT_EQ(std::string(table.Message()), "Request to insert at an unknown position (" +
                                                std::to_string(nPosition) + ") in the queue.");
    EXPECT_EQ(table.MoveRequest(a, Q_REQUEST, Q_REPLY, nPosition), 602);
  }
  EXPECT_EQ(Walk(RequestList::Request), (std::vector<int>{a})) << "a refused move stays";

  struct Op {
    const char* szName;
    int (*pfn)(CRequestTable&, int);
  };
  const Op ops[] = {
      {"QueueRequest", [](CRequestTable& t, int i) { return t.QueueRequest(i, POS_TAIL); }},
      {"QueueContinuous", [](CRequestTable& t, int i) { return t.QueueContinuous(i, POS_HEAD); }},
      {"QueueReply", [](CRequestTable& t, int i) { return t.QueueReply(i, POS_TAIL); }},
      {"FreeRequest", [](CRequestTable& t, int i) { return t.FreeRequest(i); }},
      {"FreeContinuous", [](CRequestTable& t, int i) { return t.FreeContinuous(i, nullptr); }},
      {"FreeReply", [](CRequestTable& t, int i) { return t.FreeReply(i); }},
      {"MoveRequest", [](CRequestTable& t, int i) { return t.MoveRequest(i, Q_REQUEST, Q_REPLY, 1); }},
  };
  for (const Op& op : ops)
    for (int nIndex : {-1, 100}) {
      SCOPED_TRACE(std::string(op.szName) + " " + std::to_string(nIndex));
      EXPECT_EQ(op.pfn(table, nIndex), 603);
      EXPECT_EQ(std::string(table.Message()),
                "Bad offset (" + std::to_string(nIndex) + ") for the 'Request' structure array.");
    }
  EXPECT_EQ(before(), state);
  EXPECT_EQ(table.Count(RequestList::Request), 1);
  EXPECT_EQ(table.Count(RequestList::Reply) + table.Count(RequestList::Continuous), 0);
}

// A move takes the record from the request queue (Q_REQUEST) or the reply queue (any other
// name) to either, at the head or the tail, without the free list.
TEST_F(RequestTableTest, AMoveGoesBetweenTheQueuesToTheGivenEnd) {
  struct Case {
    int nFrom, nTo, nPosition;
    std::vector<int> requests, replies;  // by the records' letters below
  };
  // x starts on the queue it is moved from, behind p; q waits on the queue it goes to.
  const Case cases[] = {
      {Q_REQUEST, Q_REPLY, POS_TAIL, {'p'}, {'q', 'x'}},
      {Q_REQUEST, Q_REPLY, POS_HEAD, {'p'}, {'x', 'q'}},
      {Q_REPLY, Q_REQUEST, POS_HEAD, {'x', 'q'}, {'p'}},
      {Q_REPLY, Q_REQUEST, POS_TAIL, {'q', 'x'}, {'p'}},
      {Q_REQUEST, Q_REQUEST, POS_HEAD, {'x', 'p', 'q'}, {}},
      {Q_REPLY, 3, POS_HEAD, {}, {'x', 'p', 'q'}},  // any other name is the reply queue
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nFrom) + "->" + std::to_string(c.nTo) + " at " +
                 std::to_string(c.nPosition));
    ASSERT_EQ(table.ResetRequestTable(), 0);
    const int p = New('p'), x = New('x'), q = New('q');
    auto On = [&](int nQueue, int i) {
      return nQueue == Q_REQUEST ? table.QueueRequest(i, POS_TAIL) : table.QueueReply(i, POS_TAIL);
    };
    ASSERT_EQ(On(c.nFrom, p), 0);
    ASSERT_EQ(On(c.nFrom, x), 0);
    ASSERT_EQ(On(c.nTo, q), 0);
    table[x].nTimeouts = 2;
    table[x].dwActionValue = 0x0104;
    ListRequestElement(table[x], 7);
    ListRequestElement(table[x], 9);

    ASSERT_EQ(table.MoveRequest(x, c.nFrom, c.nTo, c.nPosition), 0);
    auto Letters = [&](RequestList list) {
      std::vector<int> v;
      for (int i : Walk(list)) v.push_back(table[i].nElement);
      return v;
    };
    EXPECT_EQ(Letters(RequestList::Request), c.requests);
    EXPECT_EQ(Letters(RequestList::Reply), c.replies);
    EXPECT_EQ(table.Count(RequestList::Request), static_cast<int>(c.requests.size()));
    EXPECT_EQ(table.Count(RequestList::Reply), static_cast<int>(c.replies.size()));
    EXPECT_EQ(table[x].nTimeouts, 2);
    EXPECT_EQ(table[x].dwActionValue, 0x0104u);
    EXPECT_EQ(table[x].nElementCount, 2);
    EXPECT_EQ(table[x].nElements[1], 9);
    EXPECT_EQ(FreeList().size(), 97u) << "a move does not pass through the free list";
  }
}

// ---------------------------------------------------------------------------------------
// Walks and searches
// ---------------------------------------------------------------------------------------

TEST_F(RequestTableTest, AWalkMayFreeOrMoveTheRecordItIsAt) {
  std::vector<int> queued;
  for (int e = 0; e < 6; ++e) {
    queued.push_back(New(e));
    ASSERT_EQ(table.QueueReply(queued.back(), POS_TAIL), 0);
  }
  // Every other record freed, the rest moved to the head of the request queue.
  std::vector<int> visited;
  for (int i : table.Walk(RequestList::Reply)) {
    visited.push_back(i);
    if (table[i].nElement % 2 == 0)
      ASSERT_EQ(table.FreeReply(i), 0);
    else
      ASSERT_EQ(table.MoveRequest(i, Q_REPLY, Q_REQUEST, POS_HEAD), 0);
  }
  EXPECT_EQ(visited, queued);
  EXPECT_EQ(table.Head(RequestList::Reply), -1);
  EXPECT_EQ(Walk(RequestList::Request), (std::vector<int>{queued[5], queued[3], queued[1]}));

  // Backwards, each moved to the head of the reply queue: the order holds.
  visited.clear();
  for (int i : table.WalkBack(RequestList::Request)) {
    visited.push_back(i);
    ASSERT_EQ(table.MoveRequest(i, Q_REQUEST, Q_REPLY, POS_HEAD), 0);
  }
  EXPECT_EQ(visited, (std::vector<int>{queued[1], queued[3], queued[5]}));
  EXPECT_EQ(Walk(RequestList::Reply), (std::vector<int>{queued[5], queued[3], queued[1]}));
  EXPECT_EQ(table.Count(RequestList::Request), 0);

  int nSeen = 0;
  for (int i : table.Walk(RequestList::Continuous)) nSeen += i >= 0;
  for (int i : table.WalkBack(RequestList::Continuous)) nSeen += i >= 0;
  EXPECT_EQ(nSeen, 0) << "an empty queue has nothing to walk";
}

TEST_F(RequestTableTest, AWalkEndsOnADamagedLink) {
  int a = New(1), b = New(2), c = New(3);
  for (int i : {a, b, c}) ASSERT_EQ(table.QueueRequest(i, POS_TAIL), 0);
  struct Case {
    const char* szWhat;
    int nNextOfC;
    std::size_t nVisits;
  };
  const Case cases[] = {
      {"a link out of the table", 100, 3},
      {"a link back to the head", a, 100},  // a ring: at most 100 records
      {"a link to itself", c, 100},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.szWhat);
    table[c].nNext = k.nNextOfC;
    std::size_t n = 0;
    for (int i : table.Walk(RequestList::Request)) n += i >= 0;
    EXPECT_EQ(n, k.nVisits);
    EXPECT_EQ(table.Find(RequestList::Request, [](const RequestRecord&) { return false; }), -1);
  }
  table[c].nNext = -1;
}

TEST_F(RequestTableTest, ASearchFindsTheFirstMatchOfItsQueue) {
  int version = New(1), read1 = New(2), read2 = New(3), sent = New(4);
  table[version].nRType = RT_QUERY_VERSION;
  table[read1].nRType = table[read2].nRType = table[sent].nRType = RT_READ_ANALOG;
  for (int i : {version, read1, read2}) ASSERT_EQ(table.QueueRequest(i, POS_TAIL), 0);
  ASSERT_EQ(table.QueueReply(sent, POS_TAIL), 0);
  EXPECT_EQ(table.FindWaitingRequest(RT_READ_ANALOG), read1);
  EXPECT_EQ(table.FindWaitingRequest(RT_QUERY_VERSION), version);
  EXPECT_EQ(table.FindWaitingRequest(RT_PRINT), -1);
  auto ElementIs = [](int e) { return [e](const RequestRecord& r) { return r.nElement == e; }; };
  EXPECT_EQ(table.Find(RequestList::Reply, ElementIs(4)), sent);
  EXPECT_EQ(table.Find(RequestList::Reply, ElementIs(2)), -1) << "only its own queue";
  EXPECT_EQ(table.Find(RequestList::Continuous, ElementIs(2)), -1);
}

// ---------------------------------------------------------------------------------------
// Stopping a continuous read
// ---------------------------------------------------------------------------------------

TEST_F(RequestTableTest, FreeingAContinuousReadPurgesWhatIsPendingForItsElement) {
  int def12 = New(12), def13 = New(13);
  ASSERT_EQ(table.QueueContinuous(def13, POS_TAIL), 0);
  ASSERT_EQ(table.QueueContinuous(def12, POS_TAIL), 0);
  int r1 = New(12), r2 = New(13), r3 = New(12), r4 = New(12);
  for (int r : {r1, r2, r3, r4}) {
    table[r].nRType = RT_READ_ANALOG;  // sent for the continuous reads
    ListContinuousElement(table[r], table[r].nElement);
    ASSERT_EQ(table.QueueReply(r, POS_TAIL), 0);
  }

  // A code-only notification whose entry last carried element 12 must survive.
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 12, DT_INTEGER, 1);
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 13, DT_INTEGER, 2);
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 12, DT_REAL, 3.0);
  int nStale = dms.FreeHead();
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 12, DT_INTEGER, 4);
  ASSERT_EQ(dms.ReleaseDMS(nStale), 0);
  dms.QueueCode(DH_NOTIFY_STARTUPCOMPLETE);  // takes the same entry, old payload and all
  ASSERT_EQ(dms.Entry(nStale).nMsgCode, DH_NOTIFY_STARTUPCOMPLETE);
  ASSERT_EQ(dms.Entry(nStale).payload.dataValue.nElement, 12);
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 12, DT_TEXT, "x");

  ASSERT_EQ(table.FreeContinuous(def12, &dms), 0);
  EXPECT_EQ(Walk(RequestList::Continuous), (std::vector<int>{def13}));
  EXPECT_EQ(table.Count(RequestList::Continuous), 1) << "one definition is left";
  EXPECT_EQ(Walk(RequestList::Reply), (std::vector<int>{r2}));
  EXPECT_EQ(table.Count(RequestList::Reply), 1);
  EXPECT_EQ(PendingElements(), (std::vector<int>{13, -DH_NOTIFY_STARTUPCOMPLETE}));
  EXPECT_EQ(FreeList().front(), r4) << "the purged replies went back to the free list";
  std::string log = Log();
  EXPECT_NE(log.find("Deleting Reply From Reply Queue, Element Number: 12"), std::string::npos);
  EXPECT_NE(log.find("Deleting Msg From Msg Queue, Element Number: 12"), std::string::npos);
  EXPECT_EQ(log.find("FAILED"), std::string::npos);
}

// After a stop no reading of the element may come for the continuous read: a read still
// to go out for it alone leaves, and reads that carry it along with other elements, sent
// or not, no longer list it; what they read for the others is kept. Element 12 where the
// application asked for it stays.
TEST_F(RequestTableTest, FreeingAContinuousReadTakesItsElementOutOfTheReadsThatWait) {
  int def = New(12);
  ASSERT_EQ(table.QueueContinuous(def, POS_TAIL), 0);
  // A read of the elements; 12 is listed for the continuous read unless the application
  // asked for it.
  auto Read = [&](std::initializer_list<int> elements, bool bAsked = false) {
    int i = New(*elements.begin());
    RequestRecord& r = table[i];
    r.nRType = RT_READ_ANALOG;
    for (int e : elements) {
      if (e == 12 && !bAsked)
        ListContinuousElement(r, e);
      else
        ListRequestElement(r, e);
    }
    return i;
  };
  int alone = Read({12}), carried = Read({13, 12}), led = Read({12, 16}), other = Read({15});
  int again = Read({12}), sent = Read({14, 12}), asked = Read({12}, true);
  int askedSent = Read({12, 18}, true);
  for (int r : {alone, carried, led, other, again, asked})
    ASSERT_EQ(table.QueueRequest(r, POS_TAIL), 0);
  for (int r : {sent, askedSent}) ASSERT_EQ(table.QueueReply(r, POS_TAIL), 0);
  auto Listed = [&](int i) {
    const RequestRecord& r = table[i];
    return std::vector<int>(r.nElements, r.nElements + r.nElementCount);
  };

  ASSERT_EQ(table.FreeContinuous(def, &dms), 0);
  EXPECT_EQ(Walk(RequestList::Request), (std::vector<int>{carried, led, other, asked}));
  EXPECT_EQ(Listed(asked), (std::vector<int>{12}));
  EXPECT_EQ(Listed(askedSent), (std::vector<int>{12, 18}));
  EXPECT_EQ(Listed(carried), (std::vector<int>{13}));
  EXPECT_EQ(Listed(led), (std::vector<int>{16}));
  EXPECT_EQ(table[led].nElement, 16) << "the read is now the other element's";
  EXPECT_EQ(Listed(other), (std::vector<int>{15}));
  EXPECT_EQ(Walk(RequestList::Reply), (std::vector<int>{sent, askedSent}));
  EXPECT_EQ(Listed(sent), (std::vector<int>{14}));
  EXPECT_NE(Log().find("Deleting Request From Request Queue, Element Number: 12"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// The set-tare hand-over
// ---------------------------------------------------------------------------------------

// Each hand-over is promised a free record: another thread's hand-over fails with 601 once
// every free record is promised, and the table's own thread is lent no promised record.
TEST_F(RequestTableTest, AHandOverIsPromisedAFreeRecord) {
  char szMsg[MV_MSG_LEN] = {};
  EXPECT_EQ(table.HandOver(1, szMsg), VQ_ERR_STRUCT_NOT_FOUND) << "nobody takes hand-overs";
  EXPECT_EQ(table.HandOffEvent(), MV_INVALID_HANDLE);
  table.OpenHandOff();
  ASSERT_NE(table.HandOffEvent(), MV_INVALID_HANDLE);

  struct Case {
    int nLent;        // records the table's thread holds
    int nHandOvers;   // hand-overs made before the look
    bool bFreeAfter;  // a record still free for the table's thread
    int nNextHandOver;
  };
  const Case cases[] = {
      {0, 0, true, 0},
      {0, 99, true, 0},
      {0, 100, false, DH_TABLE_FULL},
      {99, 0, true, 0},
      {99, 1, false, DH_TABLE_FULL},
      {100, 0, false, DH_TABLE_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nLent) + " lent, " + std::to_string(c.nHandOvers) +
                 " handed over");
    ASSERT_EQ(table.ResetRequestTable(), 0);
    for (int n = 0; n < c.nLent; ++n) New(n);
    for (int n = 0; n < c.nHandOvers; ++n)
      ASSERT_EQ(table.HandOver(static_cast<std::uint32_t>(n), szMsg), 0);
    EXPECT_EQ(table.HandOffsWaiting(), c.nHandOvers);
    EXPECT_EQ(table.RequestRecordFree(), c.bFreeAfter);
    szMsg[0] = 0;
    EXPECT_EQ(table.HandOver(1000, szMsg), c.nNextHandOver);
    if (c.nNextHandOver == DH_TABLE_FULL) {
      EXPECT_STREQ(szMsg, "All of the 'Request' tracking structures are in use.");
      int i = -1;
      EXPECT_EQ(table.AllocRequest(&i), DH_TABLE_FULL) << "the promised records stay";
      EXPECT_EQ(i, -1);
    }

    // Every promise is kept, in the order the hand-overs were made.
    std::vector<std::uint32_t> values;
    table.TakeHandOffs([&](int nIndex, std::uint32_t dwValue) {
      values.push_back(dwValue);
      EXPECT_EQ(table.QueueRequest(nIndex, POS_TAIL), 0);
    });
    const int nMade = c.nHandOvers + (c.nNextHandOver == 0 ? 1 : 0);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(nMade));
    for (int n = 0; n < c.nHandOvers; ++n) EXPECT_EQ(values[n], static_cast<std::uint32_t>(n));
    EXPECT_EQ(table.HandOffsWaiting(), 0);
    EXPECT_EQ(table.Count(RequestList::Request), nMade);
    EXPECT_EQ(table.Count(RequestList::Free), MAX_REQUESTS - c.nLent - nMade);
  }

  table.CloseHandOff();
  EXPECT_EQ(table.HandOver(1, szMsg), VQ_ERR_STRUCT_NOT_FOUND);
  EXPECT_EQ(table.HandOffEvent(), MV_INVALID_HANDLE);
}

TEST_F(RequestTableTest, HandOversFromOtherThreadsMeetTheTablesOwnUse) {
  table.OpenHandOff();
  // Four threads hand over while this one allocates and frees beside them.
  std::thread callers[4];
  for (unsigned t = 0; t < 4; ++t)
    callers[t] = std::thread([this, t] {
      char szMsg[MV_MSG_LEN] = {};
      for (std::uint32_t n = 0; n < 10; ++n) EXPECT_EQ(table.HandOver(t * 100 + n, szMsg), 0);
    });
  std::vector<std::uint32_t> values;
  while (values.size() < 40) {
    int i = -1;
    if (table.AllocRequest(&i) == 0) table.GiveBackRequest(i);
    std::vector<int> taken;
    table.TakeHandOffs([&](int nIndex, std::uint32_t dwValue) {
      values.push_back(dwValue);
      taken.push_back(nIndex);
    });
    for (int nIndex : taken) table.GiveBackRequest(nIndex);
  }
  for (std::thread& t : callers) t.join();
  std::vector<std::uint32_t> next(4, 0);
  for (std::uint32_t v : values) {
    ASSERT_LT(v / 100, 4u);
    EXPECT_EQ(v % 100, next[v / 100]++) << "each thread's hand-overs stay in order";
  }
  EXPECT_EQ(table.Count(RequestList::Free), MAX_REQUESTS);
}

/*
 * Checks the request table by itself: 100 records, linked by index, that sit on a free list or on
 * the request, continuous or reply queue. A test takes records with New, queues, moves or frees
 * them through the context, then walks the lists from their heads to compare order, links and
 * counts. A notification store is attached because stopping a continuous read also purges what is
 * pending there for its element. No setup is loaded and no driver attached, so the tests write
 * record and element fields directly.
 */
#include "config/dhconfigedit.h"
#include "core/dhcontext.h"
#include "notify/mvdevicemessage.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace mvdh;

namespace {

class RequestTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log goes to a file in the test's own directory because several tests read its texts back
    // to see what was purged or refused.
    ASSERT_EQ(CVLog::SetLogFile(dir.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);
    dh->m_pDMS = &dms;
    dms.InitDMS(0, WM_DH_NOTIFY);
    ASSERT_EQ(dh->ResetRequestTable(), 0);
  }
  // The log file is set through static calls and so outlives the fixture; it is detached here,
  // before the directory that holds it is destroyed with the members.
  void TearDown() override { CVLog::SetLogFile(nullptr); }

  // Takes a record and gives it an element, so tests can tell records apart.
  int New(int nElement) {
    int i = -1;
    EXPECT_EQ(dh->AllocRequest(&i), 0);
    dh->m_Requests[i].nElement = nElement;
    return i;
  }
  // The queue from its head, checking the back links on the way.
  std::vector<int> Walk(int nHead) const {
    std::vector<int> order;
    // The head of a list has no predecessor, so the first back link expected is -1.
    int nPrev = -1;
    // The size test ends the walk even if the links form a ring. It lets 101 entries in, one more
    // than the table holds, so a ring cannot pass for a full list of 100.
    for (int i = nHead; i != -1 && order.size() <= MAX_REQUESTS; i = dh->m_Requests[i].nNext) {
      EXPECT_EQ(dh->m_Requests[i].nPrev, nPrev) << "back link of " << i;
      order.push_back(i);
      nPrev = i;
    }
    return order;
  }
  // The free list uses the same nNext and nPrev links as the queues, so Walk checks its back links
  // too.
  std::vector<int> FreeList() const { return Walk(dh->m_General.nFreeHead); }
  // Lists what is pending, oldest first: the element number for an analog reading, the negated
  // message code for other notifications. The code has to be looked at first, since an entry that
  // carries only a code may still hold an element number from its earlier use.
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
  std::unique_ptr<CDHContext> dh = std::make_unique<CDHContext>();
  MVDeviceMessage dms;
};

}  // namespace

TEST_F(RequestTableTest, ResetPutsEveryRecordOnTheFreeListTopFirst) {
  // Record 5 is made dirty first, so the checks below show that a reset clears fields as well as
  // relinking the records.
  dh->m_Requests[5].nRType = 9;
  dh->m_Requests[5].nTimeouts = 3;
  ASSERT_EQ(dh->ResetRequestTable(), 0);
  std::vector<int> free = FreeList();
  ASSERT_EQ(free.size(), 100u);
  EXPECT_EQ(free.front(), 99);
  EXPECT_EQ(free.back(), 0);
  const RequestRecord& r = dh->m_Requests[5];
  EXPECT_EQ(r.nRType, -1);
  EXPECT_EQ(r.nMsgType, -1);
  EXPECT_EQ(r.nElement, -1);
  EXPECT_EQ(r.nTimeouts, 0);
  EXPECT_EQ(r.nSendRetries, 50);
  // All bits set is the unsigned counterpart of the -1 that marks the other fields as unset.
  EXPECT_EQ(r.dwActionValue, 0xFFFFFFFFu);
  EXPECT_EQ(r.dwTimeStamp, 0xFFFFFFFFu);
  EXPECT_EQ(r.nElementCount, 0);
  const GeneralRecord& g = dh->m_General;
  EXPECT_EQ(g.nRequestHead, -1);
  EXPECT_EQ(g.nContinuousHead, -1);
  EXPECT_EQ(g.nReplyHead, -1);
  EXPECT_EQ(g.nRequestCount + g.nContinuousCount + g.nReplyCount, 0);
}

TEST_F(RequestTableTest, TheFreeListIsLastInFirstOut) {
  int a = -1, b = -1, c = -1;
  ASSERT_EQ(dh->AllocRequest(&a), 0);
  ASSERT_EQ(dh->AllocRequest(&b), 0);
  EXPECT_EQ(a, 99);
  EXPECT_EQ(b, 98);
  EXPECT_EQ(dh->m_Requests[a].nPrev, -1);
  EXPECT_EQ(dh->m_Requests[a].nNext, -1);
  // FreeRequest takes a record off the request queue, so the record is put there before it is
  // given back.
  ASSERT_EQ(dh->QueueRequest(a, POS_TAIL), 0);
  ASSERT_EQ(dh->FreeRequest(a), 0);
  ASSERT_EQ(dh->AllocRequest(&c), 0);
  EXPECT_EQ(c, a) << "a record given back is the next one taken";
  // Records 99 and 98 were taken, 99 came back and was taken again: two are out, 98 remain.
  EXPECT_EQ(FreeList().size(), 98u);
}

TEST_F(RequestTableTest, TheHundredAndFirstRequestFailsNamingTheTable) {
  for (int i = 0; i < MAX_REQUESTS; ++i) ASSERT_EQ(dh->QueueRequest(New(i), POS_TAIL), 0);
  // An arbitrary start value, which shows that a failed allocation leaves the caller's index
  // untouched.
  int nIndex = 1234;
  EXPECT_EQ(dh->AllocRequest(&nIndex), DH_TABLE_FULL);
  EXPECT_EQ(nIndex, 1234) << "nothing handed out";
  EXPECT_STREQ(dh->m_szMsg, "All of the 'Request' tracking structures are in use.");
  EXPECT_NE(Log().find("lvl=5 mvdevicehandler:"), std::string::npos);
  EXPECT_EQ(dh->m_General.nRequestCount, 100);
  EXPECT_EQ(Walk(dh->m_General.nRequestHead).size(), 100u);
}

TEST_F(RequestTableTest, QueuesKeepTheirOrderAtHeadAndTail) {
  int a = New(1), b = New(2), c = New(3);
  ASSERT_EQ(dh->QueueReply(a, POS_TAIL), 0);
  ASSERT_EQ(dh->QueueReply(b, POS_TAIL), 0);
  // Placed at the head, c goes before the two already waiting: a, b becomes c, a, b.
  ASSERT_EQ(dh->QueueReply(c, POS_HEAD), 0);
  EXPECT_EQ(Walk(dh->m_General.nReplyHead), (std::vector<int>{c, a, b}));
  EXPECT_EQ(dh->m_General.nReplyCount, 3);

  ASSERT_EQ(dh->FreeReply(a), 0);  // from the middle
  EXPECT_EQ(Walk(dh->m_General.nReplyHead), (std::vector<int>{c, b}));
  ASSERT_EQ(dh->FreeReply(c), 0);  // the head
  ASSERT_EQ(dh->FreeReply(b), 0);  // the only one left
  EXPECT_EQ(dh->m_General.nReplyHead, -1);
  EXPECT_EQ(dh->m_General.nReplyCount, 0);
  EXPECT_EQ(FreeList().size(), 100u);
}

TEST_F(RequestTableTest, ACountNeverGoesBelowZero) {
  int a = New(1);
  ASSERT_EQ(dh->QueueContinuous(a, POS_TAIL), 0);
  // The count is forced out of step with the queue, which still holds one record. Freeing it must
  // unlink the record and leave the count at 0; a plain decrement would give -1.
  dh->m_General.nContinuousCount = 0;
  ASSERT_EQ(dh->FreeContinuous(a), 0);
  EXPECT_EQ(dh->m_General.nContinuousCount, 0);
  EXPECT_EQ(dh->m_General.nContinuousHead, -1);
}

TEST_F(RequestTableTest, BadPositionsAndIndicesChangeNothing) {
  int a = New(1), b = New(2);
  ASSERT_EQ(dh->QueueRequest(a, POS_TAIL), 0);
  // Captures the request queue and the free list with their order, so that one comparison at the
  // end shows whether a refused call relinked anything.
  auto before = [&] { return std::make_pair(Walk(dh->m_General.nRequestHead), FreeList()); };
  const auto state = before();

  EXPECT_EQ(dh->QueueRequest(b, 3), 602);
  EXPECT_STREQ(dh->m_szMsg, "Request to insert at an unknown position (3) in the queue.");
  // The position has to be checked before the record is unlinked. Otherwise a refused move would
  // leave the record on neither queue.
  EXPECT_EQ(dh->MoveRequest(a, Q_REQUEST, Q_REPLY, 0), 602);
  EXPECT_EQ(Walk(dh->m_General.nRequestHead), (std::vector<int>{a})) << "a refused move stays";

  struct Op {
    const char* szName;
    int (*pfn)(CDHContext&, int);
  };
  // The lambdas capture nothing, so they convert to plain function pointers and one loop can try
  // every operation with the indices just outside 0 to 99.
  const Op ops[] = {
      {"QueueRequest", [](CDHContext& d, int i) { return d.QueueRequest(i, POS_TAIL); }},
      {"QueueContinuous", [](CDHContext& d, int i) { return d.QueueContinuous(i, POS_HEAD); }},
      {"QueueReply", [](CDHContext& d, int i) { return d.QueueReply(i, POS_TAIL); }},
      {"FreeRequest", [](CDHContext& d, int i) { return d.FreeRequest(i); }},
      {"FreeContinuous", [](CDHContext& d, int i) { return d.FreeContinuous(i); }},
      {"FreeReply", [](CDHContext& d, int i) { return d.FreeReply(i); }},
      {"MoveRequest", [](CDHContext& d, int i) { return d.MoveRequest(i, Q_REQUEST, Q_REPLY, 1); }},
  };
  for (const Op& op : ops)
    for (int nIndex : {-1, 100}) {
      SCOPED_TRACE(std::string(op.szName) + " " + std::to_string(nIndex));
      EXPECT_EQ(op.pfn(*dh, nIndex), 603);
      EXPECT_EQ(std::string(dh->m_szMsg),
                "Bad offset (" + std::to_string(nIndex) + ") for the 'Request' structure array.");
    }
  EXPECT_EQ(before(), state);
  EXPECT_EQ(dh->m_General.nRequestCount, 1);
  EXPECT_EQ(dh->m_General.nReplyCount + dh->m_General.nContinuousCount, 0);
}

TEST_F(RequestTableTest, MovingARecordBackKeepsWhatItCarries) {
  int a = New(7), b = New(8);
  // The reference stays good across the move because a record keeps its slot; only its links and
  // the queue heads and counts change.
  RequestRecord& r = dh->m_Requests[a];
  r.nTimeouts = 2;
  r.dwActionValue = 0x0104;
  r.nElementCount = 2;
  r.nElements[0] = 7;
  r.nElements[1] = 9;
  ASSERT_EQ(dh->QueueRequest(b, POS_TAIL), 0);
  ASSERT_EQ(dh->QueueReply(a, POS_TAIL), 0);
  // A sent read goes back to the front of the request queue, ahead of b, which was waiting there
  // already. Its timeout count and element list must come along, or the next sending would start
  // from a blank record.
  ASSERT_EQ(dh->MoveRequest(a, Q_REPLY, Q_REQUEST, POS_HEAD), 0);
  EXPECT_EQ(Walk(dh->m_General.nRequestHead), (std::vector<int>{a, b}));
  EXPECT_EQ(dh->m_General.nReplyHead, -1);
  EXPECT_EQ(dh->m_General.nReplyCount, 0);
  EXPECT_EQ(dh->m_General.nRequestCount, 2);
  EXPECT_EQ(r.nTimeouts, 2);
  EXPECT_EQ(r.dwActionValue, 0x0104u);
  EXPECT_EQ(r.nElementCount, 2);
  EXPECT_EQ(r.nElements[1], 9);
  EXPECT_EQ(FreeList().size(), 98u) << "a move does not pass through the free list";
}

TEST_F(RequestTableTest, FreeingAContinuousReadPurgesWhatIsPendingForItsElement) {
  int def12 = New(12), def13 = New(13);
  ASSERT_EQ(dh->QueueContinuous(def13, POS_TAIL), 0);
  ASSERT_EQ(dh->QueueContinuous(def12, POS_TAIL), 0);
  // Three replies for element 12 surround one for 13, so the purge has to unlink from the head,
  // the middle and the tail and still keep r2 in place.
  int r1 = New(12), r2 = New(13), r3 = New(12), r4 = New(12);
  for (int r : {r1, r2, r3, r4}) {
    dh->m_Requests[r].nRType = RT_READ_ANALOG;  // sent for the continuous reads
    // Listing the element as the continuous read's is what lets the purge take it; an element
    // listed for the application would stay.
    ListContinuousElement(dh->m_Requests[r], dh->m_Requests[r].nElement);
    ASSERT_EQ(dh->QueueReply(r, POS_TAIL), 0);
  }

  // A code-only notification whose entry last carried element 12 must survive.
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 12, DT_INTEGER, 1);
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 13, DT_INTEGER, 2);
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 12, DT_REAL, 3.0);
  // The head of the free list is the entry the next queued notification will take, so its index is
  // noted before that call.
  int nStale = dms.FreeHead();
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 12, DT_INTEGER, 4);
  ASSERT_EQ(dms.ReleaseDMS(nStale), 0);
  dms.QueueCode(DH_NOTIFY_STARTUPCOMPLETE);  // takes the same entry, old payload and all
  ASSERT_EQ(dms.Entry(nStale).nMsgCode, DH_NOTIFY_STARTUPCOMPLETE);
  ASSERT_EQ(dms.Entry(nStale).payload.dataValue.nElement, 12);
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 12, DT_TEXT, "x");

  // Of the pending notifications, the readings of 12 go, including the text one queued last. The
  // reading of 13 and the start-up code stay, in their order.
  ASSERT_EQ(dh->FreeContinuous(def12), 0);
  EXPECT_EQ(Walk(dh->m_General.nContinuousHead), (std::vector<int>{def13}));
  EXPECT_EQ(dh->m_General.nContinuousCount, 1) << "one definition is left";
  EXPECT_EQ(Walk(dh->m_General.nReplyHead), (std::vector<int>{r2}));
  EXPECT_EQ(dh->m_General.nReplyCount, 1);
  EXPECT_EQ(PendingElements(), (std::vector<int>{13, -DH_NOTIFY_STARTUPCOMPLETE}));
  // The free list is last in, first out, so r4 at its front means the replies were purged from
  // head to tail and nothing, not even def12, was given back after them.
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
  ASSERT_EQ(dh->QueueContinuous(def, POS_TAIL), 0);
  // A read of the elements; 12 is listed for the continuous read unless the application
  // asked for it.
  auto Read = [&](std::initializer_list<int> elements, bool bAsked = false) {
    int i = New(*elements.begin());
    RequestRecord& r = dh->m_Requests[i];
    r.nRType = RT_READ_ANALOG;
    for (int e : elements) {
      if (e == 12 && !bAsked)
        ListContinuousElement(r, e);
      else
        ListRequestElement(r, e);
    }
    return i;
  };
  // The cases differ in where 12 stands: alone, after another element, before one, absent, alone a
  // second time, and in a read already sent. The last two have 12 asked for by the application,
  // one waiting and one sent.
  int alone = Read({12}), carried = Read({13, 12}), led = Read({12, 16}), other = Read({15});
  int again = Read({12}), sent = Read({14, 12}), asked = Read({12}, true);
  int askedSent = Read({12, 18}, true);
  for (int r : {alone, carried, led, other, again, asked})
    ASSERT_EQ(dh->QueueRequest(r, POS_TAIL), 0);
  for (int r : {sent, askedSent}) ASSERT_EQ(dh->QueueReply(r, POS_TAIL), 0);
  auto Listed = [&](int i) {
    const RequestRecord& r = dh->m_Requests[i];
    return std::vector<int>(r.nElements, r.nElements + r.nElementCount);
  };

  ASSERT_EQ(dh->FreeContinuous(def), 0);
  // The two reads with nothing but the continuous read's 12 are gone; the others keep their order.
  EXPECT_EQ(Walk(dh->m_General.nRequestHead), (std::vector<int>{carried, led, other, asked}));
  EXPECT_EQ(Listed(asked), (std::vector<int>{12}));
  EXPECT_EQ(Listed(askedSent), (std::vector<int>{12, 18}));
  EXPECT_EQ(Listed(carried), (std::vector<int>{13}));
  EXPECT_EQ(Listed(led), (std::vector<int>{16}));
  EXPECT_EQ(dh->m_Requests[led].nElement, 16) << "the read is now the other element's";
  EXPECT_EQ(Listed(other), (std::vector<int>{15}));
  // The sent read stays on the reply queue because the answer for 14 is still awaited; only 12 is
  // struck from its list.
  EXPECT_EQ(Walk(dh->m_General.nReplyHead), (std::vector<int>{sent, askedSent}));
  EXPECT_EQ(Listed(sent), (std::vector<int>{14}));
  EXPECT_NE(Log().find("Deleting Request From Request Queue, Element Number: 12"), std::string::npos);
}

TEST_F(RequestTableTest, AStoredValueBecomesAnAnalogDataNotificationOfItsType) {
  struct Case {
    int nDataType;
    int nValue;
    double dValue;
    const char* szValue;
  };
  const Case cases[] = {{DT_INTEGER, 42, 0.0, ""}, {DT_REAL, 0, 12.345678, ""},
                        {DT_TEXT, 0, 0.0, "BARLEY"}};
  int nElement = 20;
  for (const Case& c : cases) {
    ElementRecord& e = CConfigurationEdit(dh->m_Config).Elements()[nElement];
    e.nInUse = IN_USE;
    e.nDataType = c.nDataType;
    // The value index differs from the element number, 120 for element 20, so a lookup that used
    // the element number as the index would find the wrong record.
    e.nValueIndex = nElement + 100;
    DataValueRecord& v = CConfigurationEdit(dh->m_Config).DataValues()[e.nValueIndex];
    v.nValue = c.nValue;
    v.dValue = c.dValue;
    MVStrCopy(v.szValue, sizeof v.szValue, c.szValue);
    ASSERT_EQ(dh->QueueElementValue(DH_NOTIFY_ANALOGDATA, nElement), 0);
    ++nElement;
  }
  int i = dms.UsedHead();
  ASSERT_GE(i, 0);
  EXPECT_EQ(dms.Entry(i).payload.dataValue.nElement, 20);
  EXPECT_EQ(dms.Entry(i).payload.dataValue.nDataType, DT_INTEGER);
  EXPECT_EQ(dms.Entry(i).payload.dataValue.nValue, 42);
  i = dms.Entry(i).nNext;
  // The stored value is a double but the notification carries a float, so the comparison is with
  // the float nearest 12.345678.
  EXPECT_EQ(dms.Entry(i).payload.dataValue.fValue, 12.345678f);
  i = dms.Entry(i).nNext;
  EXPECT_STREQ(dms.Entry(i).payload.dataValue.szValue, "BARLEY");

  // A full 88-byte text without terminator stays within its field.
  ElementRecord& e = CConfigurationEdit(dh->m_Config).Elements()[30];
  e.nDataType = DT_TEXT;
  e.nValueIndex = 30;
  std::memset(CConfigurationEdit(dh->m_Config).DataValues()[30].szValue, 'Q', VALUE_TEXT_BYTES);
  // A letter at the start of the next record's text makes a copy that runs on that far show up in
  // the comparison.
  CConfigurationEdit(dh->m_Config).DataValues()[31].szValue[0] = 'Z';
  ASSERT_EQ(dh->QueueElementValue(DH_NOTIFY_CYCLEDATA, 30), 0);
  // The string is built up to the first zero byte, so this also needs the notification's own field
  // to hold all 88 letters and a terminator after them.
  EXPECT_EQ(std::string(dms.Entry(dms.Entry(i).nNext).payload.dataValue.szValue),
            std::string(VALUE_TEXT_BYTES, 'Q'));

  // Two indices are checked in turn: the element number, here 250, and then the value index that
  // the element holds, -1 for element 40. The message names the array whose index was bad.
  EXPECT_EQ(dh->QueueElementValue(DH_NOTIFY_ANALOGDATA, 250), 603);
  CConfigurationEdit(dh->m_Config).Elements()[40].nValueIndex = -1;
  EXPECT_EQ(dh->QueueElementValue(DH_NOTIFY_ANALOGDATA, 40), 603);
  EXPECT_STREQ(dh->m_szMsg, "Bad offset (-1) for the 'Data Value' structure array.");
}

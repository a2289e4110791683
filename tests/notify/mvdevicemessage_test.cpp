/*
 * Queues notifications in an MVDeviceMessage, lets CheckSendAll deliver them to a scripted window,
 * and checks what arrives, under which sequence number, and what stays queued. For a delivery the
 * record waits in the mailbox while Window::Proc receives the code and the number. Proc normally
 * fetches the record, which frees the mailbox for the next one, and its result settles the entry:
 * 1 completes it, 0 without an error or with a time-out drops it, and other outcomes keep it and
 * stop the run. The mailbox, the log and the trace settings outlive a single test, so the fixture
 * resets them.
 */
#include "notify/mvdevicemessage.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvplatform.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

using namespace mvdh;

namespace {

// One call of the window procedure. The record is zero-initialized and is filled only when
// bFetched is true, so a test that withholds the fetch must not read it.
struct Delivery {
  std::uint32_t uMsg;
  int nCode;
  int nSeqNum;
  bool bFetched;
  DH_Windows_Msg_Structure record;
};

// The application's window: fetches the record (unless told not to) and answers with the
// next scripted result, 1 when none is scripted.
struct Window {
  struct Answer {
    bool bFetch;
    std::intptr_t nResult;
    int nLastError;
  };
  // Answers are used up from the front, one a call. Once the list is empty each call fetches and
  // returns 1, so a test scripts only the calls that differ.
  std::deque<Answer> answers;
  std::vector<Delivery> seen;
  HWND hWnd = 0;

  // The window was created with the Window object's address as context, so that object must stay
  // at its address until the handle is destroyed.
  static std::intptr_t Proc(HWND, std::uint32_t uMsg, std::uintptr_t wParam, std::intptr_t lParam,
                            void* pContext) {
    auto* self = static_cast<Window*>(pContext);
    Answer a{true, 1, 0};
    if (!self->answers.empty()) {
      a = self->answers.front();
      self->answers.pop_front();
    }
    Delivery d{uMsg, static_cast<int>(wParam), static_cast<int>(lParam), a.bFetch, {}};
    // Fetching inside the call empties the mailbox before the sender goes on. Without it the next
    // notification in the same CheckSendAll would be refused as blocked.
    if (a.bFetch) VQMVH_GetWinMsgDataFromMailbox(d.record);
    self->seen.push_back(d);
    // Set last, so that nothing else in the procedure changes the error before the sender reads
    // it. The error tells the different meanings of a 0 result apart.
    MVSetLastError(a.nLastError);
    return a.nResult;
  }
};

// Gives each test an empty mailbox, a log file of its own and a queue bound to a live window.
class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVLog::SetLogFile(dir.File("dh.log").c_str()), 0);
    // The tests look for lines of level 1 as well as level 5, so the threshold has to let the
    // lowest of them through.
    CVLog::SetMinimumLevel(1);
    // A record left over from an earlier test would block the first delivery here.
    FreeMailbox();
    window.hWnd = MVCreateWindow(&Window::Proc, &window);
    ASSERT_EQ(dms.InitDMS(window.hWnd, WM_DH_NOTIFY), 0);
  }
  void TearDown() override {
    MVDestroyWindow(window.hWnd);
    FreeMailbox();
    MVSetCommTrace(0, 0, nullptr);
    // Detaches the log from the test's directory before the fixture's members, dir among them, are
    // destroyed.
    CVLog::SetLogFile(nullptr);
  }
  // Fetching is what empties the mailbox, so the record is read into a scratch structure and
  // thrown away.
  static void FreeMailbox() {
    DH_Windows_Msg_Structure scratch;
    VQMVH_GetWinMsgDataFromMailbox(scratch);
  }
  std::string Log() const { return dir.Read("dh.log"); }
  // Walks the used list from its head along nNext until a negative index ends it; an empty queue
  // has the head -1 and counts 0.
  int QueuedCount() const {
    int n = 0;
    for (int i = dms.UsedHead(); i >= 0; i = dms.Entry(i).nNext) ++n;
    return n;
  }

  TestDir dir;
  Window window;
  MVDeviceMessage dms;
};

}  // namespace

TEST_F(NotifyTest, NotificationsArriveInQueueOrderWithTheirPayloads) {
  ASSERT_EQ(dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 4, DT_INTEGER, 7), 0);
  ASSERT_EQ(dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 5, DT_REAL, 1.1), 0);
  ASSERT_EQ(dms.QueueDataValue(DH_NOTIFY_CYCLEDATA, 6, DT_TEXT, "WHEAT"), 0);
  ASSERT_EQ(dms.QueueCode(DH_NOTIFY_STARTUPCOMPLETE), 0);
  ASSERT_EQ(dms.QueueDHThreadClose(DH_Msg_CodeText{613, ""}), 0);
  ASSERT_EQ(dms.QueueRetareComplete(1, 2, 3, 4), 0);
  ASSERT_EQ(dms.QueueTareResult(1, 2.5f, 13.0f), 0);

  EXPECT_EQ(dms.CheckSendAll(), 0);
  ASSERT_EQ(window.seen.size(), 7u);
  // The numeric codes are spelled out rather than named, so a changed constant fails here. Their
  // order is the order of the queue calls above.
  const int codes[] = {3000, 3000, 3075, 3065, 3045, 3060, 3015};
  for (std::size_t i = 0; i < window.seen.size(); ++i) {
    const Delivery& d = window.seen[i];
    EXPECT_EQ(d.uMsg, WM_DH_NOTIFY);
    EXPECT_EQ(d.nCode, codes[i]);
    EXPECT_EQ(d.nSeqNum, static_cast<int>(i) + 1);
    EXPECT_EQ(d.record.nMsgCode, codes[i]);
    EXPECT_EQ(d.record.nSeqNum, d.nSeqNum) << "the fetched record carries the message's number";
  }
  EXPECT_EQ(window.seen[0].record.payload.dataValue.nElement, 4);
  EXPECT_EQ(window.seen[0].record.payload.dataValue.nValue, 7);
  EXPECT_EQ(window.seen[1].record.payload.dataValue.nDataType, DT_REAL);
  // The value was queued as the double 1.1 and is held as a float, so it equals 1.1f but not 1.1.
  EXPECT_EQ(window.seen[1].record.payload.dataValue.fValue, 1.1f) << "32-bit precision";
  EXPECT_STREQ(window.seen[2].record.payload.dataValue.szValue, "WHEAT");
  EXPECT_EQ(window.seen[4].record.payload.codeText.nCode, 613);
  EXPECT_STREQ(window.seen[4].record.payload.codeText.szText, "");
  EXPECT_EQ(window.seen[5].record.payload.retareComplete.nValues[3], 4);
  EXPECT_EQ(window.seen[6].record.payload.tareResult.fWeight, 2.5f);
  EXPECT_EQ(QueuedCount(), 0);
  EXPECT_NE(Log().find("SendMessage Sent msg:7"), std::string::npos);
}

// Indices run from 0 to 79 and a new queue hands out the highest first.
TEST_F(NotifyTest, EntriesAreTakenFromTheTopAndTheEightyFirstIsRefused) {
  int nIndex = -1;
  ASSERT_EQ(dms.GetEmptyDMS(&nIndex), 0);
  EXPECT_EQ(nIndex, 79);
  ASSERT_EQ(dms.GetEmptyDMS(&nIndex), 0);
  EXPECT_EQ(nIndex, 78);
  // Starts at 2 because two entries were taken directly above; the 78 queued here bring the table
  // to its 80.
  for (int i = 2; i < MAX_DEVICE_MESSAGES; ++i) ASSERT_EQ(dms.QueueCode(DH_NOTIFY_REMOTEENTER), 0);
  EXPECT_EQ(dms.QueueCode(DH_NOTIFY_REMOTEENTER), DH_TABLE_FULL);
  EXPECT_EQ(dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 1, DT_INTEGER, 1), DH_TABLE_FULL);
  std::string log = Log();
  EXPECT_NE(log.find("lvl=5 mvdevicemessage:"), std::string::npos);
  EXPECT_NE(log.find("All of the 'Device Message' tracking structures are in use."),
            std::string::npos);
  EXPECT_NE(log.find("lvl=1 mvdevicemessage:"), std::string::npos);
  EXPECT_NE(log.find("Failed to GetEmptyDMS()!!!"), std::string::npos);

  // A released entry is the next one taken.
  ASSERT_EQ(dms.ReleaseDMS(40), 0);
  ASSERT_EQ(dms.GetEmptyDMS(&nIndex), 0);
  EXPECT_EQ(nIndex, 40);
  // Entries taken with GetEmptyDMS are on the used list too, even with no message queued in them:
  // 80 taken, one released, one taken again makes 80.
  EXPECT_EQ(QueuedCount(), MAX_DEVICE_MESSAGES);
}

TEST_F(NotifyTest, AHeldMailboxBlocksDeliveryUntilTheApplicationFetches) {
  window.answers.push_back({false, 1, 0});  // returns 1 but leaves the record in the mailbox
  dms.QueueCode(DH_NOTIFY_CCUCOMMDOWN);
  dms.QueueCode(DH_NOTIFY_REMOTEENTER);
  // The first notification was answered with 1 and has left the queue, but its record still fills
  // the mailbox. The second is therefore refused before the window is called, which is why seen
  // holds one delivery.
  EXPECT_EQ(dms.CheckSendAll(), DH_MAILBOX_BLOCKED);
  dms.QueueCode(DH_NOTIFY_FLUSHTRIGGERED);
  EXPECT_EQ(dms.CheckSendAll(), DH_MAILBOX_BLOCKED) << "still not fetched";
  ASSERT_EQ(window.seen.size(), 1u);
  // The two are RemoteEnter, refused twice, and FlushTriggered, queued in between.
  EXPECT_EQ(QueuedCount(), 2);
  EXPECT_NE(Log().find("VQMVH_SetWinMsgData Blocked, msg:1 not retrieved yet."),
            std::string::npos);

  DH_Windows_Msg_Structure held;
  VQMVH_GetWinMsgDataFromMailbox(held);
  EXPECT_EQ(held.nMsgCode, DH_NOTIFY_CCUCOMMDOWN);
  EXPECT_EQ(held.nSeqNum, 1);

  EXPECT_EQ(dms.CheckSendAll(), 0);
  ASSERT_EQ(window.seen.size(), 3u);
  EXPECT_EQ(window.seen[1].nCode, DH_NOTIFY_REMOTEENTER);
  EXPECT_EQ(window.seen[1].nSeqNum, 2) << "refused attempts use up no number";
  EXPECT_EQ(window.seen[2].nCode, DH_NOTIFY_FLUSHTRIGGERED);
  EXPECT_EQ(window.seen[2].nSeqNum, 3);
}

// What a window procedure's answer does to the notification and to those behind it.
TEST_F(NotifyTest, TheWindowsAnswerDecidesWhetherTheNotificationIsKept) {
  struct Case {
    const char* szWhat;
    Window::Answer answer;
    int nResult;        // of the first CheckSendAll
    bool bKept;         // the first notification is still queued
    int nDelivered;     // calls of the window procedure in the first CheckSendAll
    const char* szLog;  // a line the outcome logs
  };
  // The last three rows guard against cutting a 64-bit result down to an int. The low half of 1 <<
  // 32 is 0 and that of (1 << 32) + 1 is 1, so a plain cast would read them as a failure and an
  // acceptance. They are expected as INT_MAX instead, and the negative one as INT_MIN.
  const Case cases[] = {
      {"0 without error: dropped, the next goes on", {true, 0, 0}, 0, false, 2,
       "SendMessage with Timeout Failed.  Error=0"},
      {"0 with a time-out: dropped", {true, 0, MV_ERROR_TIMEOUT}, 0, false, 2,
       "The Send Message with Timeout call failed. Error=1460"},
      {"0 with another error: kept, delivery stops", {true, 0, EIO}, 643, true, 1,
       "The Send Message with Timeout call failed. Error=5"},
      {"another result: kept, delivery stops", {true, 2, 0}, 2, true, 1, "SendMessage Sent msg:1"},
      {"the dropped code as a result: kept", {true, 642, 0}, 642, true, 1, "SendMessage Sent msg:1"},
      {"a result whose low 32 bits are 0: kept", {true, std::intptr_t{1} << 32, 0}, INT_MAX, true,
       1, "SendMessage Sent msg:1"},
      {"one whose low 32 bits are 1: kept", {true, (std::intptr_t{1} << 32) + 1, 0}, INT_MAX, true,
       1, "SendMessage Sent msg:1"},
      {"a negative result beyond 32 bits: kept", {true, -(std::intptr_t{1} << 32), 0}, INT_MIN,
       true, 1, "SendMessage Sent msg:1"},
  };
  int nCase = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    std::string sLog = "case" + std::to_string(++nCase) + ".log";
    ASSERT_EQ(CVLog::SetLogFile(dir.File(sLog).c_str()), 0);
    FreeMailbox();
    MVDeviceMessage queue;  // a fresh queue numbers from 1
    queue.InitDMS(window.hWnd, WM_DH_NOTIFY);
    window.seen.clear();
    // Only the first offer is scripted; later calls get the default answer of 1.
    window.answers = {c.answer};
    queue.QueueCode(DH_NOTIFY_CCUCOMMDOWN);
    queue.QueueCode(DH_NOTIFY_REMOTEENTER);
    EXPECT_EQ(queue.CheckSendAll(), c.nResult);
    EXPECT_EQ(static_cast<int>(window.seen.size()), c.nDelivered);
    EXPECT_NE(dir.Read(sLog).find(c.szLog), std::string::npos) << dir.Read(sLog);
    if (c.bKept) {
      ASSERT_GE(queue.UsedHead(), 0);
      EXPECT_EQ(queue.Entry(queue.UsedHead()).nMsgCode, DH_NOTIFY_CCUCOMMDOWN);
      // Offered again, it gets a new number.
      FreeMailbox();
      EXPECT_EQ(queue.CheckSendAll(), 0);
      // The three calls are the first offer, the same notification offered again as number 2, and
      // the one behind it.
      ASSERT_EQ(window.seen.size(), 3u);
      EXPECT_EQ(window.seen[1].nCode, DH_NOTIFY_CCUCOMMDOWN);
      EXPECT_EQ(window.seen[1].nSeqNum, 2);
    } else {
      EXPECT_EQ(queue.UsedHead(), -1);
      EXPECT_EQ(window.seen.back().nCode, DH_NOTIFY_REMOTEENTER);
    }
  }
}

TEST_F(NotifyTest, AWindowThatIsGoneKeepsTheNotificationQueuedAndTheMailboxFree) {
  MVDestroyWindow(window.hWnd);
  dms.QueueCode(DH_NOTIFY_STARTUPCOMPLETE);
  dms.QueueCode(DH_NOTIFY_CCUCOMMDOWN);
  // With no window to call, the send fails with an error other than a time-out, so the entry is
  // kept and delivery stops at it.
  EXPECT_EQ(dms.CheckSendAll(), 643);
  EXPECT_EQ(dms.CheckSendAll(), 643) << "offered again, not blocked by its own record";
  EXPECT_EQ(QueuedCount(), 2);
  EXPECT_NE(Log().find("The Send Message with Timeout call failed. Error=9"), std::string::npos);

  // A window that exists again gets both, in order.
  window.hWnd = MVCreateWindow(&Window::Proc, &window);
  // InitDMS empties the queue, so the two entries from before are discarded and only the
  // notification queued next is delivered.
  ASSERT_EQ(dms.InitDMS(window.hWnd, WM_DH_NOTIFY), 0);
  dms.QueueCode(DH_NOTIFY_STARTUPCOMPLETE);
  EXPECT_EQ(dms.CheckSendAll(), 0);
  ASSERT_EQ(window.seen.size(), 1u) << "a restarted queue starts empty";
  EXPECT_EQ(window.seen[0].record.nMsgCode, DH_NOTIFY_STARTUPCOMPLETE);
}

TEST_F(NotifyTest, TheSequenceCounterSurvivesARestartOfTheQueue) {
  dms.QueueCode(DH_NOTIFY_STARTUPCOMPLETE);
  dms.QueueCode(DH_NOTIFY_CCUCOMMDOWN);
  ASSERT_EQ(dms.CheckSendAll(), 0);
  dms.QueueCode(DH_NOTIFY_REMOTEENTER);
  ASSERT_EQ(dms.InitDMS(window.hWnd, WM_DH_NOTIFY), 0);
  EXPECT_EQ(QueuedCount(), 0) << "what was queued is lost with the restart";
  dms.QueueCode(DH_NOTIFY_STARTUPCOMPLETE);
  ASSERT_EQ(dms.CheckSendAll(), 0);
  ASSERT_EQ(window.seen.size(), 3u);
  // Numbers 1 and 2 went out before the restart. InitDMS clears the entries but not the counter,
  // and the entry lost unsent had used no number, so the next is 3.
  EXPECT_EQ(window.seen[2].nSeqNum, 3);
}

TEST_F(NotifyTest, IndicesOutsideTheTableAreRefused) {
  EXPECT_EQ(dms.SendDMS(-1), 603);
  // 80 is the first index past the end, as the table's last entry is 79.
  EXPECT_EQ(dms.SendDMS(80), 603);
  EXPECT_EQ(dms.ReleaseDMS(80), 603);
  EXPECT_NE(Log().find("Bad offset (80) for the 'Device Message' structure array."),
            std::string::npos);
  EXPECT_TRUE(window.seen.empty());
}

TEST_F(NotifyTest, TextsAreCutToTheirPayloadAndWandDataIsCopiedWhole) {
  std::string sLong(400, 'x');
  ASSERT_EQ(dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 1, DT_TEXT, sLong.c_str()), 0);
  std::uint8_t byWand[sizeof(DH_Windows_Msg_Structure::payload.szWandData)];
  // Every third byte is 0, beginning with the first (0, 1, 2, 0, 4, 5, 0), so a copy that stopped
  // at a zero byte would carry nothing over.
  for (std::size_t i = 0; i < sizeof byWand; ++i) byWand[i] = static_cast<std::uint8_t>(i % 3 ? i : 0);
  ASSERT_EQ(dms.QueueWandData(byWand), 0);
  ASSERT_EQ(dms.CheckSendAll(), 0);
  ASSERT_EQ(window.seen.size(), 2u);
  EXPECT_EQ(std::string(window.seen[0].record.payload.dataValue.szValue), std::string(259, 'x'));
  EXPECT_EQ(std::memcmp(window.seen[1].record.payload.szWandData, byWand, sizeof byWand), 0)
      << "zero bytes do not end wand data";
}

TEST_F(NotifyTest, FlagSixtyFourTracesEachDeliveryByItsCode) {
  MVSetCommTrace(TRACE_DEV_TO_WIN, TRACE_MODE_LOG, nullptr);
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 4, DT_INTEGER, 7);
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 5, DT_REAL, 2.5);
  dms.QueueDataValue(DH_NOTIFY_ANALOGDATA, 6, DT_TEXT, "OATS");
  dms.QueueErrorData(DH_Msg_CodeText{1234, "Sensor fault"});
  dms.QueueTareResult(0, 0.0f, 0.0f);
  dms.QueueCode(DH_NOTIFY_CCUCOMMDOWN);
  dms.QueueCode(DH_NOTIFY_SAVEDATA);
  // Only the seventh answer is 0, so the save request is dropped without an error while the six
  // before it are accepted.
  window.answers = {{true, 1, 0}, {true, 1, 0}, {true, 1, 0}, {true, 1, 0},
                    {true, 1, 0}, {true, 1, 0}, {true, 0, 0}};
  ASSERT_EQ(dms.CheckSendAll(), 0);
  std::string log = Log();
  for (const char* szLine : {") AnalogData; Element=4; DataType=1; Data=7\n",
                             ") AnalogData; Element=5; DataType=2; Data=2.500000\n",
                             ") AnalogData; Element=6; DataType=3; Data=OATS\n",
                             ") ErrorData; ErrorNumber=1234; Data=Sensor fault\n",
                             ") CCUCommDown\n", ") SendMessage with Timeout Failed.  Error=0\n"})
    EXPECT_NE(log.find(szLine), std::string::npos) << szLine << "\n" << log;
  std::size_t nLines = 0;
  // The log holds a backslash and the letter n before the tag, not a line break, hence the doubled
  // backslash in the search text.
  for (std::size_t p = log.find("\\n[Dev->Win]("); p != std::string::npos;
       p = log.find("\\n[Dev->Win](", p + 1))
    ++nLines;
  // Three analog values, the error data and CCUCommDown make five; the sixth is the failure line
  // of the dropped save request.
  EXPECT_EQ(nLines, 6u) << "the tare result and the save request have no line";

  MVSetCommTrace(0, TRACE_MODE_LOG, nullptr);
  dms.QueueCode(DH_NOTIFY_REMOTEENTER);
  ASSERT_EQ(dms.CheckSendAll(), 0);
  EXPECT_EQ(Log().find("RemoteEnter"), std::string::npos) << "flag clear, no line";
}

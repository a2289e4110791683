// The continuous-read step of the main loop, on a context of its own.
#include "config/dhconfigedit.h"
#include "core/dhcontext.h"
#include "notify/mvdevicemessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace mvdh;

namespace {

class ContinuousTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dh->m_pDMS = &dms;
    dms.InitDMS(0, WM_DH_NOTIFY);
    // Has to come before any Definition call, which takes its entry from this table.
    ASSERT_EQ(dh->ResetRequestTable(), 0);
  }

  void Element(int e, int nSource, std::uint32_t dwMask, int nValue = 0) {
    ElementRecord& r = CConfigurationEdit(dh->m_Config).Elements()[e];
    r.nInUse = IN_USE;
    r.nSource = nSource;
    r.dwDataMask = dwMask;
    r.nDataType = DT_INTEGER;
    r.nValueIndex = e;
    CConfigurationEdit(dh->m_Config).DataValues()[e].nValue = nValue;
  }
  // A continuous definition, due now unless told how long ago it was last served.
  int Definition(int nType, int e, int nPeriod, int nSource = RSRC_APPLICATION,
                 std::uint32_t dwAgo = 100000, std::uint32_t dwFlags = 0) {
    int i = -1;
    EXPECT_EQ(dh->AllocRequest(&i), 0);
    RequestRecord& r = dh->m_Requests[i];
    r.nRType = nType;
    r.nMsgType = MSG_CONTINUOUS;
    r.nElement = e;
    r.nPeriod = nPeriod;
    r.nRSource = nSource;
    r.dwActionValue = dwFlags;
    r.dwTimeStamp = MVGetTickCount() - dwAgo;
    EXPECT_EQ(dh->QueueContinuous(i, POS_TAIL), 0);
    return i;
  }
  std::vector<int> Requests() const {
    std::vector<int> v;
    for (int i = dh->m_General.nRequestHead; i >= 0; i = dh->m_Requests[i].nNext) v.push_back(i);
    return v;
  }
  std::vector<int> NotifiedElements() const {
    std::vector<int> v;
    for (int i = dms.UsedHead(); i >= 0; i = dms.Entry(i).nNext)
      v.push_back(dms.Entry(i).payload.dataValue.nElement);
    return v;
  }

  std::unique_ptr<CDHContext> dh = std::make_unique<CDHContext>();
  MVDeviceMessage dms;
};

}  // namespace

// Element 3 comes from the device and leads to a request; element 7 comes from the setup and is
// answered from the value table with 55. Both definitions are due in the first step.
TEST_F(ContinuousTest, AStoredValueIsNotifiedEachPeriodAndNeverRequested) {
  Element(3, SRC_DEVICE, 0x2);
  Element(7, SRC_SETUP, 0, 55);
  Definition(RT_READ_ANALOG, 3, 1000);
  int def7 = Definition(RT_READ_ANALOG, 7, 1000);
  ASSERT_EQ(dh->ContinuousReadStep(), 0);
  EXPECT_EQ(NotifiedElements(), std::vector<int>{7});
  EXPECT_EQ(dms.Entry(dms.UsedHead()).payload.dataValue.nValue, 55);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(dh->m_Requests[Requests()[0]].nElements[0], 3) << "the request serves element 3 only";

  // Served just now: not due again within its period.
  ASSERT_EQ(dh->ContinuousReadStep(), 0);
  EXPECT_EQ(NotifiedElements().size(), 1u);
  // Due again once the period has passed.
  dh->m_Requests[def7].dwTimeStamp = MVGetTickCount() - 1000;
  ASSERT_EQ(dh->ContinuousReadStep(), 0);
  EXPECT_EQ(NotifiedElements(), (std::vector<int>{7, 7}));
  EXPECT_EQ(Requests().size(), 1u);
}

// Four due definitions become one request. Element 3 is listed once although two definitions name
// it, and element 9 is asked for despite its setup source because of who requests it.
TEST_F(ContinuousTest, ReadsDueTogetherShareOneRequest) {
  Element(3, SRC_DEVICE, 0x1);
  Element(4, SRC_DEVICE, 0x4);
  Element(9, SRC_SETUP, 0x10);
  Definition(RT_READ_ANALOG, 3, 500);
  Definition(RT_READ_ANALOG, 4, 500, RSRC_SCRIPT);
  Definition(RT_READ_ANALOG, 3, 700);                           // already listed
  Definition(RT_READ_ANALOG, 9, 500, RSRC_DEVICE_HANDLER);      // source 3 always asks the unit
  ASSERT_EQ(dh->ContinuousReadStep(), 0);
  ASSERT_EQ(Requests().size(), 1u);
  const RequestRecord& r = dh->m_Requests[Requests()[0]];
  EXPECT_EQ(r.nRType, RT_READ_ANALOG);
  EXPECT_EQ(r.nMsgType, MSG_ANSWER_ONCE);
  // The masks of the three elements combined: 0x1, 0x4 and 0x10 give 0x15.
  EXPECT_EQ(r.dwActionValue, 0x15u);
  ASSERT_EQ(r.nElementCount, 3);
  EXPECT_EQ(r.nElements[0], 3);
  EXPECT_EQ(r.nElements[1], 4);
  EXPECT_EQ(r.nElements[2], 9);
  // The single-element field holds the first entry of the list.
  EXPECT_EQ(r.nElement, 3);
  EXPECT_EQ(r.nRSource, RSRC_APPLICATION) << "the first definition's source";
  EXPECT_EQ(r.nPortNumber, -1);
  EXPECT_EQ(r.nValueIndex, -1);
  EXPECT_EQ(r.nPeriod, -1);
  EXPECT_EQ(r.nSendRetries, 50);
  EXPECT_EQ(r.nTimeouts, 0);
  EXPECT_EQ(r.dwTimeStamp, 0xFFFFFFFFu);
  EXPECT_EQ(dms.UsedHead(), -1) << "nothing answered from the configuration";
}

// A read whose list is full could not report one more element: the reading goes into a
// request of its own instead of being lost. An element such a read lists already is
// carried by it.
TEST_F(ContinuousTest, AWaitingReadWithAFullListCarriesOnlyWhatItLists) {
  int nWaiting = -1;
  ASSERT_EQ(dh->AllocRequest(&nWaiting), 0);
  RequestRecord& w = dh->m_Requests[nWaiting];
  w.nRType = RT_READ_ANALOG;
  w.dwActionValue = 0x100;
  w.nElementCount = MAX_REQUEST_ELEMENTS;
  for (int i = 0; i < MAX_REQUEST_ELEMENTS; ++i) w.nElements[i] = 100 + i;
  ASSERT_EQ(dh->QueueRequest(nWaiting, POS_TAIL), 0);
  Element(5, SRC_DEVICE, 0x8);
  Element(104, SRC_DEVICE, 0x100);
  Definition(RT_READ_ANALOG, 5, 200);
  Definition(RT_READ_ANALOG, 104, 200);
  ASSERT_EQ(dh->ContinuousReadStep(), 0);
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(Requests()[0], nWaiting);
  EXPECT_EQ(w.dwActionValue, 0x100u) << "the full read is left as it was";
  EXPECT_EQ(w.nElementCount, MAX_REQUEST_ELEMENTS);
  const RequestRecord& r = dh->m_Requests[Requests()[1]];
  EXPECT_EQ(r.dwActionValue, 0x8u);
  ASSERT_EQ(r.nElementCount, 1) << "104 is read with the full one";
  EXPECT_EQ(r.nElements[0], 5);
}

TEST_F(ContinuousTest, VersionQueriesJoinOnlyAnEqualOne) {
  int nWaiting = -1;
  ASSERT_EQ(dh->AllocRequest(&nWaiting), 0);
  dh->m_Requests[nWaiting].nRType = RT_QUERY_VERSION;
  dh->m_Requests[nWaiting].dwActionValue = 1;
  ASSERT_EQ(dh->QueueRequest(nWaiting, POS_TAIL), 0);
  // This query asks for the same value as the waiting one and is absorbed by it. The next asks for
  // 2 and needs a request of its own, because version values are not merged as read masks are: 1
  // and 2 must not become 3.
  Definition(RT_QUERY_VERSION, -1, 1000, RSRC_DEVICE_HANDLER, 100000, 1);
  Definition(RT_QUERY_VERSION, -1, 1000, RSRC_DEVICE_HANDLER, 100000, 2);
  ASSERT_EQ(dh->ContinuousReadStep(), 0);
  ASSERT_EQ(Requests().size(), 2u);
  const RequestRecord& r = dh->m_Requests[Requests()[1]];
  EXPECT_EQ(r.nRType, RT_QUERY_VERSION);
  EXPECT_EQ(r.dwActionValue, 2u);
  EXPECT_EQ(r.nElementCount, 0) << "no element to list";
}

TEST_F(ContinuousTest, TheTickIsComparedAcrossItsWrap) {
  Element(7, SRC_SETUP, 0);
  // A time stamp ahead of the clock reads as served long ago, as after a wrap.
  int def = Definition(RT_READ_ANALOG, 7, 1000, RSRC_APPLICATION, static_cast<std::uint32_t>(-50));
  std::uint32_t dwBefore = MVGetTickCount();
  ASSERT_EQ(dh->ContinuousReadStep(), 0);
  EXPECT_EQ(NotifiedElements(), std::vector<int>{7});
  EXPECT_GE(dh->m_Requests[def].dwTimeStamp, dwBefore);
}

// No free request record, or no free notification entry: the reading is late, not lost
// and not the end of the thread. It is tried again a pass later, and taken once there is
// room.
TEST_F(ContinuousTest, AFullTableLeavesTheReadingDueForALaterPass) {
  Element(3, SRC_DEVICE, 0x1);
  Element(7, SRC_SETUP, 0, 55);
  const int nRead = Definition(RT_READ_ANALOG, 3, 60000);
  const int nHeld = Definition(RT_READ_ANALOG, 7, 60000);
  std::vector<int> taken;
  for (int i = -1; dh->AllocRequest(&i) == 0;) taken.push_back(i);
  for (int i = -1; dms.GetEmptyDMS(&i) == 0;) {
  }
  ASSERT_EQ(dms.FreeHead(), -1);
  for (int nPass = 0; nPass < 3; ++nPass) ASSERT_EQ(dh->ContinuousReadStep(), 0);
  EXPECT_TRUE(Requests().empty());
  const std::uint32_t dwDue = dh->ContinuousDueMs(MVGetTickCount());
  EXPECT_GT(dwDue, 0u) << "the loop does not spin on it";
  EXPECT_LE(dwDue, 20u) << "it is tried again soon, not a period later";

  // Room again: both are served at the next pass that finds them due.
  dh->GiveBackRequest(taken.back());
  dms.InitDMS(0, WM_DH_NOTIFY);
  for (int d : {nRead, nHeld}) dh->m_Requests[d].dwTimeStamp -= 100;
  ASSERT_EQ(dh->ContinuousReadStep(), 0);
  ASSERT_EQ(Requests(), std::vector<int>{taken.back()});
  EXPECT_EQ(dh->m_Requests[taken.back()].nElements[0], 3);
  EXPECT_EQ(NotifiedElements(), std::vector<int>{7});
  EXPECT_GT(dh->ContinuousDueMs(MVGetTickCount()), 50000u) << "served: due a period later";
}

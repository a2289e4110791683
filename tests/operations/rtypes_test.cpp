// The table of request types: every type a request is made of has its row, every row's
// encoder puts a command on the wire and leaves the record where the row says, and the
// packet types a row names as its answers are the ones that answer it at the intake.
#include "config/dhconfigedit.h"
#include "ops_fixture.h"
#include "operations/mvdevicehandler_rtypes.h"
#include "platform/mvtesthooks.h"

#include <algorithm>
#include <map>

using namespace mvdh;

namespace {

constexpr int kTypesMade[] = {
    RT_CLOSE_ACTUATOR,  RT_OPEN_ACTUATOR,     RT_READ_ANALOG,           RT_QUERY_VERSION,
    RT_CHECK_TARE,      RT_RETARE,            RT_GET_RETARE_DATA,       RT_PRINT,
    RT_READ_SWITCHES,   RT_SM_CALIBRATION,    RT_BT_HARVEST_INIT,       RT_BT_HARVEST_CYCLE_ONCE,
    RT_BT_HARVEST_TRIGGER_FLUSH, RT_BT_HARVEST_CLOSE, RT_DISPLAY_MESSAGE, RT_INTERNAL_CALIBRATION,
    RT_CYCLE_TWO_BUCKETS, RT_BT_HARVEST_OVERRIDE, RT_BDS_CYCLE_DATA,     RT_BDS_READ_DATA,
    RT_BDS_GET_SETUP,   RT_BDS_PUT_SETUP,     RT_BDS_DUMP,              RT_BDS_LEVEL,
    RT_BDS_TARE_ACC,    RT_BDS_TARE_LC,       RT_BDS_RESET_SETUP,       RT_BDS_OPEN_CUP,
    RT_BDS_CLOSE_CUP,   RT_BDS_EXTEND,        RT_BDS_RETRACT,           RT_SET_TARE,
    RT_SET_TARE_DATA,
};

bool Waits(const RequestTypeRow& row, bool bBintrak) {
  return row.after == AfterSend::AWAIT_ANSWER ||
         (row.after == AfterSend::AWAIT_UNLESS_BINTRAK && !bBintrak);
}

bool Names(const RequestTypeRow& row, int nPacketType) {
  return std::find(row.nAnswers.begin(), row.nAnswers.end(), nPacketType) != row.nAnswers.end();
}

class RequestTypeTest : public OpsTest {
 protected:
  void TearDown() override {
    MVSetPauseDivisorForTests(1);
    OpsTest::TearDown();
  }
  // A request as the dispatcher leaves it: on the reply queue, sent just now.
  int Sent(int nRType) {
    int i = -1;
    EXPECT_EQ(dh.NewRequest(nRType, 1, RSRC_APPLICATION, &i), 0);
    dh.m_Requests[i].dwTimeStamp = MVGetTickCount();
    EXPECT_EQ(dh.m_Requests.QueueReply(i, POS_TAIL), 0);
    return i;
  }
};

// A frame from the unit of each packet type the intake matches with a waiting request.
struct Frame {
  std::uint8_t byType;
  std::string payload;
};
const std::map<int, Frame>& AnsweringFrames() {
  static const std::map<int, Frame> frames = {
      {PTYPE_VERSION, {PTYPE_VERSION, "IOS - X"}},
      {PTYPE_SWITCHES, {PTYPE_SWITCHES, std::string{'A', 0, 0}}},
      // The reader makes a gate status of the unit's message 312.
      {PTYPE_GATE_STATUS, {PTYPE_ERROR_MESSAGE, "312"}},
      {PTYPE_ANALOG_DATA, {PTYPE_ANALOG_DATA, DataPayload("P", {0.0f})}},
      {PTYPE_RETARE_DATA, {PTYPE_RETARE_DATA, DataPayload("P", {0.0f})}},
      {PTYPE_BDS_CYCLE_DATA, {PT_BDS, std::string("z\0", 2) + std::string(40, '\1')}},
      {PTYPE_BDS_READINGS, {PT_BDS, std::string("~\0", 2) + std::string(40, '\1')}},
      {PTYPE_BDS_SETUP, {PT_BDS, std::string("x\0", 2) + std::string(34, '\1')}},
      {PTYPE_BDS_DUMP, {PT_BDS, std::string("r\0", 2)}},
  };
  return frames;
}

}  // namespace

TEST(RequestTypes, EveryTypeARequestIsMadeOfHasOneRow) {
  for (int nRType : kTypesMade) {
    SCOPED_TRACE(nRType);
    const RequestTypeRow* pRow = FindRequestType(nRType);
    ASSERT_NE(pRow, nullptr);
    EXPECT_EQ(pRow->nRType, nRType);
    EXPECT_NE(pRow->pfnEncode, nullptr);
    EXPECT_NE(pRow->szTrace, nullptr);
    EXPECT_TRUE(pRow->nAnswers[0] != 0 || pRow->after == AfterSend::FREE_NOW)
        << "a request that waits is answered by something";
  }
  EXPECT_EQ(RequestTypes().size(), std::size(kTypesMade)) << "one row per type";
  for (int nRType : {-1, 0, 4, 20, 27, 29, 42, 44, 47, 131})
    EXPECT_EQ(FindRequestType(nRType), nullptr) << nRType;
}

TEST(RequestTypes, AnAnswerIsWaitedForTenSecondsAndARetareThirty) {
  for (const RequestTypeRow& row : RequestTypes())
    EXPECT_EQ(ReplyLimitMs(row.nRType), row.nRType == RT_RETARE ? 30000u : 10000u) << row.nRType;
  EXPECT_EQ(ReplyLimitMs(20), 10000u) << "a record of no known type";
}

TEST(RequestTypes, OnlyAHarvestStartWithItsSecondStepTakesTwoPackets) {
  RequestRecord r{};
  for (const RequestTypeRow& row : RequestTypes()) {
    r.nRType = row.nRType;
    for (std::uint32_t dwAction : {0u, 1u, 2u, 0xFFFFFFFFu}) {
      r.dwActionValue = dwAction;
      const int nPackets = row.nRType == RT_BT_HARVEST_INIT && dwAction == 1 ? 2 : 1;
      EXPECT_EQ(PacketsOf(r), nPackets) << row.nRType;
    }
  }
}

TEST_F(RequestTypeTest, EveryRowSendsItsCommandAndLeavesTheRecordWhereItSays) {
  MVSetPauseDivisorForTests(20);  // the weigh time and the harvest commands' pauses
  const int nHopperPort = dh.m_Config.Elements()[E("HOPPERGATE", "ACTSTATUS")].nPortNumber;
  const int nDeviceType = dh.m_Config.DeviceType();
  for (bool bBintrak : {false, true}) {
    CConfigurationEdit(dh.m_Config).General().nDeviceType = bBintrak ? DEV_BINTRAK : nDeviceType;
    for (const RequestTypeRow& row : RequestTypes()) {
      SCOPED_TRACE(testing::Message() << "type " << row.nRType << (bBintrak ? ", Bintrak" : ""));
      ASSERT_EQ(dh.m_Requests.ResetRequestTable(), 0);
      int i = Queue(row.nRType, 1);
      RequestRecord& r = dh.m_Requests[i];
      r.nPortNumber = r.nPortNumber2 = nHopperPort;
      int v = -1;
      ASSERT_EQ(dh.m_Config.AllocDataValue(&v), 0);
      MVStrCopy(CConfigurationEdit(dh.m_Config).DataValues()[v].szValue, VALUE_TEXT_BYTES, "HI");
      r.nValueIndex = v;
      const std::size_t nBefore = comms.Packets().size();
      EXPECT_EQ(dh.DispatchRequest(), 0);
      EXPECT_TRUE(comms.WaitForPackets(nBefore + 1, 2000)) << "a command went out";
      EXPECT_TRUE(Requests().empty());
      EXPECT_EQ(Replies(), Waits(row, bBintrak) ? std::vector<int>{i} : std::vector<int>{});
      EXPECT_EQ(dh.m_Config.DataValues()[v].nInUse, row.bLendsText ? NOT_IN_USE : IN_USE)
          << "a lent text is given back";
      if (!row.bLendsText) dh.m_Config.FreeDataValue(v);
    }
  }
}

TEST_F(RequestTypeTest, ThePacketsARowNamesAnswerItAndNoOthers) {
  MVSetPauseDivisorForTests(100);  // the pause after a reply nobody waits for
  for (const RequestTypeRow& row : RequestTypes()) {
    for (int nAnswer : row.nAnswers) {
      if (nAnswer == 0) continue;
      EXPECT_EQ(AnsweringFrames().count(nAnswer), 1u)
          << "type " << row.nRType << " is answered by " << nAnswer << ", which the intake takes";
    }
    for (const auto& [nPacketType, frame] : AnsweringFrames()) {
      SCOPED_TRACE(testing::Message() << "type " << row.nRType << ", packet " << nPacketType);
      ASSERT_EQ(dh.m_Requests.ResetRequestTable(), 0);
      int i = Sent(row.nRType);
      EXPECT_EQ(Receive(frame.byType, frame.payload), 0);
      EXPECT_EQ(Replies(), Names(row, nPacketType) ? std::vector<int>{} : std::vector<int>{i});
    }
  }
}

// Bulk density replies under the letters of the extend and retract commands, or under '|',
// are no packet the intake takes: they answer nothing, and a request waiting for readings
// goes on waiting.
TEST_F(RequestTypeTest, BulkDensityRepliesOfOtherLettersAnswerNothing) {
  MVSetPauseDivisorForTests(100);
  struct Case {
    int nRType;
    char cLetter;
  };
  for (const Case& c :
       {Case{RT_BDS_EXTEND, 'h'}, Case{RT_BDS_RETRACT, 'f'}, Case{RT_BDS_READ_DATA, '|'}}) {
    SCOPED_TRACE(c.cLetter);
    ASSERT_EQ(dh.m_Requests.ResetRequestTable(), 0);
    int i = Sent(c.nRType);
    EXPECT_EQ(Receive(PT_BDS, std::string{c.cLetter, 0} + std::string(40, '\1')), 0);
    EXPECT_EQ(Replies(), std::vector<int>{i});
    EXPECT_TRUE(Logged("Unsupported message type '" + std::to_string(c.cLetter) +
                       "' received from the CCU."));
  }
}

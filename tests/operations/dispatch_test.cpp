// The request dispatcher: what each request type puts on the wire, the packet ids, where
// the record goes afterwards, and the requests it refuses to send.
#include "config/dhconfigedit.h"
#include "ops_fixture.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvtesthooks.h"

#include <chrono>
#include <functional>
#include <thread>

using namespace mvdh;

namespace {

using Bytes = std::string;

class DispatchTest : public OpsTest {
 public:
  void TearDown() override {
    MVSetCommTrace(0, 0, nullptr);
    MVSetPauseDivisorForTests(1);
    OpsTest::TearDown();
  }
  // A data value lent to a print or display request.
  int Text(const char* szText) {
    int v = -1;
    EXPECT_EQ(dh.m_Config.AllocDataValue(&v), 0);
    MVStrCopy(CConfigurationEdit(dh.m_Config).DataValues()[v].szValue, VALUE_TEXT_BYTES, szText);
    return v;
  }
};

struct DispatchCase {
  const char* szWhat;
  int nRType;
  std::uint32_t dwAction;
  // Runs after the record is queued and before it is dispatched, to fill fields that Queue takes
  // no argument for, such as ports and text index.
  std::function<void(DispatchTest&, RequestRecord&)> prepare;
  std::uint8_t byType;   // packet type of the last packet sent
  Bytes payload;         // its payload
  bool bAnswer;          // waits on the reply queue afterwards
  // Zero for the display message, which goes out without touching the context's counter.
  int nIdsTaken;         // context packet ids used up
  // Harvest init with override is the one row that sends two packets. It still uses up a single
  // id, and its last packet carries that id.
  std::size_t nPackets = 1;
};

}  // namespace

TEST_F(DispatchTest, EachRequestTypeSendsItsCommand) {
  MVSetPauseDivisorForTests(20);  // the weigh time and the harvest commands' pauses
  const int nHopper = E("HOPPERGATE", "ACTSTATUS");
  const int nHopperPort = dh.m_Config.Elements()[nHopper].nPortNumber;
  const int nTestPort = dh.m_Config.Elements()[E("TESTBUCKETGATE", "ACTSTATUS")].nPortNumber;
  auto Port = [](int nPort) {
    return [nPort](DispatchTest&, RequestRecord& r) { r.nPortNumber = nPort; };
  };
  auto None = [](DispatchTest&, RequestRecord&) {};
  const std::string kDisplayAB("\x01\xB5\x03" "AB,\x98", 7);
  const DispatchCase cases[] = {
      {"close actuator", RT_CLOSE_ACTUATOR, 2, Port(nHopperPort), 134, "HC", true, 1},
      {"open actuator", RT_OPEN_ACTUATOR, 1, Port(nTestPort), 134, "TO", true, 1},
      {"read, D widened by d, M and n", RT_READ_ANALOG, 0x81, None, 131, Bytes("ADdMn\0", 6), true, 1},
      {"read without D", RT_READ_ANALOG, 0x10, None, 131, Bytes("P\0", 2), true, 1},
      {"FOS version", RT_QUERY_VERSION, 1, None, 11, "F", true, 1},
      {"IOS version", RT_QUERY_VERSION, 2, None, 11, "I", true, 1},
      {"check tare", RT_CHECK_TARE, 0x210, None, 131, Bytes("PM\0", 3), true, 1},
      {"retare", RT_RETARE, 0xF7, None, 135, "Pdmn", true, 1},
      {"get retare data", RT_GET_RETARE_DATA, 0xC01310, None, 131, Bytes("PdMnLR\0", 7), true, 1},
      {"print", RT_PRINT, 0xFFFFFFFF,
       [](DispatchTest& t, RequestRecord& r) { r.nValueIndex = t.Text("HELLO"); }, 10, "HELLO\n",
       false, 1},
      {"switches", RT_READ_SWITCHES, 0xFFFFFFFF, None, 21, Bytes("\0", 1), true, 1},
      {"slope and motion test", RT_SM_CALIBRATION, 0xFFFFFFFF, None, 133, "", false, 1},
      {"harvest init with override", RT_BT_HARVEST_INIT, 1, None, 136, "X", false, 1, 2},
      {"harvest init", RT_BT_HARVEST_INIT, 0xFFFFFFFF, None, 136, "B", false, 1},
      {"harvest cycle once", RT_BT_HARVEST_CYCLE_ONCE, 0xFFFFFFFF, None, 136, "C", false, 1},
      {"harvest flush", RT_BT_HARVEST_TRIGGER_FLUSH, 0xFFFFFFFF, None, 136, "F", false, 1},
      {"harvest close", RT_BT_HARVEST_CLOSE, 0xFFFFFFFF, None, 136, "E", false, 1},
      {"harvest override", RT_BT_HARVEST_OVERRIDE, 0xFFFFFFFF, None, 136, "O", false, 1},
      {"display message", RT_DISPLAY_MESSAGE, 0xFFFFFFFF,
       [](DispatchTest& t, RequestRecord& r) { r.nValueIndex = t.Text("AB"); }, 9, kDisplayAB, false, 0},
      {"internal calibration", RT_INTERNAL_CALIBRATION, 3, None, 142, "3", false, 1},
      {"cycle two buckets", RT_CYCLE_TWO_BUCKETS, 1,
       [=](DispatchTest&, RequestRecord& r) {
         r.nPortNumber = nHopperPort;
         r.nPortNumber2 = nTestPort;
         r.nAction2 = 0;
       },
       134, "HOTC", true, 1},
      {"bulk density cycle data", RT_BDS_CYCLE_DATA, 0xFFFFFFFF, None, 150, Bytes("z\0", 2), true, 1},
      {"bulk density read data", RT_BDS_READ_DATA, 0xFFFFFFFF, None, 150, Bytes("~\0", 2), true, 1},
      {"bulk density get setup", RT_BDS_GET_SETUP, 0xFFFFFFFF, None, 150, Bytes("x\0", 2), true, 1},
      {"bulk density put setup", RT_BDS_PUT_SETUP, 0xFFFFFFFF, None, 150, Bytes("v\0", 2) + Bytes(34, '\0'),
       false, 1},
      {"bulk density dump", RT_BDS_DUMP, 0xFFFFFFFF, None, 150, Bytes("r\0", 2), false, 1},
      {"bulk density open cup", RT_BDS_OPEN_CUP, 0xFFFFFFFF, None, 150, Bytes("p\0", 2), false, 1},
      {"bulk density retract", RT_BDS_RETRACT, 0xFFFFFFFF, None, 150, Bytes("f\0", 2), false, 1},
      {"set tare of weight and moisture", RT_SET_TARE, 3, None, 135, "PM", true, 1},
      {"set tare of both level detectors reads them", RT_SET_TARE, 12, None, 131, Bytes("LR\0", 3), true, 1},
      {"set tare data", RT_SET_TARE_DATA, 2, None, 131, Bytes("P\0", 2), true, 1},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.szWhat);
    ASSERT_EQ(dh.ResetRequestTable(), 0);
    int i = Queue(c.nRType, c.dwAction);
    c.prepare(*this, dh.m_Requests[i]);
    const std::uint8_t byIdBefore = dh.m_nPacketId;
    const int nValueIndex = dh.m_Requests[i].nValueIndex;
    const std::size_t nBefore = comms.Packets().size();
    Dispatch();
    ASSERT_TRUE(comms.WaitForPackets(nBefore + c.nPackets, 2000));
    OutgoingPacket packet = comms.Packets().back();
    EXPECT_EQ(packet.byFrame[FRAME_TYPE], c.byType);
    EXPECT_EQ(PayloadOf(packet), c.payload);
    EXPECT_EQ(static_cast<std::uint8_t>(dh.m_nPacketId - byIdBefore), c.nIdsTaken);
    if (c.nIdsTaken == 1) {
      EXPECT_EQ(packet.byFrame[FRAME_PACKET_ID], byIdBefore);
      EXPECT_EQ(dh.m_Requests[i].byPacketId, byIdBefore);
    }
    EXPECT_TRUE(Requests().empty());
    if (c.bAnswer) {
      EXPECT_EQ(Replies(), std::vector<int>{i});
      EXPECT_NE(dh.m_Requests[i].dwTimeStamp, 0xFFFFFFFFu);
    } else {
      EXPECT_TRUE(Replies().empty());
      EXPECT_EQ(dh.m_General.nFreeHead, i) << "given back at once";
    }
    if (nValueIndex >= 0) {
      EXPECT_EQ(dh.m_Config.DataValues()[nValueIndex].nInUse, NOT_IN_USE) << "text given back";
    }
  }
}

TEST_F(DispatchTest, LogAndTraceLinesNameTheCommandAndItsValues) {
  MVSetCommTrace(TRACE_DEV_TO_PDD, TRACE_MODE_LOG, nullptr);
  int i = Queue(RT_READ_ANALOG, 0x81);
  Dispatch();
  EXPECT_EQ(dh.m_Requests[i].dwActionValue, 0x1381u) << "the record keeps the widened selection";
  EXPECT_TRUE(Logged("To CCU >> PLMX_RequestAnalog"));
  EXPECT_TRUE(Logged(") RequestAnalog; ActionValue=4993"));
  ASSERT_EQ(dh.ResetRequestTable(), 0);
  Queue(RT_SET_TARE, 12);
  Dispatch();
  EXPECT_TRUE(Logged("To CCU >> PLMX_SetTare"));
  EXPECT_TRUE(Logged(") SetTare; ActionValue=12")) << "the selection, not the mask sent";
  ASSERT_EQ(dh.ResetRequestTable(), 0);
  int nPort = dh.m_Config.Elements()[E("HOPPERGATE", "ACTSTATUS")].nPortNumber;
  dh.m_Requests[Queue(RT_CLOSE_ACTUATOR, 2)].nPortNumber = nPort;
  Dispatch();
  EXPECT_TRUE(Logged(") CycleBucket; Bucket=72; Action=67"));
}

TEST_F(DispatchTest, NothingLeavesWhileAnAnswerIsAwaited) {
  Queue(RT_READ_ANALOG, 0x10);
  // The read goes out first and waits for its answer, so all ten prints stay behind it. Being held
  // back is no error: the passes below return 0.
  for (int n = 0; n < 10; ++n) Queue(RT_PRINT, 0xFFFFFFFF);
  Dispatch();
  EXPECT_EQ(dh.DispatchRequest(), 0);
  EXPECT_EQ(dh.DispatchRequest(), 0);
  EXPECT_FALSE(comms.WaitForPackets(2, 200));
  EXPECT_EQ(Requests().size(), 10u);

  // Prints wait for nothing: one after the other, pass by pass.
  dh.FreeReply(Replies()[0]);
  // With the reply freed the line is open again. Each pass sends one print, so two passes leave 8
  // of the 10.
  Dispatch();
  Dispatch();
  EXPECT_EQ(Requests().size(), 8u);
  EXPECT_TRUE(Replies().empty());
}

TEST_F(DispatchTest, PacketIdsWrapAndDisplayMessagesTakeNone) {
  dh.m_nPacketId = 254;
  std::vector<int> ids;
  for (int n = 0; n < 4; ++n) {
    Queue(n == 2 ? RT_DISPLAY_MESSAGE : RT_PRINT, 0xFFFFFFFF);
    ids.push_back(Dispatch().byFrame[FRAME_PACKET_ID]);
  }
  // The two prints take 254 and 255. The display message has 181 in that byte and leaves the
  // counter at 0, so the last print takes 0 and the counter ends at 1.
  EXPECT_EQ(ids, (std::vector<int>{254, 255, 181, 0}));
  EXPECT_EQ(dh.m_nPacketId, 1);
}

TEST_F(DispatchTest, OnABintrakUnitGatesAreNotAnswered) {
  CConfigurationEdit(dh.m_Config).General().nDeviceType = DEV_BINTRAK;
  int i = Queue(RT_OPEN_ACTUATOR, 1);
  dh.m_Requests[i].nPortNumber = dh.m_Config.Elements()[E("PLOTBUCKETGATE", "ACTSTATUS")].nPortNumber;
  EXPECT_EQ(PayloadOf(Dispatch()), "PO");
  EXPECT_TRUE(Replies().empty());
}

TEST_F(DispatchTest, ABadBucketNameStopsTheRequestAtTheHead) {
  const int nHopperPort = dh.m_Config.Elements()[E("HOPPERGATE", "ACTSTATUS")].nPortNumber;
  const int nAuxPort = dh.m_Config.Elements()[E("AUXGATE", "ACTSTATUS")].nPortNumber;
  MVStrCopy(CConfigurationEdit(dh.m_Config).Ports()[nAuxPort].szCCUName, NAME_CHARS + 1, "X1");
  struct Case {
    const char* szWhat;
    int nRType;
    int nPort1, nPort2;
  };
  const Case cases[] = {
      {"actuator", RT_CLOSE_ACTUATOR, nAuxPort, -1},
      {"second bucket of two", RT_CYCLE_TWO_BUCKETS, nHopperPort, nAuxPort},
      {"a port number that names no port", RT_OPEN_ACTUATOR, 77, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    ASSERT_EQ(dh.ResetRequestTable(), 0);
    int i = Queue(c.nRType, 1);
    dh.m_Requests[i].nPortNumber = c.nPort1;
    dh.m_Requests[i].nPortNumber2 = c.nPort2;
    const std::uint8_t byId = dh.m_nPacketId;
    EXPECT_EQ(dh.DispatchRequest(), 621);
    EXPECT_EQ(Requests(), std::vector<int>{i});
    EXPECT_EQ(dh.m_Requests[i].nSendRetries, SEND_RETRIES_START);
    EXPECT_EQ(dh.m_nPacketId, byId);
  }
  EXPECT_TRUE(Logged("Unrecognized bucket name 'X1' for port 'AUXGATE'."));
  EXPECT_FALSE(comms.WaitForPackets(1, 100)) << "nothing was sent";
}

TEST_F(DispatchTest, AnUnknownRequestTypeIsFreedWith620) {
  int i = Queue(20, 0);
  EXPECT_EQ(dh.DispatchRequest(), 620);
  // The record is freed at once, so it does not block the requests queued behind it.
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(dh.m_General.nFreeHead, i);
  EXPECT_TRUE(Logged("Unrecognized request type '20' being sent to the CCU."));
}

TEST_F(DispatchTest, ASendFailureIsReportedOnceThenTheRecordGoesOn) {
  // A driver whose router connection is gone cannot hand anything to the comms thread.
  CPDD cut;
  cut.SetRouterConnection(9999);
  // The handler now points at a local object, so the pointer has to be put back before the test
  // ends. The checks in between are EXPECTs, which do not leave the function early.
  dh.m_pPDD = &cut;
  int i = Queue(RT_READ_SWITCHES, 0xFFFFFFFF);
  EXPECT_EQ(dh.DispatchRequest(), 622);
  EXPECT_TRUE(Logged("Error sending command to the CCU.  Error = 900021."));
  EXPECT_EQ(Requests(), std::vector<int>{i});
  EXPECT_EQ(dh.m_Requests[i].nSendRetries, 0);
  EXPECT_EQ(dh.m_nPacketId, 2) << "the id is used up all the same";
  // The next failure counts up from 0 and is passed over as if the command had gone.
  EXPECT_EQ(dh.DispatchRequest(), 0);
  EXPECT_EQ(dh.m_Requests[i].nSendRetries, 1);
  // From here on the record looks like one whose command was sent, and it is left to the overdue
  // check to notice that no answer comes.
  EXPECT_EQ(Replies(), std::vector<int>{i});
  dh.m_pPDD = &pdd;
}

// The text a print or display packet carries.
static std::string SentText(const OutgoingPacket& packet) {
  const std::string p = PayloadOf(packet);
  if (packet.byFrame[FRAME_TYPE] == 10) return p.substr(0, p.size() - 1);  // less its "\n"
  return p.size() > 3 ? p.substr(3, static_cast<std::uint8_t>(p[2]) - 1u) : "";  // display layout
}

// Requests freed once sent (prints, display texts) leave pass by pass, faster than a comms
// thread takes them off the line. Those the link cannot hold wait on the request queue, in
// their order, and go once blocks are free again: no code, nothing lost.
TEST_F(DispatchTest, ABurstThatOutrunsTheLinkWaitsOnTheQueueAndLosesNothing) {
  comms.Hold(true);
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) {
    texts.push_back("line " + std::to_string(i));
    ASSERT_EQ(i % 3 == 2 ? dh.QueueDisplay(texts.back().c_str()) : dh.QueuePrint(i, texts.back().c_str()), 0);
  }
  for (int i = 0; i < 60; ++i) ASSERT_EQ(dh.DispatchRequest(), 0) << "pass " << i;
  EXPECT_FALSE(Requests().empty()) << "the rest wait their turn on the queue";
  EXPECT_GT(pdd.FreeSendBlocks(), 0) << "the link keeps blocks for the driver's own sends";
  EXPECT_FALSE(Logged("Error no Empties!"));

  comms.Hold(false);
  for (int n = 0; n < 2000 && !Requests().empty(); ++n) {
    ASSERT_EQ(dh.DispatchRequest(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(comms.WaitForPackets(texts.size(), 2000));
  std::vector<std::string> sent;
  for (const OutgoingPacket& packet : comms.Packets()) sent.push_back(SentText(packet));
  EXPECT_EQ(sent, texts) << "every text once, in the order asked";
  EXPECT_FALSE(Logged("Error sending command to the CCU."));
}

// Sends the driver made itself (a display repeated for the unit, a NOVRAM store) may leave
// no block free at all: the request at the head waits, untouched, and goes when one is.
TEST_F(DispatchTest, AFullBlockTableHoldsTheHeadBackWithoutACodeOrAPacketId) {
  comms.Hold(true);
  for (int i = 0; i < MSG_BLOCKS; ++i) ASSERT_EQ(pdd.PLMX_QuerySwitches(1), 0) << i;
  for (int nRType : {RT_PRINT, RT_DISPLAY_MESSAGE, RT_READ_ANALOG}) {
    SCOPED_TRACE(nRType);
    ASSERT_EQ(dh.ResetRequestTable(), 0);
    if (nRType == RT_READ_ANALOG) {
      Queue(RT_READ_ANALOG, 0x10);
    } else {
      ASSERT_EQ(nRType == RT_PRINT ? dh.QueuePrint(0, "kept") : dh.QueueDisplay("kept"), 0);
    }
    const int i = Requests().at(0);
    const int nValue = dh.m_Requests[i].nValueIndex;
    const std::uint8_t byId = dh.m_nPacketId;
    for (int n = 0; n < 3; ++n) EXPECT_EQ(dh.DispatchRequest(), 0);
    EXPECT_EQ(Requests(), std::vector<int>{i});
    EXPECT_TRUE(Replies().empty());
    EXPECT_EQ(dh.m_Requests[i].nSendRetries, SEND_RETRIES_START);
    EXPECT_EQ(dh.m_nPacketId, byId) << "nothing was sent";
    if (nValue >= 0) {
      EXPECT_STREQ(dh.m_Config.DataValues()[nValue].szValue, "kept") << "the text is still lent";
    }
    const std::uint32_t dwWait = dh.NextWorkMs();
    EXPECT_GT(dwWait, 0u) << "the loop does not spin while the link is full";
    EXPECT_LE(dwWait, 20u) << "it looks again soon";
  }
  EXPECT_FALSE(Logged("Error sending command to the CCU."));
  EXPECT_FALSE(Logged("Error no Empties!"));

  comms.Hold(false);
  ASSERT_TRUE(comms.WaitForPackets(MSG_BLOCKS, 2000));
  for (int n = 0; n < 2000 && pdd.FreeSendBlocks() < MSG_BLOCKS; ++n)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(dh.NextWorkMs(), 0u);
  EXPECT_EQ(PayloadOf(Dispatch()), Bytes("P\0", 2));
}

// A display text whose send fails for another reason than a full block table is no
// longer dropped as if it had been shown: the failure is that of any other command.
TEST_F(DispatchTest, ADisplayTextThatCannotBeSentIsReportedAndKept) {
  CPDD cut;
  cut.SetRouterConnection(9999);
  dh.m_pPDD = &cut;
  ASSERT_EQ(dh.QueueDisplay("not shown"), 0);
  const int i = Requests().at(0);
  EXPECT_EQ(dh.DispatchRequest(), 622);
  EXPECT_TRUE(Logged("Error sending command to the CCU.  Error = 21."));
  EXPECT_EQ(Requests(), std::vector<int>{i}) << "the text stays at the head";
  EXPECT_STREQ(dh.m_Config.DataValues()[dh.m_Requests[i].nValueIndex].szValue, "not shown");
  dh.m_pPDD = &pdd;
}

// What still ends the main loop, and with it the thread: a request no operation makes
// (the request table is damaged) and a send the link refuses for a reason no retry mends.
TEST_F(DispatchTest, TheMainLoopEndsOnlyOnWhatNoLaterPassCouldMend) {
  CPDD cut;  // its router connection is gone
  cut.SetRouterConnection(9999);
  dh.m_hRouterEvent = CVQMsgRouter::MRGetEventHandle(dh.m_nRouterConn);
  dh.OpenSetTareHandOff();
  struct Case {
    const char* szWhat;
    int nRType;
    CPDD* pDriver;
    int nCode;
  };
  const Case cases[] = {
      {"a request of a type no operation makes", 20, &pdd, 620},
      {"a send the link refuses", RT_READ_SWITCHES, &cut, 622},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    ASSERT_EQ(dh.ResetRequestTable(), 0);
    dh.m_pPDD = c.pDriver;
    Queue(c.nRType, 0xFFFFFFFF);
    EXPECT_EQ(dh.MainLoop(), c.nCode);
  }
  dh.m_pPDD = &pdd;
  dh.CloseSetTareHandOff();
}

TEST_F(DispatchTest, ASetTareCollectsItsTareElements) {
  int i = Queue(RT_SET_TARE, 3);
  // The list must be started afresh. If the six elements were added behind the old count, the
  // comparison below would see 13 entries.
  dh.m_Requests[i].nElementCount = 7;  // left over from the record's last use
  Dispatch();
  std::vector<int> listed(dh.m_Requests[i].nElements,
                          dh.m_Requests[i].nElements + dh.m_Requests[i].nElementCount);
  // Selection 3 sends just P and M, yet both level detectors' tares are listed too: the list does
  // not follow the selection.
  EXPECT_EQ(listed, (std::vector<int>{E("GENERAL", "WGTRETAREVALUE"), E("GENERAL", "MOISTRETAREVALUE"),
                                      E("GENERAL", "TAREVOLTS"), E("GENERAL", "TAREFREQ"),
                                      E("LEFTLEVELDETECT", "TARELEVEL"),
                                      E("RIGHTLEVELDETECT", "TARELEVEL")}));
}

// The weigh time the tare check waits and a script's DELAY,WEIGHTIME queues, to the
// nearest millisecond of the unit's setup value.
TEST_F(DispatchTest, TheWeighTimeIsTheNearestMillisecond) {
  struct Case {
    int nDeviceType;
    float fSeconds;   // a Bintrak's setup
    int nTenths;      // every other unit's
    std::uint32_t dwMs;
  };
  const Case cases[] = {
      {DEV_BINTRAK, 0.7f, 0, 700},  // 0.7f is 0.69999999 s
      {DEV_BINTRAK, 0.4f, 0, 400},
      {DEV_BINTRAK, 1.2f, 0, 1200},
      {DEV_BINTRAK, 0.0014f, 0, 1},
      {DEV_BINTRAK, -0.7f, 0, 0},
      {DEV_REGULARBUCKET, 0.0f, 7, 700},
      {DEV_TWINHCAP, 0.0f, -5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nDeviceType << " " << c.fSeconds << " " << c.nTenths);
    CConfigurationEdit(dh.m_Config).General().nDeviceType = c.nDeviceType;
    CConfigurationEdit(dh.m_Config).SetupValues().bintrak.fWeighTime = c.fSeconds;
    if (c.nDeviceType != DEV_BINTRAK)
      CConfigurationEdit(dh.m_Config).SetupValues().standard.nWeighTime = c.nTenths;
    EXPECT_EQ(dh.m_Config.WeighTimeMs(), c.dwMs);
  }
}

TEST_F(DispatchTest, ACheckTareWaitsTheWeighTimeFirst) {
  struct Case {
    const char* szWhat;
    int nDeviceType;
    std::function<void(PLMXSetupValues&)> set;
    long nAtLeastMs;
    long nBelowMs;
  };
  const Case cases[] = {
      {"tenths of a second", DEV_REGULARBUCKET, [](PLMXSetupValues& v) { v.standard.nWeighTime = 3; },
       300, 100000},
      {"seconds on a Bintrak", DEV_BINTRAK, [](PLMXSetupValues& v) { v.bintrak.fWeighTime = 0.4f; },
       400, 100000},
      {"a negative weigh time waits nothing", DEV_TWINHCAP,
       [](PLMXSetupValues& v) { v.standard.nWeighTime = -5; }, 0, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    ASSERT_EQ(dh.ResetRequestTable(), 0);
    CConfigurationEdit(dh.m_Config).General().nDeviceType = c.nDeviceType;
    c.set(CConfigurationEdit(dh.m_Config).SetupValues());
    Queue(RT_CHECK_TARE, 0x10);
    auto t0 = std::chrono::steady_clock::now();
    Dispatch();
    long nMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - t0)
                                     .count());
    EXPECT_GE(nMs, c.nAtLeastMs);
    EXPECT_LT(nMs, c.nBelowMs);
  }
}

// The main loop sleeps for NextWorkMs unless an event wakes it: whatever no event
// announces (a request free to go, a notification still queued, a continuous read coming
// due) must shorten that sleep.
TEST_F(DispatchTest, TheLoopSleepsOnlyWhileNoStepHasWorkThatNoEventAnnounces) {
  auto Idle = [&] {
    const std::uint32_t dwMs = dh.NextWorkMs();
    return dwMs > 0 && dwMs <= 1000;
  };
  EXPECT_TRUE(Idle()) << "nothing to do";

  const int nRead = Queue(RT_READ_ANALOG, 0x1);
  EXPECT_EQ(dh.NextWorkMs(), 0u) << "a request free to go";
  dh.m_nState = COMM_DOWN;
  EXPECT_TRUE(Idle()) << "nothing goes to a unit that is down";
  dh.m_nState = COMM_STARTED;
  EXPECT_EQ(dh.NextWorkMs(), 0u);
  ASSERT_EQ(dh.MoveRequest(nRead, Q_REQUEST, Q_REPLY, POS_TAIL), 0);
  dh.m_Requests[nRead].dwTimeStamp = MVGetTickCount();
  Queue(RT_READ_ANALOG, 0x2);
  EXPECT_TRUE(Idle()) << "the next request waits for the answer, which comes as a message";
  // An answer that does not come: the loop wakes when it is overdue, for the walk that
  // sends the request again, even though no packet arrives to run it (10 s for a read).
  dh.m_Requests[nRead].dwTimeStamp = MVGetTickCount() - 9800;
  EXPECT_LE(dh.NextWorkMs(), 201u);
  EXPECT_GT(dh.NextWorkMs(), 0u);
  dh.m_Requests[nRead].dwTimeStamp = MVGetTickCount() - 10000;
  EXPECT_EQ(dh.NextWorkMs(), 0u) << "overdue";
  ASSERT_EQ(dh.ResetRequestTable(), 0);

  ASSERT_EQ(dms.QueueCode(DH_NOTIFY_STARTUPCOMPLETE), 0);
  EXPECT_EQ(dh.NextWorkMs(), 0u) << "a notification to deliver";
  dms.InitDMS(0, WM_DH_NOTIFY);

  // A continuous read due in 150 ms: the loop wakes for it, not a whole second later.
  dh.m_nState = COMM_HEARD;
  int i = -1;
  ASSERT_EQ(dh.AllocRequest(&i), 0);
  dh.m_Requests[i].nRType = RT_READ_ANALOG;
  dh.m_Requests[i].nPeriod = 250;
  dh.m_Requests[i].dwTimeStamp = MVGetTickCount() - 100;
  ASSERT_EQ(dh.QueueContinuous(i, POS_TAIL), 0);
  const std::uint32_t dwNow = dh.m_Requests[i].dwTimeStamp + 100;
  EXPECT_EQ(dh.ContinuousDueMs(dwNow), 150u);
  EXPECT_EQ(dh.ContinuousDueMs(dwNow + 150), 0u);
  EXPECT_EQ(dh.ContinuousDueMs(dwNow + 5000), 0u) << "long overdue";
  EXPECT_LE(dh.NextWorkMs(), 151u);
  EXPECT_GT(dh.NextWorkMs(), 0u);
}

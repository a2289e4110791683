// The device-message intake: each packet type the unit sends, replies nobody waits for,
// overdue replies and link errors.
#include "config/dhconfigedit.h"
#include "ops_fixture.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvtesthooks.h"

#include <cerrno>

using namespace mvdh;

namespace {

// Milliseconds after which a request other than a retare counts as overdue. The limit is
// inclusive: a record exactly this old has timed out, so tests use it as the age of a late
// request.
constexpr std::uint32_t kReplyLimit = 10000;

class IntakeTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    // The pause after a failed handler is not what these tests look at.
    MVSetPauseDivisorForTests(100);
  }
  void TearDown() override {
    MVSetCommTrace(0, 0, nullptr);
    MVSetPauseDivisorForTests(1);
    OpsTest::TearDown();
  }
  // A request as the dispatcher leaves it: on the reply queue, sent dwAgo ms ago.
  int Sent(int nRType, std::uint32_t dwAction, int nRSource = RSRC_APPLICATION, std::uint32_t dwAgo = 0) {
    int i = -1;
    EXPECT_EQ(dh.NewRequest(nRType, dwAction, nRSource, &i), 0);
    dh.m_Requests[i].dwTimeStamp = MVGetTickCount() - dwAgo;
    EXPECT_EQ(dh.m_Requests.QueueReply(i, POS_TAIL), 0);
    return i;
  }
};

}  // namespace

TEST_F(IntakeTest, EveryPacketMeansTheUnitIsHeardFrom) {
  // Both fields start from the opposite of what is expected, so the checks show that the packet
  // itself changed them.
  dh.m_nState = COMM_DOWN;
  dh.m_nPacketsReceived = 0;
  EXPECT_EQ(Receive(PTYPE_NO_ERROR, ""), 0);
  EXPECT_EQ(dh.m_nState, COMM_HEARD);
  // An unknown type still proves that the unit is alive: it is counted and logged, and the intake
  // returns 0 so that its caller carries on.
  EXPECT_EQ(Receive(99, "whatever"), 0);
  EXPECT_EQ(dh.m_nPacketsReceived, 2);
  EXPECT_TRUE(Logged("Unsupported message type '99' received from the CCU."));
  EXPECT_TRUE(Notes().empty());
}

TEST_F(IntakeTest, VersionTextsGoToTheAskerOrIntoTheContext) {
  // The device handler's own question keeps the text, cut to 24 characters.
  Sent(RT_QUERY_VERSION, 2, RSRC_DEVICE_HANDLER);
  EXPECT_EQ(Receive(PTYPE_VERSION, "IOS - DIZA 2.14 and a long tail"), 0);
  EXPECT_STREQ(dh.m_szIOSVersion, "IOS - DIZA 2.14 and a lo");
  EXPECT_TRUE(Notes().empty());
  EXPECT_TRUE(Replies().empty());

  // The application's question gets the Version notification with the type asked for.
  Sent(RT_QUERY_VERSION, 1);
  EXPECT_EQ(Receive(PTYPE_VERSION, "FOS - 3.01"), 0);
  ASSERT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_VERSION});
  // The code comes from the action value of the waiting request, not from the text.
  EXPECT_EQ(Notes()[0].payload.codeText.nCode, 1);
  EXPECT_STREQ(Notes()[0].payload.codeText.szText, "FOS - 3.01");
  EXPECT_TRUE(Replies().empty());

  // Nobody asked.
  EXPECT_EQ(Receive(PTYPE_VERSION, "IOS - X", 42), 0);
  EXPECT_TRUE(Logged("Reply from IOS with packet ID 42 has no request record."));
  EXPECT_TRUE(Logged("FOS:  IOS: IOS - X rtime: "));
  // The one notification is still the earlier answer; the text nobody asked for added none.
  EXPECT_EQ(Notes().size(), 1u);
}

TEST_F(IntakeTest, GateStatusReportsTheActuatorsAndFreesTheGateRequest) {
  const int nHopper = E("HOPPERGATE", "ACTSTATUS"), nTest = E("TESTBUCKETGATE", "ACTSTATUS"),
            nPlot = E("PLOTBUCKETGATE", "ACTSTATUS"), nAux = E("AUXGATE", "ACTSTATUS");
  // A value no report in this test produces, so an unwanted write to the plot gate would show.
  V(nPlot).nValue = 4;
  int i = Sent(RT_OPEN_ACTUATOR, 1);
  dh.m_Requests[i].nElement = nHopper;
  // Gate reports arrive as error messages with a number in this range. They must become GateStatus
  // and not ErrorData, and 312 leaves the hopper at 2, its open state.
  EXPECT_EQ(Receive(PTYPE_ERROR_MESSAGE, "312"), 0);  // gate 1 (hopper) reports 1
  ASSERT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_GATESTATUS});
  const DH_Msg_GateStatus gates = Notes()[0].payload.gateStatus;
  EXPECT_EQ(std::vector<int>(gates.nElements, gates.nElements + 4),
            (std::vector<int>{nHopper, nTest, nPlot, nAux}));
  EXPECT_EQ(gates.nValues[0], 2);
  EXPECT_EQ(V(nHopper).nValue, 2);
  EXPECT_EQ(V(nPlot).nValue, 4) << "gates the report does not name keep their state";
  EXPECT_TRUE(Replies().empty());

  // Gate 3 is the third field: a port whose name is none of HOPPER, TEST and AUX.
  Sent(RT_CLOSE_ACTUATOR, 2);
  EXPECT_EQ(Receive(PTYPE_ERROR_MESSAGE, "315"), 0);
  EXPECT_EQ(V(nPlot).nValue, 1);
  // The notification has fixed places for hopper, test, plot and aux, so gate 3 is at index 2.
  // Report 315 sets it to 1.
  EXPECT_EQ(Notes()[1].payload.gateStatus.nValues[2], 1);
}

TEST_F(IntakeTest, GateStatusWithoutAGateRequestIs631) {
  // The handler is called directly because Receive returns 0 even when a handler fails, which
  // would hide the 631.
  EXPECT_EQ(dh.HandleGateStatus(DecodedPacket{PTYPE_GATE_STATUS, 17, 0, 0, {}}), 631);
  EXPECT_TRUE(Logged("Reply from IOS with packet ID 17 has no request record."));
  EXPECT_EQ(Receive(PTYPE_ERROR_MESSAGE, "311"), 0) << "the intake goes on";
  EXPECT_TRUE(Notes().empty());
}

TEST_F(IntakeTest, SwitchesAreReportedAskedOrNot) {
  // Make the left level detector a limit detector of the hopper's open limit.
  const int nLimit = E("LEFTLEVELDETECT", "CURRENTLEVEL");
  PortRecord& limitPort = CConfigurationEdit(dh.m_Config).Ports()[dh.m_Config.Elements()[nLimit].nPortNumber];
  limitPort.nFunction = FUNC_LIMITDETECT;
  MVStrCopy(limitPort.szCCUName, NAME_CHARS + 1, "HOPPEROPEN");
  MVStrCopy(CConfigurationEdit(dh.m_Config).Elements()[nLimit].szName, ELEMENT_NAME_BYTES, "LASTVALUE");

  const int nAutoManual = E("AUTOMANUAL", "CURRENTVALUE");
  const std::string payload{'A', static_cast<char>(0x40 | 0x80 | 0x01), 0x40};
  EXPECT_EQ(Receive(PTYPE_SWITCHES, payload), 0);
  ASSERT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_SWITCHES});
  const DH_Msg_Switches sw = Notes()[0].payload.switches;
  EXPECT_EQ(std::vector<int>(sw.nElements, sw.nElements + 6),
            (std::vector<int>{nAutoManual, E("HOPPERSWITCH", "LASTVALUE"), E("TESTSWITCH", "LASTVALUE"),
                              E("AUXSWITCH", "LASTVALUE"), nLimit, -1}));
  EXPECT_EQ(std::vector<int>(sw.nValues, sw.nValues + 5), (std::vector<int>{1, 5, 3, 4, 6}));
  EXPECT_STREQ(V(nAutoManual).szValue, "AUTO");
  EXPECT_EQ(V(E("HOPPERSWITCH", "LASTVALUE")).nValue, 5);

  int i = Sent(RT_READ_SWITCHES, 0xFFFFFFFF);
  EXPECT_EQ(Receive(PTYPE_SWITCHES, std::string{'M', 0, 0}), 0);
  EXPECT_STREQ(V(nAutoManual).szValue, "MANUAL");
  EXPECT_EQ(Notes()[1].payload.switches.nValues[4], 7);
  EXPECT_TRUE(Replies().empty());
  EXPECT_EQ(dh.m_Requests.Head(RequestList::Free), i);
}

// The packet id takes no part in matching: a unit may answer under the command's id or
// number its frames with a counter of its own. A frame that repeats the frame just taken,
// byte for byte, is the unit sending it again after a lost ACK: it is dropped, and the
// request of the same type that waits now goes on waiting for its own answer.
TEST_F(IntakeTest, RepliesAreMatchedByTypeAndARepeatOfTheFrameJustTakenIsDropped) {
  struct Case {
    const char* szWhat;
    int nRType;
    std::uint8_t byType;
    std::string payload;
  };
  const Case cases[] = {
      {"version", RT_QUERY_VERSION, PTYPE_VERSION, "IOS - DIZA 2.14"},
      {"gate status", RT_OPEN_ACTUATOR, PTYPE_ERROR_MESSAGE, "312"},
      {"switches", RT_READ_SWITCHES, PTYPE_SWITCHES, std::string{'A', 0, 0}},
      {"data", RT_READ_ANALOG, PTYPE_ANALOG_DATA, DataPayload("A", {12.5f})},
      {"tare check", RT_CHECK_TARE, PTYPE_ANALOG_DATA, DataPayload("PM", {0.0f, 0.0f})},
      {"retare", RT_RETARE, PTYPE_RETARE_DATA, DataPayload("Pdmn", {0, 0, 0, 0})},
      {"retare data", RT_GET_RETARE_DATA, PTYPE_ANALOG_DATA, DataPayload("P", {0.0f})},
      {"bulk density readings", RT_BDS_READ_DATA, 150, std::string("~\0", 2) + std::string(40, '\1')},
  };
  std::uint8_t byUnitId = 17;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    ASSERT_EQ(dh.m_Requests.ResetRequestTable(), 0);
    int i = Sent(c.nRType, 1);
    dh.m_Requests[i].byPacketId = 200;
    EXPECT_EQ(Receive(c.byType, c.payload, byUnitId), 0);
    EXPECT_TRUE(Replies().empty()) << "answered under the unit's own number";

    const std::size_t nNotes = Notes().size();
    int j = Sent(c.nRType, 1);
    dh.m_Requests[j].byPacketId = 201;
    EXPECT_EQ(Receive(c.byType, c.payload, byUnitId), 0);
    EXPECT_EQ(Replies(), std::vector<int>{j}) << "the copy answers nothing";
    EXPECT_EQ(Notes().size(), nNotes) << "and reports nothing";
    EXPECT_TRUE(Logged("Frame of type " + std::to_string(c.byType) + " with packet ID " +
                       std::to_string(byUnitId) + " repeats the frame taken"));
    EXPECT_EQ(Receive(c.byType, c.payload, ++byUnitId), 0);
    EXPECT_TRUE(Replies().empty()) << "the unit's next frame answers";
    ++byUnitId;
  }
}

// Only a copy of the frame taken last, within the unit's resend time, is a repeat: a frame
// that differs in its id, its type or one payload byte is taken, so is a copy after a
// frame in between, one made up in emulation, or one that comes after the resend time.
TEST_F(IntakeTest, OnlyAnExactCopyOfTheLastFrameWithinTheResendTimeIsARepeat) {
  const PacketRecord taken = FakeComms::FrameRecord(PTYPE_ERROR_MESSAGE, "312", 9);
  PacketRecord emulated = taken;
  emulated.byEmulation = 1;
  struct Case {
    const char* szWhat;
    std::vector<PacketRecord> before;  // taken after the first copy
    PacketRecord next;
    std::uint32_t dwWaitMs;
  };
  const Case cases[] = {
      {"another id", {}, FakeComms::FrameRecord(PTYPE_ERROR_MESSAGE, "312", 10), 0},
      {"another payload", {}, FakeComms::FrameRecord(PTYPE_ERROR_MESSAGE, "313", 9), 0},
      {"a frame in between", {FakeComms::FrameRecord(PTYPE_NO_ERROR, "", 9)}, taken, 0},
      {"made up in emulation", {}, emulated, 0},
      {"after the resend time", {}, taken, 3100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    ASSERT_EQ(dh.m_Requests.ResetRequestTable(), 0);
    EXPECT_EQ(Receive(PTYPE_NO_ERROR, ""), 0);  // the last case's frames are not the last
    Sent(RT_OPEN_ACTUATOR, 1);
    EXPECT_EQ(dh.CheckForDeviceMsgs(taken), 0);
    ASSERT_TRUE(Replies().empty());
    for (const PacketRecord& r : c.before) EXPECT_EQ(dh.CheckForDeviceMsgs(r), 0);
    int j = Sent(RT_OPEN_ACTUATOR, 1);
    if (c.dwWaitMs) MVSleep(c.dwWaitMs);
    dh.m_Requests[j].dwTimeStamp = MVGetTickCount();
    EXPECT_EQ(dh.CheckForDeviceMsgs(c.next), 0);
    EXPECT_TRUE(Replies().empty()) << "the gate status answers the open";
  }
  EXPECT_FALSE(Logged("repeats the frame taken"));
}

// A request sent again after its reply limit may be answered once for each send: the
// unit took the first send after all, only late. A unit that answers under the ids of the
// commands shows which send an answer is for: once the request has its answer, the answer
// to its other send answers nothing, and the next request waits for its own. A unit that
// numbers its replies itself shows nothing of the kind, and its replies are taken as they
// come, whatever their ids.
TEST_F(IntakeTest, AnAnswerToAnEarlierSendOfARequestSentAgainAnswersNoOtherRequest) {
  struct Case {
    const char* szWhat;
    bool bOwnIds;
  };
  const Case cases[] = {{"ids of the commands", false}, {"the unit's own ids", true}};
  const int nTest = E("TESTWEIGHT", "CURWEIGHT"), nPlot = E("PLOTWEIGHT", "CURWEIGHT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    ASSERT_EQ(dh.m_Requests.ResetRequestTable(), 0);
    dms.InitDMS(0, WM_DH_NOTIFY);
    ASSERT_EQ(dh.ReadData(nTest, RSRC_APPLICATION), 0);
    const int r = Requests()[0];
    const std::uint8_t byFirst = Dispatch().byFrame[FRAME_PACKET_ID];
    dh.m_Requests[r].dwTimeStamp = MVGetTickCount() - kReplyLimit;
    ASSERT_EQ(dh.CheckOverdueReplies(), 0);
    const std::uint8_t bySecond = Dispatch().byFrame[FRAME_PACKET_ID];
    ASSERT_NE(byFirst, bySecond);
    ASSERT_EQ(dh.ReadData(nPlot, RSRC_APPLICATION), 0);

    const std::string test = DataPayload("B", {3.25f});
    EXPECT_EQ(Receive(PTYPE_ANALOG_DATA, test, c.bOwnIds ? 90 : byFirst), 0);
    ASSERT_EQ(Replies(), std::vector<int>{}) << "the test weight is answered";
    const std::uint8_t byRead = Dispatch().byFrame[FRAME_PACKET_ID];
    if (!c.bOwnIds) {
      EXPECT_EQ(Receive(PTYPE_ANALOG_DATA, test, bySecond), 0);
      EXPECT_EQ(Replies().size(), 1u) << "the plot weight still waits";
      EXPECT_TRUE(Logged("Frame of type " + std::to_string(PTYPE_ANALOG_DATA) + " with packet ID " +
                         std::to_string(bySecond) + " answers an earlier send of a request sent again: dropped."));
    }
    // The unit's own number may be any, that of the first send too.
    EXPECT_EQ(Receive(PTYPE_ANALOG_DATA, DataPayload("A", {12.5f}), c.bOwnIds ? byFirst : byRead), 0);
    EXPECT_TRUE(Replies().empty());
    ASSERT_EQ(Notes().size(), 2u);
    EXPECT_EQ(Notes()[0].payload.dataValue.nElement, nTest);
    EXPECT_EQ(Notes()[0].payload.dataValue.fValue, 3.25f);
    EXPECT_EQ(Notes()[1].payload.dataValue.nElement, nPlot);
    EXPECT_EQ(Notes()[1].payload.dataValue.fValue, 12.5f);
  }
}

TEST_F(IntakeTest, ControlUnitErrorsBecomeErrorData) {
  struct Case {
    const char* szText;
    int nNumber;
    const char* szRest;
  };
  // The leading digits become the code and whatever follows becomes the text, so "99" gives code
  // 99 and an empty text.
  const Case cases[] = {{"1234Sensor fault", 1234, "Sensor fault"}, {"99", 99, ""}, {"9301", 9301, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szText);
    // Empties the notification queue, so that index 0 below belongs to this case and not to the
    // one before.
    dms.InitDMS(0, WM_DH_NOTIFY);
    EXPECT_EQ(Receive(PTYPE_ERROR_MESSAGE, c.szText), 0);
    ASSERT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_ERRORDATA});
    EXPECT_EQ(Notes()[0].payload.codeText.nCode, c.nNumber);
    EXPECT_STREQ(Notes()[0].payload.codeText.szText, c.szRest);
  }
  EXPECT_TRUE(Logged("IOS Error (1234): 'Sensor fault'."));
}

TEST_F(IntakeTest, DisplayAnswersAreCheckedAndAFailedMessageIsSentAgain) {
  // The driver has to have sent a message before a failure answer can make it send one again.
  pdd.DisplayMsg("AB");
  ASSERT_TRUE(comms.WaitForPackets(1, 2000));
  struct Case {
    const char* szWhat;
    std::string payload;
    const char* szLog;  // null: nothing logged
    bool bResent;
  };
  // Literals are split before C and F because these are hex digits and would extend the escape in
  // front of them; S, X and Q are not.
  const Case cases[] = {
      {"shown", std::string("\x01\xA5S\xF7", 4), nullptr, false},
      {"given up", std::string("\x01\xA5" "C\xE7", 4), nullptr, false},
      {"failed: sent again", std::string("\x01\xB5" "F\xF2", 4), nullptr, true},
      {"unknown shown code", std::string("\x01\xA5X\x00", 4), "Unknown Display MSG2TYPE DATABYTE!", false},
      {"unknown echo code", std::string("\x01\xB5Q\x00", 4), "Unknown Display MSG3TYPE DATABYTE!", false},
      {"unknown kind", std::string("\x01\x77S\x00", 4), "Unsupported Display Message Type.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    std::size_t nBefore = comms.Packets().size();
    EXPECT_EQ(Receive(PTYPE_DISPLAY_MESSAGE, c.payload), 0);
    if (c.szLog) {
      EXPECT_TRUE(Logged(c.szLog));
    }
    // An expected resend gets up to two seconds and normally ends the wait early. Where none is
    // expected the whole wait is spent, so it is kept to 100 ms.
    EXPECT_EQ(comms.WaitForPackets(nBefore + 1, c.bResent ? 2000 : 100), c.bResent);
    if (c.bResent) {
      EXPECT_EQ(PayloadOf(comms.Packets().back()), std::string("\x01\xB5\x03" "AB,\x98", 7));
    }
  }
}

TEST_F(IntakeTest, NovramValuesAreKeptInTheSetupAndTheSlopeOnlyOnce) {
  ASSERT_EQ(dh.SendVirtualNovram(), 0);
  auto Novram = [](float a, float b, float c, float d) {
    std::string p = "D";
    for (float f : {a, b, c, d}) {
      p += 'F';
      p.append(reinterpret_cast<const char*>(&f), 4);
    }
    return p;
  };
  EXPECT_EQ(Receive(PTYPE_NOVRAM, Novram(1.5f, 2.5f, 3.5f, 4.5f)), 0);
  EXPECT_DOUBLE_EQ(V(E("GENERAL", "NOVRAMPLOT")).dValue, 1.5);
  EXPECT_DOUBLE_EQ(V(E("GENERAL", "NOVRAMMOIST")).dValue, 3.5);
  EXPECT_DOUBLE_EQ(V(E("GENERAL", "NOVRAMSLOPE")).dValue, 4.5);
  EXPECT_EQ(dh.m_bSMRetareDone, 1);
  EXPECT_NE(app.Read("Active.dhs").find("NOVRAMTEST : 2.500000"), std::string::npos);

  EXPECT_EQ(Receive(PTYPE_NOVRAM, Novram(6.0f, 7.0f, 8.0f, 9.0f)), 0);
  EXPECT_DOUBLE_EQ(V(E("GENERAL", "NOVRAMPLOT")).dValue, 6.0);
  EXPECT_DOUBLE_EQ(V(E("GENERAL", "NOVRAMSLOPE")).dValue, 4.5) << "until a new calibration";

  CConfigurationEdit(dh.m_Config).General().nDeviceType = DEV_3CELL;
  EXPECT_EQ(Receive(PTYPE_NOVRAM, Novram(6.0f, 7.0f, 8.0f, 9.0f)), 0);
  EXPECT_DOUBLE_EQ(V(E("GENERAL", "NOVRAMSLOPE")).dValue, 9.0) << "a 3CELL unit every time";
}

TEST_F(IntakeTest, NovramSlotsOfAnEarlierSetupAreForgotten) {
  ASSERT_EQ(dh.SendVirtualNovram(), 0);
  const int nPlot = E("GENERAL", "NOVRAMPLOT");
  // A setup without a general port: no slot may still name an element.
  CConfigurationEdit(dh.m_Config).Ports()[dh.m_Config.Elements()[nPlot].nPortNumber].nInUse = NOT_IN_USE;
  ASSERT_EQ(dh.SendVirtualNovram(), 0);
  V(nPlot).dValue = 0.25;
  EXPECT_EQ(Receive(PTYPE_NOVRAM, std::string("DF\0\0\x80\x3F", 6)), 0);
  EXPECT_DOUBLE_EQ(V(nPlot).dValue, 0.25);
}

TEST_F(IntakeTest, TheMoistureSensorTypeGoesIntoTheTempProbeElement) {
  const int nProbe = E("GENERAL", "TEMPPROBETYPE");
  // A payload of one zero byte, which is not the same as an empty one. Type 0 gives "T" and 1
  // gives "L", while the unknown type 7 is logged and leaves the earlier "L".
  EXPECT_EQ(Receive(PTYPE_MOISTURE_SENSOR_ID, std::string(1, '\0')), 0);
  EXPECT_STREQ(V(nProbe).szValue, "T");
  EXPECT_EQ(Receive(PTYPE_MOISTURE_SENSOR_ID, std::string(1, '\1')), 0);
  EXPECT_STREQ(V(nProbe).szValue, "L");
  EXPECT_TRUE(Logged("Moisture Sensor Type:1"));
  EXPECT_EQ(Receive(PTYPE_MOISTURE_SENSOR_ID, std::string(1, '\x7')), 0);
  EXPECT_STREQ(V(nProbe).szValue, "L");
  EXPECT_TRUE(Logged("Unsupported Moisture Sensor Type:7"));
}

TEST_F(IntakeTest, EventsWandDataAndFlushesBecomeNotifications) {
  MVSetCommTrace(TRACE_DH_ROUTER, TRACE_MODE_LOG, nullptr);
  // The action code is traced as a signed byte: 0xF0 is 240, and 240 - 256 is -16.
  EXPECT_EQ(Receive(PTYPE_IOS_EVENT, "\xF0go"), 0);
  EXPECT_EQ(Receive(PTYPE_WAND_DATA, "WAND 123"), 0);
  EXPECT_EQ(Receive(PTYPE_FLUSH_TRIGGERED, ""), 0);
  // With no window the wand data could not be delivered at once; it waits in the queue.
  EXPECT_EQ(NoteCodes(), (std::vector<int>{DH_NOTIFY_REMOTEENTER, DH_NOTIFY_WANDDATA,
                                           DH_NOTIFY_FLUSHTRIGGERED}));
  EXPECT_STREQ(Notes()[1].payload.szWandData, "WAND 123");
  EXPECT_TRUE(Logged(") IOS Event; Action Code=-16"));
  EXPECT_TRUE(Logged(") Wand Data"));
}

TEST_F(IntakeTest, WandDataReachesTheApplicationByteForByte) {
  // Zero bytes inside, the longest payload a frame carries, and any byte values.
  std::string sBinary("ID\0\x01\xFF\0tag", 9);
  std::string sLongest;
  for (int i = 0; i < 246; ++i) sLongest.push_back(static_cast<char>(i % 7 == 0 ? 0 : 200 + i % 50));
  for (const std::string& sPayload : {sBinary, sLongest, std::string("W")}) {
    ASSERT_EQ(dms.InitDMS(0, WM_DH_NOTIFY), 0);
    EXPECT_EQ(Receive(PTYPE_WAND_DATA, sPayload), 0);
    ASSERT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_WANDDATA});
    const DeviceMessage note = Notes()[0];
    const char* pbyWand = note.payload.szWandData;
    EXPECT_EQ(std::string(pbyWand, sPayload.size()), sPayload);
    for (std::size_t i = sPayload.size(); i < sizeof note.payload.szWandData; ++i)
      ASSERT_EQ(pbyWand[i], 0) << "zero after the unit's bytes, at " << i;
  }
}

TEST_F(IntakeTest, AFloodOfUnaskedPacketsFillsTheQueueWithoutHarm) {
  // Once the queue is full every further event fails in its handler and brings the pause after a
  // failure, so the pauses are shortened more than in the fixture.
  MVSetPauseDivisorForTests(1000);
  for (int n = 0; n < 100; ++n) EXPECT_EQ(Receive(PTYPE_IOS_EVENT, "E"), 0);
  EXPECT_EQ(Notes().size(), static_cast<std::size_t>(MAX_DEVICE_MESSAGES));
  EXPECT_TRUE(Logged("All of the 'Device Message' tracking structures are in use."));
  // The count stood at 1 beforehand. Events that found the queue full are counted all the same.
  EXPECT_EQ(dh.m_nPacketsReceived, 101);
}

TEST_F(IntakeTest, OverdueRepliesAreSentAgainThreeTimesThenTheUnitIsGivenUp) {
  MVSetCommTrace(TRACE_DEV_TO_PDD, TRACE_MODE_LOG, nullptr);
  // With packets already counted, giving up is reported as communication down and not as a unit
  // that never started.
  dh.m_nPacketsReceived = 12;
  int i = Sent(RT_READ_ANALOG, 0x10, RSRC_APPLICATION, kReplyLimit);
  for (int n = 1; n <= 3; ++n) {
    // The packet answers nothing; its arrival is what sets off the overdue check, which moves the
    // record back to the request queue.
    EXPECT_EQ(Receive(PTYPE_NO_ERROR, ""), 0);
    EXPECT_EQ(dh.m_Requests[i].nTimeouts, n);
    ASSERT_EQ(Requests(), std::vector<int>{i}) << "at the head, to be sent again";
    Dispatch();
    // Dispatch has just stamped the record with the current time, so it is aged again to make the
    // next round overdue.
    dh.m_Requests[i].dwTimeStamp = MVGetTickCount() - kReplyLimit;
  }
  // The record already has three timeouts, so this round gives the unit up and frees the record
  // instead of queueing it once more.
  EXPECT_EQ(Receive(PTYPE_NO_ERROR, ""), 0);
  EXPECT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_CCUCOMMDOWN});
  EXPECT_EQ(dh.m_nState, COMM_DOWN);
  EXPECT_TRUE(Replies().empty());
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(Logged("Comm Down in CheckForDeviceMsgs() RSource: 1 RType: 3 MsgType: 1 TimeDiff: "));
  // Sent put the first request on the reply queue without sending it, so the three packets are all
  // repeats.
  EXPECT_EQ(comms.Packets().size(), 3u) << "three resends";
}

// The application must learn that the link is down, or it waits for answers that never
// come and never brings the unit up again: a CCUCommDown that finds the notification queue
// full is told in a later pass, once an entry is free, with its cause.
TEST_F(IntakeTest, ALinkDownThatFindsTheNotificationQueueFullIsToldOnceThereIsRoom) {
  MVSetPauseDivisorForTests(1000);
  dh.m_nPacketsReceived = 12;
  const int i = Sent(RT_READ_ANALOG, 0x10, RSRC_APPLICATION, kReplyLimit);
  dh.m_Requests[i].nTimeouts = 3;
  while (dms.FreeHead() >= 0) ASSERT_EQ(dms.QueueCode(DH_NOTIFY_REMOTEENTER), 0);
  EXPECT_EQ(dh.CheckOverdueReplies(), 0);
  EXPECT_EQ(dh.m_nState, COMM_DOWN);
  EXPECT_TRUE(Replies().empty()) << "the request given up is freed as always";

  dh.TellOwedLinkDown();
  EXPECT_EQ(Notes().size(), static_cast<std::size_t>(MAX_DEVICE_MESSAGES)) << "no room yet";
  dms.InitDMS(0, WM_DH_NOTIFY);
  dh.TellOwedLinkDown();
  EXPECT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_CCUCOMMDOWN});
  dh.TellOwedLinkDown();
  EXPECT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_CCUCOMMDOWN}) << "told once";
}

TEST_F(IntakeTest, AUnitNeverHeardFromIsReportedNotStarted) {
  dh.m_nPacketsReceived = 0;
  Sent(RT_QUERY_VERSION, 2, RSRC_DEVICE_HANDLER, kReplyLimit);
  dh.m_Requests[Replies()[0]].nTimeouts = 3;
  // The entry the notification takes held a link error's cause before.
  ASSERT_EQ(dms.QueueLinkDown(DH_NOTIFY_CCUCOMMDOWN, DH_Msg_LinkDown{5, 5, 5}), 0);
  ASSERT_EQ(dms.ReleaseDMS(dms.UsedHead()), 0);
  EXPECT_EQ(dh.CheckOverdueReplies(), 0);
  ASSERT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_CCUNOTSTARTED});
  const DH_Msg_LinkDown cause = Notes()[0].payload.linkDown;
  EXPECT_EQ(cause.nLinkError, 0) << "the link itself works";
  EXPECT_EQ(cause.nSystemError, 0);
  EXPECT_EQ(cause.nDriverError, 0);
  EXPECT_FALSE(Logged("Comm Down in CheckForDeviceMsgs()"));
}

TEST_F(IntakeTest, TheLimitIsThirtySecondsForARetareAndTenForOthers) {
  struct Case {
    int nRType;
    std::uint32_t dwAgo;
    bool bTimedOut;
  };
  const Case cases[] = {
      {RT_RETARE, 29000, false}, {RT_RETARE, 30000, true}, {RT_READ_SWITCHES, 9000, false},
      {RT_READ_SWITCHES, 10000, true},
      {RT_READ_SWITCHES, 0u - 5000u, false},  // sent "in the future": the tick has wrapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dwAgo);
    ASSERT_EQ(dh.m_Requests.ResetRequestTable(), 0);
    int i = Sent(c.nRType, 0, RSRC_APPLICATION, c.dwAgo);
    EXPECT_EQ(dh.CheckOverdueReplies(), 0);
    EXPECT_EQ(dh.m_Requests[i].nTimeouts, c.bTimedOut ? 1 : 0);
    EXPECT_EQ(Replies().empty(), c.bTimedOut);
    if (c.dwAgo > 0x80000000u) {
      EXPECT_LE(MVTickElapsed(MVGetTickCount(), dh.m_Requests[i].dwTimeStamp), 1000u)
          << "its time becomes now";
    }
  }
}

TEST_F(IntakeTest, ALinkErrorClosesTheDriverAndReportsCommunicationDown) {
  MVSetCommTrace(TRACE_DEV_TO_PDD, TRACE_MODE_LOG, nullptr);
  struct Case {
    int nError;
    int nPlatformError;
    int nPacketsReceived;
    const char* szLog;
    int nCode;
  };
  const Case cases[] = {
      {LINK_TOO_MANY_TIMEOUTS, 0, 5,
       "PDD communications are down. Error = 5, 'Too many transmit timeouts'.", DH_NOTIFY_CCUCOMMDOWN},
      {LINK_READ_FAILED, EIO, 5, "PDD communications are down. Error = 1, 'Error reading packet from the CCU'.",
       DH_NOTIFY_CCUCOMMDOWN},
      {9, 0, 0, "PDD communications are down. Error = 9, 'Unrecognized PDD Error'.", DH_NOTIFY_CCUNOTSTARTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nError);
    dms.InitDMS(0, WM_DH_NOTIFY);
    dh.m_nState = COMM_HEARD;
    dh.m_nPacketsReceived = c.nPacketsReceived;
    EXPECT_EQ(dh.CheckForDeviceMsgs(FakeComms::LinkErrorRecord(c.nError, c.nPlatformError)), 0);
    EXPECT_EQ(dh.m_nState, COMM_DOWN);
    ASSERT_EQ(NoteCodes(), std::vector<int>{c.nCode});
    // The notification carries the cause, whatever the entry held before.
    const DH_Msg_LinkDown cause = Notes()[0].payload.linkDown;
    EXPECT_EQ(cause.nLinkError, c.nError);
    EXPECT_EQ(cause.nSystemError, c.nPlatformError);
    EXPECT_EQ(cause.nDriverError, 0);
    EXPECT_TRUE(Logged(c.szLog));
    EXPECT_EQ(dh.m_nPacketsReceived, c.nPacketsReceived);
  }
  EXPECT_TRUE(Logged(") PDD_CloseDeviceHandler"));
}

TEST_F(IntakeTest, DefaultSetupAppliedSendsTheConfigurationAgain) {
  // The driver takes the setup file from this directory, so the path and the copy below must both
  // be in place before the packet arrives.
  ASSERT_EQ(pdd.PLMX_SetDirPath(app.Str().c_str()), 0);
  std::filesystem::copy_file(std::filesystem::path(MVDH_DATA_DIR) / "SETUP1.Z", app.File("SETUP1.Z"));
  V(E("GENERAL", "NOVRAMPLOT")).dValue = 2.0;
  // Removed so that finding the file afterwards proves that it was written again.
  std::filesystem::remove(app.File("Active.dhs"));
  EXPECT_EQ(Receive(PTYPE_ERROR_MESSAGE, "208"), 0);
  // The NOVRAM values are the last thing sent, so once this type has been seen the list of packets
  // is complete.
  ASSERT_TRUE(comms.WaitForType(145, 0, 3000));
  std::vector<int> types;
  for (const OutgoingPacket& p : comms.Packets()) types.push_back(p.byFrame[FRAME_TYPE]);
  EXPECT_EQ(types.front(), 2) << "the setup file's header first";
  EXPECT_EQ(types.back(), 145) << "the NOVRAM values last";
  EXPECT_TRUE(app.Exists("Active.dhs"));
  EXPECT_TRUE(app.Exists("Active.dhm"));
  std::string novram = PayloadOf(comms.Packets().back());
  float fPlot = 0;
  // The first value starts at offset 2, behind the 'S' and one more byte. It is copied out because
  // that position need not be aligned for a float.
  std::memcpy(&fPlot, novram.data() + 2, 4);
  EXPECT_EQ(novram[0], 'S');
  EXPECT_EQ(fPlot, 2.0f);
}

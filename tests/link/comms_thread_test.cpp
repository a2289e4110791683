// The comms thread over a real pseudo-terminal, with the control-unit simulator on the
// other end. The tests act as the device-handler side: they connect to the router as
// slot 5, hand the port object their connection and read the packet records (command
// 2170) that the thread delivers.
#include "VQMsgRouter.h"
#include "ccusim.h"
#include "link/PLMXCommsInternal.h"
#include "link/fakeline.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvtesthooks.h"
#include "support/testdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

using namespace mvdh;

namespace {

using ccusim::Fault;
using ccusim::FaultKind;
using ccusim::FaultTarget;

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// A received frame's length byte includes FRAME_OVERHEAD. A record without a frame has length 0,
// which makes n negative and gives an empty string.
std::string Payload(const PacketRecord& record) {
  int n = record.byFrame[FRAME_LENGTH] - FRAME_OVERHEAD;
  return std::string(reinterpret_cast<const char*>(record.byFrame + FRAME_PAYLOAD),
                     n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Gives each test its own simulator, log file and connection on the device handler's slot. The
// port is set up but left closed, so a test can first change the trace or occupy a router slot and
// then call OpenPort.
class CommsThread : public ::testing::Test {
 protected:
  // Called from SetUp and not from a constructor, so an override in a derived fixture takes
  // effect.
  virtual ccusim::Config SimConfig() { return {}; }

  void SetUp() override {
    MVSetPauseDivisorForTests(10);
    ASSERT_EQ(CVLog::SetLogFile(m_dir.File("log.txt").c_str()), 0);
    m_pSim = std::make_unique<ccusim::CCcuSim>(SimConfig());
    ASSERT_EQ(m_pSim->Start(), 0);
    ASSERT_EQ(CVQMsgRouter::MRConnect(static_cast<int>(MVGetCurrentThreadId()), DH_ROUTER_SLOT,
                                      &m_nConn, 0),
              VQ_OK);
    m_port.SetPortName(MVUtf8ToWide(m_pSim->DevicePath().c_str()).c_str());
    m_port.SetRouterConnection(m_nConn);
    m_port.SetTimeouts(0, 150, 0, 0, 0);
  }

  void TearDown() override {
    // Closed first, so that the comms thread has ended before its router partner and the simulated
    // unit go away. Some tests have closed the port already; this second call follows theirs.
    m_port.Close();
    CVQMsgRouter::MRDisconnect(m_nConn);
    m_pSim->Stop();
    // The trace, the log file and the pause divisor are not part of the fixture object, so they
    // are put back here for the next test.
    MVSetCommTrace(0, 0, nullptr);
    CVLog::SetLogFile(nullptr);
    MVSetPauseDivisorForTests(1);
  }

  void OpenPort() { ASSERT_EQ(m_port.Open(), 0); }

  // Once the thread has delivered an answer it is connected and serving; only then does
  // a Disable stay (the thread enables the link itself when it connects).
  void WaitUntilServing() {
    // Sent with the emulation flag, so the answer depends on the thread and not on the simulator.
    ASSERT_EQ(Send(21, {0}, true, true), 0);
    PacketRecord record{};
    ASSERT_TRUE(NextRecord(record));
  }

  // Each call uses up a packet id, also when the send fails. The result is the port's own send
  // code, with 0 for success; the unit's answer comes separately through NextRecord.
  int Send(std::uint8_t byType, const ByteVec& payload, bool bReply, bool bEmulation = false) {
    return m_port.Send(Outgoing(byType, m_byNextId++, payload, bReply, bEmulation));
  }

  // Takes the next message of the device handler's connection as a packet record, as the
  // device handler does: copy, mark read, reply.
  bool NextRecord(PacketRecord& record, int nWaitMs = 6000) {
    int nReplyHandle = 0, nSeqNum = 0;
    void* pBlock = nullptr;
    // When nothing arrives within nWaitMs, record is left as it was, so tests that expect silence
    // check just the return value.
    if (CVQMsgRouter::MRReadMessage(m_nConn, &nReplyHandle, &nSeqNum, &pBlock, nWaitMs) != VQ_OK)
      return false;
    DHCommand& block = *static_cast<DHCommand*>(pBlock);
    EXPECT_EQ(block.nCommand, DHC_PACKETRECORD);
    std::memcpy(&record, block.Params.byRaw, sizeof record);
    // The copy has to be complete by now: once marked read, the block can be taken for another
    // message.
    MarkBlockRead(block);
    CVQMsgRouter::MRSendReply(nReplyHandle, nSeqNum);
    return true;
  }

  // Whether the port's state event (link enabled) is signalled, seen through a handle of
  // our own to the named event.
  bool LinkEnabled() {
    WCHAR szState[EVENT_NAME_CHARS], szTerminate[EVENT_NAME_CHARS];
    LinkEventNames(m_port.m_hPort, szState, szTerminate);
    MVHANDLE h = MVCreateEvent(false, szState);
    // A wait of 0 ms polls the event and returns at once, whether or not it is signalled.
    bool bEnabled = MVWaitForSingleObject(h, 0) == MV_WAIT_OBJECT_0;
    MVCloseHandle(h);
    return bEnabled;
  }

  std::string Log() { return m_dir.Read("log.txt"); }

  TestDir m_dir;
  std::unique_ptr<ccusim::CCcuSim> m_pSim;
  int m_nConn = -1;
  PLMXPort m_port;
  std::uint8_t m_byNextId = 1;
};

TEST_F(CommsThread, RequestAnsweredWithAckAndReply) {
  OpenPort();
  ASSERT_EQ(Send(11, {'F'}, true), 0);
  PacketRecord record{};
  ASSERT_TRUE(NextRecord(record));
  EXPECT_EQ(record.nLinkError, 0);
  EXPECT_EQ(record.byFrame[FRAME_TYPE], 19);
  EXPECT_EQ(Payload(record), m_pSim->FosVersion());
  // The three counters are unsigned bytes added as ints, so a sum of 0 means that each of them is
  // 0.
  EXPECT_EQ(record.byTimeouts + record.byNaks + record.byBadFrames, 0);
  EXPECT_EQ(record.byEmulation, 0);
  // The record can reach the test before the simulator has read the closing ACK, so the counters
  // are looked at once the unit is idle.
  ASSERT_TRUE(m_pSim->WaitIdle(2000));
  ccusim::Counters counters = m_pSim->GetCounters();
  EXPECT_EQ(counters.nAcksReceived, 1u);  // the reply was acknowledged once
  EXPECT_EQ(counters.nBadCheck + counters.nCutFrames + counters.nBadLength, 0u);
  ASSERT_EQ(m_pSim->ReceivedOfType(11).size(), 1u);
  EXPECT_EQ(m_pSim->ReceivedOfType(11)[0].frame.payload, ByteVec{'F'});
}

TEST_F(CommsThread, BytesBeforeTheStartByteAreDropped) {
  OpenPort();
  m_pSim->InjectFault(Fault{FaultKind::Garbage, 1, 40, FaultTarget::Data});
  ASSERT_EQ(Send(11, {'I'}, true), 0);
  PacketRecord record{};
  ASSERT_TRUE(NextRecord(record));
  EXPECT_EQ(record.nLinkError, 0);
  EXPECT_EQ(Payload(record), m_pSim->IosVersion());
  // Stray bytes ahead of the start byte are skipped without being counted as a bad frame.
  EXPECT_EQ(record.byBadFrames, 0);
}

TEST_F(CommsThread, BadCheckValueIsNakedAndTheResendAccepted) {
  OpenPort();
  m_pSim->InjectFault(Fault{FaultKind::CorruptCheck, 1, 0, FaultTarget::Data});
  ASSERT_EQ(Send(11, {'F'}, true), 0);
  PacketRecord record{};
  ASSERT_TRUE(NextRecord(record));
  EXPECT_EQ(record.nLinkError, 0);
  EXPECT_EQ(Payload(record), m_pSim->FosVersion());
  // A recovered conversation still reports its trouble: the error is 0, but the one rejected frame
  // shows in byBadFrames. On the unit's side this is one NAK for the bad copy and one ACK for the
  // good one.
  EXPECT_EQ(record.byBadFrames, 1);
  ASSERT_TRUE(m_pSim->WaitIdle(2000));
  EXPECT_EQ(m_pSim->GetCounters().nNaksReceived, 1u);
  EXPECT_EQ(m_pSim->GetCounters().nAcksReceived, 1u);
}

TEST_F(CommsThread, CancelEndsTheConversationWithError8AndDisablesTheLink) {
  OpenPort();
  m_pSim->InjectFault(Fault{FaultKind::Can, 1, 0, FaultTarget::Data});
  ASSERT_EQ(Send(11, {'F'}, true), 0);
  PacketRecord record{};
  ASSERT_TRUE(NextRecord(record));
  EXPECT_EQ(record.nLinkError, LINK_CANCELLED);
  EXPECT_EQ(record.nPlatformError, 0);
  EXPECT_FALSE(LinkEnabled());
  // Disabled, the thread takes no further packets.
  ASSERT_EQ(Send(11, {'F'}, true), 0);
  // The send above gave 0 because it reports that the message was queued, not that it was handled.
  // That the packet stayed in the router shows here and in the unit's count, which remains 1.
  EXPECT_FALSE(NextRecord(record, 500));
  EXPECT_EQ(m_pSim->ReceivedOfType(11).size(), 1u);
}

TEST_F(CommsThread, TwentySilentReadsGiveOneMoreTransmissionThenError5) {
  OpenPort();
  m_pSim->SetSilent(true);
  ASSERT_EQ(Send(11, {'F'}, true), 0);
  PacketRecord record{};
  ASSERT_TRUE(NextRecord(record, 10000));
  EXPECT_EQ(record.nLinkError, LINK_TOO_MANY_TIMEOUTS);
  // This counts silent reads, not transmissions: 20 reads go with the two frames checked below.
  EXPECT_EQ(record.byTimeouts, 20);
  // The last transmission went out just before the error; let the unit's side read it.
  EXPECT_TRUE(m_pSim->WaitForFrames(11, 2, 1000));
  EXPECT_EQ(m_pSim->ReceivedOfType(11).size(), 2u);
}

// The unit speaks first here, with no request from the driver. The link does not filter out
// repeats, so whoever reads the records has to cope with the same frame arriving twice.
TEST_F(CommsThread, FrameTheUnitSendsTwiceIsDeliveredTwice) {
  OpenPort();
  m_pSim->InjectFault(Fault{FaultKind::Duplicate, 1, 0, FaultTarget::Data});
  m_pSim->SendText(138, "Gdone");
  for (int i = 0; i < 2; ++i) {
    PacketRecord record{};
    ASSERT_TRUE(NextRecord(record)) << i;
    EXPECT_EQ(record.nLinkError, 0);
    EXPECT_EQ(record.byFrame[FRAME_TYPE], 138);
    EXPECT_EQ(Payload(record), "Gdone");
  }
}

TEST_F(CommsThread, UnansweredType13PacketEndsQuietly) {
  OpenPort();
  ASSERT_EQ(Send(13, {}, false), 0);
  ASSERT_TRUE(m_pSim->WaitForFrames(13, 1, 2000));
  PacketRecord record{};
  // Silence after this packet is not an error: no record comes, not even one for time-outs, and
  // the link stays enabled, unlike after a cancel or too many bad frames.
  EXPECT_FALSE(NextRecord(record, 500));
  EXPECT_EQ(m_pSim->ReceivedOfType(13).size(), 1u);  // sent once, never again
  EXPECT_TRUE(LinkEnabled());
}

TEST_F(CommsThread, LineCutInsideAFrameGivesError1) {
  OpenPort();
  m_pSim->InjectFault(Fault{FaultKind::CutLine, 1, 5, FaultTarget::Data});
  ASSERT_EQ(Send(11, {'F'}, true), 0);
  PacketRecord record{};
  ASSERT_TRUE(NextRecord(record));
  EXPECT_EQ(record.nLinkError, LINK_READ_FAILED);
  // The record carries two numbers: the link's own error 1 and, beside it, the platform's reason
  // for the failed read.
  EXPECT_EQ(record.nPlatformError, EIO);
  m_port.Close();
  // The failed read ended the conversation, yet the exit code is the same as after an ordinary
  // Close.
  EXPECT_EQ(m_port.LastThreadExitCode(), COMMS_EXIT_STOPPED);
}

TEST_F(CommsThread, CloseDuringAConversationEndsTheThreadWith0) {
  OpenPort();
  // With the unit silent, the conversation is still waiting for an answer when Close is called.
  m_pSim->SetSilent(true);
  ASSERT_EQ(Send(11, {'F'}, true), 0);
  ASSERT_TRUE(m_pSim->WaitForFrames(11, 1, 2000));
  MVSleep(300);  // a few silent reads into the conversation
  m_port.Close();
  EXPECT_EQ(m_port.LastThreadExitCode(), COMMS_EXIT_STOPPED);
  EXPECT_FALSE(m_port.IsOpen());
  PacketRecord record{};
  // The thread has ended by now and can send nothing later, so a wait of 0 is enough.
  EXPECT_FALSE(NextRecord(record, 0));  // the cut conversation delivers nothing
}

TEST_F(CommsThread, FiftyUnreadMessagesGive36001AndTheNextReadFreesOne) {
  OpenPort();
  WaitUntilServing();
  m_port.Disable();  // the thread leaves the router's messages unread
  MVSleep(400);
  for (int i = 0; i < MSG_BLOCKS; ++i) ASSERT_EQ(Send(10, TextBytes("X\n"), false), 0) << i;
  EXPECT_EQ(Send(10, TextBytes("X\n"), false), PDD_ERR_NO_FREE_BLOCK);
  EXPECT_NE(Log().find("[DH]Error no Empties!"), std::string::npos);
  m_port.Enable();
  int nResult = PDD_ERR_NO_FREE_BLOCK;
  for (int i = 0; i < 100 && nResult == PDD_ERR_NO_FREE_BLOCK; ++i) {
    MVSleep(20);
    nResult = Send(10, TextBytes("X\n"), false);
  }
  EXPECT_EQ(nResult, 0);
}

// A link that is lost leaves the messages sent to it unread (the thread stays disabled
// until the driver closes it). Once the thread has ended nobody reads them: a restart of
// the link must not find their blocks still taken, or every lost link would keep some and
// the sends fail for good after enough recoveries.
TEST_F(CommsThread, MessagesLeftUnreadByAClosedLinkFreeTheirBlocks) {
  OpenPort();
  WaitUntilServing();
  m_port.Disable();
  MVSleep(400);
  for (int i = 0; i < MSG_BLOCKS; ++i) ASSERT_EQ(Send(10, TextBytes("X\n"), false), 0) << i;
  m_port.Close();
  OpenPort();
  for (int i = 0; i < MSG_BLOCKS; ++i) EXPECT_EQ(Send(10, TextBytes("X\n"), false), 0) << i;
}

TEST_F(CommsThread, EmulationAnswersVersionRequestAndWritesNothing) {
  // Set before the port opens, so that the log lines counted below cover the whole conversation.
  MVSetCommTrace(TRACE_PDD_SEND | TRACE_PDD_RECEIVE, TRACE_MODE_LOG, u"");
  OpenPort();
  ASSERT_EQ(Send(11, {'F'}, true, true), 0);
  PacketRecord record{};
  ASSERT_TRUE(NextRecord(record));
  EXPECT_EQ(record.nLinkError, 0);
  EXPECT_EQ(record.byEmulation, 1);
  EXPECT_EQ(record.byFrame[FRAME_TYPE], 19);
  EXPECT_EQ(record.byFrame[FRAME_PACKET_ID], 0);
  EXPECT_EQ(Payload(record), "FOS - THIS IS A TEST");
  // Leaves time for stray output to reach the unit before its absence is checked. Dropped bytes
  // are checked as well, since bytes that form no frame would not show in ReceivedFrames.
  MVSleep(200);
  EXPECT_TRUE(m_pSim->ReceivedFrames().empty());
  EXPECT_EQ(m_pSim->GetCounters().nDroppedBytes, 0u);
  std::string log = Log();
  EXPECT_EQ(Count(log, "SendTtoCCU"), 0u) << log;
  // One emulated request passes through the router in three steps, each logged once: the thread
  // reads the request, sends the record, and reads the reply that NextRecord gave.
  EXPECT_EQ(Count(log, ") Read From MR; Slot#="), 1u) << log;
  EXPECT_EQ(Count(log, ") Send To MR; Slot#="), 1u) << log;
  EXPECT_EQ(Count(log, ") Read Reply from MR; seqnum="), 1u) << log;
}

TEST_F(CommsThread, FileBlockSendReturnsAtTheUnitsAcknowledgement) {
  OpenPort();
  // For this type Send waits for the comms thread's reply, which comes when the unit has
  // acknowledged the block. The log tells the two ways out apart: one reply read and no time-out.
  ASSERT_EQ(Send(3, ByteVec(246, 0x42), false), 0);
  std::string log = Log();
  EXPECT_EQ(Count(log, "[DH<-MR]Read Reply from MR; Seqnum="), 1u) << log;
  EXPECT_EQ(Count(log, "[DH]MR Read Reply TIMEOUT."), 0u) << log;
}

TEST_F(CommsThread, LastFileBlockWaitsOneSecondForAReplyThatNeverComes) {
  OpenPort();
  // The missing reply is not treated as a failure: Send still gives 0, and just the log line shows
  // that the wait ran out.
  ASSERT_EQ(Send(4, ByteVec(10, 0x42), false), 0);
  EXPECT_EQ(Count(Log(), "[DH]MR Read Reply TIMEOUT."), 1u);
}

TEST_F(CommsThread, EventsAreSharedByNameWithTheThread) {
  OpenPort();
  // The thread enables the link itself when it connects, which could undo the Disable below if it
  // came later.
  WaitUntilServing();
  EXPECT_TRUE(LinkEnabled());
  m_port.Disable();
  EXPECT_FALSE(LinkEnabled());
  m_port.Enable();
  EXPECT_TRUE(LinkEnabled());
}

TEST_F(CommsThread, OpenReturnsOnceTheThreadHasRegistered) {
  OpenPort();
  // Slot 7 is taken the moment open returns, so the first send finds its reader.
  int nProbe = -1;
  EXPECT_EQ(CVQMsgRouter::MRConnect(98, COMMS_ROUTER_SLOT, &nProbe, 0), VQ_ERR_SLOT_IN_USE);
  ASSERT_EQ(Send(21, {0}, true), 0);
  PacketRecord record{};
  ASSERT_TRUE(NextRecord(record));
  EXPECT_EQ(Count(Log(), "VQ_ERR_STRUCT_NOT_FOUND"), 0u) << "no retry";
}

TEST_F(CommsThread, AFrameTheUnitSendsUnaskedIsTakenWhileTheThreadWaitsForPackets) {
  OpenPort();
  WaitUntilServing();
  // The thread sleeps on its router event and the port at once; the unit's frame wakes it.
  m_pSim->SendErrorText("1234Sensor fault");
  PacketRecord record{};
  ASSERT_TRUE(NextRecord(record));
  EXPECT_EQ(record.nLinkError, 0);
  EXPECT_EQ(record.byFrame[FRAME_TYPE], 17);
  // A packet for the unit is still taken up as soon as it is sent.
  ASSERT_EQ(Send(21, {0}, true), 0);
  ASSERT_TRUE(NextRecord(record));
  EXPECT_EQ(record.byFrame[FRAME_TYPE], 21);
}

// Open succeeds although the thread cannot work, because the router connection is made afterwards
// on the thread itself. The failure therefore shows in the exit code, which is polled for up to
// 200 rounds. The log has the router's own number, 302, while the exit code is 40002.
TEST_F(CommsThread, ThreadEndsWith40002WhenItsRouterSlotIsTaken) {
  int nSquatter = -1;
  ASSERT_EQ(CVQMsgRouter::MRConnect(99, COMMS_ROUTER_SLOT, &nSquatter, 0), VQ_OK);
  OpenPort();
  for (int i = 0; i < 200 && m_port.LastThreadExitCode() == MV_STILL_ACTIVE; ++i) MVSleep(10);
  EXPECT_EQ(m_port.LastThreadExitCode(), COMMS_EXIT_NO_ROUTER);
  EXPECT_NE(Log().find("[COMMS]Error Connecting to message Router:302"), std::string::npos);
  m_port.Close();
  // Closing a port whose thread has already ended keeps the thread's exit code.
  EXPECT_EQ(m_port.LastThreadExitCode(), COMMS_EXIT_NO_ROUTER);
  CVQMsgRouter::MRDisconnect(nSquatter);
}

TEST_F(CommsThread, OpenFailuresGiveThePlatformErrorNumber) {
  PLMXPort missing;
  missing.SetPortName(u"/dev/no-such-serial-port");
  EXPECT_EQ(missing.Open(), ENOENT);
  EXPECT_FALSE(missing.IsOpen());

  OpenPort();
  PLMXPort second;
  second.SetPortName(m_port.m_szPortName);
  // The device is still held by m_port, so a second open of the same path is refused with the
  // platform's number, and the second object stays closed.
  EXPECT_EQ(second.Open(), EBUSY);
  EXPECT_FALSE(second.IsOpen());
  // Reopening after a close works (the link is re-initialised this way).
  m_port.Disable();
  m_port.Close();
  EXPECT_EQ(m_port.Open(), 0);
}

// Raises the simulator's resend limit to 10, so that the unit does not give up before the thread
// has counted its five bad frames.
class CommsThreadPatientUnit : public CommsThread {
 protected:
  ccusim::Config SimConfig() override {
    ccusim::Config config;
    config.nMaxResends = 10;
    return config;
  }
};

TEST_F(CommsThreadPatientUnit, FiveBadFramesGiveError4) {
  OpenPort();
  // Six damaged frames are prepared although the fifth ends the conversation, so no good frame can
  // slip in before the limit.
  m_pSim->InjectFault(Fault{FaultKind::CorruptCheck, 6, 0, FaultTarget::Data});
  ASSERT_EQ(Send(11, {'F'}, true), 0);
  PacketRecord record{};
  ASSERT_TRUE(NextRecord(record));
  EXPECT_EQ(record.nLinkError, LINK_TOO_MANY_CRC);
  EXPECT_EQ(record.byBadFrames, 5);
  EXPECT_FALSE(LinkEnabled());
  // All five bad frames are answered with a NAK, the last included. The wait is needed because the
  // error record may arrive before the unit has counted that NAK.
  EXPECT_TRUE(m_pSim->WaitUntil([&] { return m_pSim->GetCounters().nNaksReceived == 5; }, 2000));
}

// ---------------------------------------------------------------------------------------
// The device-handler side without a comms thread
// ---------------------------------------------------------------------------------------

class DeviceHandlerSend : public ::testing::Test {
 protected:
  // The port gets a router connection but is not opened, so no comms thread connects to slot 7 and
  // the router has nobody to pass a message to.
  void SetUp() override {
    MVSetPauseDivisorForTests(100);
    ASSERT_EQ(CVLog::SetLogFile(m_dir.File("log.txt").c_str()), 0);
    ASSERT_EQ(CVQMsgRouter::MRConnect(static_cast<int>(MVGetCurrentThreadId()), DH_ROUTER_SLOT,
                                      &m_nConn, 0),
              VQ_OK);
    m_port.SetRouterConnection(m_nConn);
  }
  void TearDown() override {
    CVQMsgRouter::MRDisconnect(m_nConn);
    CVLog::SetLogFile(nullptr);
    MVSetPauseDivisorForTests(1);
  }
  TestDir m_dir;
  int m_nConn = -1;
  PLMXPort m_port;
};

TEST_F(DeviceHandlerSend, NoReaderOnSlot7GivesFourSendsThreeRetriesAnd21) {
  ASSERT_EQ(m_port.Send(Outgoing(10, 1, TextBytes("X\n"), false)), PDD_ERR_SEND_REFUSED);
  std::string log = m_dir.Read("log.txt");
  EXPECT_EQ(Count(log, "[DH->MR]Send to MR; Slot#="), 4u) << log;
  EXPECT_EQ(Count(log, "RetryCount:"), 3u) << log;
  EXPECT_EQ(Count(log, "[DH] MR returned VQ_ERR_STRUCT_NOT_FOUND, RetryCount:3"), 1u) << log;
  EXPECT_EQ(Count(log, "Error Sending message to COMMS:308"), 1u) << log;
}

// A refused message was never queued, so its block is free again: refusals do not use
// up the table.
TEST_F(DeviceHandlerSend, RefusedSendsDoNotFillTheTable) {
  for (int i = 0; i <= MSG_BLOCKS; ++i)
    ASSERT_EQ(m_port.Send(Outgoing(10, 1, TextBytes("X\n"), false)), PDD_ERR_SEND_REFUSED) << i;
}

TEST(LinkNames, EventNamesCarryThePortHandleInDecimal) {
  WCHAR szState[EVENT_NAME_CHARS], szTerminate[EVENT_NAME_CHARS];
  LinkEventNames(5, szState, szTerminate);
  EXPECT_EQ(std::u16string(szState), u"EventState5");
  EXPECT_EQ(std::u16string(szTerminate), u"EventTerminate5");
  // Four digits tell decimal from hexadecimal, which would give 400. The longer name takes 18
  // characters and a terminator, which EVENT_NAME_CHARS has to hold.
  LinkEventNames(1024, szState, szTerminate);
  EXPECT_EQ(std::u16string(szState), u"EventState1024");
  EXPECT_EQ(std::u16string(szTerminate), u"EventTerminate1024");
}

TEST(LinkNames, LinkErrorTexts) {
  EXPECT_STREQ(LinkErrorText(1), "Error reading packet from the CCU");
  EXPECT_STREQ(LinkErrorText(2), "Error sending packet to the CCU");
  EXPECT_STREQ(LinkErrorText(3), "Error sending ACK/NAK/CAN");
  EXPECT_STREQ(LinkErrorText(4), "Too many CRC errors");
  EXPECT_STREQ(LinkErrorText(5), "Too many transmit timeouts");
  EXPECT_STREQ(LinkErrorText(6), "Too many NAKs received");
  EXPECT_STREQ(LinkErrorText(7), "Too many timeouts and NAKs received");
  EXPECT_STREQ(LinkErrorText(8), "Cancel error received");
  // 0 and 9 lie just outside the known range of 1 to 8 and get the fallback text.
  EXPECT_STREQ(LinkErrorText(0), "Unrecognized PDD Error");
  EXPECT_STREQ(LinkErrorText(9), "Unrecognized PDD Error");
}

}  // namespace

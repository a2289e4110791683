// The simulator's side of the link: acknowledgements, NAKs, resends and damaged input.
#include "ccupeer.h"

#include <gtest/gtest.h>

using namespace mvdh;

using ccupeer::Bytes;
using ccupeer::Control;
using ccupeer::Peer;
using ccupeer::TextFrame;

namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;

// The example ACK and NAK of packet id 5, byte for byte.
const Bytes kAckFor5{0x01, 0x0B, 0x05, 0x10, 0x00, 0x01, 0x00, 0x06, 0x05, 0xD2, 0x18};
// Differs from kAckFor5 in byte 7 and in the check value, bytes 9 and 10. The length byte 0x0B is
// the 2 payload bytes plus 9.
const Bytes kNakFor5{0x01, 0x0B, 0x05, 0x10, 0x00, 0x01, 0x00, 0x15, 0x05, 0x84, 0x38};

using SimLink = ccupeer::SimFixture;

// Reads the ACK and the reply one by one instead of through Request, which looks only at the
// control byte, so that the ACK can be compared in full.
TEST_F(SimLink, GoodFrameIsAckedAndVersionRequestAnswered) {
  ASSERT_TRUE(m_peer->Write(TextFrame(5, 11, "F")));
  auto ack = m_peer->ReadFrame();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->bytes, kAckFor5);
  auto reply = m_peer->ReadFrame();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->Good());
  EXPECT_EQ(reply->Type(), 19);
  EXPECT_EQ(reply->Id(), 5);  // a reply carries the id of the packet it answers
  EXPECT_EQ(reply->Text(), "FOS - CCUSIM 1.00");
  // Until this ACK arrives the reply counts as unacknowledged and would be sent again after 150
  // ms, so both WaitIdle and the resend count of zero depend on it.
  m_peer->Write(Control(kAck, 5));
  EXPECT_TRUE(m_sim->WaitIdle(1000));
  EXPECT_EQ(m_sim->GetCounters().nAcksReceived, 1u);
  EXPECT_EQ(m_sim->GetCounters().nResends, 0u);
}

TEST_F(SimLink, VersionTextsAreConfigurable) {
  m_sim->SetVersions("FOS 7.1", "IOS 9.9 test");
  auto fos = m_peer->Request(TextFrame(1, 11, "F"));
  auto ios = m_peer->Request(TextFrame(2, 11, "I"));
  ASSERT_TRUE(fos && ios);
  EXPECT_EQ(fos->Text(), "FOS 7.1");
  EXPECT_EQ(ios->Text(), "IOS 9.9 test");
}

// A unit that numbers its replies with a counter of its own: whatever the id of the request,
// each reply takes the counter's next value, as the frames it sends unasked do.
TEST_F(SimLink, RepliesCarryTheUnitsOwnCounterWhenSoConfigured) {
  ccusim::Config config;
  config.bOwnReplyIds = true;
  Open(config);
  auto first = m_peer->Request(TextFrame(200, 11, "F"));
  auto second = m_peer->Request(TextFrame(200, 11, "I"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Text(), "FOS - CCUSIM 1.00");
  EXPECT_NE(first->Id(), 200);
  EXPECT_EQ(second->Id(), static_cast<std::uint8_t>(first->Id() + 1));
  m_sim->SendSwitches();
  auto unasked = m_peer->ReadFrame();
  ASSERT_TRUE(unasked);
  EXPECT_EQ(unasked->Id(), static_cast<std::uint8_t>(first->Id() + 2));
}

TEST_F(SimLink, BadCheckValueIsNakedAndTheResendAccepted) {
  Bytes bad = TextFrame(5, 11, "I");
  // Flips one bit of the low check byte. Length and id stay intact, so the unit can still find the
  // end of the frame and name id 5 in its NAK.
  bad[bad.size() - 1] ^= 0x01;
  m_peer->Write(bad);
  auto nak = m_peer->ReadFrame();
  ASSERT_TRUE(nak);
  EXPECT_EQ(nak->bytes, kNakFor5);
  auto reply = m_peer->Request(TextFrame(5, 11, "I"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Text(), "IOS - CCUSIM 1.00");
  ccusim::Counters c = m_sim->GetCounters();
  EXPECT_EQ(c.nBadCheck, 1u);
  EXPECT_EQ(c.nNaksSent, 1u);
  EXPECT_EQ(c.nAcksSent, 1u);
  // The bad frame is in the log, marked as such.
  auto log = m_sim->ReceivedFrames();
  // The peer's closing ACK may not have been read yet, so just a lower bound holds for the size;
  // the damaged frame came first and is entry 0.
  ASSERT_GE(log.size(), 1u);
  EXPECT_FALSE(log[0].bGoodCheck);
  EXPECT_EQ(log[0].reaction, ccusim::Reaction::Nak);
}

TEST_F(SimLink, OwnFrameIsSentAgainOnNakWithTheSameBytes) {
  auto first = m_peer->Request(TextFrame(9, 11, "F"));
  ASSERT_TRUE(first);
  m_sim->SendText(17, "1234Sensor fault");
  auto own = m_peer->ReadFrame();
  ASSERT_TRUE(own);
  m_peer->Write(Control(kNak, own->Id()));
  auto again = m_peer->ReadFrame();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, own->bytes);
  m_peer->Write(Control(kAck, own->Id()));
  EXPECT_TRUE(m_sim->WaitIdle(1000));
  ccusim::Counters c = m_sim->GetCounters();
  EXPECT_EQ(c.nNaksReceived, 1u);
  EXPECT_EQ(c.nResends, 1u);
  EXPECT_EQ(c.nGivenUp, 0u);
}

TEST_F(SimLink, UnacknowledgedFrameIsSentABoundedNumberOfTimes) {
  m_sim->SendText(140, "wand");
  int nCopies = 0;
  // The 600 ms must stay well above the 150 ms ACK wait, or the loop would end in the gap between
  // two copies. It ends once the unit has given up.
  while (auto f = m_peer->ReadFrame(600)) {
    EXPECT_EQ(f->Text(), "wand");
    ++nCopies;
  }
  EXPECT_EQ(nCopies, 3);  // once and two resends
  EXPECT_TRUE(m_sim->WaitIdle(1000));
  EXPECT_EQ(m_sim->GetCounters().nGivenUp, 1u);
}

TEST_F(SimLink, DamagedAckLeavesTheFrameToBeSentAgain) {
  m_sim->SendText(140, "x");
  auto own = m_peer->ReadFrame();
  ASSERT_TRUE(own);
  Bytes ack = Control(kAck, own->Id());
  // Byte 9 is the high check byte of the 11-byte control frame, so control byte and id still read
  // as a proper ACK and the check value alone tells of the damage.
  ack[9] ^= 0x01;
  m_peer->Write(ack);
  auto again = m_peer->ReadFrame(1000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, own->bytes);
  EXPECT_EQ(m_sim->GetCounters().nBadCheck, 1u);
  // A damaged control frame is counted but gets no NAK; the unit's frame comes again because its
  // ACK wait runs out.
  EXPECT_EQ(m_sim->GetCounters().nNaksSent, 0u);
}

TEST_F(SimLink, AckForAnotherIdDoesNotCount) {
  m_sim->SendText(140, "x");
  auto own = m_peer->ReadFrame();
  ASSERT_TRUE(own);
  // The cast wraps id 255 to 0. The unit books this ACK as stray and keeps waiting for the right
  // one.
  m_peer->Write(Control(kAck, static_cast<std::uint8_t>(own->Id() + 1)));
  auto again = m_peer->ReadFrame(1000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, own->bytes);
  m_peer->Write(Control(kAck, own->Id()));
  EXPECT_TRUE(m_sim->WaitIdle(1000));
  EXPECT_EQ(m_sim->GetCounters().nStrayControl, 1u);
}

// Damaged input from the device handler: what the unit answers, and that it reads the
// next good frame all the same.
struct DamageCase {
  const char* szName;
  Bytes bytes;
  std::optional<Bytes> answer;  // the control frame expected, or none
};

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class SimLinkDamage : public SimLink, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(SimLinkDamage, AnswersAndRecovers) {
  m_peer->Write(GetParam().bytes);
  // 200 ms is longer than the 60 ms the unit waits between bytes, so a cut frame has been given up
  // and answered before the line counts as quiet.
  Bytes got = m_peer->Drain(200);
  EXPECT_EQ(got, GetParam().answer.value_or(Bytes{}));
  auto reply = m_peer->Request(TextFrame(7, 11, "F"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Id(), 7);
}

// The callers cut the 10-byte frame of "F": at 3 it ends after the id, at 8 it lacks just the
// check value. The length byte still says 10, so the unit waits for the rest. An n above the size
// would pad with zeros.
Bytes Cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

// Whether a cut frame gets a NAK depends on the id, byte 2: a lone start byte has none to name. A
// length of 5, below the minimum of 9, is followed by id 5 and gets its NAK. The 0x06 and 0x15 in
// the first case stand outside a frame and are garbage like the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimLinkDamage,
    ::testing::Values(
        DamageCase{"GarbageBeforeStart", Bytes{0x00, 0xFF, 0x55, 0x06, 0x15}, std::nullopt},
        DamageCase{"LengthBelowNine", Bytes{0x01, 0x05, 0x05, 0x0B}, kNakFor5},
        DamageCase{"CutAfterId", Cut(TextFrame(5, 11, "F"), 3), kNakFor5},
        DamageCase{"CutBeforeCheck", Cut(TextFrame(5, 11, "F"), 8), kNakFor5},
        DamageCase{"CutAfterStart", Bytes{0x01}, std::nullopt},
        DamageCase{"WrongCheck", [] {
                     Bytes b = TextFrame(5, 130, "CURVE");
                     // Byte 8 is the second payload byte, 'U', which becomes 'u'; the check value
                     // no longer fits.
                     b[8] ^= 0x20;
                     return b;
                   }(), kNakFor5},
        DamageCase{"ControlWithWrongCheck", [] {
                     Bytes b = Control(kAck, 5);
                     b[10] ^= 0x01;
                     return b;
                   }(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST_F(SimLink, GarbageBytesAreCounted) {
  m_peer->Write(Bytes{0x00, 0xFF, 0x55});
  auto reply = m_peer->Request(TextFrame(1, 11, "F"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(m_sim->GetCounters().nDroppedBytes, 3u);
}

TEST_F(SimLink, EveryReceivedFrameIsLoggedInOrder) {
  m_peer->Request(TextFrame(3, 11, "F"));
  m_peer->Request(TextFrame(4, 11, "I"));
  // Request returns right after writing its ACK, which the unit may not have read yet; the fourth
  // entry is certain only after this wait.
  ASSERT_TRUE(m_sim->WaitUntil([&] { return m_sim->ReceivedFrames().size() >= 4; }, 1000));
  auto log = m_sim->ReceivedFrames();
  ASSERT_EQ(log.size(), 4u);  // two requests and the peer's two ACKs
  EXPECT_EQ(log[0].frame.byType, 11);
  EXPECT_EQ(log[0].frame.payload, Bytes{'F'});
  EXPECT_EQ(log[0].reaction, ccusim::Reaction::Ack);
  EXPECT_EQ(log[1].frame.byType, 16);
  EXPECT_EQ(log[2].frame.payload, Bytes{'I'});
  EXPECT_EQ(log[2].frame.byId, 4);
  EXPECT_LE(log[0].dwTimeMs, log[3].dwTimeMs);
}

// --- Faults on request -------------------------------------------------------------------

const Bytes kCanFor5 = Control(0x18, 5);

// Faults on the device handler's next good frame: all that the peer gets back (the
// version reply never follows).
struct ReceiveFaultCase {
  const char* szName;
  ccusim::FaultKind kind;
  Bytes answer;
};

class SimReceiveFault : public SimLink, public ::testing::WithParamInterface<ReceiveFaultCase> {};

TEST_P(SimReceiveFault, ActsOnTheNextFrameOnly) {
  m_sim->InjectFault({GetParam().kind});
  m_peer->Write(TextFrame(5, 11, "F"));
  // The whole output is compared, and 250 ms outlasts the 150 ms ACK wait, so a version reply,
  // sent or resent, would show up as extra bytes.
  EXPECT_EQ(m_peer->Drain(250), GetParam().answer);
  // The fault is used up: the same request is now answered normally.
  auto reply = m_peer->Request(TextFrame(6, 11, "F"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Type(), 19);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimReceiveFault,
    ::testing::Values(ReceiveFaultCase{"Nak", ccusim::FaultKind::Nak, kNakFor5},
                      ReceiveFaultCase{"Can", ccusim::FaultKind::Can, kCanFor5},
                      ReceiveFaultCase{"Ignore", ccusim::FaultKind::Ignore, {}},
                      ReceiveFaultCase{"NoReply", ccusim::FaultKind::NoReply, kAckFor5}),
    [](const auto& info) { return std::string(info.param.szName); });

// The constructor runs before SetUp, whose Open copies m_dwAckTimeoutMs into the configuration;
// setting it later would not reach the simulator already running.
class SimSendFault : public SimLink {
 protected:
  // Long enough that what a fault leaves on the line can be read before the resend.
  SimSendFault() { m_dwAckTimeoutMs = 400; }

  // Sends version request 5 and returns what follows the ACK until the line is quiet.
  Bytes AfterAck() {
    m_peer->Write(TextFrame(5, 11, "F"));
    // ReadFrame stops at the ACK's last byte, so what follows is left for Drain. Its 150 ms is
    // below the 400 ms ACK wait, which keeps a resend out of the result. The reply is not ACKed
    // here, so the unit still has it pending.
    auto ack = m_peer->ReadFrame();
    EXPECT_TRUE(ack && ack->IsControl(kAck));
    return m_peer->Drain(150);
  }
  const Bytes m_good = TextFrame(5, 19, "FOS - CCUSIM 1.00");
  Bytes GoodPrefix(std::size_t n) const { return Bytes(m_good.begin(), m_good.begin() + static_cast<long>(n)); }
};

TEST_F(SimSendFault, CorruptCheckIsMendedAfterNak) {
  m_sim->InjectFault({ccusim::FaultKind::CorruptCheck});
  Bytes got = AfterAck();
  ASSERT_EQ(got.size(), m_good.size());
  EXPECT_NE(got, m_good);
  EXPECT_EQ(Bytes(got.begin(), got.end() - 2), GoodPrefix(m_good.size() - 2));
  m_peer->Write(Control(kNak, 5));
  auto again = m_peer->ReadFrame();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, m_good);
}

TEST_F(SimSendFault, DroppedFrameComesAfterTheAckWait) {
  m_sim->InjectFault({ccusim::FaultKind::Drop});
  EXPECT_TRUE(AfterAck().empty());
  auto again = m_peer->ReadFrame(1000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, m_good);
  EXPECT_EQ(m_sim->GetCounters().nResends, 1u);
}

TEST_F(SimSendFault, TruncatedFrameThenTheWholeOne) {
  // Kind, count and an argument; for Truncate the argument is the number of bytes sent, here 5 of
  // 26.
  m_sim->InjectFault({ccusim::FaultKind::Truncate, 1, 5});
  EXPECT_EQ(AfterAck(), GoodPrefix(5));
  auto again = m_peer->ReadFrame(1000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, m_good);
}

TEST_F(SimSendFault, DuplicateSendsTheFrameTwice) {
  m_sim->InjectFault({ccusim::FaultKind::Duplicate});
  Bytes twice = m_good;
  twice.insert(twice.end(), m_good.begin(), m_good.end());
  EXPECT_EQ(AfterAck(), twice);
}

TEST_F(SimSendFault, GarbageGoesBeforeTheFrame) {
  m_sim->InjectFault({ccusim::FaultKind::Garbage, 1, 6});
  Bytes got = AfterAck();
  ASSERT_EQ(got.size(), 6 + m_good.size());
  // A start byte in the garbage would make a reader begin a frame too early, so none may occur.
  for (int i = 0; i < 6; ++i) EXPECT_NE(got[static_cast<std::size_t>(i)], 0x01);
  EXPECT_EQ(Bytes(got.begin() + 6, got.end()), m_good);
}

TEST_F(SimSendFault, CutLineInTheMiddleOfAFrame) {
  m_sim->InjectFault({ccusim::FaultKind::CutLine, 1, 4});
  EXPECT_EQ(AfterAck(), GoodPrefix(4));
  // Set by the Drain in AfterAck, when the line polls as ready but gives no byte; mere silence
  // leaves it false.
  EXPECT_TRUE(m_peer->Hungup());
  EXPECT_TRUE(m_sim->LineCut());
}

TEST_F(SimSendFault, ControlFramesCanBeCorruptedToo) {
  m_sim->InjectFault({ccusim::FaultKind::CorruptCheck, 1, 0, ccusim::FaultTarget::Control});
  m_peer->Write(TextFrame(5, 11, "F"));
  auto ack = m_peer->ReadFrame();
  ASSERT_TRUE(ack);
  EXPECT_EQ(Bytes(ack->bytes.begin(), ack->bytes.end() - 2), Bytes(kAckFor5.begin(), kAckFor5.end() - 2));
  EXPECT_FALSE(ack->Good());
  auto reply = m_peer->ReadFrame();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->Good());
}

TEST_F(SimLink, SilentUnitReadsButAnswersNothing) {
  m_sim->SetSilent(true);
  m_peer->Write(TextFrame(5, 11, "F"));
  m_sim->SendErrorText("5001Not now");
  EXPECT_TRUE(m_peer->Drain(250).empty());
  EXPECT_EQ(m_sim->ReceivedOfType(11).size(), 1u);
  EXPECT_EQ(m_sim->ReceivedOfType(11)[0].reaction, ccusim::Reaction::Silent);
  m_sim->SetSilent(false);
  auto queued = m_peer->ReadFrame();  // the frame held back goes out now
  ASSERT_TRUE(queued);
  // The version request taken while silent gets no late answer: the error text is the first frame
  // out.
  EXPECT_EQ(queued->Text(), "5001Not now");
}

TEST_F(SimLink, CutLineClosesTheDeviceSide) {
  m_sim->CutLine();
  EXPECT_FALSE(m_peer->ReadByte(500));
  EXPECT_TRUE(m_peer->Hungup());
  // The unit goes on answering calls; only the line is gone.
  m_sim->SendErrorText("1234Sensor fault");
  EXPECT_TRUE(m_sim->LineCut());
}

TEST_F(SimLink, ACutLineIsRestoredOnANewDevice) {
  const std::string sOld = m_sim->DevicePath();
  EXPECT_EQ(m_sim->RestoreLine(), 0) << "a line that is not cut stays";
  EXPECT_EQ(m_sim->DevicePath(), sOld);
  m_sim->CutLine();
  EXPECT_FALSE(m_peer->ReadByte(500));
  ASSERT_EQ(m_sim->RestoreLine(), 0);
  EXPECT_FALSE(m_sim->LineCut());
  EXPECT_NE(m_sim->DevicePath(), sOld) << "the old device is still held open by the peer";
  Peer peer(m_sim->DevicePath());
  ASSERT_TRUE(peer.IsOpen());
  auto reply = peer.Request(TextFrame(7, 11, "F"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Text(), "FOS - CCUSIM 1.00");
}

TEST_F(SimLink, RawBytesGoOutAsTheyAre) {
  m_sim->SendRaw(Bytes{0x01, 0x02, 0x03});
  EXPECT_EQ(m_peer->Drain(100), (Bytes{0x01, 0x02, 0x03}));
}

// The paced line carries a byte in 1.04 ms each way, one after the other. Lower bounds and
// the order of events only, which a busy machine cannot break.
constexpr std::chrono::nanoseconds kByteTime(1041667);

std::chrono::nanoseconds ByteTimes(std::size_t n) { return kByteTime * static_cast<long>(n); }

TEST_F(SimLink, PacedLineTakesTheWireTimeOfEveryByteBothWays) {
  m_sim->SetPaced(true);
  Bytes request = TextFrame(5, 11, "F");  // 10 bytes
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_peer->Write(request));
  ASSERT_TRUE(m_peer->ReadByte(2000));  // the first byte of the unit's ACK
  auto tAck = std::chrono::steady_clock::now();
  for (int i = 1; i < 11; ++i) ASSERT_TRUE(m_peer->ReadByte(2000));
  auto reply = m_peer->ReadFrame();
  auto tReply = std::chrono::steady_clock::now();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Text(), "FOS - CCUSIM 1.00");
  // The unit hears the request only after its 10 bytes, and its ACK's first byte takes its
  // own time; ACK (11 bytes) and reply (26 bytes) follow each other.
  EXPECT_GE(tAck - t0, ByteTimes(request.size() + 1));
  EXPECT_GE(tReply - t0, ByteTimes(request.size() + 11 + 26));
}

TEST_F(SimLink, PacedBytesReachTheUnitOneAfterTheOther) {
  m_sim->SetPaced(true);
  Bytes two = TextFrame(1, 11, "F");
  Bytes second = TextFrame(2, 11, "I");
  two.insert(two.end(), second.begin(), second.end());
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_peer->Write(two));  // both frames at once
  ASSERT_TRUE(m_sim->WaitForFrames(11, 2, 2000));
  auto log = m_sim->ReceivedOfType(11);
  EXPECT_GE(log[0].tWhen - t0, ByteTimes(10));
  EXPECT_GE(log[1].tWhen - t0, ByteTimes(20));  // behind the first frame, not beside it
  // The start byte's time is when it came off the line; the frame took its bytes' time after.
  EXPECT_GE(log[1].tFirstByte, t0);
  EXPECT_GE(log[1].tWhen - log[1].tFirstByte, ByteTimes(10));
}

// The line times the logs carry, which the benchmarks measure the device handler's
// reactions with: when the unit's last byte went out, when the host's first byte came.
TEST_F(SimLink, LogsCarryWhenFramesLeftAndReachedTheLine) {
  m_sim->SetPaced(true);
  auto tQueued = std::chrono::steady_clock::now();
  m_sim->SendText(17, "1234Sensor fault");  // 25 bytes
  auto own = m_peer->ReadFrame();
  ASSERT_TRUE(own);
  auto sent = m_sim->SentFrames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_GE(sent[0].tOnWire - tQueued, ByteTimes(own->bytes.size()));

  auto tBefore = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_peer->Write(Control(kAck, own->Id())));
  ASSERT_TRUE(m_sim->WaitIdle(1000));
  auto log = m_sim->ReceivedFrames();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_GE(log[0].tFirstByte, tBefore);
  EXPECT_GT(log[0].tFirstByte, sent[0].tOnWire);  // the answer came after the frame had gone
  EXPECT_GE(log[0].tWhen - log[0].tFirstByte, ByteTimes(11));
  EXPECT_EQ(m_sim->GetCounters().nAcksReceived, 1u);
}

TEST_F(SimLink, DroppedTransmissionGetsNoWireTime) {
  m_sim->InjectFault({ccusim::FaultKind::Drop, 1, 0, ccusim::FaultTarget::Data});
  m_sim->SendText(17, "1234Sensor fault");
  auto again = m_peer->ReadFrame();  // sent again when no ACK came for the lost one
  ASSERT_TRUE(again);
  auto sent = m_sim->SentFrames();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].tOnWire, ccusim::Clock::time_point{});
  EXPECT_TRUE(sent[1].bResend);
  EXPECT_NE(sent[1].tOnWire, ccusim::Clock::time_point{});
}

}  // namespace

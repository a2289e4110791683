// The acknowledgement conversation for one outgoing packet, and listening, over a
// scripted line: what goes on the wire, how the conversation ends, and its counters.
#include "link/fakeline.h"
#include "platform/MVDeviceCommLog.h"
#include "support/testdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace mvdh;

namespace {

// The scripted unit frames below reuse this id, the same one our own packet carries, so most cases
// cannot tell whose id an answer repeats. Tests that care about that pick another one, such as 77
// or 0x3C.
constexpr std::uint8_t kId = 9;

// Seven payload bytes and nine of overhead make a 16-byte frame. The cut-frame cases below slice
// this one, so a different text moves no cut but changes how much is missing.
const ByteVec kReply = WireFrame(kId, 19, TextBytes("FOS 1.0"));
// Same bytes as the good reply except that the low bit of both check bytes is flipped, so only the
// check value can give it away.
const ByteVec kBadReply = WireFrame(kId, 19, TextBytes("FOS 1.0"), true);
const ByteVec kAck = Control(CTRL_ACK, kId);
const ByteVec kNak = Control(CTRL_NAK, kId);

// A frame whose length byte (4) is below the overhead, with the check over its first four
// bytes coming out as 0.
ByteVec ShortFrameWithZeroCheck() {
  // The value 4 claims a frame of just these two bytes and the two check bytes appended next.
  ByteVec f{0x01, 0x04};
  std::uint16_t w = CheckValue(f.data(), f.size());
  // High byte first, as on the wire. In this order, running the check over data plus its own check
  // value leaves 0.
  f.push_back(static_cast<std::uint8_t>(w >> 8));
  f.push_back(static_cast<std::uint8_t>(w & 0xFF));
  // Proves the premise of the case: a receiver that looked only at the check would accept these
  // four bytes, so the length rule alone must reject them. EXPECT is used because ASSERT does not
  // compile in a function that returns a value.
  EXPECT_EQ(CheckValue(f.data(), 4), 0);
  // Six more bytes bring the total to ten. One of them is 0x01, the start byte value, yet the
  // table expects a single bad frame, so the tail must not be counted as a second one.
  ByteVec tail{0x00, 0x01, 0x00, 0x41, 0x12, 0x34};
  f.insert(f.end(), tail.begin(), tail.end());
  return f;
}

// Each value picks a packet and the flags Converse gets with it: Version awaits a reply, Print
// only an acknowledgement, ProgramLoad is sent without waiting for an answer, and Listen passes no
// packet.
enum class Send { Version, Print, ProgramLoad, Listen };

// One row of the table: what is sent, what the line does, and the expected end, writes and
// counters. The two error numbers are compared only when the expected end is LinkError; other rows
// carry 0 there.
struct ConvCase {
  const char* szName;
  Send send;
  std::function<void(FakeLine&)> script;
  ConversationEnd end;
  int nLinkError;
  int nPlatformError;
  const char* szWrites;  // 'F' our frame, 'A' ACK, 'N' NAK
  int nTimeouts, nNaks, nBadFrames;
};

// Runs one whole conversation inside its constructor, so the tests only inspect the finished
// result. The link is built from the line and the address of the events, so both must stay
// declared before it, and the object should not be copied.
struct Talk {
  FakeLine line;
  FakeEvents events;
  PLMXLink link{line, &events};
  PacketRecord record{};
  ConversationEnd end;

  explicit Talk(Send send, const std::function<void(FakeLine&)>& script) {
    // The script must be filled before Converse runs: an empty one reads as silence.
    script(line);
    OutgoingPacket out;
    switch (send) {
      case Send::Version: out = Outgoing(11, kId, {'F'}, true); break;
      case Send::Print: out = Outgoing(10, kId, TextBytes("PLOT 12\n"), false); break;
      case Send::ProgramLoad: out = Outgoing(PTYPE_NO_ANSWER, kId, {}, false); break;
      // The packet stays unset here, which is fine because the branch for Listen passes a null
      // pointer instead.
      case Send::Listen: break;
    }
    if (send == Send::Listen)
      end = link.Converse(nullptr, false, false, record);
    else
      end = link.Converse(&out, send != Send::ProgramLoad, out.byReplyFlag != 0, record);
  }
};

ByteVec Repeat(const ByteVec& bytes, int n) {
  ByteVec all;
  for (int i = 0; i < n; ++i) all.insert(all.end(), bytes.begin(), bytes.end());
  return all;
}

// Names make a failed comparison readable. A new enumerator needs a case here, since two unlisted
// values would both give "?" and compare equal.
const char* EndName(ConversationEnd end) {
  switch (end) {
    case ConversationEnd::Deliver: return "Deliver";
    case ConversationEnd::Acknowledged: return "Acknowledged";
    case ConversationEnd::Quiet: return "Quiet";
    case ConversationEnd::LinkError: return "LinkError";
    case ConversationEnd::Stop: return "Stop";
  }
  return "?";
}

TEST(Conversation, Table) {
  using E = ConversationEnd;
  // Reading the writes column: twenty NAKs give 21 letters, the first transmission plus one per
  // NAK, and five of the 25 scripted NAKs stay unread. Twenty silences give only "FF", because a
  // silence by itself resends nothing until the limit is reached.
  const ConvCase cases[] = {
      {"ACK then reply", Send::Version, [](FakeLine& l) { l.Bytes(kAck).Bytes(kReply); },
       E::Deliver, 0, 0, "FA", 0, 0, 0},
      {"ACK with no reply awaited", Send::Print, [](FakeLine& l) { l.Bytes(kAck); },
       E::Acknowledged, 0, 0, "F", 0, 0, 0},
      {"NAK, then ACK and reply", Send::Version,
       [](FakeLine& l) { l.Bytes(kNak).Bytes(kAck).Bytes(kReply); }, E::Deliver, 0, 0, "FFA", 0,
       1, 0},
      {"bad reply NAKed, resend accepted", Send::Version,
       [](FakeLine& l) { l.Bytes(kAck).Bytes(kBadReply).Bytes(kReply); }, E::Deliver, 0, 0, "FNA",
       0, 0, 1},
      {"four bad frames, then a good one", Send::Version,
       [](FakeLine& l) { l.Bytes(kAck).Bytes(Repeat(kBadReply, 4)).Bytes(kReply); }, E::Deliver,
       0, 0, "FNNNNA", 0, 0, 4},
      {"five bad frames", Send::Version,
       [](FakeLine& l) { l.Bytes(kAck).Bytes(Repeat(kBadReply, 5)).Bytes(kReply); }, E::LinkError,
       LINK_TOO_MANY_CRC, 0, "FNNNNN", 0, 0, 5},
      {"nineteen silences, then the answer", Send::Version,
       [](FakeLine& l) { l.Silence(19).Bytes(kAck).Bytes(kReply); }, E::Deliver, 0, 0, "FA", 19,
       0, 0},
      {"twenty silences: one more transmission, then error 5", Send::Version,
       [](FakeLine& l) { l.Silence(20).Bytes(kAck).Bytes(kReply); }, E::LinkError,
       LINK_TOO_MANY_TIMEOUTS, 0, "FF", 20, 0, 0},
      {"twenty NAKs", Send::Version, [](FakeLine& l) { l.Bytes(Repeat(kNak, 25)); }, E::LinkError,
       LINK_TOO_MANY_NAKS, 0, "FFFFFFFFFFFFFFFFFFFFF", 0, 20, 0},
      {"ten NAKs and ten silences", Send::Version,
       [](FakeLine& l) {
         // Neither count reaches 20 alone, but 10 + 10 does, which gives the combined error. The
         // eleven expected frames are the first transmission and one per NAK.
         for (int i = 0; i < 10; ++i) l.Bytes(kNak).Silence();
       },
       E::LinkError, LINK_TIMEOUTS_AND_NAKS, 0, "FFFFFFFFFFF", 10, 10, 0},
      {"CAN", Send::Version, [](FakeLine& l) { l.Bytes(kAck).Bytes(Control(CTRL_CAN, kId)); },
       E::LinkError, LINK_CANCELLED, 0, "F", 0, 0, 0},
      {"unknown control byte is delivered as it came", Send::Version,
       [](FakeLine& l) { l.Bytes(Control(0x42, kId)); }, E::Deliver, 0, 0, "F", 0, 0, 0},
      {"control frame with a bad check value is acted on", Send::Version,
       [](FakeLine& l) { l.Bytes(Control(CTRL_ACK, kId, true)).Bytes(kReply); }, E::Deliver, 0, 0,
       "FA", 0, 0, 0},
      {"type 13 unanswered ends quietly", Send::ProgramLoad, [](FakeLine&) {}, E::Quiet, 0, 0,
       "F", 0, 0, 0},
      {"type 13 acknowledged", Send::ProgramLoad, [](FakeLine& l) { l.Bytes(kAck); },
       E::Acknowledged, 0, 0, "F", 0, 0, 0},
      {"cut reply NAKed, resend accepted", Send::Version,
       [](FakeLine& l) {
         // Six of the reply's 16 bytes arrive, then nothing. A silence inside a frame counts as a
         // bad frame and not as a timeout, hence 0 and 1 in the counters.
         l.Bytes(kAck).Bytes(ByteVec(kReply.begin(), kReply.begin() + 6)).Silence().Bytes(kReply);
       },
       E::Deliver, 0, 0, "FNA", 0, 0, 1},
      {"lone start byte is damaged, not delivered", Send::Version,
       [](FakeLine& l) { l.Bytes(kAck).Bytes({0x01}).Silence().Bytes(kReply); }, E::Deliver, 0, 0,
       "FNA", 0, 0, 1},
      {"length below 9 is damaged even when its short check passes", Send::Version,
       [](FakeLine& l) { l.Bytes(kAck).Bytes(ShortFrameWithZeroCheck()).Bytes(kReply); },
       E::Deliver, 0, 0, "FNA", 0, 0, 1},
      {"read failure", Send::Version, [](FakeLine& l) { l.Bytes(kAck).ReadFailure(EIO); },
       E::LinkError, LINK_READ_FAILED, EIO, "F", 0, 0, 0},
      {"frame write failure", Send::Version, [](FakeLine& l) { l.FailWrite(0, EPIPE); },
       E::LinkError, LINK_SEND_FAILED, EPIPE, "F", 0, 0, 0},
      {"ACK write failure", Send::Version,
       [](FakeLine& l) {
         l.Bytes(kAck).Bytes(kReply);
         // Write call 0 is our frame, so call 1 is the ACK. It fails after three bytes, and
         // WriteKinds shows 'F' for anything that is not an 11-byte control frame, so the second
         // 'F' expected here is the cut ACK.
         l.FailWrite(1, EIO, 3);
       },
       E::LinkError, LINK_CONTROL_FAILED, EIO, "FF", 0, 0, 0},
      {"NAK write failure", Send::Version,
       [](FakeLine& l) {
         l.Bytes(kAck).Bytes(kBadReply);
         // The failing call is the NAK, recorded as an empty write and so shown as 'F'. The bad
         // frame is expected in its counter even though the NAK never went out.
         l.FailWrite(1, EIO);
       },
       E::LinkError, LINK_CONTROL_FAILED, EIO, "FF", 0, 0, 1},
      {"listening: a frame of the unit's own", Send::Listen, [](FakeLine& l) { l.Bytes(kReply); },
       E::Deliver, 0, 0, "A", 0, 0, 0},
      {"listening: silence", Send::Listen, [](FakeLine&) {}, E::Quiet, 0, 0, "", 0, 0, 0},
      {"listening: a NAK has nothing to resend", Send::Listen, [](FakeLine& l) { l.Bytes(kNak); },
       E::Quiet, 0, 0, "", 0, 1, 0},
      {"listening: a bad frame is NAKed", Send::Listen, [](FakeLine& l) { l.Bytes(kBadReply); },
       E::Quiet, 0, 0, "N", 0, 0, 1},
      {"listening: CAN", Send::Listen, [](FakeLine& l) { l.Bytes(Control(CTRL_CAN, 1)); },
       E::LinkError, LINK_CANCELLED, 0, "", 0, 0, 0},
  };
  for (const ConvCase& c : cases) {
    // A fresh line and link for each row, so no unread script or counter carries over to the next.
    Talk run(c.send, c.script);
    SCOPED_TRACE(c.szName);
    EXPECT_STREQ(EndName(run.end), EndName(c.end));
    EXPECT_EQ(run.line.WriteKinds(), c.szWrites);
    EXPECT_EQ(run.link.TimeoutCount(), c.nTimeouts);
    EXPECT_EQ(run.link.NakCount(), c.nNaks);
    EXPECT_EQ(run.link.BadFrameCount(), c.nBadFrames);
    if (c.end == E::LinkError) {
      EXPECT_EQ(run.link.LinkErrorCode(), c.nLinkError);
      EXPECT_EQ(run.link.PlatformError(), c.nPlatformError);
    }
  }
}

TEST(Conversation, DeliversTheReplyAndAcknowledgesItsPacketId) {
  // Id 77 differs from our packet's 9, and the payload holds 0 and 1, so the test also shows that
  // a start byte value inside a frame does not restart it.
  ByteVec reply = WireFrame(77, 132, {'A', 0, 1, 2, 3, 4});
  Talk run(Send::Version, [&](FakeLine& l) { l.Bytes(kAck).Bytes(reply); });
  ASSERT_EQ(run.end, ConversationEnd::Deliver);
  EXPECT_EQ(ByteVec(run.record.byFrame, run.record.byFrame + reply.size()), reply);
  ASSERT_EQ(run.line.Writes().size(), 2u);
  // Outgoing stores only the payload size, 1, in the length byte and no check value. The wire
  // frame has length 10 and a check, so the link must complete both before writing.
  EXPECT_EQ(run.line.Writes()[0], WireFrame(kId, 11, {'F'}));
  EXPECT_EQ(run.line.Writes()[1], Control(CTRL_ACK, 77));
  // The unit's ACK and its reply; control frames are reported as well.
  EXPECT_EQ(run.events.nFramesRead, 2);
}

TEST(Conversation, NakOfACutFrameCarriesTheIdThatArrived) {
  ByteVec reply = WireFrame(0x3C, 19, TextBytes("IOS"));
  Talk run(Send::Version, [&](FakeLine& l) {
    // Five bytes reach past the id, the third byte of a frame, so the NAK can name it although the
    // rest is missing.
    l.Bytes(kAck).Bytes(ByteVec(reply.begin(), reply.begin() + 5)).Silence().Bytes(reply);
  });
  ASSERT_EQ(run.line.Writes().size(), 3u);
  EXPECT_EQ(run.line.Writes()[1], Control(CTRL_NAK, 0x3C));
  EXPECT_EQ(run.line.Writes()[2], Control(CTRL_ACK, 0x3C));
}

TEST(Conversation, WaitsOfAnswerAwaitedAndOfListening) {
  Talk program(Send::ProgramLoad, [](FakeLine&) {});
  ASSERT_FALSE(program.line.Waits().empty());
  // Only the first wait is compared, the one before any byte has come. It depends on whether an
  // answer is awaited, which is not so for type 13.
  EXPECT_EQ(program.line.Waits()[0], READ_WAIT_LISTEN_MS);
  Talk version(Send::Version, [](FakeLine& l) { l.Silence(3).Bytes(kAck).Bytes(kReply); });
  EXPECT_EQ(version.line.Waits()[0], READ_WAIT_ANSWER_MS);
}

// The unit sent the same frame twice (it missed the ACK): both are delivered.
TEST(Conversation, FrameSentTwiceIsDeliveredTwice) {
  ByteVec event = WireFrame(4, 138, TextBytes("Gdone"));
  FakeLine line;
  line.Bytes(event).Bytes(event);
  PLMXLink link(line);
  for (int i = 0; i < 2; ++i) {
    PacketRecord record{};
    // Each call returns after one delivered frame and leaves the second in the script for the next
    // call.
    ASSERT_EQ(link.Converse(nullptr, false, false, record), ConversationEnd::Deliver) << i;
    EXPECT_EQ(ByteVec(record.byFrame, record.byFrame + event.size()), event);
  }
  EXPECT_EQ(line.WriteKinds(), "AA");
}

TEST(Conversation, CountersStartAtZeroForEachConversation) {
  FakeLine line;
  line.Bytes(kNak).Bytes(kAck).Bytes(kBadReply).Bytes(kReply);
  PLMXLink link(line);
  OutgoingPacket out = Outgoing(11, kId, {'F'}, true);
  PacketRecord record{};
  ASSERT_EQ(link.Converse(&out, true, true, record), ConversationEnd::Deliver);
  EXPECT_EQ(link.NakCount(), 1);
  EXPECT_EQ(link.BadFrameCount(), 1);
  // Same link, but the script is used up, so this listens to silence. The counters of the first
  // conversation had to be read before this call, which resets them.
  EXPECT_EQ(link.Converse(nullptr, false, false, record), ConversationEnd::Quiet);
  EXPECT_EQ(link.NakCount(), 0);
  EXPECT_EQ(link.BadFrameCount(), 0);
}

TEST(Conversation, StopRequestIsSeenAtTheCheckAfterSending) {
  FakeLine line;
  line.Bytes(kAck).Bytes(kReply);
  FakeEvents events;
  // With 0 the very first check already reports a stop. The frame is out by then, but no read has
  // been made, so the scripted ACK stays untouched.
  events.nStopAfterChecks = 0;
  PLMXLink link(line, &events);
  OutgoingPacket out = Outgoing(11, kId, {'F'}, true);
  PacketRecord record{};
  EXPECT_EQ(link.Converse(&out, true, true, record), ConversationEnd::Stop);
  EXPECT_EQ(line.WriteKinds(), "F");
  EXPECT_TRUE(line.Waits().empty());
}

// The trace lines of flags 16 and 32, written to the diagnostic log (output mode 4).
class ConversationTrace : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CVLog::SetLogFile(dir.File("log.txt").c_str()), 0); }
  // Trace flags and log file are set through static calls and outlast the fixture, so they are
  // undone here, before the directory member is destroyed.
  void TearDown() override {
    MVSetCommTrace(0, 0, nullptr);
    CVLog::SetLogFile(nullptr);
  }
  std::size_t Count(const std::string& log, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  }
  TestDir dir;
};

TEST_F(ConversationTrace, LinesOfFlags16And32) {
  MVSetCommTrace(TRACE_PDD_SEND | TRACE_PDD_RECEIVE, TRACE_MODE_LOG, u"");
  Talk run(Send::Version, [](FakeLine& l) {
    // Expected course: frame, silence, NAK, frame again, ACK, then three bytes of the reply, too
    // few to include its type. After the silence the link sends a NAK, and the full reply gets an
    // ACK.
    l.Silence().Bytes(kNak).Bytes(kAck).Bytes(ByteVec(kReply.begin(), kReply.begin() + 3));
    l.Silence().Bytes(kReply);
  });
  ASSERT_EQ(run.end, ConversationEnd::Deliver);
  std::string log = dir.Read("log.txt");
  EXPECT_EQ(Count(log, ")SendTtoCCU;MsgType=11; Msg:'F'"), 2u) << log;
  // The search text holds a backslash and the letter n, not a line break.
  EXPECT_EQ(Count(log, "\\n[PDD->CCU]("), 4u) << log;  // two sends, a NAK and an ACK
  EXPECT_EQ(Count(log, ") ERROR_RX_TIMEOUT RiT:0 RttC:0 RttM:150"), 1u) << log;
  EXPECT_EQ(Count(log, ") ERROR_RX_TIMEOUT_IN_RX"), 1u) << log;
  // The unit's NAK and its ACK are both type 16. The cut reply adds no such line, so type 19 is
  // found once.
  EXPECT_EQ(Count(log, ") Read from CCU; Message Type=16"), 2u) << log;
  EXPECT_EQ(Count(log, ") Read from CCU; Message Type=19"), 1u) << log;
  EXPECT_EQ(Count(log, ") Send to CCU; ACK Message Type=16"), 1u) << log;
  EXPECT_EQ(Count(log, ") Send to CCU; NAK Message Type=16"), 1u) << log;
}

TEST_F(ConversationTrace, FlagsOffWriteNoTraceLines) {
  // Log output stays on with an unrelated flag, so missing lines are due to the flags and not to
  // the output mode.
  MVSetCommTrace(TRACE_APP_REQUEST, TRACE_MODE_LOG, u"");
  Talk run(Send::Version, [](FakeLine& l) { l.Silence().Bytes(kNak).Bytes(kAck).Bytes(kReply); });
  ASSERT_EQ(run.end, ConversationEnd::Deliver);
  std::string log = dir.Read("log.txt");
  EXPECT_EQ(Count(log, "MVDeviceCommLog"), 0u) << log;
  // NAK, ACK and reply make three; the silence adds none. This line does not depend on the trace
  // flags.
  EXPECT_EQ(Count(log, "ReadCCUPacket"), 3u) << log;  // the log line of every frame read
}

}  // namespace

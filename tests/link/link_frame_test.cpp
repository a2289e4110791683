// Frames on the wire: the check value, sending frames and control frames, and the
// byte-by-byte frame reader over a scripted line.
#include "link/fakeline.h"
#include "support/testdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace mvdh;

namespace {

// These are the known results of the CRC-16 with polynomial 0x1021 and start value 0 (XMODEM). The
// start value is why no bytes at all give 0, and a null pointer is accepted with length 0.
TEST(CheckValue, PublishedCheckValues) {
  const char* szDigits = "123456789";
  EXPECT_EQ(CheckValue(reinterpret_cast<const std::uint8_t*>(szDigits), 9), 0x31C3);
  EXPECT_EQ(CheckValue(reinterpret_cast<const std::uint8_t*>("abc"), 3), 0x9DD6);
  EXPECT_EQ(CheckValue(nullptr, 0), 0);
}

// The check bytes follow the data high byte first, and with this CRC running over data and check
// bytes together then leaves 0. A receiver can test a frame in one pass without picking the check
// value out.
TEST(CheckValue, GoodFrameWithItsCheckBytesGivesZero) {
  ByteVec f = WireFrame(7, 19, TextBytes("FOS 1.0"));
  EXPECT_EQ(CheckValue(f.data(), f.size()), 0);
  // The payload starts at index 7, so this turns the 'O' of "FOS" into 'o'. A CRC catches every
  // single-bit change.
  f[8] ^= 0x20;
  EXPECT_NE(CheckValue(f.data(), f.size()), 0);
}

// The example of the protocol: ACK and NAK for packet id 5.
TEST(SendControl, AckAndNakForPacketFiveAreByteExact) {
  // Length 0x0B is 11: seven header bytes, two payload bytes and two check bytes. The packet id
  // stands twice, in the header and after the control byte, so ACK and NAK differ only in the
  // control byte and the check value.
  struct Case {
    std::uint8_t byControl;
    ByteVec expected;
  } cases[] = {
      {CTRL_ACK, {0x01, 0x0B, 0x05, 0x10, 0x00, 0x01, 0x00, 0x06, 0x05, 0xD2, 0x18}},
      {CTRL_NAK, {0x01, 0x0B, 0x05, 0x10, 0x00, 0x01, 0x00, 0x15, 0x05, 0x84, 0x38}},
  };
  for (const Case& c : cases) {
    FakeLine line;
    PLMXLink link(line);
    EXPECT_EQ(link.SendControl(c.byControl, 5), 0);
    // The whole frame must go out in a single write, not byte by byte.
    ASSERT_EQ(line.Writes().size(), 1u);
    EXPECT_EQ(line.Wire(), c.expected) << "control byte " << int(c.byControl);
  }
}

// SendFrame is given a frame whose length byte counts the payload alone, and puts the full length
// on the wire: 20 becomes 29. The largest payload, 246, gives 255, the most one byte can hold.
TEST(SendFrame, FixesLengthAndAppendsCheckValue) {
  for (std::size_t n : {0u, 1u, 20u, 246u}) {
    ByteVec payload(n);
    // Steps of 7 modulo 256 repeat only after 256 bytes, so all bytes of a payload differ here and
    // a lost or shifted byte shows up.
    for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
    OutgoingPacket out = Outgoing(131, 42, payload, true);
    FakeLine line;
    PLMXLink link(line);
    ASSERT_EQ(link.SendFrame(out.byFrame), 0);
    EXPECT_EQ(line.Wire(), WireFrame(42, 131, payload)) << "payload " << n;
  }
}

TEST(SendFrame, RefusesPayloadThatDoesNotFitAndWritesNothing) {
  OutgoingPacket out = Outgoing(3, 1, ByteVec(10), false);
  // 247 + 9 = 256 would wrap to 0 in the length byte. The refusal has to come before the first
  // write, or the other side would be left with part of a frame.
  out.byFrame[FRAME_LENGTH] = 247;
  FakeLine line;
  PLMXLink link(line);
  EXPECT_EQ(link.SendFrame(out.byFrame), EINVAL);
  EXPECT_TRUE(line.Wire().empty());
}

TEST(SendFrame, WriteFailureGivesItsErrorNumber) {
  OutgoingPacket out = Outgoing(11, 1, {'F'}, true);
  FakeLine line;
  // The line takes 4 bytes and then fails with EIO, and SendFrame must pass on that number rather
  // than a general failure code.
  line.FailWrite(0, EIO, 4);
  PLMXLink link(line);
  EXPECT_EQ(link.SendFrame(out.byFrame), EIO);
  EXPECT_EQ(line.Wire().size(), 4u);  // what went out stays out
}

// ---------------------------------------------------------------------------------------
// Reading frames
// ---------------------------------------------------------------------------------------

struct ReadCase {
  const char* szName;
  ByteVec input;
  int nResult;
  ByteVec frame;       // expected start of the buffer
  std::size_t nUnread;  // script bytes left after the call
};

ByteVec Concat(std::initializer_list<ByteVec> parts) {
  ByteVec all;
  for (const ByteVec& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ReadFrame skips bytes until 0x01, then reads as many as the length byte asks for and leaves
// later ones unread. A length below 9 is still read as a frame of 10 bytes. The check value is not
// tested here: the two short frames carry the same check bytes under different lengths, and both
// give 0.
TEST(ReadFrame, Table) {
  ByteVec version = WireFrame(3, 19, TextBytes("FOS 2.1"));
  ByteVec empty = WireFrame(9, 143, {});
  // Length byte 3: seven header bytes, one payload byte, two check bytes; then more.
  ByteVec shortLength{0x01, 0x03, 0x04, 0x11, 0x00, 0x01, 0x00, 0xAA, 0x12, 0x34, 0x55, 0x66};
  ByteVec zeroLength{0x01, 0x00, 0x04, 0x11, 0x00, 0x01, 0x00, 0xAA, 0x12, 0x34, 0x77};
  ReadCase cases[] = {
      {"whole frame", version, 0, version, 0},
      {"no payload", empty, 0, empty, 0},
      {"garbage before the start byte", Concat({{0xFF, 0x00, 0x55, 0x02, 0x06}, version}), 0,
       version, 0},
      {"frame followed by more bytes", Concat({version, {0x01, 0x0B}}), 0, version, 2},
      {"length below 9", shortLength, 0, ByteVec(shortLength.begin(), shortLength.begin() + 10),
       2},
      {"length 0", zeroLength, 0, ByteVec(zeroLength.begin(), zeroLength.begin() + 10), 1},
      {"garbage only", {0x02, 0x03, 0x04}, READ_NO_START, {}, 0},
      {"silence", {}, READ_NO_START, {}, 0},
  };
  for (const ReadCase& c : cases) {
    FakeLine line;
    line.Bytes(c.input);
    PLMXLink link(line);
    std::uint8_t buffer[RECEIVE_BUFFER_BYTES];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(link.ReadFrame(buffer, true), c.nResult) << c.szName;
    // Rows that find no start byte have an empty frame, so for them this compares nothing and the
    // buffer contents stay open.
    EXPECT_EQ(ByteVec(buffer, buffer + c.frame.size()), c.frame) << c.szName;
    if (c.nResult == 0) {
      for (std::size_t i = c.frame.size(); i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], 0) << c.szName << ": byte " << i << " after the frame";
    }
    EXPECT_EQ(line.Unread(), c.nUnread) << c.szName;
  }
}

// The four extra bytes behind the buffer are guards: they must keep 0xEE, which shows that the
// longest frame does not write past RECEIVE_BUFFER_BYTES. The 0x99 must stay on the line for the
// next read.
TEST(ReadFrame, LongestFrameFillsTheBufferExactly) {
  ByteVec payload(246, 0x5A);
  ByteVec f = WireFrame(1, 132, payload);
  ASSERT_EQ(f.size(), 255u);
  FakeLine line;
  line.Bytes(f).Bytes({0x99});
  PLMXLink link(line);
  std::uint8_t buffer[RECEIVE_BUFFER_BYTES + 4];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(link.ReadFrame(buffer, true), 0);
  EXPECT_EQ(ByteVec(buffer, buffer + f.size()), f);
  for (std::size_t i = RECEIVE_BUFFER_BYTES; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE);
  EXPECT_EQ(line.Unread(), 1u);
}

// Runs through cuts after 0 to 18 bytes of a 19-byte frame. Silence before the start byte is
// READ_NO_START; once the start byte is in, it is READ_CUT, even if only the last check byte is
// absent.
TEST(ReadFrame, FrameCutAtAnyByte) {
  ByteVec f = WireFrame(6, 132, {'A', 'B', 0, 1, 2, 3, 4, 5, 6, 7});
  for (std::size_t nCut = 0; nCut < f.size(); ++nCut) {
    FakeLine line;
    line.Bytes(ByteVec(f.begin(), f.begin() + nCut)).Silence().Bytes(f);
    PLMXLink link(line);
    std::uint8_t buffer[RECEIVE_BUFFER_BYTES];
    int nResult = link.ReadFrame(buffer, true);
    EXPECT_EQ(nResult, nCut == 0 ? READ_NO_START : READ_CUT) << "cut after " << nCut;
    // The cut is never resumed: the next read starts afresh and finds the whole frame.
    ASSERT_EQ(link.ReadFrame(buffer, true), 0) << "cut after " << nCut;
    EXPECT_EQ(ByteVec(buffer, buffer + f.size()), f);
  }
}

TEST(ReadFrame, ReadFailureGivesItsErrorNumber) {
  ByteVec f = WireFrame(6, 19, TextBytes("X"));
  FakeLine line;
  // The failure comes in the middle of a frame, where silence would give READ_CUT. The error
  // number must win, so the caller can tell a broken port from a quiet one.
  line.Bytes(ByteVec(f.begin(), f.begin() + 4)).ReadFailure(EIO);
  PLMXLink link(line);
  std::uint8_t buffer[RECEIVE_BUFFER_BYTES];
  EXPECT_EQ(link.ReadFrame(buffer, true), EIO);
}

// The choice of wait covers the very first byte only, even if that byte is garbage like the 0x33
// here; after it the reader is back at READ_WAIT_ANSWER_MS.
TEST(ReadFrame, FirstByteWaitsLongOnlyWhenAnAnswerIsAwaited) {
  for (bool bAwaited : {true, false}) {
    FakeLine line;
    line.Bytes({0x33}).Bytes(WireFrame(1, 21, {1, 2, 3}));
    PLMXLink link(line);
    std::uint8_t buffer[RECEIVE_BUFFER_BYTES];
    ASSERT_EQ(link.ReadFrame(buffer, bAwaited), 0);
    std::vector<std::uint32_t> waits = line.Waits();
    // One read per byte: the garbage byte and the frame of 9 + 3 = 12 bytes.
    ASSERT_EQ(waits.size(), 13u);
    EXPECT_EQ(waits[0], bAwaited ? READ_WAIT_ANSWER_MS : READ_WAIT_LISTEN_MS);
    for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_EQ(waits[i], READ_WAIT_ANSWER_MS);
    // The total wait of a read is multiplier times bytes asked for plus constant. With one byte
    // per read and a constant of 0, the multiplier alone is the wait.
    EXPECT_EQ(link.Timeouts().dwReadMultiplier, READ_WAIT_ANSWER_MS);
    EXPECT_EQ(link.Timeouts().dwReadInterval, 0u);
    EXPECT_EQ(link.Timeouts().dwReadConstant, 0u);
  }
}

// Bytes keep coming, so no timeout ends this read while the flood lasts. The stop request has to
// be checked between bytes; the limit of 200 waits allows some slack over the 100 checks but is
// far below the 5000 bytes.
TEST(ReadFrame, StopRequestEndsAReadThatKeepsGettingBytes) {
  FakeLine line;
  line.Bytes(ByteVec(5000, 0x55));  // a flood without a start byte
  FakeEvents events;
  events.nStopAfterChecks = 100;
  PLMXLink link(line, &events);
  std::uint8_t buffer[RECEIVE_BUFFER_BYTES];
  EXPECT_EQ(link.ReadFrame(buffer, false), READ_STOPPED);
  EXPECT_LT(line.Waits().size(), 200u);
}

// The diagnostic log line of every frame read.
TEST(ReadFrame, LogsEachFrameRead) {
  TestDir dir;
  ASSERT_EQ(CVLog::SetLogFile(dir.File("log.txt").c_str()), 0);
  FakeLine line;
  line.Bytes(WireFrame(2, 19, TextBytes("IOS 3.4")));
  PLMXLink link(line);
  std::uint8_t buffer[RECEIVE_BUFFER_BYTES];
  EXPECT_EQ(link.ReadFrame(buffer, true), 0);
  // The log file is set on CVLog as a whole, not on this link, so it is taken back before the text
  // is read and before other tests run.
  CVLog::SetLogFile(nullptr);
  std::string log = dir.Read("log.txt");
  EXPECT_NE(log.find("cat=2 lvl=1 PLMXCommsInternal:"), std::string::npos) << log;
  // The closing bracket right after the text shows that the check bytes are not logged as part of
  // the message.
  EXPECT_NE(log.find(")-ReadCCUPacket:Type:19Msg:(IOS 3.4)"), std::string::npos) << log;
  EXPECT_NE(log.find("[PDD]("), std::string::npos) << log;
}

}  // namespace

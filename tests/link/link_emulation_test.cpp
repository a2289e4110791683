// The canned replies of emulation mode.
#include "link/fakeline.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace mvdh;

namespace {

// Takes two hex digits per byte and skips spaces before a pair; a lone digit at the end is dropped
// by the loop condition. "e703" gives E7 03, which is 0x03E7 = 999 read little-endian.
ByteVec Hex(const char* sz) {
  ByteVec v;
  for (const char* p = sz; p[0] && p[1]; p += 2) {
    while (*p == ' ') ++p;
    v.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return v;
}

ByteVec Join(std::initializer_list<ByteVec> parts) {
  ByteVec all;
  for (const ByteVec& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

ByteVec Times(const ByteVec& v, int n) {
  ByteVec all;
  for (int i = 0; i < n; ++i) all.insert(all.end(), v.begin(), v.end());
  return all;
}

// Little-endian images of the floats and integers of the replies.
const ByteVec f99_99 = Hex("e1fac742"), f999 = Hex("00c07944"), f99 = Hex("0000c642"),
              f9_9 = Hex("66661e41"), f99_999 = Hex("7dffc742"), f9_99 = Hex("0ad71f41"),
              f99_9 = Hex("cdccc742"), i99 = Hex("6300"), i999 = Hex("e703");

// One request and what emulation must answer. byReplyType and reply are read only when bReply is
// true, so rows without a reply fill them with 0 and {}.
struct EmuCase {
  const char* szName;
  std::uint8_t byType;
  ByteVec request;
  bool bReply;
  std::uint8_t byReplyType;
  ByteVec reply;
};

// The reply type may differ from the request type: 11 is answered with 19, and both 131 and 135
// with 132. The three rows of type 150 with a reply repeat the first request byte and follow it
// with 0, whatever the second byte was: {'x', 3} comes back as 'x', 0 and then 34 bytes of values.
TEST(Emulation, CannedReplies) {
  const EmuCase cases[] = {
      {"FOS version", 11, {'F'}, true, 19, TextBytes("FOS - THIS IS A TEST")},
      {"IOS version", 11, {'I'}, true, 19, TextBytes("IOS - THIS IS A TEST")},
      {"other version byte", 11, {0}, true, 19, TextBytes("IOS - THIS IS A TEST")},
      {"switch query", 21, {0}, true, 21, TextBytes("A")},
      {"analog request", 131, TextBytes("AB"), true, 132,
       Join({TextBytes("AaBbPQDdMmNnTWwEFLRV"), {0}, Times(f99_99, 20)})},
      {"set tare", 135, TextBytes("T"), true, 132,
       Join({TextBytes("AaBbPQDdMmNnTWwEFLRV"), {0}, Times(f99_99, 20)})},
      {"cycle bucket", 134, TextBytes("AO"), true, 200, TextBytes("311")},
      {"bulk density setup", 150, {'x', 3}, true, 150,
       Join({{'x', 0}, f999, f99, f9_9, i99, i99, i99, i99, i99, i999, i999, f99_999, f9_99})},
      {"bulk density cycle readings", 150, {'z', 4}, true, 150,
       Join({{'z', 0}, f99, f99_9, f99_9, f99, f99, f99_9, f99, f99, f99, f99})},
      {"bulk density readings", 150, {'~', 5}, true, 150,
       Join({{'~', 0}, f99, f99_9, f99_9, f99, f99, f99_9, f99, f99, f99, f99})},
      {"bulk density dump", 150, {'r', 6}, false, 0, {}},
      {"print", 10, TextBytes("X\n"), false, 0, {}},
      {"file block", 3, ByteVec(246, 7), false, 0, {}},
  };
  for (const EmuCase& c : cases) {
    SCOPED_TRACE(c.szName);
    OutgoingPacket out = Outgoing(c.byType, 17, c.request, true, true);
    PacketRecord record;
    // Filled with a value other than 0, so the checks for zeros below pass only if
    // BuildEmulatedReply wrote those zeros itself.
    std::memset(&record, 0xEE, sizeof record);
    ASSERT_EQ(BuildEmulatedReply(out, record), c.bReply);
    // With no reply due, only the false result is checked, not what the record then holds.
    if (!c.bReply) continue;
    // The request was made with 17, but the reply frame is expected with 0 in that place: a canned
    // reply does not echo the number of its request.
    ByteVec expected = WireFrame(0, c.byReplyType, c.reply);
    EXPECT_EQ(ByteVec(record.byFrame, record.byFrame + expected.size()), expected);
    // The rest of the receive buffer must be zero, as it is after a real ReadFrame. The ASSERT
    // stops at the first wrong byte instead of reporting hundreds.
    for (std::size_t i = expected.size(); i < RECEIVE_BUFFER_BYTES; ++i)
      ASSERT_EQ(record.byFrame[i], 0) << i;
    EXPECT_EQ(record.nLinkError, 0);
    EXPECT_EQ(record.nPlatformError, 0);
    EXPECT_EQ(record.byTimeouts + record.byNaks + record.byBadFrames, 0);
  }
}

// The payload is 20 letters, a zero byte and 20 floats of 4 bytes: 20 + 1 + 80 = 101. The length
// byte of a finished frame counts header and check bytes as well, so it is larger than the payload
// by FRAME_OVERHEAD.
TEST(Emulation, AnalogReplyIsOneHundredAndOneBytes) {
  PacketRecord record{};
  ASSERT_TRUE(BuildEmulatedReply(Outgoing(131, 1, {'A', 0}, true, true), record));
  EXPECT_EQ(record.byFrame[FRAME_LENGTH], 101 + FRAME_OVERHEAD);
}

}  // namespace

// The outgoing packets, byte for byte, as the comms thread receives them on slot 7.
#include "driver/pdd.h"
#include "fakecomms.h"
#include "platform/mvtesthooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace mvdh;

namespace {

// Gives the four raw bytes of a float in memory order, which is how the NOVRAM rows expect each
// value after its 'F'.
std::string Float(float f) {
  std::uint8_t by[4];
  std::memcpy(by, &f, 4);  // the test host is little-endian, as the unit
  return std::string(reinterpret_cast<char*>(by), 4);
}

// Takes numbers rather than a string literal, so zero bytes and bytes above 0x7F keep their place:
// a literal turned into a std::string would end at its first zero.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Both sides of a payload comparison go through this, so a mismatch prints as readable bytes even
// when the payload holds control characters.
std::string Hex(const std::string& s) {
  std::string out;
  // Two digits, the space and the terminating zero fill the four bytes exactly.
  char sz[4];
  // The loop variable must be unsigned: as a negative char, 0x9F would be widened with its sign
  // and no longer print as two digits.
  for (unsigned char c : s) {
    std::snprintf(sz, sizeof sz, "%02X ", c);
    out += sz;
  }
  return out;
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The divisor is set through a free function, not through the fixture, so TearDown has to put
    // 1 back or later tests would run with 100.
    MVSetPauseDivisorForTests(100);
    pdd.SetRouterConnection(comms.DHConnection());
  }
  void TearDown() override { MVSetPauseDivisorForTests(1); }

  // The packets sent by one call, once the fake comms thread has them all.
  std::vector<OutgoingPacket> Sent(std::size_t nExpected) {
    // EXPECT is used because ASSERT cannot return from a function with a result. After a timeout
    // the caller still gets the shorter list, so callers check its size before they index it. The
    // list is cumulative: Sent(2) after Sent(1) returns the first packet again along with the
    // second.
    EXPECT_TRUE(comms.WaitForPackets(nExpected, 2000));
    return comms.Packets();
  }

  // The driver outlives the comms side, as it does the comms thread: nobody reads its
  // blocks once they are freed.
  CPDD pdd;
  // Members are destroyed in reverse order of declaration, so comms must stay declared after pdd
  // to go first.
  FakeComms comms;
};

// One row: a call on a driver and the one packet it must produce. The last two fields have
// defaults, and since rows are filled by position, a row that names a block must spell out the
// mode as well, as in "0, 2, 7" for reply 0, mode 2, block 7.
struct EncoderCase {
  const char* szName;
  std::function<int(CPDD&)> send;
  std::uint8_t byType;
  std::uint8_t byPacketId;
  std::string payload;
  // Compared with the packet's byReplyFlag, which lies beside the frame and is not one of its
  // bytes.
  std::uint8_t byReply;
  // Stored in m_dwDeviceMode before the call. The Bintrak rows use 3, which changes the letters or
  // the order of the values sent.
  std::uint32_t dwMode = 2;
  std::uint8_t byBlock = 0;
};

// The 22 bytes expected for "F:", "DIZA-IOS.1", 'i' and 0x1234. The dot is not sent: the name
// fills eight places, the extension "1" is padded with zeros to three, then come the letter and
// eight bytes that start with the number, low byte first (34 12).
std::string FileHeader() {
  return std::string("F:DIZA-IOS") + std::string(1, '1') + std::string(2, '\0') + "i" +
         Bytes({0x34, 0x12, 0, 0, 0, 0, 0, 0});
}

// 246 bytes is the one size PLMX_FileBlock accepts, and the largest payload a frame takes.
const std::string kBlock(246, '\x5A');

// Some rows hold derived bytes. In the display message "AB", 03 is the text length plus one, 2C
// follows the text, and 98 is the XOR of all bytes before it. For the text 9F that XOR is 05,
// below 0x20, so 0x20 is added and 25 is sent. The calibration rows send only the first character
// of the decimal number: 37 gives "3", -2 gives "-".
const std::vector<EncoderCase>& EncoderCases() {
  // Retare masks use the upper four bits to pick letters and the lower four to make them
  // lowercase: 0xE4 picks three, and its 0x04 lowers only the second, giving "PdM". With 0x0F
  // nothing is picked, yet an empty packet still goes out. The Bintrak NOVRAM row sends arguments
  // 6, 3, 5, 1, 2, 4, the same order in which the decoder reads six values back.
  static const std::vector<EncoderCase> cases = {
      {"version F", [](CPDD& p) { return p.PLMX_QueryVersion(0, 5); }, 11, 5, "F", 1},
      {"version I", [](CPDD& p) { return p.PLMX_QueryVersion(1, 6); }, 11, 6, "I", 1},
      {"version other", [](CPDD& p) { return p.PLMX_QueryVersion(2, 7); }, 11, 7,
       std::string(1, '\0'), 1},
      {"print", [](CPDD& p) { return p.PLMX_Print("Plot 12", 9); }, 10, 9, "Plot 12\n", 0},
      {"print empty", [](CPDD& p) { return p.PLMX_Print("", 9); }, 10, 9, "\n", 0},
      {"switches", [](CPDD& p) { return p.PLMX_QuerySwitches(3); }, 21, 3, std::string(1, '\0'),
       1},
      {"cycle bucket", [](CPDD& p) { return p.PLMX_CycleBucket('H', 'O', 4); }, 134, 4, "HO", 0},
      {"cycle two buckets", [](CPDD& p) { return p.PLMX_CycleTwoBuckets('H', 'T', 'O', 'C', 4); },
       134, 4, "HOTC", 0},
      {"analog none", [](CPDD& p) { return p.PLMX_RequestAnalog(0, 1, 2); }, 131, 1,
       std::string(1, '\0'), 1},
      {"analog every channel", [](CPDD& p) { return p.PLMX_RequestAnalog(0xFFFFFFFF, 2, 2); },
       131, 2, std::string("AaBbCcPQqDdMmNnTtSsWwEeFYLRV") + '\0', 1},
      {"analog twin single BDS, Bintrak",
       [](CPDD& p) { return p.PLMX_RequestAnalog(0x80 | 0x200000, 2, 7); }, 131, 2,
       std::string("ZQ") + '\0', 1, 3},
      {"analog bits that select nothing",
       [](CPDD& p) { return p.PLMX_RequestAnalog(0x4000000 | 0xE0000000, 2, 2); }, 131, 2,
       std::string(1, '\0'), 1},
      {"retare all", [](CPDD& p) { return p.PLMX_RetareBuckets(0xFF, 8); }, 135, 8, "pdmn", 0},
      {"retare lower bits only", [](CPDD& p) { return p.PLMX_RetareBuckets(0x0F, 8); }, 135, 8,
       "", 0},
      {"retare mixed", [](CPDD& p) { return p.PLMX_RetareBuckets(0xC4 | 0x20, 8); }, 135, 8,
       "PdM", 0},
      {"set tare all", [](CPDD& p) { return p.PLMX_SetTare(0x0F, 8); }, 135, 8, "PMLR", 0},
      {"set tare M and L", [](CPDD& p) { return p.PLMX_SetTare(0x05, 8); }, 135, 8, "ML", 0},
      {"slope and motion", [](CPDD& p) { return p.PLMX_SlopeAndMotionCalibrationTest(8); }, 133,
       8, "", 0},
      {"internal calibration",
       [](CPDD& p) { return p.InternalCalibrationTest(37, 9); }, 142, 9, "3", 0},
      {"internal calibration negative",
       [](CPDD& p) { return p.InternalCalibrationTest(-2, 9); }, 142, 9, "-", 0},
      {"novram read", [](CPDD& p) { return p.PLMX_VirtualNovram('r', 0, 0, 0, 0, 0, 0, 9); }, 145,
       9, "R", 0},
      {"novram store",
       [](CPDD& p) { return p.PLMX_VirtualNovram('S', 1, 2, 3, 4, 5, 6, 9); }, 145, 9,
       "S" + ("F" + Float(1)) + ("F" + Float(2)) + ("F" + Float(3)) + ("F" + Float(4)), 0},
      {"novram store Bintrak",
       [](CPDD& p) { return p.PLMX_VirtualNovram('s', 1, 2, 3, 4, 5, 6, 9); }, 145, 9,
       "S" + ("F" + Float(6)) + ("F" + Float(3)) + ("F" + Float(5)) + ("F" + Float(1)) +
           ("F" + Float(2)) + ("F" + Float(4)),
       0, 3},
      {"harvest init", [](CPDD& p) { return p.PLMX_BTHarvestInit(0, 10); }, 136, 10, "B", 0},
      {"harvest cycle once", [](CPDD& p) { return p.PLMX_BTHarvestCycleOnce(10); }, 136, 10, "C",
       0},
      {"harvest flush", [](CPDD& p) { return p.PLMX_BTHarvestTriggerFlush(10); }, 136, 10, "F", 0},
      {"harvest close", [](CPDD& p) { return p.PLMX_BTHarvestClose(10); }, 136, 10, "E", 0},
      {"harvest override", [](CPDD& p) { return p.PLMX_BTHarvestOverride(10); }, 136, 10, "O", 0},
      {"bulk density", [](CPDD& p) { return p.PLMX_BDSCommand('~', 11); }, 150, 11,
       std::string("~") + '\0', 1},
      {"bulk density setup",
       [](CPDD& p) {
         // The values 1 to 34 all differ, so a lost, shifted or swapped byte shows up. The payload
         // is 36 bytes long: the letter 'v', its counter at 0, then these.
         std::uint8_t by[34];
         for (int i = 0; i < 34; ++i) by[i] = static_cast<std::uint8_t>(i + 1);
         return p.PLMX_BDSPutSetup(11, by);
       },
       150, 11,
       std::string("v") + '\0' +
           Bytes({1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                  18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34}),
       1},
      {"program load start", [](CPDD& p) { return p.PLMX_ProgramLoadStart(12); }, 13, 12, "", 0},
      {"program load end", [](CPDD& p) { return p.PLMX_ProgramLoadEnd(12); }, 29, 12, "", 0},
      {"RL0", [](CPDD& p) { return p.PLMX_RLCommand(0, 13); }, 18, 13, "RL0", 0},
      {"RL1", [](CPDD& p) { return p.PLMX_RLCommand(1, 13); }, 18, 13, "RL1", 0},
      {"file header",
       [](CPDD& p) {
         // The lambda returns int, so a failed build can only be reported with EXPECT here; ASSERT
         // would not compile.
         std::uint8_t by[FILE_HEADER_BYTES];
         EXPECT_TRUE(BuildFileHeader(by, "F:", "DIZA-IOS.1", 'i', 0x1234));
         return p.PLMX_FileHeader(by, 14);
       },
       2, 14, FileHeader(), 0},
      {"file block",
       [](CPDD& p) {
         // The first argument, 7, is the block number. It travels in the frame header and not in
         // the payload, which is kBlock unchanged.
         return p.PLMX_FileBlock(7, reinterpret_cast<const std::uint8_t*>(kBlock.data()), 246, 15);
       },
       3, 15, kBlock, 0, 2, 7},
      {"last file block",
       [](CPDD& p) { return p.PLMX_LastFileBlock(8, reinterpret_cast<const std::uint8_t*>("abc"), 3, 16); },
       4, 16, "abc", 0, 2, 8},
      {"empty last file block",
       [](CPDD& p) { return p.PLMX_LastFileBlock(9, nullptr, 0, 16); }, 4, 16, "", 0, 2, 9},
      {"setup header",
       [](CPDD& p) {
         // A seven-letter name leaves one zero before the extension. Unlike PLMX_FileHeader, the
         // setup call is told the length, and it sends under type 129 instead of 2.
         std::uint8_t by[FILE_HEADER_BYTES];
         EXPECT_TRUE(BuildFileHeader(by, "R:", "SETUPBT.Z", 'D', 0));
         return p.PLMX_SetupHeader(by, FILE_HEADER_BYTES, 17);
       },
       129, 17, std::string("R:SETUPBT") + '\0' + "Z" + std::string(2, '\0') + "D" + std::string(8, '\0'),
       0},
      {"setup text", [](CPDD& p) { return p.PLMX_SetupText("Wheat", 5, 18); }, 130, 18, "Wheat",
       0},
      {"display message", [](CPDD& p) { return p.DisplayMsg("AB"); }, 9, 181,
       Bytes({0x01, 0xB5, 0x03, 0x41, 0x42, 0x2C, 0x98}), 0},
      {"display check byte lifted above 0x20", [](CPDD& p) { return p.DisplayMsg("\x9F"); }, 9,
       181, Bytes({0x01, 0xB5, 0x02, 0x9F, 0x2C, 0x25}), 0},
  };
  return cases;
}

}  // namespace

// All rows share one fake comms, so the packet list grows by one per row and nSeen points at the
// newest entry.
TEST_F(CommandsTest, EveryEncoderSendsItsPacketByteForByte) {
  std::size_t nSeen = 0;
  for (const EncoderCase& c : EncoderCases()) {
    SCOPED_TRACE(c.szName);
    // A new driver per row keeps the mode, the letter counters and the kept display message of one
    // row from reaching the next.
    CPDD fresh;
    fresh.SetRouterConnection(comms.DHConnection());
    fresh.m_dwDeviceMode = c.dwMode;
    ASSERT_EQ(c.send(fresh), 0);
    // The wait ends before fresh goes out of scope, so its packet has been received by the time
    // the driver is destroyed.
    auto packets = Sent(nSeen + 1);
    // Since the list is cumulative, a call that sent two packets fails here or, if the second
    // arrives late, in the next row.
    ASSERT_EQ(packets.size(), nSeen + 1) << "one packet per call";
    const OutgoingPacket& p = packets[nSeen++];
    EXPECT_EQ(p.byEmulation, 0);
    EXPECT_EQ(p.byReplyFlag, c.byReply);
    const std::uint8_t* f = p.byFrame;
    EXPECT_EQ(f[0], 0x01);
    // Outgoing frames count the payload alone. Incoming ones count 9 more, which is why a length
    // of 255 names only 246 bytes in the decoding tests.
    EXPECT_EQ(f[1], c.payload.size());
    EXPECT_EQ(f[2], c.byPacketId);
    EXPECT_EQ(f[3], c.byType);
    EXPECT_EQ(f[4], c.byBlock);
    EXPECT_EQ(f[5], 0x01);
    EXPECT_EQ(f[6], 0x00);
    EXPECT_EQ(Hex(PayloadOf(p)), Hex(c.payload));
    // Everything behind the payload must be zero, so nothing left over from an earlier, longer
    // message goes out with a short one.
    for (std::size_t i = FRAME_PAYLOAD + c.payload.size(); i < sizeof p.byFrame; ++i)
      ASSERT_EQ(f[i], 0) << "byte " << i << " after the payload";
  }
}

// Both packets are looked at after the flag has been switched off again, so the 1 in the first one
// shows that the value is taken when the packet is sent.
TEST_F(CommandsTest, EmulationFlagTravelsWithEveryPacketFromTheNextSendOn) {
  pdd.PDD_SetEmulationMode(true);
  ASSERT_EQ(pdd.PLMX_QuerySwitches(1), 0);
  pdd.PDD_SetEmulationMode(false);
  ASSERT_EQ(pdd.PLMX_QuerySwitches(2), 0);
  auto packets = Sent(2);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].byEmulation, 1);
  EXPECT_EQ(packets[1].byEmulation, 0);
}

TEST_F(CommandsTest, DisplayMessageIsKeptAndRepeatedWithItsOwnPacketId) {
  ASSERT_EQ(pdd.DisplayMsg("HELLO"), 0);
  ASSERT_EQ(pdd.RepeatDisplayMsg(), 0);
  auto packets = Sent(2);
  ASSERT_EQ(packets.size(), 2u);
  // Compares the whole structure, flags and unused tail included, not just the payload.
  EXPECT_EQ(std::memcmp(&packets[0], &packets[1], sizeof(OutgoingPacket)), 0);
  EXPECT_EQ(packets[1].byFrame[FRAME_PACKET_ID], 181);
  // Five letters plus five bytes of framing: two at the start, the length, the 2C and the check
  // byte.
  EXPECT_EQ(pdd.m_nDisplayMsgLength, 10);
  EXPECT_EQ(std::memcmp(pdd.m_byDisplayMsg, packets[0].byFrame + FRAME_PAYLOAD, 10), 0);
}

TEST_F(CommandsTest, DisplayMessageOfTheLongestTextFitsAndALongerOneIsRefused) {
  // 241 characters plus the five framing bytes make 246, a full payload; the length inside the
  // message is then 242.
  std::string longest(241, 'x');
  ASSERT_EQ(pdd.DisplayMsg(longest.c_str()), 0);
  auto packets = Sent(1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].byFrame[FRAME_LENGTH], 246);
  EXPECT_EQ(packets[0].byFrame[FRAME_PAYLOAD + 2], 242);

  // The length is refused before the kept copy is touched, so the repeat below still sends the
  // 241-character message.
  EXPECT_EQ(pdd.DisplayMsg(std::string(242, 'y').c_str()), PDD_ERR_ARGUMENT);
  EXPECT_EQ(pdd.m_nDisplayMsgLength, 246) << "the kept copy is the last message sent";
  ASSERT_EQ(pdd.RepeatDisplayMsg(), 0);
  packets = Sent(2);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(PayloadOf(packets[1]), PayloadOf(packets[0]));
}

TEST_F(CommandsTest, RepeatBeforeAnyDisplayMessageSendsNothing) {
  // With nothing kept the call still returns 0, so a zero result alone does not prove that a
  // packet went out.
  EXPECT_EQ(pdd.RepeatDisplayMsg(), 0);
  EXPECT_FALSE(comms.WaitForPackets(1, 100));
}

TEST_F(CommandsTest, BulkDensityLettersCountEachOnTheirOwn) {
  // The counter belongs to the letter: the third 'z' carries 2 although an 'x' was sent between,
  // and the second 'h' carries 1 after an 'f'.
  for (char c : {'z', 'z', 'x', 'z', 'h', 'f', 'h'}) ASSERT_EQ(pdd.PLMX_BDSCommand(c, 1), 0);
  auto packets = Sent(7);
  ASSERT_EQ(packets.size(), 7u);
  std::string seen;
  for (const auto& p : packets) seen += PayloadOf(p);
  EXPECT_EQ(Hex(seen), Hex(Bytes({'z', 0, 'z', 1, 'x', 0, 'z', 2, 'h', 0, 'f', 0, 'h', 1})));
}

TEST_F(CommandsTest, BulkDensityCounterWrapsAfter255) {
  for (int i = 0; i < 257; ++i) {
    ASSERT_EQ(pdd.PLMX_BDSCommand('t', 1), 0);
    // Waiting after each send lets the blocks come free again. There are only MSG_BLOCKS of them,
    // so 257 sends in a row could run out and fail with 36001.
    ASSERT_TRUE(comms.WaitForPackets(i + 1, 2000));
  }
  auto packets = comms.Packets();
  ASSERT_EQ(packets.size(), 257u);
  // Counting starts at 0, so the 256th packet carries 255 and the 257th is back at 0.
  EXPECT_EQ(packets[255].byFrame[FRAME_PAYLOAD + 1], 255);
  EXPECT_EQ(packets[256].byFrame[FRAME_PAYLOAD + 1], 0);
}

// This call sends two packets, so it cannot be a row of the encoder table, which demands one per
// call.
TEST_F(CommandsTest, HarvestInitWithSecondStepSendsBThenXUnderOnePacketId) {
  ASSERT_EQ(pdd.PLMX_BTHarvestInit(1, 42), 0);
  auto packets = Sent(2);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(PayloadOf(packets[0]), "B");
  EXPECT_EQ(PayloadOf(packets[1]), "X");
  EXPECT_EQ(packets[0].byFrame[FRAME_PACKET_ID], 42);
  EXPECT_EQ(packets[1].byFrame[FRAME_PACKET_ID], 42);
}

TEST_F(CommandsTest, BadArgumentsGive32001AndSendNothing) {
  std::uint8_t byHeader[FILE_HEADER_BYTES] = {};
  // One byte more than a frame may carry, so the request for 247 bytes names a length the array
  // really has.
  std::uint8_t byData[MAX_SEND_PAYLOAD + 1] = {};
  // A full block must have exactly 246 bytes and a last block fewer, so 245 and 246 are each
  // refused by one of the two. A file of 492 bytes therefore ends with an empty last block after
  // two full ones.
  const std::pair<const char*, std::function<int()>> cases[] = {
      {"RL2", [&] { return pdd.PLMX_RLCommand(2, 1); }},
      {"novram mode Q", [&] { return pdd.PLMX_VirtualNovram('Q', 0, 0, 0, 0, 0, 0, 1); }},
      {"print null", [&] { return pdd.PLMX_Print(nullptr, 1); }},
      {"print too long", [&] { return pdd.PLMX_Print(std::string(246, 'p').c_str(), 1); }},
      {"display null", [&] { return pdd.DisplayMsg(nullptr); }},
      {"bulk density letter a", [&] { return pdd.PLMX_BDSCommand('a', 1); }},
      {"bulk density setup letter v", [&] { return pdd.PLMX_BDSCommand('v', 1); }},
      {"bulk density setup null", [&] { return pdd.PLMX_BDSPutSetup(1, nullptr); }},
      {"file block short", [&] { return pdd.PLMX_FileBlock(1, byData, 245, 1); }},
      {"last block full", [&] { return pdd.PLMX_LastFileBlock(1, byData, 246, 1); }},
      {"payload over 246", [&] { return pdd.SendPacket(3, 1, 0, 247, byData); }},
      {"setup header too long", [&] { return pdd.PLMX_SetupHeader(byHeader, 247, 1); }},
      {"file header null", [&] { return pdd.PLMX_FileHeader(nullptr, 1); }},
  };
  for (const auto& [szName, send] : cases) EXPECT_EQ(send(), PDD_ERR_ARGUMENT) << szName;
  EXPECT_EQ(pdd.PLMX_Print(std::string(245, 'p').c_str(), 1), 0) << "245 and the line end fit";
  // The accepted print comes last, so a packet from any refused call would stand before it and
  // break both the count and the type check.
  auto packets = Sent(1);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].byFrame[FRAME_TYPE], 10);
}

TEST_F(CommandsTest, SendFailuresComeBackWithTheEncodersBaseOrNotAtAll) {
  // Fifty unread blocks leave the driver side without a free one: every send gives 36001.
  comms.Hold(true);
  for (int i = 0; i < MSG_BLOCKS; ++i) ASSERT_EQ(pdd.PLMX_QuerySwitches(1), 0) << i;
  std::uint8_t byHeader[FILE_HEADER_BYTES] = {};
  std::uint8_t byBlock[MAX_SEND_PAYLOAD] = {};
  std::uint8_t bySetup[34] = {};
  const std::pair<const char*, std::function<int()>> cases[] = {
      {"version", [&] { return pdd.PLMX_QueryVersion(0, 1); }},
      {"file header", [&] { return pdd.PLMX_FileHeader(byHeader, 1); }},
      {"file block", [&] { return pdd.PLMX_FileBlock(1, byBlock, 246, 1); }},
      {"last file block", [&] { return pdd.PLMX_LastFileBlock(1, byBlock, 5, 1); }},
      {"setup header", [&] { return pdd.PLMX_SetupHeader(byHeader, 22, 1); }},
      {"program load start", [&] { return pdd.PLMX_ProgramLoadStart(1); }},
      {"program load end", [&] { return pdd.PLMX_ProgramLoadEnd(1); }},
      {"RL0", [&] { return pdd.PLMX_RLCommand(0, 1); }},
      {"switches", [&] { return pdd.PLMX_QuerySwitches(1); }},
      {"print", [&] { return pdd.PLMX_Print("x", 1); }},
      {"setup text", [&] { return pdd.PLMX_SetupText("x", 1, 1); }},
      {"cycle bucket", [&] { return pdd.PLMX_CycleBucket('A', 'O', 1); }},
      {"cycle two buckets", [&] { return pdd.PLMX_CycleTwoBuckets('A', 'H', 'O', 'O', 1); }},
      {"internal calibration", [&] { return pdd.InternalCalibrationTest(1, 1); }},
      {"slope and motion", [&] { return pdd.PLMX_SlopeAndMotionCalibrationTest(1); }},
      {"retare", [&] { return pdd.PLMX_RetareBuckets(0x80, 1); }},
      {"analog", [&] { return pdd.PLMX_RequestAnalog(1, 1, 2); }},
      {"novram", [&] { return pdd.PLMX_VirtualNovram('R', 0, 0, 0, 0, 0, 0, 1); }},
      {"harvest", [&] { return pdd.PLMX_BTHarvestInit(1, 1); }},
      {"set tare", [&] { return pdd.PLMX_SetTare(1, 1); }},
      {"bulk density", [&] { return pdd.PLMX_BDSCommand('z', 1); }},
      {"bulk density setup", [&] { return pdd.PLMX_BDSPutSetup(1, bySetup); }},
      {"display", [&] { return pdd.DisplayMsg("x"); }},
      {"display repeat", [&] { return pdd.RepeatDisplayMsg(); }},
  };
  const int nExpected[] = {102049, 232929, 303073, 433825, 503201, 634849, 700129, 834977,
                           901025, 1036001, 1101025, 1232801, 1232801, 1302177, 1432801,
                           1503201, 1633953, 1703073, 1834977, 1900001, 36001, 36001, 36001, 36001};
  static_assert(std::size(nExpected) == std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].second(), nExpected[i]) << cases[i].first;
  EXPECT_EQ(pdd.m_nDisplayMsgLength, 6) << "a display message is kept even when not sent";

  // Once the comms side reads again, blocks come free and sends work.
  comms.Hold(false);
  ASSERT_TRUE(comms.WaitForPackets(MSG_BLOCKS, 2000));
  EXPECT_EQ(pdd.PLMX_QuerySwitches(1), 0);
}

TEST_F(CommandsTest, OneWayPacketsLeaveNoRouterExchangeOpen) {
  // More requests than the router has exchanges; the comms side answers none of them.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(pdd.PLMX_QuerySwitches(1), 0) << i;
    if (i % 40 == 39) {
      ASSERT_TRUE(comms.WaitForPackets(i + 1, 2000));
    }
  }
}

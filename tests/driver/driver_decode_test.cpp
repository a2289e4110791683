// Decoding of every packet type the unit sends.
#include "CVLog.h"
#include "driver/pdd.h"
#include "fakecomms.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace mvdh;

namespace {

// Copies the float's bytes as they lie in memory, so the payload holds them in the byte order of
// the machine that runs the test; Bits() gives the same four bytes as a number for the comparison.
std::string Float(float f) {
  std::uint8_t by[4];
  std::memcpy(by, &f, 4);
  return std::string(reinterpret_cast<char*>(by), 4);
}

std::string U32(std::uint32_t dw) {
  std::string s;
  // Low byte first, whatever the machine: 0x11223344 becomes 44 33 22 11.
  for (int i = 0; i < 4; ++i) s += static_cast<char>(dw >> (8 * i));
  return s;
}

constexpr std::uint8_t kPreset = 0xAA;  // what the caller left in the record

// An expected field of the decoded record.
struct Expect {
  // Counted from the start of DecodedPacket, not from its payload. The fields in the table start
  // at +4, because the bytes before that are the header, which the test checks by member.
  int nOffset;
  enum Kind { U8, U16, U32Field, TEXT, RAW, ZERO_RANGE, PRESET_RANGE } kind;
  // Used by U8, U16 and U32Field only; TEXT and RAW compare text, and the ranges use nEnd.
  std::uint32_t dwValue = 0;
  std::string text = {};
  int nEnd = 0;  // ranges: up to this offset (exclusive)
};

Expect Byte(int nOffset, std::uint32_t v) { return {nOffset, Expect::U8, v}; }
Expect Word(int nOffset, std::uint32_t v) { return {nOffset, Expect::U16, v}; }
Expect Long(int nOffset, std::uint32_t v) { return {nOffset, Expect::U32Field, v}; }
Expect Text(int nOffset, std::string s) { return {nOffset, Expect::TEXT, 0, std::move(s)}; }
Expect Raw(int nOffset, std::string s) { return {nOffset, Expect::RAW, 0, std::move(s)}; }
Expect Zero(int nFrom, int nEnd) { return {nFrom, Expect::ZERO_RANGE, 0, {}, nEnd}; }
// The end is exclusive: Kept(12, 14) checks bytes 12 and 13. It proves that the decoder left them
// alone, which works only because the record is filled with kPreset beforehand.
Expect Kept(int nFrom, int nEnd) { return {nFrom, Expect::PRESET_RANGE, 0, {}, nEnd}; }

std::uint32_t Bits(float f) {
  std::uint32_t dw;
  std::memcpy(&dw, &f, 4);
  return dw;
}

// One frame to decode and what must come out. byType goes into the frame; byDecodedType is what
// the record must say afterwards, and it differs where the decoder translates, as when type 17
// with "312" becomes 200.
struct DecodeCase {
  const char* szName;
  std::uint8_t byType;
  std::string payload;
  std::uint8_t byDecodedType;
  // Fields not listed here are not compared, so an empty list checks the header members alone.
  std::vector<Expect> expect;
  // Last, so that a case can leave it out. The NOVRAM cases that need the six-value order set 3;
  // with 2 the same payload fills four values.
  std::uint32_t dwMode = 2;
};

// Six groups of 'F' and four bytes, 30 bytes in all. Each value is different, so a value stored in
// another one's place fails the comparison.
const std::string kSix = "F" + Float(1.5f) + "F" + Float(2.5f) + "F" + Float(3.5f) + "F" +
                         Float(4.5f) + "F" + Float(5.5f) + "F" + Float(6.5f);

// Consecutive byte values: Seq(34, 1) runs from 1 to 34. With no two neighbours equal, a copy that
// is shifted by one byte shows up.
std::string Seq(int n, int nFirst) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(nFirst + i);
  return s;
}

// Payloads with a zero byte inside are built with an explicit length or by appending '\0', since a
// std::string made from a plain literal ends at the first zero. The gate cases follow one pattern:
// the numbers go in pairs per gate, odd for closed and even for open, and gate g lies at 4 + 8 *
// (g - 1). So 315 is gate 3, value 0 at +20. Where D and Z both occur, they write to +36 in turn
// and the later value, 6, stays.
const std::vector<DecodeCase>& DecodeCases() {
  static const std::vector<DecodeCase> cases = {
      // Error-message packets: numbers name gates and status; other texts are errors.
      {"208 default setup applied", 17, "208", 208, {Text(4, "208")}},
      {"311 gate 1 closed", 17, "311", 200, {Word(4, 0), Kept(12, 14), Kept(20, 22)}},
      {"312 gate 1 open", 17, "312", 200, {Word(4, 1), Kept(12, 14), Kept(28, 30)}},
      {"313 gate 2 closed", 17, "313", 200, {Word(12, 0), Kept(20, 22)}},
      {"314 gate 2 open", 17, "314", 200, {Word(12, 1)}},
      {"315 gate 3", 17, "315", 200, {Word(20, 0), Kept(28, 30)}},
      {"316 gate 3 open", 17, "316", 200, {Word(20, 1)}},
      {"317 gate 4", 17, "317", 200, {Word(28, 0), Kept(20, 22)}},
      {"318 gate 4 open", 17, "318", 200, {Word(28, 1), Kept(12, 14)}},
      {"319 is an error", 17, "319", 17, {Text(4, "319")}},
      {"310 is an error", 17, "310", 17, {Text(4, "310")}},
      {"error with text", 17, "1234Sensor fault", 17, {Text(4, "1234Sensor fault")}},
      {"letter first means no error", 17, "E12", 201, {Text(4, "E12")}},
      {"zero first means no error", 17, "0312", 201, {}},
      {"empty text means no error", 17, "", 201, {Text(4, "")}},
      {"number with trailing text", 17, "312 open", 200, {Word(4, 1)}},
      // Version texts: 'F' first is the FOS text, anything else the IOS text.
      {"FOS version", 19, "FOS 2.01", 19, {Text(8, "FOS 2.01"), Text(255, "")}},
      {"IOS version", 19, "IOS DIZA 3.02", 19, {Text(255, "IOS DIZA 3.02"), Text(8, "")}},
      {"empty version", 19, "", 19, {Text(8, ""), Text(255, "")}},
      // The length byte carries at most 246 payload bytes (255 - 9).
      {"longest FOS version", 19, "F" + std::string(245, 'f'), 19,
       {Text(8, "F" + std::string(245, 'f')), Text(255, "")}},
      {"longest IOS version", 19, std::string(246, 'i'), 19,
       {Text(255, std::string(246, 'i')), Text(8, "")}},
      // Switches: tick count, then the three bytes.
      {"switches", 21, "\x01\x02\x03", 21, {Byte(8, 1), Byte(9, 2), Byte(10, 3), Kept(11, 12)}},
      // Analog, retare and cycle data: one value per letter at the letter's place.
      {"analog A and B", 132, std::string("AB") + '\0' + U32(0x11111111) + U32(0x22222222), 132,
       {Long(12, 0x11111111), Long(20, 0x22222222), Zero(4, 12), Zero(16, 20), Zero(24, 132),
        Kept(132, 140)}},
      {"analog no letters", 132, std::string(1, '\0') + U32(0x33333333), 132, {Zero(4, 132)}},
      {"retare skips unknown letters with their values", 135,
       std::string("AeB") + '\0' + Float(1.25f) + Float(9.0f) + Float(2.25f), 135,
       {Long(12, Bits(1.25f)), Long(20, Bits(2.25f)), Zero(24, 132)}},
      {"cycle data, D and Z share a place", 137,
       std::string("DZz") + '\0' + U32(5) + U32(6) + U32(7), 137,
       {Long(36, 6), Long(128, 7), Zero(4, 36)}},
      {"analog every letter", 132,
       std::string("aAbBcCdDEFIJKLmMnNPpQRsStTUVwWz") + '\0' + [] {
         // The n-th letter gets the value n and belongs at 4 + 4 * n: 'a' is 1 at +8, 'z' is 31 at
         // +128. A letter with a wrong place therefore shows which one it was by its value.
         std::string s;
         for (std::uint32_t i = 1; i <= 31; ++i) s += U32(i);
         return s;
       }(),
       132,
       {Long(8, 1), Long(12, 2), Long(16, 3), Long(20, 4), Long(24, 5), Long(28, 6), Long(32, 7),
        Long(36, 8), Long(40, 9), Long(44, 10), Long(48, 11), Long(52, 12), Long(56, 13),
        Long(60, 14), Long(64, 15), Long(68, 16), Long(72, 17), Long(76, 18), Long(80, 19),
        Long(84, 20), Long(88, 21), Long(92, 22), Long(96, 23), Long(100, 24), Long(104, 25),
        Long(108, 26), Long(112, 27), Long(116, 28), Long(120, 29), Long(124, 30),
        Long(128, 31), Zero(4, 8)}},
      // Events and wand data: tick count and text.
      {"IOS event", 138, "Xevent 7", 138, {Text(8, "Xevent 7")}},
      {"wand data", 140, "W123", 140, {Text(8, "W123")}},
      // NOVRAM: values after each 'F', in the order the unit keeps them.
      {"novram four values", 145, "D" + kSix, 145,
       {Long(8, Bits(1.5f)), Long(12, Bits(2.5f)), Long(16, Bits(3.5f)), Long(20, Bits(4.5f)),
        Kept(24, 32)}},
      {"novram Bintrak six values", 145, "D" + kSix, 145,
       {Long(28, Bits(1.5f)), Long(16, Bits(2.5f)), Long(24, Bits(3.5f)), Long(8, Bits(4.5f)),
        Long(12, Bits(5.5f)), Long(20, Bits(6.5f)), Kept(32, 36)},
       3},
      {"novram stops at a missing F", 145, "DF" + Float(1.5f) + "X" + Float(2.5f), 145,
       {Long(8, Bits(1.5f)), Zero(12, 24)}},
      {"novram without D leaves zeros", 145, "SF" + Float(1.5f), 145, {Zero(8, 24), Kept(24, 28)}},
      {"novram Bintrak without values clears six", 145, "D", 145, {Zero(8, 32)}, 3},
      {"moisture sensor id", 146, "\x07", 146, {Byte(4, 7), Kept(5, 8)}},
      // Bulk density: the letter becomes the type.
      {"bulk density dump", 150, "r\x03", 114, {Kept(4, 40)}},
      {"bulk density setup", 150, "x\x01" + Seq(34, 1) + "\x77", 120,
       {Raw(4, Seq(34, 1)), Kept(38, 40)}},
      {"bulk density readings", 150, "z\x05" + Seq(40, 0x30), 122, {Raw(4, Seq(40, 0x30)), Kept(44, 48)}},
      {"bulk density data", 150, "~\x05" + Seq(40, 0x40), 126, {Raw(4, Seq(40, 0x40))}},
      {"bulk density top bit", 150, std::string("\xF4\x00", 2), 0x74, {Kept(4, 40)}},
      {"bulk density readings with the top bit", 150, "\xFA\x05" + Seq(40, 0x30), 122,
       {Raw(4, Seq(40, 0x30))}},
      // A short reply: what it carries, then zeros, not its check bytes.
      {"bulk density readings cut short", 150, "z\x05" + Seq(12, 0x30), 122,
       {Raw(4, Seq(12, 0x30)), Zero(16, 44), Kept(44, 48)}},
      {"bulk density setup without data", 150, "x", 120, {Zero(4, 38), Kept(38, 40)}},
      {"bulk density reply without a letter", 150, "", 0, {Kept(4, 40)}},
      // Display messages: the check byte is kept only when it is right.
      {"display short form", 9, "\x01\xA5\x53\xF7", 9,
       {Byte(4, 1), Byte(5, 0xA5), Byte(6, 'S'), Byte(7, 0xF7), Kept(8, 12)}},
      {"display short form bad check", 9, "\x01\xA5\x53\xF6", 9,
       {Byte(4, 1), Byte(5, 0xA5), Byte(6, 'S'), Byte(7, 0)}},
      {"display long form", 9,
       std::string("\x01\xA5\x10\x20\x43") + static_cast<char>(0x01 ^ 0xA5 ^ 0x10 ^ 0x20 ^ 0x43),
       9, {Byte(4, 1), Byte(5, 0xA5), Byte(6, 'C'), Byte(7, 0x01 ^ 0xA5 ^ 0x10 ^ 0x20 ^ 0x43)}},
      {"display long form bad check", 9, std::string("\x01\xA5\x10\x20\x43\x00", 6), 9,
       {Byte(6, 'C'), Byte(7, 0)}},
      {"display without start byte", 9, "\x02\xA5\x53\xF7", 9, {Kept(4, 8)}},
      // Other packets: the header only.
      {"flush triggered", 143, "abc", 143, {Kept(4, 504)}},
      {"unknown type", 77, "abc", 77, {Kept(4, 504)}},
  };
  return cases;
}

// Works on the raw bytes of the record, so offsets can be checked for which the record has no
// named member. A fatal assertion in here leaves only this function; the caller goes on with the
// next expectation.
void CheckField(const DecodedPacket& d, const Expect& e) {
  const auto* by = reinterpret_cast<const std::uint8_t*>(&d);
  switch (e.kind) {
    case Expect::U8: EXPECT_EQ(by[e.nOffset], e.dwValue) << "+" << e.nOffset; break;
    case Expect::U16: EXPECT_EQ(d.U16(e.nOffset), e.dwValue) << "+" << e.nOffset; break;
    case Expect::U32Field: EXPECT_EQ(d.U32(e.nOffset), e.dwValue) << "+" << e.nOffset; break;
    case Expect::TEXT:
    case Expect::RAW:
      // Compares exactly text.size() bytes, so zeros inside RAW data count as well.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(by + e.nOffset), e.text.size()), e.text)
          << "+" << e.nOffset;
      if (e.kind == Expect::TEXT) {
        // The zero must follow directly. The longest FOS text of 246 bytes at +8 ends with its
        // zero at +254, one byte before the IOS text begins at +255.
        EXPECT_EQ(by[e.nOffset + e.text.size()], 0) << "text at +" << e.nOffset << " ends";
      }
      break;
    case Expect::ZERO_RANGE:
    case Expect::PRESET_RANGE: {
      // kPreset must not be zero: the message below tells the two kinds of range apart by that,
      // and an untouched byte would otherwise look like a cleared one.
      std::uint8_t byWant = e.kind == Expect::ZERO_RANGE ? 0 : kPreset;
      for (int i = e.nOffset; i < e.nEnd; ++i)
        ASSERT_EQ(by[i], byWant) << "+" << i << (byWant ? " overwritten" : " not cleared");
      break;
    }
  }
}

class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVLog::SetLogFile(dir.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);
  }
  void TearDown() override { CVLog::SetLogFile(nullptr); }

  TestDir dir;
  CPDD pdd;
};

}  // namespace

TEST_F(DecodeTest, EveryIncomingPacketTypeDecodesIntoItsFields) {
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.szName);
    // Set for each case because all of them share one driver; a case with mode 3 would otherwise
    // change how the next one decodes.
    pdd.m_dwDeviceMode = c.dwMode;
    PacketRecord record = FakeComms::FrameRecord(c.byType, c.payload, 0x42);
    // Set after framing and different from the packet ID 0x42, so a decoder that mixed up the two
    // header bytes would fail.
    record.byFrame[FRAME_BLOCK] = 0x07;
    DecodedPacket decoded;
    // Filled before decoding, so the Kept ranges and byUnused can tell untouched bytes from
    // written ones.
    std::memset(&decoded, kPreset, sizeof decoded);
    std::uint32_t dwBefore = MVGetTickCount();
    EXPECT_EQ(pdd.DecodePacket(decoded, record.byFrame), 0);
    std::uint32_t dwAfter = MVGetTickCount();
    EXPECT_EQ(decoded.byType, c.byDecodedType);
    EXPECT_EQ(decoded.byPacketId, 0x42);
    EXPECT_EQ(decoded.byBlock, 0x07);
    EXPECT_EQ(decoded.byUnused, kPreset);
    for (const Expect& e : c.expect) CheckField(decoded, e);
    // The types whose record carries the time of decoding. The stamp must lie between the two
    // readings: with 1000 before, 1003 in the record and 1005 after, the check is 3 <= 5.
    // Measuring as elapsed time from dwBefore, and not comparing the ticks directly, keeps it
    // valid when the counter wraps.
    if (c.byType == 21 || c.byType == 138 || c.byType == 140 || c.byType == 145) {
      EXPECT_LE(MVTickElapsed(decoded.U32(DP_TICK), dwBefore), MVTickElapsed(dwAfter, dwBefore))
          << "the tick count of the decoding";
    }
  }
}

// The check byte is the XOR of the bytes before it: 01 ^ A5 ^ 53 is F7, so F6 is wrong; for the
// long form 01 ^ A5 ^ 10 ^ 20 ^ 43 is D7, so 00 is wrong.
TEST_F(DecodeTest, WrongDisplayCheckBytesAreLoggedByForm) {
  DecodedPacket decoded{};
  PacketRecord shortForm = FakeComms::FrameRecord(9, "\x01\xA5\x53\xF6");
  // The length is given because the last byte is the zero that serves as the wrong check byte;
  // without it the literal would lose that byte.
  PacketRecord longForm = FakeComms::FrameRecord(9, std::string("\x01\xA5\x10\x20\x43\x00", 6));
  PacketRecord good = FakeComms::FrameRecord(9, "\x01\xA5\x53\xF7");
  // The good packet goes first, since the log only grows: once a wrong one has been logged, the
  // absence of the message could no longer be checked.
  pdd.DecodePacket(decoded, good.byFrame);
  EXPECT_EQ(dir.Read("dh.log").find("CheckSumByte"), std::string::npos);
  pdd.DecodePacket(decoded, shortForm.byFrame);
  pdd.DecodePacket(decoded, longForm.byFrame);
  std::string log = dir.Read("dh.log");
  EXPECT_NE(log.find("cat=1 lvl=5 pddprocesspkt:"), std::string::npos) << log;
  // Neither of the two messages contains the other, so finding both proves that two different
  // lines were written.
  EXPECT_NE(log.find(" DispalyMsg Packet invalid CheckSumByte!\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" DispalyMsg ECHO Packet invalid CheckSumByte!\n"), std::string::npos) << log;
}

TEST_F(DecodeTest, NoLengthByteOrContentReadsOutsideTheFrameArea) {
  // An area of exactly the record's 256 bytes on the heap, so a sanitizer sees any overrun;
  // every length byte with every type that reads the payload.
  const std::uint8_t byTypes[] = {9, 17, 19, 21, 132, 135, 137, 138, 140, 143, 145, 146, 150};
  auto area = std::make_unique<std::uint8_t[]>(RECEIVE_BUFFER_BYTES);
  auto decoded = std::make_unique<DecodedPacket>();
  for (std::uint32_t dwMode : {2u, 3u}) {
    pdd.m_dwDeviceMode = dwMode;
    // Each fill drives the decoder differently: 0x00 ends letter lists and texts at once, 0x46 is
    // 'F', which marks both a FOS text and each NOVRAM value, and with 0x01 or 0xFF no zero byte
    // stops a scan early.
    for (std::uint8_t byFill : {0x00, 0x01, 0x46, 0xFF}) {
      for (std::uint8_t byType : byTypes) {
        for (int nLength = 0; nLength < 256; ++nLength) {
          // Fill first, then the header bytes: the other way round the fill would wipe them.
          std::memset(area.get(), byFill, RECEIVE_BUFFER_BYTES);
          area[FRAME_LENGTH] = static_cast<std::uint8_t>(nLength);
          area[FRAME_TYPE] = byType;
          // Types 150 and 145 need a first letter that leads the decoder on to the data behind it;
          // NOVRAM without its 'D', for example, leaves the values at zero.
          area[FRAME_PAYLOAD] = byType == 150 ? 'x' : byType == 145 ? 'D' : byFill;
          // Cleared each time, so that no text from an earlier pass is measured below.
          std::memset(decoded.get(), 0, sizeof(DecodedPacket));
          ASSERT_EQ(pdd.DecodePacket(*decoded, area.get()), 0);
          // Texts end inside the record, whatever the length said.
          EXPECT_LT(std::strlen(decoded->Text(DP_IOS_TEXT)), 249u);
        }
      }
    }
  }
  // The longest text a length byte can name.
  std::memset(area.get(), 'I', RECEIVE_BUFFER_BYTES);
  // 255 less the 9 bytes that are not payload gives 246. The fill starts with 'I' and not 'F', so
  // the text goes to the IOS place.
  area[FRAME_LENGTH] = 255;
  area[FRAME_TYPE] = 19;
  pdd.DecodePacket(*decoded, area.get());
  EXPECT_EQ(std::strlen(decoded->Text(DP_IOS_TEXT)), 246u);
}

TEST(DecodedPacketTest, FieldAccessOutsideTheRecordReadsNothing) {
  DecodedPacket decoded;
  // No byte of the record is zero now, so a result of 0 can only mean that the access was refused.
  // The record is 504 bytes long: U32(500) reads the last four, U32(501) and U16(503) would need
  // byte 504, and U32(2) starts before the fields at +4.
  std::memset(&decoded, 0x11, sizeof decoded);
  EXPECT_EQ(decoded.U16(503), 0u);
  EXPECT_EQ(decoded.U32(501), 0u);
  EXPECT_EQ(decoded.U32(2), 0u);
  EXPECT_EQ(decoded.U32(500), 0x11111111u);
  EXPECT_STREQ(decoded.Text(504), "");
  EXPECT_STREQ(decoded.Text(8), "") << "a text without its zero byte is not handed out";
}

// Case matters: 'e', 'f' and 'q' have no place although 'E', 'F' and 'Q' do. The zero that ends
// the letter list has none either.
TEST(AnalogLetterTest, LettersTheDecoderSkips) {
  for (char c : {'e', 'q', 'Y', 'G', 'H', 'O', 'X', 'f', '\0', '~'})
    EXPECT_EQ(AnalogLetterOffset(c), -1) << c;
  EXPECT_EQ(AnalogLetterOffset('Z'), AnalogLetterOffset('D'));
}

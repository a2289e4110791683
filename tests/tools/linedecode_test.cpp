// The line decoder on small captures and traces: frames found in each direction's bytes
// as the library's reader finds them, answers and resends matched, damage shown where it
// is, payloads in words by packet type, and the text and JSON lines it prints.
#include "linedecode.h"
#include "linedecode_records.h"

#include "link/plmxcrc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace mvdh;

namespace {

using linedecode::Answer;
using linedecode::Check;
using linedecode::DecodeCapture;
using linedecode::DecodeTrace;
using linedecode::Direction;
using linedecode::Record;
using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

// Puts a blank before each byte, so results can be joined to each other and to a '>' or '<' as
// they are. Each byte takes exactly three characters, which the framing cases rely on when they
// cut a frame with substr.
std::string Hex(const Bytes& bytes) {
  std::string s;
  for (std::uint8_t by : bytes) {
    // A blank, two digits and the closing NUL.
    char sz[4];
    std::snprintf(sz, sizeof sz, " %02X", by);
    s += sz;
  }
  return s;
}

// A whole frame with its check value.
Bytes FrameBytes(std::uint8_t byId, std::uint8_t byType, const Bytes& payload,
                 std::uint8_t byBlock = 0) {
  // The length byte counts the whole frame: seven bytes of header, the payload and two check
  // bytes. One byte of payload gives 10, and the largest payload that fits is 246, which gives
  // 255.
  Bytes f = {0x01, static_cast<std::uint8_t>(payload.size() + 9), byId, byType, byBlock, 0x01,
             0x00};
  f.insert(f.end(), payload.begin(), payload.end());
  // Taken over everything before it, start byte and length included, and appended high byte first.
  // It must therefore be worked out after the payload is in place.
  std::uint16_t w = CheckValue(f.data(), f.size());
  f.push_back(static_cast<std::uint8_t>(w >> 8));
  f.push_back(static_cast<std::uint8_t>(w & 0xFF));
  return f;
}

std::string Frame(std::uint8_t byId, std::uint8_t byType, const Bytes& payload,
                  std::uint8_t byBlock = 0) {
  return Hex(FrameBytes(byId, byType, payload, byBlock));
}
// An answer is itself a frame, of type 16, whose payload is the control byte and the id of the
// frame it answers. The three helpers differ only in that byte.
std::string Ack(std::uint8_t byId) { return Frame(byId, 16, {0x06, byId}); }
std::string Nak(std::uint8_t byId) { return Frame(byId, 16, {0x15, byId}); }
std::string Can(std::uint8_t byId) { return Frame(byId, 16, {0x18, byId}); }

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Splits the value by shifts, lowest byte first, so the captures are the same whatever the byte
// order of the host.
Bytes Float(float f) {
  std::uint32_t dw;
  std::memcpy(&dw, &f, 4);
  return {static_cast<std::uint8_t>(dw), static_cast<std::uint8_t>(dw >> 8),
          static_cast<std::uint8_t>(dw >> 16), static_cast<std::uint8_t>(dw >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// What the text line shows in its payload column.
std::string PayloadColumn(const Record& r) {
  // The column's place is taken from the heading, so a change of the widths needs no change here.
  // A line that ends before the column has no payload text and gives an empty string.
  std::string sLine = linedecode::TextLine(r);
  std::size_t nAt = linedecode::TextHeading().find("payload");
  return sLine.size() > nAt ? sLine.substr(nAt) : std::string();
}

// Every byte of a capture lands in exactly one frame or junk record of its direction.
std::size_t BytesIn(const linedecode::Decoding& d, Direction dir) {
  // Input errors and events hold no bytes of the line and are left out. With them aside, the sum
  // must equal the number of bytes the capture gave for that direction.
  std::size_t n = 0;
  for (const Record& r : d.records)
    if ((r.kind == Record::Kind::Frame || r.kind == Record::Kind::Junk) && r.dir == dir)
      n += r.bytes.size();
  return n;
}

// ---------------------------------------------------------------------------------------
// Byte captures: framing, answers, resends, damage
// ---------------------------------------------------------------------------------------

TEST(CaptureTest, ConversationWithAnswersFoldedIntoTheirFrames) {
  std::string capture =
      "# a version question and its answer\n"
      "0.000 >" +
      Frame(0, 11, Text("F")) + "\n" + "0.002 <" + Ack(0) + Frame(0, 19, Text("FOS 3.2")) + "\n" +
      "0.005 >" + Ack(0) + "\n";
  linedecode::Decoding d = DecodeCapture(capture);
  // Four frames are in the capture, two of them ACKs. Each ACK becomes the answer of the frame it
  // names and gets no record of its own.
  ASSERT_EQ(d.records.size(), 2u) << "the ACKs join the frames they answer";
  const Record& ask = d.records[0];
  EXPECT_EQ(ask.dir, Direction::ToUnit);
  EXPECT_EQ(ask.sName, "QueryVersion");
  EXPECT_EQ(ask.check, Check::Good);
  EXPECT_EQ(ask.answer, Answer::Ack);
  // The time of the line that held the ACK, counted from the capture's first time.
  EXPECT_EQ(ask.dAnswerTime, 0.002);
  EXPECT_EQ(PayloadColumn(ask), "which=FOS");
  const Record& reply = d.records[1];
  EXPECT_EQ(reply.dir, Direction::FromUnit);
  EXPECT_EQ(reply.nLine, 3) << "the reply starts on the line of the ACK before it";
  EXPECT_EQ(reply.answer, Answer::Ack);
  EXPECT_EQ(PayloadColumn(reply), "fos=\"FOS 3.2\"");
  EXPECT_EQ(d.summary.nFrames[0], 1);
  EXPECT_EQ(d.summary.nFrames[1], 1);
  EXPECT_EQ(d.summary.nAnswers[static_cast<int>(Answer::Ack)], 2);
}

TEST(CaptureTest, NakedFrameAndItsResend) {
  Bytes reply = FrameBytes(4, 132, Cat({Text("A"), {0}, Float(12.5f)}));
  Bytes damaged = reply;
  // Changes the low check byte and nothing else. The frame keeps its length and payload, so it is
  // still found whole and just its check fails.
  damaged.back() ^= 0x5A;
  std::string capture = "0.000 >" + Frame(4, 131, Cat({Text("A"), {0}})) + "\n" + "0.001 <" +
                        Nak(4) + "\n" + "0.002 >" + Frame(4, 131, Cat({Text("A"), {0}})) + "\n" +
                        "0.003 <" + Ack(4) + Hex(damaged) + "\n" + "0.004 >" + Nak(4) + "\n" +
                        "0.005 <" + Hex(reply) + "\n" + "0.006 >" + Ack(4) + "\n";
  std::vector<Record> f = Frames(DecodeCapture(capture));
  // The question, the question again, the damaged reply and the good reply; the four answers are
  // folded in.
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].answer, Answer::Nak);
  EXPECT_FALSE(f[0].bResend);
  EXPECT_EQ(f[1].answer, Answer::Ack);
  EXPECT_TRUE(f[1].bResend);
  EXPECT_EQ(f[2].check, Check::Bad);
  EXPECT_EQ(f[2].damage, Record::Damage::BadCheck);
  EXPECT_EQ(f[2].answer, Answer::Nak);
  EXPECT_EQ(f[3].check, Check::Good);
  // The damaged copy and this one differ in a check byte, so comparing whole frames would miss the
  // resend. After a NAK, id and type decide.
  EXPECT_TRUE(f[3].bResend) << "same id and type after a NAK";
  EXPECT_EQ(PayloadColumn(f[3]), "A=12.5 [sent again]");
  EXPECT_THAT(linedecode::TextLine(f[2]), HasSubstr("[damaged: bad check value]"));
}

TEST(CaptureTest, RepeatsThatAreNoResends) {
  // Display messages always carry id 181: a new text is a new frame, the same one again
  // after its ACK is sent again all the same.
  Bytes first = {0x01, 0xB5, 0x03, 'A', 'B', ',', 0x98};
  // Has its own check byte: 01 ^ B5 ^ 03 ^ 43 ^ 44 ^ 2C is 0x9C.
  Bytes second = {0x01, 0xB5, 0x03, 'C', 'D', ',', 0x9C};
  std::string capture = "> " + Frame(181, 9, first) + "\n< " + Ack(181) + "\n" + "> " +
                        Frame(181, 9, second) + "\n< " + Ack(181) + "\n" + "> " +
                        Frame(181, 9, second) + "\n< " + Ack(181) + "\n" + "> " +
                        Frame(5, 131, Text("A")) + "\n";
  std::vector<Record> f = Frames(DecodeCapture(capture));
  ASSERT_EQ(f.size(), 4u);
  // Same id and type as the frame before, but that one was acknowledged and the text is different,
  // so this is a new message.
  EXPECT_FALSE(f[1].bResend);
  // The same bytes again count as a resend even after an ACK, as happens when the sender never saw
  // that ACK.
  EXPECT_TRUE(f[2].bResend);
  EXPECT_FALSE(f[3].bResend);
  EXPECT_EQ(f[3].answer, Answer::None);
}

struct FramingCase {
  // Becomes part of the test's name, so it may hold letters, digits and underscores but no blanks.
  const char* szName;
  std::string capture;
  // The frames expected, each as "DIR NAME CHECK ANSWER DAMAGE" in short.
  std::vector<std::string> frames;
  // Bytes that belong to no frame, summed over both directions.
  int nJunkBytes;
};

std::string Short(const Record& r) {
  // Both tables are indexed by the value of the enumerator, so their order must follow the order
  // of Answer and Damage in the decoder's header. A new enumerator needs an entry here, or the
  // index runs past the end.
  const char* kAnswers[] = {"-", "ACK", "NAK", "CAN"};
  const char* kDamage[] = {"-", "badcheck", "badlength", "cut"};
  return std::string(r.dir == Direction::ToUnit ? ">" : "<") + " " + r.sName + " " +
         (r.check == Check::Good  ? "good"
          : r.check == Check::Bad ? "bad"
                                  : "?") +
         " " + kAnswers[static_cast<int>(r.answer)] + " " + kDamage[static_cast<int>(r.damage)];
}

class FramingTest : public ::testing::TestWithParam<FramingCase> {};

// Compares the list of frames as a whole, so a frame too many or in the wrong order fails as well.
// The junk count then shows where the remaining bytes went.
TEST_P(FramingTest, FramesAsTheLibrarysReaderDoes) {
  const FramingCase& c = GetParam();
  linedecode::Decoding d = DecodeCapture(c.capture);
  std::vector<std::string> got;
  for (const Record& r : Frames(d)) got.push_back(Short(r));
  EXPECT_EQ(got, c.frames);
  EXPECT_EQ(d.summary.nJunkBytes, c.nJunkBytes);
}

// Ten bytes, and the reply below 17. At three characters a byte, the cuts at 12, 15 and 18 in the
// cases fall after 4, 5 and 6 bytes.
const std::string kAsk = Frame(2, 11, Text("I"));
const std::string kReply = Frame(2, 19, Text("IOS 2.14"));

// In the case without times, the 6 bytes of the broken reply are joined by the first 11 of the
// next to make up the 17 its length byte asks for. The check then fails, and the other 6 bytes
// hold no start byte and are junk. With times, a gap of 0.2 s ends the broken frame, so the next
// is read cleanly, while 0.1 s is still within the limit.
INSTANTIATE_TEST_SUITE_P(
    Captures, FramingTest,
    ::testing::Values(
        FramingCase{"GarbageBeforeAStartByteIsDropped",
                    "< 55 AA FF 00 7E" + kReply + "\n",
                    {"< Version good - -"},
                    5},
        FramingCase{"AFrameOverSeveralLinesAmongTheOtherSide",
                    "> " + kAsk.substr(0, 12) + "\n< 55\n> " + kAsk.substr(12) + "\n",
                    {"> QueryVersion good - -"},
                    1},
        FramingCase{"APauseOfMoreThan150MsCutsAFrame",
                    "0.000 <" + kReply.substr(0, 18) + "\n0.200 <" + kReply + "\n",
                    {"< Version ? - cut", "< Version good - -"},
                    0},
        FramingCase{"AShorterPauseDoesNot",
                    "0.000 <" + kReply.substr(0, 18) + "\n0.100 <" + kReply.substr(18) + "\n",
                    {"< Version good - -"},
                    0},
        FramingCase{"WithoutTimesTheRestOfTheCaptureRunsOn",
                    "<" + kReply.substr(0, 18) + "\n<" + kReply + "\n",
                    {"< Version bad - badcheck"},
                    6},
        FramingCase{"TheEndOfTheCaptureCutsAFrame",
                    "> " + kAsk.substr(0, 15) + "\n",
                    {"> QueryVersion ? - cut"},
                    0},
        FramingCase{"ALengthBelow9",
                    "> 01 05 02 0B 00 01 00 49 00 00\n",
                    {"> QueryVersion bad - badlength"},
                    0},
        FramingCase{
            "ACanAnswers", "> " + kAsk + "\n< " + Can(2) + "\n", {"> QueryVersion good CAN -"}, 0},
        FramingCase{"AnAnswerForAnotherIdAnswersNothing",
                    "> " + kAsk + "\n< " + Ack(3) + "\n",
                    {"> QueryVersion good - -", "< Control good - -"},
                    0},
        FramingCase{"ADamagedAnswerIsShownApart",
                    "> " + kAsk + "\n< 01 0B 02 10 00 01 00 06 02 00 00\n",
                    {"> QueryVersion good - -", "< Control bad - badcheck"},
                    0},
        FramingCase{"AnAnswerFromTheSameSideAnswersNothing",
                    "> " + kAsk + "\n> " + Ack(2) + "\n",
                    {"> QueryVersion good - -", "> Control good - -"},
                    0}),
    [](const ::testing::TestParamInfo<FramingCase>& info) {
      // The names make a failing case readable in the test list, where googletest would otherwise
      // number them.
      return std::string(info.param.szName);
    });

TEST(CaptureTest, LinesThatAreNotCaptureLinesAreErrorsAndTheRestStillDecodes) {
  std::string capture =
      "# header\n"
      "\n"
      "0.5 " +
      kAsk.substr(1) +
      "\n"           // no direction
      "0.6 > 0G\n"   // not hex
      "0.7 > 0 1\n"  // half a byte
      "x1 > 01\n" +  // not a time
      std::string(100, 'y') + "\n" +  // named by its start
      "1.0 >" + kAsk + "   # the real one\n";
  linedecode::Decoding d = DecodeCapture(capture);
  // Each bad line is reported once and skipped, so none of its bytes reach the frame reader.
  ASSERT_EQ(d.summary.nInputErrors, 5);
  std::vector<int> lines;
  for (const Record& r : d.records)
    if (r.kind == Record::Kind::InputError) lines.push_back(r.nLine);
  EXPECT_EQ(lines, (std::vector<int>{3, 4, 5, 6, 7}));
  EXPECT_EQ(linedecode::TextLine(d.records[3]),
            "line 6: expected a time in seconds or '>' or '<', not \"x1\"");
  // The quoted word is cut to 40 characters and dots, which keeps a message short when the input
  // is no capture at all.
  EXPECT_EQ(linedecode::TextLine(d.records[4]),
            "line 7: expected a time in seconds or '>' or '<', not \"" + std::string(40, 'y') +
                "...\"");
  ASSERT_EQ(Frames(d).size(), 1u);
  EXPECT_EQ(Frames(d)[0].nLine, 8);
  // The frame's line says 1.0. The earlier lines with 0.5 to 0.7 were errors and did not set the
  // zero point.
  EXPECT_EQ(Frames(d)[0].dTime, 0.0) << "times count from the first line that has one";
}

TEST(CaptureTest, DamageAnywhereLeavesEveryByteInExactlyOneRecord) {
  // Each byte of a small conversation in turn replaced by the start byte and by a flipped
  // value, and the capture cut after each byte: nothing is read twice or lost.
  Bytes toUnit = Cat({FrameBytes(7, 131, Cat({Text("AM"), {0}})), FrameBytes(8, 134, Text("PO"))});
  // Starts with a lone 0x06 that belongs to no frame, so the undamaged stream already has junk in
  // front of a start byte.
  Bytes fromUnit = Cat({{0x06},
                        FrameBytes(7, 132, Cat({Text("AM"), {0}, Float(1), Float(2)})),
                        FrameBytes(8, 17, Text("316"))});
  // Sums the bytes by direction, which catches both a byte read twice and one lost. Each record is
  // also printed in both forms, since damaged frames are the ones whose payloads may be too short
  // for their type.
  auto check = [](const Bytes& to, const Bytes& from) {
    linedecode::Decoding d = DecodeCapture("1.0 >" + Hex(to) + "\n1.1 <" + Hex(from) + "\n");
    ASSERT_EQ(BytesIn(d, Direction::ToUnit), to.size());
    ASSERT_EQ(BytesIn(d, Direction::FromUnit), from.size());
    for (const Record& r : d.records) {
      ASSERT_FALSE(linedecode::TextLine(r).empty());
      ASSERT_FALSE(linedecode::JsonLine(r).empty());
    }
  };
  for (std::size_t i = 0; i < fromUnit.size(); ++i) {
    // 0x01 plants a false start byte, which may make the reader take a wrong length from the bytes
    // after it. The flipped value breaks lengths, types, payloads and check values in turn.
    for (std::uint8_t by : {std::uint8_t{0x01}, static_cast<std::uint8_t>(fromUnit[i] ^ 0xFF)}) {
      Bytes from = fromUnit, to = toUnit;
      from[i] = by;
      // The host's stream is 23 bytes and the unit's 33, so from index 23 on only the unit's side
      // is changed.
      if (i < to.size()) to[i] = by;
      check(to, from);
    }
    // Cuts both streams after i bytes, the shorter one at most at its end. With i = 0 both lines
    // have a direction and no bytes.
    check(Bytes(toUnit.begin(),
                toUnit.begin() + static_cast<std::ptrdiff_t>(std::min(i, toUnit.size()))),
          Bytes(fromUnit.begin(), fromUnit.begin() + static_cast<std::ptrdiff_t>(i)));
  }
}

// ---------------------------------------------------------------------------------------
// Payloads by packet type
// ---------------------------------------------------------------------------------------

struct PayloadCase {
  const char* szName;
  Direction dir;
  std::uint8_t byType;
  Bytes payload;
  std::string sTypeName;
  std::string sPayload;
  // Last and with a default, so that only the file block case has to name a block number.
  std::uint8_t byBlock = 0;
};

class PayloadTest : public ::testing::TestWithParam<PayloadCase> {};

// Wraps the payload in a frame that is good in itself, so what is tested is the wording and not
// the framing. The direction matters as much as the type: type 19 is a version from the unit but
// unknown when sent to it.
TEST_P(PayloadTest, InWords) {
  const PayloadCase& c = GetParam();
  std::string capture = std::string(c.dir == Direction::ToUnit ? ">" : "<") +
                        Frame(9, c.byType, c.payload, c.byBlock) + "\n";
  std::vector<Record> f = Frames(DecodeCapture(capture));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].sName, c.sTypeName);
  EXPECT_EQ(PayloadColumn(f[0]), c.sPayload);
}

Bytes Header(const char* szDrive, const char* szName, const char* szExt, char cKind,
             std::uint32_t dwSize) {
  // The name must fit in 8 bytes and the extension in 3, as nothing here cuts them: a longer name
  // would be overwritten from offset 10 on by the extension. Shorter ones are padded with the
  // zeros set here.
  Bytes h(22, 0);
  std::memcpy(h.data(), szDrive, 2);
  std::memcpy(h.data() + 2, szName, std::strlen(szName));
  std::memcpy(h.data() + 10, szExt, std::strlen(szExt));
  h[13] = static_cast<std::uint8_t>(cKind);
  // Lowest byte first: 70000 is 0x11170, stored as 70 11 01 00.
  for (int i = 0; i < 4; ++i) h[14 + i] = static_cast<std::uint8_t>(dwSize >> (8 * i));
  return h;
}

constexpr Direction kTo = Direction::ToUnit;
constexpr Direction kFrom = Direction::FromUnit;

// A store to the NOVRAM is told apart by the number of its values: four are plot, test, moisture
// and slope, while six have other names in another order. A display payload whose length byte
// promises more than is there is shown as plain hex instead of being read past its end.
INSTANTIATE_TEST_SUITE_P(
    ToTheUnit, PayloadTest,
    ::testing::Values(
        PayloadCase{"Version", kTo, 11, Text("I"), "QueryVersion", "which=IOS"},
        PayloadCase{"Analog", kTo, 131, Cat({Text("ABPM"), {0}}), "RequestAnalog", "channels=ABPM"},
        PayloadCase{"TwoBuckets", kTo, 134, Text("POTC"), "CycleBucket", "plot=open test=close"},
        PayloadCase{"Retare", kTo, 135, Text("pdmn"), "Tare", "letters=pdmn"},
        PayloadCase{"Display",
                    kTo,
                    9,
                    {0x01, 0xB5, 0x03, 'A', 'B', ',', 0x98},
                    "DisplayMessage",
                    "text=\"AB\" check=good"},
        PayloadCase{"DisplayBadCheck",
                    kTo,
                    9,
                    {0x01, 0xB5, 0x03, 'A', 'B', ',', 0x99},
                    "DisplayMessage",
                    "text=\"AB\" check=bad"},
        PayloadCase{"DisplayTooShortForItsLength",
                    kTo,
                    9,
                    {0x01, 0xB5, 0x09, 'A'},
                    "DisplayMessage",
                    "payload=01 B5 09 41"},
        PayloadCase{"Print", kTo, 10, Text("PLOT 12 \"x\"\n"), "Print",
                    "text=\"PLOT 12 \\\"x\\\"\\n\""},
        PayloadCase{"NovramStore", kTo, 145,
                    Cat({Text("SF"), Float(1), Text("F"), Float(2), Text("F"), Float(3), Text("F"),
                         Float(4.5f)}),
                    "VirtualNovram", "mode=store plot=1 test=2 moisture=3 slope=4.5"},
        PayloadCase{"NovramBintrak", kTo, 145,
                    Cat({Text("SF"), Float(1), Text("F"), Float(2), Text("F"), Float(3), Text("F"),
                         Float(4), Text("F"), Float(5), Text("F"), Float(6)}),
                    "VirtualNovram",
                    "mode=store load_offset=1 moisture=2 level_trigger=3 plot=4 test=5 slope=6"},
        PayloadCase{"Harvest", kTo, 136, Text("F"), "BTHarvest", "step=flush"},
        PayloadCase{"BulkDensity", kTo, 150, {'z', 5}, "BDSCommand", "command=CycleData counter=5"},
        PayloadCase{"FileHeader", kTo, 2, Header("F:", "DIZA-IOS", "1", 'i', 70000), "FileHeader",
                    "drive=\"F:\" file=\"DIZA-IOS.1\" kind=i size=70000"},
        PayloadCase{"FileBlock", kTo, 3, Bytes(246, 0x41), "FileBlock", "block=7 bytes=246", 7},
        PayloadCase{"RL", kTo, 18, Text("RL0"), "RLCommand", "command=\"RL0\""},
        PayloadCase{"NoPayload", kTo, 133, {}, "SlopeAndMotionTest", ""},
        PayloadCase{"NotSentToTheUnit", kTo, 19, Text("F1"), "Unknown", "payload=46 31"}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) {
      return std::string(info.param.szName);
    });

// Type 17 has several meanings, told apart by its text: a gate code such as 312, the code 208,
// four digits with a message, or none of these. In the analog case the value of 'e' is skipped but
// its four bytes still count, so 'M' gets 14.2 and not 9.
INSTANTIATE_TEST_SUITE_P(
    FromTheUnit, PayloadTest,
    ::testing::Values(
        PayloadCase{"Fos", kFrom, 19, Text("FOS 3.2"), "Version", "fos=\"FOS 3.2\""},
        PayloadCase{"Ios", kFrom, 19, Text("IOS - DIZA 2.14"), "Version",
                    "ios=\"IOS - DIZA 2.14\""},
        PayloadCase{"GateOpen", kFrom, 17, Text("312"), "GateStatus", "hopper=open"},
        PayloadCase{"GateClosed", kFrom, 17, Text("315"), "GateStatus", "plot=closed"},
        PayloadCase{"UnitError", kFrom, 17, Text("1234Sensor fault"), "ErrorMessage",
                    "number=1234 text=\"Sensor fault\""},
        PayloadCase{"DefaultSetup", kFrom, 17, Text("208"), "DefaultSetupApplied", ""},
        PayloadCase{"NoError", kFrom, 17, Text("E12"), "NoError", "text=\"E12\""},
        PayloadCase{"Analog", kFrom, 132,
                    Cat({Text("AeM"), {0}, Float(1.5f), Float(9), Float(14.2f)}), "AnalogData",
                    "A=1.5 e=skipped M=14.2"},
        PayloadCase{"AnalogValuesCutShort", kFrom, 132, Cat({Text("AB"), {0}, Float(1.5f)}),
                    "AnalogData", "A=1.5 B=missing"},
        PayloadCase{"Retare", kFrom, 135, Cat({Text("P"), {0}, Float(0.25f)}), "RetareData",
                    "P=0.25"},
        PayloadCase{"Switches",
                    kFrom,
                    21,
                    {'A', 0x10, 0xAA},
                    "Switches",
                    "mode=auto toggles=0x10 limits=0xAA"},
        PayloadCase{"DisplayReport",
                    kFrom,
                    9,
                    {0x01, 0xA5, 'S', 0xF7},
                    "DisplayReport",
                    "kind=0xA5 code=S check=good"},
        PayloadCase{"DisplayReportBadCheck",
                    kFrom,
                    9,
                    {0x01, 0xA5, 'S', 0xF6},
                    "DisplayReport",
                    "kind=0xA5 code=S check=bad"},
        PayloadCase{"Novram", kFrom, 145, Cat({Text("DF"), Float(8), Text("F"), Float(5)}),
                    "Novram", "plot=8 test=5"},
        PayloadCase{"BulkDensityDump", kFrom, 150, {'r', 3}, "BDSReply", "command=Dump counter=3"},
        PayloadCase{"BulkDensityReadings", kFrom, 150,
                    Cat({{'~', 1},
                         Float(1),
                         Float(2),
                         Float(3),
                         Float(4),
                         Float(5),
                         Float(6),
                         Float(7),
                         Float(8),
                         Float(9),
                         Float(10)}),
                    "BDSReply", "command=ReadData counter=1 readings=1 2 3 4 5 6 7 8 9 10"},
        PayloadCase{"IosEvent", kFrom, 138, Text("\x05go"), "IOSEvent",
                    "action=5 text=\"\\x05go\""},
        PayloadCase{"Unknown", kFrom, 99, {0x00, 0xFF}, "Unknown", "payload=00 FF"}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) {
      // The two lists may use the same case name, such as Analog or Retare, because the name of
      // the suite, ToTheUnit or FromTheUnit, stands in front.
      return std::string(info.param.szName);
    });

// ---------------------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------------------

// A trace line as the diagnostic log holds it (mode 4): the line end before the tag is
// written as \n.
std::string LogLine(int nLevel, const std::string& sModule, const std::string& sText) {
  // Ends with a real line end, so calls can be joined into a log. The level and the module tell
  // the two kinds of line apart: level 3 for the trace and level 1 for the reader's copies.
  return "2026-12-18 14:03:06.123 cat=2 lvl=" + std::to_string(nLevel) + " " + sModule + ":61 " +
         sText + "\n";
}
std::string Traced(const std::string& s) { return LogLine(3, "MVDeviceCommLog", "\\n" + s); }
// Belongs in front of the "Read from CCU" line of the same frame. That line names just the type,
// and the payload comes from the copy.
std::string FrameCopy(int nTick, int nType, const std::string& sPayload) {
  return LogLine(1, "PLMXCommsInternal",
                 "[PDD](" + std::to_string(nTick) +
                     ")-ReadCCUPacket:Type:" + std::to_string(nType) + "Msg:(" + sPayload + ")");
}

// A log with the frame reader's copies of what it read: a query the unit NAKs and gets
// again, a gate report that arrives damaged and again, a line of another category.
std::string ExactAnswersTrace() {
  // The copies of type 16 hold 0x15 or 0x06 and then the id, so the decoder can tell a NAK from an
  // ACK without guessing. The first line is of category 1 and counts as another line of the log.
  return "2026-12-18 14:03:06.100 cat=1 lvl=1 plmxcomms:149 [DH->MR]Send to MR; Slot#=2\n" +
         Traced("[PDD->CCU](5000)SendTtoCCU;MsgType=21; Msg:''") + FrameCopy(5001, 16, "\x15\x03") +
         Traced("[PDD<-CCU](5001) Read from CCU; Message Type=16") +
         Traced("[PDD->CCU](5002)SendTtoCCU;MsgType=21; Msg:''") + FrameCopy(5003, 16, "\x06\x03") +
         Traced("[PDD<-CCU](5003) Read from CCU; Message Type=16") + FrameCopy(5004, 17, "316") +
         Traced("[PDD<-CCU](5004) Read from CCU; Message Type=17") +
         Traced("[PDD->CCU](5004) Send to CCU; NAK Message Type=16") + FrameCopy(5006, 17, "316") +
         Traced("[PDD<-CCU](5006) Read from CCU; Message Type=17") +
         Traced("[PDD->CCU](5006) Send to CCU; ACK Message Type=16") +
         Traced("[Dev<-PDD](5010) Gate Status");
}

TEST(TraceTest, LogWithTheFramesCopiesGivesExactAnswers) {
  linedecode::Decoding d = DecodeTrace(ExactAnswersTrace());
  std::vector<Record> f = Frames(d);
  // The query, the query again, the gate report and the gate report again. The type 16 lines are
  // answers and are folded in.
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].sName, "QuerySwitches");
  EXPECT_EQ(f[0].answer, Answer::Nak);
  EXPECT_FALSE(f[0].bAnswerInferred);
  EXPECT_TRUE(f[1].bResend);
  EXPECT_EQ(f[1].answer, Answer::Ack);
  // Tick 5002 less the first trace line's 5000, in seconds. The log's own line before that has no
  // tick and does not count.
  EXPECT_EQ(f[1].dTime, 0.002);
  EXPECT_EQ(f[2].sName, "GateStatus");
  EXPECT_EQ(PayloadColumn(f[2]), "plot=open [damaged: bad check value]");
  // The trace holds no check value. The host's NAK right after the read is what marks the frame as
  // bad.
  EXPECT_EQ(f[2].check, Check::Bad);
  EXPECT_EQ(f[3].check, Check::Good);
  EXPECT_TRUE(f[3].bResend);
  EXPECT_EQ(f[0].nId, -1) << "the trace carries no packet ids";
  EXPECT_EQ(d.summary.nOtherLines, 1) << "the log's own lines are no trace lines";
  EXPECT_EQ(d.summary.nEvents, 1);
}

TEST(TraceTest, StandardErrorWithoutFrameCopiesInfersAnswers) {
  // Mode 1: the lines as they are, a payload's line end splitting its line.
  std::string trace =
      "\n[PDD->CCU](100)SendTtoCCU;MsgType=10; Msg:'PLOT 12\n'"
      "\n[PDD<-CCU](110) Read from CCU; Message Type=16"
      "\n[PDD->CCU](120)SendTtoCCU;MsgType=10; Msg:'PLOT 12\n'"
      "\n[PDD<-CCU](130) Read from CCU; Message Type=16"
      "\n[PDD->CCU](140)SendTtoCCU;MsgType=131; Msg:'AM'"
      "\n[PDD<-CCU](150) Read from CCU; Message Type=16"
      "\n[PDD<-CCU](160) Read from CCU; Message Type=132"
      "\n[PDD->CCU](161) Send to CCU; ACK Message Type=16"
      "\n[PDD->CCU](170)SendTtoCCU;MsgType=131; Msg:'AM'"
      "\n[PDD](320) ERROR_RX_TIMEOUT RiT:0 RttC:0 RttM:150"
      "\n[PDD](330) ERROR_RX_TIMEOUT_IN_RX"
      "\n[PDD->CCU](331) Send to CCU; NAK Message Type=16\n";
  linedecode::Decoding d = DecodeTrace(trace);
  std::vector<Record> f = Frames(d);
  // Two prints, the request, its data, the second request and the frame that the silence cut.
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(PayloadColumn(f[0]), "text=\"PLOT 12\\n\"");
  // Without a copy, the type 16 line does not say which answer it was. The decoder concludes it
  // from what follows: the same frame again means a NAK, and something else means an ACK. That is
  // why the text line has a question mark behind the answer.
  EXPECT_EQ(f[0].answer, Answer::Nak) << "the same frame went out again at once";
  EXPECT_TRUE(f[0].bAnswerInferred);
  EXPECT_TRUE(f[1].bResend);
  EXPECT_EQ(f[1].answer, Answer::Ack);
  EXPECT_TRUE(f[1].bAnswerInferred);
  EXPECT_THAT(linedecode::TextLine(f[1]), HasSubstr(" ACK? "));
  EXPECT_FALSE(f[2].bResend);
  EXPECT_EQ(PayloadColumn(f[3]), "") << "only the log holds a copy of what the unit sent";
  EXPECT_EQ(f[3].check, Check::Good);
  EXPECT_FALSE(f[4].bResend) << "a reply came between two reads of the same letters";
  EXPECT_EQ(f[4].answer, Answer::None);
  // The time-out inside a frame becomes a record of its own with no more than the start known, and
  // the NAK the host sends next is its answer.
  EXPECT_EQ(f[5].damage, Record::Damage::Cut);
  EXPECT_EQ(f[5].answer, Answer::Nak);
  // Just the time-out while waiting is counted here. The one in the middle of a frame shows up as
  // the cut frame.
  EXPECT_EQ(d.summary.nTimeouts, 1);
}

TEST(TraceTest, EveryFlagsLinesAreEventsWithTheirTimes) {
  std::string trace =
      "\n[App->Dev](4294967000) ReadData; Element=55"
      "\n[DH<-MR](4294967100) Read From MR; Slot#=5,MsgID=2120,Seqnum=3"
      "\n[Dev->PDD](4294967200) RequestAnalog; ActionValue=1"
      "\n[PDD->MR](4294967290) Send To MR; Slot#=3 type=132 seqnum=9"
      "\n[Dev->Win](104) AnalogData; Element=55; DataType=2; Data=12.46"
      "\n[App<-Dev](110) ReadData; Rtnval=0"
      "\n[Dev]Act:'PLOT'Status:7"
      "\nmvcli: something else\n";
  linedecode::Decoding d = DecodeTrace(trace);
  ASSERT_EQ(d.records.size(), 7u);
  EXPECT_EQ(d.records[0].sTag, "App->Dev");
  EXPECT_EQ(d.records[0].sText, "ReadData; Element=55");
  EXPECT_EQ(d.records[4].sTag, "Dev->Win");
  // The tick count has 32 bits: from 4294967000 it is 296 to the wrap and 104 beyond, 400 ms in
  // all. A plain subtraction would give a large negative time.
  EXPECT_NEAR(*d.records[4].dTime, 0.4, 1e-9) << "across the tick count's wrap";
  // This line has no tick in brackets, so it has no time, and its text line shows a dash.
  EXPECT_FALSE(d.records[6].dTime.has_value());
  EXPECT_EQ(linedecode::TextLine(d.records[6]), "        - ..        [Dev] Act:'PLOT'Status:7");
  // The last line has no tag of the trace. The empty line at the start is not counted.
  EXPECT_EQ(d.summary.nOtherLines, 1);
}

TEST(TraceTest, APayloadTheLogCutIsMarked) {
  std::string sLong(140, 'x');
  // The closing quote is missing, and that is how the decoder can tell that the log ended the line
  // early. What is there is still shown.
  linedecode::Decoding d = DecodeTrace(Traced("[PDD->CCU](1)SendTtoCCU;MsgType=10; Msg:'" + sLong));
  std::vector<Record> f = Frames(d);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(PayloadColumn(f[0]), "text=\"" + sLong + "\" note=payload cut in the trace");
}

// The lines of a text, without their line ends.
std::vector<std::string> LinesOf(const std::string& sText) {
  std::vector<std::string> lines;
  // A text without a final line end still gives its last line, and one that ends with a line end
  // gives no empty line after it. Empty lines in between are kept: "a\n\nb" gives three lines.
  // Traced writes its \n as two characters, so it does not split here.
  for (std::size_t nStart = 0, nEnd; nStart < sText.size(); nStart = nEnd + 1) {
    nEnd = sText.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = sText.size();
    lines.push_back(sText.substr(nStart, nEnd - nStart));
  }
  return lines;
}

// A counter fed a log's lines one at a time gives, after each line, the counts that a
// whole decoding of the lines so far gives: answers that come later, resends, damage,
// time-outs and the log's other lines.
TEST(TraceCounterTest, CountsAsTheWholeDecodingAfterEveryLine) {
  // The first trace has the reader's copies and the second has none, so both ways of finding an
  // answer are followed. The bare line end in the second adds an empty line.
  const std::string traces[] = {
      ExactAnswersTrace(),
      // Without copies the answers are inferred; silence, and a frame cut by it.
      Traced("[PDD->CCU](100)SendTtoCCU;MsgType=10; Msg:'PLOT 12'") +
          Traced("[PDD<-CCU](110) Read from CCU; Message Type=16") +
          Traced("[PDD->CCU](120)SendTtoCCU;MsgType=10; Msg:'PLOT 12'") +
          Traced("[PDD<-CCU](130) Read from CCU; Message Type=16") +
          Traced("[PDD->CCU](170)SendTtoCCU;MsgType=131; Msg:'AM'") +
          Traced("[PDD](320) ERROR_RX_TIMEOUT RiT:0 RttC:0 RttM:150") +
          Traced("[PDD](330) ERROR_RX_TIMEOUT_IN_RX") +
          Traced("[PDD->CCU](331) Send to CCU; NAK Message Type=16") +
          Traced("[PDD<-CCU](340) Read from CCU; Message Type=132") +
          Traced("[PDD->CCU](341) Send to CCU; ACK Message Type=16") + "\n" +
          Traced("[Dev->Win](350) AnalogData; Element=55; DataType=2; Data=12.46"),
  };
  for (const std::string& sTrace : traces) {
    // A new counter for each trace, since its counts and its time base run from the first line it
    // was fed.
    linedecode::TraceCounter counter;
    std::string sSoFar;
    for (const std::string& sLine : LinesOf(sTrace)) {
      counter.Feed(sLine);
      sSoFar += sLine + "\n";
      // The JSON summary holds all the counts, so one comparison covers them. Comparing after each
      // line matters because an inferred answer can change an earlier frame's count: a print
      // counted as acknowledged turns into a NAK when it goes out again.
      EXPECT_EQ(linedecode::JsonSummary(counter.Counts()),
                linedecode::JsonSummary(DecodeTrace(sSoFar).summary))
          << "after " << sLine;
    }
  }
}

// A monitor follows the log for hours: the counter holds only the last records, however
// long the trace, and still counts every line.
TEST(TraceCounterTest, AnyLengthOfTraceHoldsFewRecords) {
  linedecode::TraceCounter counter;
  const int nExchanges = 5000;
  std::size_t nMostHeld = 0;
  for (int i = 0; i < nExchanges; ++i) {
    // One exchange is six lines and two frames: a request with its ACK, then the data with its
    // ACK.
    const std::string sReads = Traced("[PDD->CCU](1)SendTtoCCU;MsgType=131; Msg:'A'") +
                               FrameCopy(2, 16, "\x06\x01") +
                               Traced("[PDD<-CCU](2) Read from CCU; Message Type=16") +
                               FrameCopy(3, 132, "x") +
                               Traced("[PDD<-CCU](3) Read from CCU; Message Type=132") +
                               Traced("[PDD->CCU](3) Send to CCU; ACK Message Type=16");
    for (const std::string& sLine : LinesOf(sReads)) counter.Feed(sLine);
    nMostHeld = std::max(nMostHeld, counter.RecordsHeld());
  }
  // Once a frame has its answer, only the latest ones are needed to recognise a resend, so the
  // number held must not grow with the 5000 exchanges.
  EXPECT_LE(nMostHeld, 4u);
  // A frame that gets no answer, then a long stretch of other trace lines.
  counter.Feed(LinesOf(Traced("[PDD->CCU](9)SendTtoCCU;MsgType=11; Msg:'F'"))[0]);
  // The open frame could still get an answer, which tempts a counter to keep all that came after
  // it. The limit of 256 makes sure that 2000 events do not pile up behind it.
  for (int i = 0; i < 2000; ++i) {
    counter.Feed(LinesOf(Traced("[PDD->MR](10) Send To MR; Slot#=5 type=19 seqnum=1"))[0]);
    nMostHeld = std::max(nMostHeld, counter.RecordsHeld());
  }
  EXPECT_LE(nMostHeld, 256u);
  linedecode::Summary s = counter.Counts();
  EXPECT_EQ(s.nFrames[0], nExchanges + 1);
  EXPECT_EQ(s.nFrames[1], nExchanges);
  // Each exchange has two ACKs, one from each side.
  EXPECT_EQ(s.nAnswers[static_cast<int>(Answer::Ack)], 2 * nExchanges);
  EXPECT_EQ(s.nAnswers[static_cast<int>(Answer::None)], 1);
  EXPECT_EQ(s.nEvents, 2000);
  // Six lines for each exchange, one for the unanswered query and 2000 events: 32001.
  EXPECT_EQ(s.nLines, 6 * nExchanges + 2001);
}

// ---------------------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------------------

TEST(OutputTest, TextAndJsonOfAFrame) {
  // The payload has a quote and a control byte to test the escaping. The times have an offset of
  // 10.5, so the frame is at 0.0 and its answer at 0.25, which a double holds exactly.
  std::string capture = "10.5 >" + Frame(3, 10, Text("a\"b\x01")) + "\n10.75 <" + Nak(3) + "\n";
  linedecode::Decoding d = DecodeCapture(capture);
  ASSERT_EQ(d.records.size(), 1u);
  EXPECT_EQ(linedecode::TextLine(d.records[0]),
            "    0.000 ->     3  Print(10)                  good  NAK    text=\"a\\\"b\\x01\"");
  // The field is escaped twice: the payload's quote first becomes \" and the control byte \x01, as
  // in the text line, and JSON then escapes each backslash and quote again. The bytes at the end
  // are the whole frame, length 0x0D for 4 + 9 bytes, with its check value.
  EXPECT_EQ(
      linedecode::JsonLine(d.records[0]),
      "{\"record\":\"frame\",\"line\":1,\"time\":0.0,\"dir\":\"to_unit\",\"id\":3,"
      "\"type\":10,\"name\":\"Print\",\"block\":0,\"fields\":{\"text\":\"a\\\\\\\"b\\\\x01\"},"
      "\"check\":\"good\",\"damage\":null,\"answer\":\"NAK\",\"answer_inferred\":false,"
      "\"answer_time\":0.25,\"resend\":false,"
      "\"bytes\":\"01 0D 03 0A 00 01 00 61 22 62 01 13 43\"}");
}

TEST(OutputTest, JsonOfTheOtherRecordsAndTheSummary) {
  // No line has a time, so the records give null for it and not zero. The junk, the bad line and
  // the frame come out in the order of the input.
  linedecode::Decoding d = DecodeCapture("< 55 AA\nzz\n> " + Frame(1, 131, Text("A")) + "\n");
  ASSERT_EQ(d.records.size(), 3u);
  EXPECT_EQ(
      linedecode::JsonLine(d.records[0]),
      "{\"record\":\"junk\",\"line\":1,\"time\":null,\"dir\":\"from_unit\",\"bytes\":\"55 AA\"}");
  EXPECT_EQ(linedecode::JsonLine(d.records[1]),
            "{\"record\":\"error\",\"line\":2,\"text\":\"expected a time in seconds or '>' or '<', "
            "not \\\"zz\\\"\"}");
  // The full text is compared, so a renamed, missing or moved key fails here. Scripts that read
  // the summary depend on these names.
  EXPECT_EQ(linedecode::JsonSummary(d.summary),
            "{\"record\":\"summary\",\"input\":\"capture\",\"lines\":3,\"frames_to_unit\":1,"
            "\"frames_from_unit\":0,\"resends_to_unit\":0,\"resends_from_unit\":0,\"ack\":0,"
            "\"nak\":0,\"can\":0,\"unanswered\":1,\"stray_controls\":0,\"bad_check\":0,\"cut\":0,"
            "\"bad_length\":0,\"junk_bytes\":2,\"input_errors\":1,\"events\":0,\"timeouts\":0,"
            "\"other_lines\":0}");
  linedecode::Decoding t = DecodeTrace("\n[App->Dev](7) Print; Element=3; Data=\xC3\xA9\n");
  ASSERT_EQ(t.records.size(), 1u);
  EXPECT_EQ(linedecode::JsonLine(t.records[0]),
            "{\"record\":\"event\",\"line\":2,\"time\":0.0,\"tag\":\"App->Dev\","
            "\"text\":\"Print; Element=3; Data=\\\\xC3\\\\xA9\"}");
}

}  // namespace

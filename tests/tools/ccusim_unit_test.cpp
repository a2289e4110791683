// The simulated unit's answers: files, program load, plant, gates, switches, NOVRAM, bulk
// density, display messages and the packets it sends unasked.
#include "ccupeer.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

using namespace mvdh;

using ccupeer::Bytes;
using ccupeer::Control;
using ccupeer::Frame;
using ccupeer::TextFrame;
using ccupeer::WireFrame;

namespace {

using SimUnit = ccupeer::SimFixture;

// The 22-byte file-transfer header: drive, name, extension, kind, size.
Bytes FileHeader(const std::string& sDrive, const std::string& sName, const std::string& sExt,
                 char cKind, std::uint32_t dwSize) {
  // Starts from 22 zero bytes, so a short name or extension is padded with NULs. The fields fill 2
  // + 8 + 3 + 1 + 4 = 18 bytes, and the last four stay zero.
  Bytes h(22, 0);
  std::memcpy(&h[0], sDrive.data(), 2);
  // Cut at the field's eight bytes, because a longer name would run into the extension at offset
  // 10. A name of exactly eight characters fills the field and has no NUL after it.
  std::memcpy(&h[2], sName.data(), std::min<std::size_t>(sName.size(), 8));
  std::memcpy(&h[10], sExt.data(), std::min<std::size_t>(sExt.size(), 3));
  h[13] = static_cast<std::uint8_t>(cKind);
  // Size goes out lowest byte first: 600 is 0x258, so offsets 14 to 17 hold 58 02 00 00.
  for (int i = 0; i < 4; ++i) h[14 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(dwSize >> (8 * i));
  return h;
}

// Copies the four bytes rather than casting the pointer, since an offset such as 7 need not be
// aligned for a float. There is no bounds check: callers first assert the payload's size. The
// bytes are taken in the host's order.
float FloatAt(const Bytes& b, std::size_t nAt) {
  float f;
  std::memcpy(&f, &b[nAt], 4);
  return f;
}

std::int32_t IntAt(const Bytes& b, std::size_t nAt) {
  std::int32_t n;
  std::memcpy(&n, &b[nAt], 4);
  return n;
}

Bytes FloatBytes(float f) {
  Bytes b(4);
  std::memcpy(b.data(), &f, 4);
  return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Fixture for packets that get an ACK and no further reply. Send checks that ACK, and Download
// builds a whole file transfer on top of it.
class SimFiles : public SimUnit {
 protected:
  // Sends a packet the unit only acknowledges.
  void Send(const Bytes& frame) {
    // A failed ASSERT leaves just this helper, not the test that called it. The failure is still
    // recorded, and the test runs on to its own checks.
    ASSERT_TRUE(m_peer->Write(frame));
    auto ack = m_peer->ReadFrame();
    ASSERT_TRUE(ack && ack->IsControl(0x06));
  }
  // Downloads a file the way the driver does: header, full blocks of 246, last block.
  void Download(std::uint8_t& byId, const std::string& sName, const std::string& sExt, char cKind,
                const Bytes& content) {
    // The caller's id counter is taken by reference, so it moves on by one for each packet and the
    // next Send or Download continues with a fresh id. A repeated id with the same block would
    // count as a resend.
    Send(Frame(byId++, 2, FileHeader("F:", sName, sExt, cKind, static_cast<std::uint32_t>(content.size()))));
    std::size_t nAt = 0;
    std::uint8_t byBlock = 1;
    // 600 bytes go as two full blocks and a last one of 108. The offset never passes the size, so
    // the unsigned subtraction cannot wrap.
    for (; content.size() - nAt >= 246; nAt += 246)
      Send(Frame(byId++, 3, Bytes(content.begin() + static_cast<long>(nAt), content.begin() + static_cast<long>(nAt) + 246), byBlock++));
    // The last block is sent even when nothing is left, because type 4 is what ends the file. 246
    // bytes give full block 1 and an empty block 2; an empty file gives just an empty block 1.
    Send(Frame(byId++, 4, Bytes(content.begin() + static_cast<long>(nAt), content.end()), byBlock));
  }
  // The pattern repeats after 256 bytes, not after the block size of 246, so blocks stored in the
  // wrong order or left out change the result. Block 1 starts with 3, block 2 with (246 * 7 + 3)
  // mod 256 = 189.
  static Bytes Content(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
  }
};

TEST_F(SimFiles, DownloadIsStoredByteForByte) {
  // The sizes cover the edges of the block loop: nothing at all, less than one block, exactly one
  // block with an empty last one, and several blocks.
  for (std::size_t nSize : {std::size_t{0}, std::size_t{100}, std::size_t{246}, std::size_t{600}}) {
    std::uint8_t byId = 10;
    Download(byId, "DIZA-IOS", "1", 'i', Content(nSize));
    auto files = m_sim->Files();
    ASSERT_FALSE(files.empty());
    const ccusim::ReceivedFile& f = files.back();
    EXPECT_EQ(f.byHeaderType, 2);
    EXPECT_EQ(f.sDrive, "F:");
    EXPECT_EQ(f.sName, "DIZA-IOS.1");
    EXPECT_EQ(f.cKind, 'i');
    EXPECT_EQ(f.dwDeclaredSize, nSize);
    EXPECT_EQ(f.bytes, Content(nSize)) << nSize;
    EXPECT_TRUE(f.bComplete);
    EXPECT_FALSE(f.bBlockError);
  }
  // The same unit served all four rounds, so its file log has grown by one entry for each and the
  // newest is at the back.
  EXPECT_EQ(m_sim->Files().size(), 4u);
}

TEST_F(SimFiles, ResentBlockIsNotStoredTwiceAndOutOfTurnIsFlagged) {
  // The declared size of 8 is far from what follows. The file is still expected to be complete, as
  // that depends on the last block having come and not on the size.
  Send(Frame(1, 2, FileHeader("R:", "SETUP1", "Z", 'D', 8)));
  Send(Frame(2, 3, Bytes(246, 0xAA), 1));
  Send(Frame(2, 3, Bytes(246, 0xAA), 1));  // its ACK was lost: the same block again
  Send(Frame(3, 4, Bytes{1, 2}, 3));       // block 2 is missing
  auto files = m_sim->Files();
  ASSERT_EQ(files.size(), 1u);
  // 246 + 2: the second copy of block 1 added nothing, while the block that came out of turn was
  // stored all the same and just set the error flag.
  EXPECT_EQ(files[0].bytes.size(), 248u);
  EXPECT_TRUE(files[0].bBlockError);
  EXPECT_TRUE(files[0].bComplete);
  EXPECT_EQ(m_sim->GetCounters().nDuplicateBlocks, 1u);
}

TEST_F(SimFiles, StoreDirectoryGetsSafeNames) {
  TestDir dir;
  ccusim::Config config;
  config.sStoreDir = dir.Str();
  Open(config);
  std::uint8_t byId = 1;
  const Bytes content = Content(300);
  Download(byId, "SETUP1", "Z", 'D', content);
  // The slash becomes an underscore and another one is put in front, which makes "_.._x". The
  // empty extension adds no dot.
  Download(byId, "../x", "", 'D', Content(5));  // a name from the wire is never a path
  EXPECT_EQ(dir.Read("SETUP1.Z"), std::string(content.begin(), content.end()));
  EXPECT_TRUE(dir.Exists("_.._x"));
  // This is where the name would have landed if it had been joined to the store directory as it
  // came.
  EXPECT_FALSE(std::filesystem::exists(dir.Path().parent_path() / "x"));
}

TEST_F(SimFiles, SetupHeaderCollectsTheSetupTexts) {
  // Type 129 opens an entry for setup texts, and the type 130 packets after it add their bytes to
  // it. The header declares size 0, so the five bytes of the text come on top of what was
  // announced.
  Send(Frame(1, 129, FileHeader("R:", "SETUPBT", "Z", 'D', 0)));
  Send(TextFrame(2, 130, "WHEAT"));
  auto files = m_sim->Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].byHeaderType, 129);
  EXPECT_EQ(files[0].sName, "SETUPBT.Z");
  EXPECT_EQ(std::string(files[0].bytes.begin(), files[0].bytes.end()), "WHEAT");
}

TEST_F(SimFiles, AFullLogDropsTheOldestFileAndKeepsTheOnesUnderWay) {
  ccusim::Config config;
  // With room for two entries, the third header pushes out the first entry and the fourth pushes
  // out the second.
  config.nLogCapacity = 2;
  Open(config);
  std::uint8_t byId = 1;
  Send(Frame(byId++, 129, FileHeader("R:", "SETUPA", "Z", 'D', 0)));
  Download(byId, "SETUP1", "Z", 'D', Content(10));
  Send(Frame(byId++, 129, FileHeader("R:", "SETUPB", "Z", 'D', 0)));  // SETUPA goes
  Send(TextFrame(byId++, 130, "WHEAT"));
  Download(byId, "SETUP2", "Z", 'D', Content(300));  // SETUP1 goes
  auto files = m_sim->Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].sName, "SETUPB.Z");
  // This entry was second when its text arrived and moved to the front when SETUP1 was dropped.
  // The text must have stayed with it.
  EXPECT_EQ(std::string(files[0].bytes.begin(), files[0].bytes.end()), "WHEAT");
  EXPECT_EQ(files[1].sName, "SETUP2.Z");
  // 300 bytes take two packets after the header, and both must reach the new entry although the
  // log has just lost its oldest one.
  EXPECT_EQ(files[1].bytes, Content(300));
  EXPECT_TRUE(files[1].bComplete);
  EXPECT_FALSE(files[1].bBlockError);
}

// Three packets that are acknowledged but leave no entry: a file header of 10 bytes instead of 22,
// a block with no file open, and a setup header of 3 bytes.
TEST_F(SimFiles, ShortHeaderAndStrayBlocksStoreNothing) {
  Send(Frame(1, 2, Bytes(10, 'A')));
  Send(Frame(2, 3, Bytes(246, 1), 1));
  Send(Frame(3, 129, Bytes(3, 'B')));
  EXPECT_TRUE(m_sim->Files().empty());
}

// A bring-up with a program download: the unit drops into its loader on 13 (no answer),
// takes the file and reports the file's version once the load has ended (29).
TEST_F(SimFiles, ProgramDownloadChangesTheReportedVersion) {
  for (bool bAdopt : {true, false}) {
    ccusim::Config config;
    config.bAdoptProgramVersion = bAdopt;
    Open(config);
    // Written directly and not through Send, which would fail here for want of an ACK.
    ASSERT_TRUE(m_peer->Write(Frame(1, 13, {})));
    EXPECT_TRUE(m_peer->Drain(100).empty());
    // The NUL is added as a single character because a literal with a NUL inside would end there
    // when turned into a string. The version the unit reports is the text before it.
    std::string sProgram = std::string("IOS - DIZA 2.14") + '\0' + "program body";
    std::uint8_t byId = 2;
    Download(byId, "DIZA-IOS", "1", 'i', Bytes(sProgram.begin(), sProgram.end()));
    auto before = m_peer->Request(TextFrame(byId++, 11, "I"));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->Text(), "IOS - CCUSIM 1.00");  // the old program runs until 29
    Send(Frame(byId++, 29, {}));
    auto after = m_peer->Request(TextFrame(byId++, 11, "I"));
    ASSERT_TRUE(after);
    // Without adoption the same download is stored but the unit goes on naming its own version, as
    // a host would see when a load did not take.
    EXPECT_EQ(after->Text(), bAdopt ? "IOS - DIZA 2.14" : "IOS - CCUSIM 1.00");
  }
}

TEST_F(SimUnit, AUnitThatMissedAnAckSendsOtherFramesAheadOfItsIosReply) {
  ccusim::Config config;
  config.bFramesAheadOfIosReply = true;
  Open(config);
  // This question gives the unit an earlier reply, which it can then send a second time ahead of
  // the next one.
  auto fos = m_peer->Request(TextFrame(5, 11, "F"));
  ASSERT_TRUE(fos);
  EXPECT_EQ(fos->Text(), "FOS - CCUSIM 1.00");
  auto first = m_peer->Request(TextFrame(6, 11, "I"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Type(), 138) << "an IOS event first";
  std::vector<std::pair<int, std::string>> after;  // id and text of the frames that follow
  for (int i = 0; i < 2; ++i) {
    auto f = m_peer->ReadFrame();
    ASSERT_TRUE(f);
    // ReadFrame does not acknowledge what it reads, so the test sends the ACK with the id of the
    // frame just received.
    m_peer->Write(Control(0x06, f->Id()));
    EXPECT_EQ(f->Type(), 19);
    after.emplace_back(f->Id(), f->Text());
  }
  // The repeated reply keeps its old id 5 and the new one has 6. Both are type 19, so a reader
  // that took the first type 19 as its answer would get the wrong version.
  EXPECT_EQ(after, (std::vector<std::pair<int, std::string>>{{5, "FOS - CCUSIM 1.00"},
                                                             {6, "IOS - CCUSIM 1.00"}}))
      << "the FOS reply again, then the IOS reply";
}

TEST_F(SimFiles, RlCommandIsKept) {
  EXPECT_EQ(m_sim->LastRlCommand(), "");
  Send(TextFrame(1, 18, "RL0"));
  EXPECT_EQ(m_sim->LastRlCommand(), "RL0");
}

// --- Plant ------------------------------------------------------------------------------

TEST_F(SimUnit, AnalogRequestGetsEveryLetterWithItsValue) {
  // Values that a float holds exactly, so the comparisons below can ask for equality and need no
  // tolerance.
  m_sim->SetChannel('A', 1.5f);
  m_sim->SetChannel('b', -2.25f);
  m_sim->SetChannel('P', 12.5f);
  m_sim->SetChannel('D', 14.75f);
  m_sim->SetChannel('I', 42.0f);
  auto reply = m_peer->Request(Frame(5, 131, Bytes{'A', 'b', 'P', 'Z', 'I', 'q', 0}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Type(), 132);
  EXPECT_EQ(reply->Id(), 5);
  Bytes p = reply->Payload();
  // Six letters and their NUL take 7 bytes, then come six values of 4 bytes, 31 in all. The value
  // of letter k, counted from 0, is at 7 + 4 * k: 'P' is letter 2, at 15, and 'q' is letter 5, at
  // 27.
  ASSERT_EQ(p.size(), 7u + 6 * 4);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 7), (Bytes{'A', 'b', 'P', 'Z', 'I', 'q', 0}));
  EXPECT_EQ(FloatAt(p, 7), 1.5f);
  EXPECT_EQ(FloatAt(p, 11), -2.25f);
  EXPECT_EQ(FloatAt(p, 15), 12.5f);
  EXPECT_EQ(FloatAt(p, 19), 14.75f);  // 'Z' is the 'D' channel
  EXPECT_EQ(IntAt(p, 23), 42);        // 'I' is an integer
  EXPECT_EQ(FloatAt(p, 27), m_sim->Reading('q'));
}

TEST_F(SimUnit, AnalogRequestWithoutLettersGetsAnEmptyList) {
  auto reply = m_peer->Request(Frame(5, 131, Bytes{0}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Payload(), Bytes{0});
}

TEST_F(SimUnit, RetareZeroesTheBucketsAndAnswersWithTheTares) {
  m_sim->SetChannel('P', 0.75f);
  m_sim->SetChannel('M', -0.5f);
  auto reply = m_peer->Request(Frame(6, 135, Bytes{'p', 'M'}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Type(), 135);
  // The request had no NUL after its letters, but the reply has one before the values. The letters
  // come back in the case they were sent in, and 'p' tares the channel set as 'P'.
  EXPECT_EQ(reply->Payload(), Concat({Bytes{'p', 'M', 0}, FloatBytes(0.75f), FloatBytes(-0.5f)}));
  EXPECT_EQ(m_sim->Reading('P'), 0.0f);
  EXPECT_EQ(m_sim->Reading('M'), 0.0f);
  // Makes the unit answer a retare with the packet type of an analog reply, so that a host can be
  // tested against both forms.
  m_sim->SetRetareReplyType(132);
  auto again = m_peer->Request(Frame(7, 135, Bytes{'L'}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Type(), 132);
}

// Gate commands: the status the unit reports when the gate has arrived.
struct GateCase {
  // Pairs of a gate letter and 'O' or 'C'. One packet may hold several pairs, or none, which is an
  // error case.
  Bytes command;
  std::string sStatus;
};

class SimGates : public SimUnit, public ::testing::WithParamInterface<GateCase> {};

TEST_P(SimGates, StatusAfterTheMove) {
  auto reply = m_peer->Request(Frame(8, 134, GetParam().command));
  ASSERT_TRUE(reply);
  // Refused commands come back as type 17 too, so only the text tells a gate status from an error:
  // three digits for a status, four digits and a message for an error.
  EXPECT_EQ(reply->Type(), 17);
  EXPECT_EQ(reply->Id(), 8);
  EXPECT_EQ(reply->Text(), GetParam().sStatus);
}

// In these codes the even one is the open gate and the odd one below it the closed gate: 311 and
// 312 for 'H', 315 and 316 for 'P', 317 and 318 for 'A'.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimGates,
    ::testing::Values(GateCase{{'H', 'O'}, "312"}, GateCase{{'H', 'C'}, "311"},
                      GateCase{{'T', 'O'}, "314"}, GateCase{{'P', 'O'}, "316"},
                      GateCase{{'A', 'C'}, "317"}, GateCase{{'A', 'O'}, "318"},
                      GateCase{{'H', 'O', 'P', 'C'}, "315"},  // the last pair is reported
                      GateCase{{'X', 'O'}, "9301Bad gate command"},
                      GateCase{{'H', 'Q'}, "9301Bad gate command"},
                      GateCase{{}, "9301Bad gate command"}));

TEST_F(SimUnit, OpeningTheHopperFillsThePlotBucketAndTheTestChamber) {
  m_sim->SetBatch(8.0f, 5.0f);
  EXPECT_EQ(m_sim->Reading('P'), 0.0f);
  ASSERT_TRUE(m_peer->Request(Frame(1, 134, Bytes{'H', 'O'})));
  EXPECT_TRUE(m_sim->GateOpen('H'));
  EXPECT_EQ(m_sim->Reading('P'), 8.0f);
  EXPECT_EQ(m_sim->Reading('M'), 5.0f);
  // Both pairs are carried out, though the status names just the last. The hopper is closed first,
  // then the plot bucket is emptied, and the test chamber keeps its 5.0 until its own gate opens.
  ASSERT_TRUE(m_peer->Request(Frame(2, 134, Bytes{'H', 'C', 'P', 'O'})));
  EXPECT_EQ(m_sim->Reading('P'), 0.0f);
  EXPECT_EQ(m_sim->Reading('M'), 5.0f);
  ASSERT_TRUE(m_peer->Request(Frame(3, 134, Bytes{'T', 'O'})));
  EXPECT_EQ(m_sim->Reading('M'), 0.0f);
}

TEST_F(SimUnit, WeightsSettleTowardsTheirNewValue) {
  m_sim->SetSettleMs(200);
  m_sim->SetBatch(10.0f, 0.0f);
  ASSERT_TRUE(m_peer->Request(Frame(1, 134, Bytes{'H', 'O'})));
  // Read straight after the gate reply, while the weight is still on its way from 0 to 10.
  float fEarly = m_sim->Reading('P');
  EXPECT_GT(fEarly, 0.0f);
  EXPECT_LT(fEarly, 10.0f);
  // Waits for nearly the full weight, not for equality, and the next check makes sure that the
  // reading does not overshoot.
  EXPECT_TRUE(m_sim->WaitUntil([&] { return m_sim->Reading('P') > 9.99f; }, 3000));
  EXPECT_LE(m_sim->Reading('P'), 10.0f);
}

TEST_F(SimUnit, SwitchBytesFollowTheGates) {
  m_sim->SetSwitches('M', 0x50);
  auto closed = m_peer->Request(Frame(1, 21, Bytes{0}));
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->Type(), 21);
  // The limit byte with all gates closed is 0xAA. Opening the hopper swaps its 0x80 for 0x40,
  // which gives 0x6A, and leaves the other three bits as they were.
  EXPECT_EQ(closed->Payload(), (Bytes{'M', 0x50, 0x80 | 0x20 | 0x08 | 0x02}));
  ASSERT_TRUE(m_peer->Request(Frame(2, 134, Bytes{'H', 'O'})));
  auto open = m_peer->Request(Frame(3, 21, Bytes{0}));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->Payload()[2], 0x40 | 0x20 | 0x08 | 0x02);
  // A limit byte set by hand takes the place of the one worked out from the gates, so a test can
  // show a state the gates alone would not give.
  m_sim->SetLimitByte(0x11);
  auto set = m_peer->Request(Frame(4, 21, Bytes{0}));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Payload()[2], 0x11);
}

TEST_F(SimUnit, NovramStoresAndReturnsTheValues) {
  // The stored form is 'S' and then an 'F' before each 4-byte value: 1 + 4 * 5 = 21 bytes. The
  // reading returns the same bytes with 'D' in front.
  Bytes store{'S'};
  for (float f : {101.0f, 7.0f, 12.5f, 1.75f}) {
    store.push_back('F');
    Bytes b = FloatBytes(f);
    store.insert(store.end(), b.begin(), b.end());
  }
  ASSERT_TRUE(m_peer->Write(Frame(1, 145, store)));
  ASSERT_TRUE(m_peer->ReadFrame());  // ACK; a store gets no reply
  EXPECT_TRUE(m_peer->Drain(100).empty());
  EXPECT_EQ(m_sim->NovramValues(), (std::vector<float>{101.0f, 7.0f, 12.5f, 1.75f}));
  auto reply = m_peer->Request(Frame(2, 145, Bytes{'R'}));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Type(), 145);
  Bytes expected = store;
  expected[0] = 'D';
  EXPECT_EQ(reply->Payload(), expected);
}

TEST_F(SimUnit, BulkDensityAnswersEverySubCommand) {
  auto setup = m_peer->Request(Frame(1, 150, Bytes{'x', 4}));
  ASSERT_TRUE(setup);
  Bytes p = setup->Payload();
  // The command letter and the counter, then 34 bytes of setup, the same length that the 'v'
  // command stores below.
  ASSERT_EQ(p.size(), 36u);
  EXPECT_EQ(p[0], 'x');
  EXPECT_EQ(p[1], 4);  // the counter comes back
  EXPECT_EQ(FloatAt(p, 2), 500.0f);

  Bytes mine(34);
  // Bytes 1 to 34, all different, so a setup stored at a shifted offset would not compare equal.
  for (std::size_t i = 0; i < 34; ++i) mine[i] = static_cast<std::uint8_t>(i + 1);
  ASSERT_TRUE(m_peer->Request(Frame(2, 150, Concat({Bytes{'v', 0}, mine}))));
  EXPECT_EQ(m_sim->BdsSetup(), mine);

  m_sim->FillCup(0.75f);
  auto readings = m_peer->Request(Frame(3, 150, Bytes{'~', 9}));
  ASSERT_TRUE(readings);
  // Two leading bytes and ten floats. The last float, at 2 + 36, counts the fills.
  ASSERT_EQ(readings->Payload().size(), 42u);
  // 0.75 of grain was filled in, so the empty cup accounts for 0.5.
  EXPECT_EQ(FloatAt(readings->Payload(), 2), 1.25f) << "the cup and its grain";
  EXPECT_EQ(FloatAt(readings->Payload(), 2 + 36), 1.0f) << "one fill";

  auto dump = m_peer->Request(Frame(4, 150, Bytes{'r', 2}));
  ASSERT_TRUE(dump);
  EXPECT_EQ(dump->Payload(), (Bytes{'r', 2}));
  // Each command is logged with the counter it came with, in the order of arrival.
  EXPECT_EQ(m_sim->CupCommands(),
            (std::vector<ccusim::CupCommand>{{'x', 4}, {'v', 0}, {'~', 9}, {'r', 2}}));
}

// The display message: 0x01, 0xB5, L + 1, text, ',', check byte.
Bytes DisplayPayload(const std::string& sText, bool bGoodCheck = true) {
  // The length byte counts the text and the comma but not the check byte, so "AB" gives 3.
  Bytes p{0x01, 0xB5, static_cast<std::uint8_t>(sText.size() + 1)};
  p.insert(p.end(), sText.begin(), sText.end());
  p.push_back(',');
  std::uint8_t by = 0;
  for (std::uint8_t b : p) by ^= b;
  // A check value up to 0x20 is raised by 0x20, which keeps it out of the range of control
  // characters and the blank.
  if (by <= 0x20) by = static_cast<std::uint8_t>(by + 0x20);
  p.push_back(bGoodCheck ? by : static_cast<std::uint8_t>(by ^ 1));
  return p;
}

TEST_F(SimUnit, DisplayMessageIsShownOrAskedForAgain) {
  // Checks the helper itself against fixed bytes first: 01 ^ B5 ^ 03 ^ 41 ^ 42 ^ 2C is 0x98.
  // Without this, a mistake in the helper would look like one in the unit.
  EXPECT_EQ(DisplayPayload("AB"), (Bytes{0x01, 0xB5, 0x03, 0x41, 0x42, 0x2C, 0x98}));
  const Bytes kShown{0x01, 0xA5, 'S', 0x01 ^ 0xA5 ^ 'S'};
  const Bytes kAgain{0x01, 0xB5, 'F', 0x01 ^ 0xB5 ^ 'F'};
  auto shown = m_peer->Request(Frame(181, 9, DisplayPayload("PLOT 12")));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Type(), 9);
  EXPECT_EQ(shown->Payload(), kShown);
  EXPECT_EQ(m_sim->DisplayText(), "PLOT 12");
  auto bad = m_peer->Request(Frame(181, 9, DisplayPayload("PLOT 13", false)));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->Payload(), kAgain);
  EXPECT_EQ(m_sim->DisplayText(), "PLOT 12");
  // Refuses one message whose check byte is right. The same message sent again is shown, which is
  // the path a host takes when it repeats a display text.
  m_sim->FailDisplays(1);
  auto failed = m_peer->Request(Frame(181, 9, DisplayPayload("PLOT 14")));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->Payload(), kAgain);
  auto echo = m_peer->Request(Frame(181, 9, DisplayPayload("PLOT 14")));
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->Payload(), kShown);
  EXPECT_EQ(m_sim->DisplayedTexts(), (std::vector<std::string>{"PLOT 12", "PLOT 14"}))
      << "only what was shown";
}

TEST_F(SimUnit, PrintTextsAreAcknowledgedAndKept) {
  // Both packets have id 3 but different texts, and both must be kept: an equal id alone does not
  // make a packet a repeat.
  for (const char* szLine : {"Morvane System\nSETUP\n", "PLOT 12  4.25\n"}) {
    ASSERT_TRUE(m_peer->Write(TextFrame(3, 10, szLine)));
    auto ack = m_peer->ReadFrame();
    ASSERT_TRUE(ack && ack->IsControl(0x06));
  }
  EXPECT_EQ(m_peer->Drain(50), Bytes{}) << "nothing to answer";
  EXPECT_EQ(m_sim->PrintedTexts(),
            (std::vector<std::string>{"Morvane System\nSETUP\n", "PLOT 12  4.25\n"}));
}

TEST_F(SimUnit, AFullTextLogKeepsTheNewestTextsAndCountsThemAll) {
  ccusim::Config config;
  config.nLogCapacity = 2;
  Open(config);
  for (const char* szLine : {"ONE\n", "TWO\n", "THREE\n"}) {
    ASSERT_TRUE(m_peer->Write(TextFrame(3, 10, szLine)));
    auto ack = m_peer->ReadFrame();
    ASSERT_TRUE(ack && ack->IsControl(0x06));
  }
  for (const char* szText : {"PLOT 1", "PLOT 2", "PLOT 3"})
    ASSERT_TRUE(m_peer->Request(Frame(181, 9, DisplayPayload(szText))));
  EXPECT_EQ(m_sim->PrintedTexts(), (std::vector<std::string>{"TWO\n", "THREE\n"}));
  EXPECT_EQ(m_sim->DisplayedTexts(), (std::vector<std::string>{"PLOT 2", "PLOT 3"}));
  // The counters go on past the log's capacity of 2, so a caller can wait for the third text
  // although the first is gone.
  EXPECT_EQ(m_sim->PrintedCount(), 3u);
  EXPECT_EQ(m_sim->DisplayedCount(), 3u);
}

// A harvest command gets its ACK at once, while the data frame comes later and is started by the
// unit. Command and HarvestData read these two steps separately, so Command must come first.
class SimHarvest : public SimUnit {
 protected:
  // Sends a harvest command; only its ACK comes back at once.
  void Command(std::uint8_t byId, const char* szLetter) {
    ASSERT_TRUE(m_peer->Write(TextFrame(byId, 136, szLetter)));
    auto ack = m_peer->ReadFrame();
    ASSERT_TRUE(ack && ack->IsControl(0x06));
  }
  // The harvest data the unit sends unasked, acknowledged.
  std::optional<WireFrame> HarvestData() {
    auto data = m_peer->ReadFrame();
    // The ACK carries the id of the unit's own frame, not that of the command. When nothing
    // arrives the result is empty and no ACK is sent.
    if (data) m_peer->Write(Control(0x06, data->Id()));
    return data;
  }
};

TEST_F(SimHarvest, ACycleDropsAPlotIntoTheBinReportsItAndDumpsTheBin) {
  m_sim->SetBatch(5.0f, 2.0f);
  m_sim->SetChannel('P', 20.0f);
  // Before the start nothing runs.
  Command(1, "C");
  EXPECT_EQ(m_peer->Drain(100), Bytes{});

  Command(2, "B");
  Command(3, "C");
  auto data = HarvestData();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Type(), 137);
  Bytes p = data->Payload();
  // The letters "PMDI" and a NUL, then four values: 'P' at 5, 'M' at 9, 'D' at 13 and 'I', an
  // integer, at 17.
  ASSERT_EQ(p.size(), 5u + 16);
  EXPECT_EQ(std::string(p.begin(), p.begin() + 4), "PMDI");
  // 20.0 already in the bin plus the 5.0 of the batch.
  EXPECT_EQ(FloatAt(p, 5), 25.0f) << "the plot the hopper dropped is in the bin";
  EXPECT_EQ(IntAt(p, 17), 1) << "the first sample";
  // Then the unit dumps the bin and closes its gate.
  EXPECT_TRUE(m_sim->WaitUntil([&] { return m_sim->Reading('P') == 0.0f; }, 2000));
  // The unit empties the bin after it has sent the report, so the test waits for the weight and
  // the gate instead of checking them once.
  EXPECT_TRUE(m_sim->WaitUntil([&] { return !m_sim->GateOpen('P'); }, 2000));
  EXPECT_FALSE(m_sim->GateOpen('H'));

  // With the gates left to the application, the bin keeps the plot.
  Command(4, "O");
  Command(5, "C");
  data = HarvestData();
  ASSERT_TRUE(data);
  EXPECT_EQ(FloatAt(data->Payload(), 5), 5.0f);
  // The sample number goes on from the first cycle. The weight is 5.0 and not 30.0, as the bin was
  // dumped in between.
  EXPECT_EQ(IntAt(data->Payload(), 17), 2);
  EXPECT_EQ(m_peer->Drain(100), Bytes{});
  EXPECT_EQ(m_sim->Reading('P'), 5.0f);
  EXPECT_FALSE(m_sim->GateOpen('P'));

  // A flush is reported as triggered; after the end a cycle runs no more.
  Command(6, "F");
  auto flush = HarvestData();
  ASSERT_TRUE(flush);
  EXPECT_EQ(flush->Type(), 143);
  Command(7, "E");
  Command(8, "C");
  EXPECT_EQ(m_peer->Drain(100), Bytes{});
}

TEST_F(SimHarvest, TheGateOverrideOfTheStartKeepsTheBinClosed) {
  Command(1, "B");
  // Shares id 1 with the start before it. The unit must still act on it, since the letter is
  // different.
  Command(1, "X");
  Command(2, "C");
  auto data = HarvestData();
  ASSERT_TRUE(data);
  // No batch was set, so this is the simulator's own plot weight falling into an empty bin.
  EXPECT_EQ(FloatAt(data->Payload(), 5), 8.0f);
  EXPECT_EQ(m_peer->Drain(100), Bytes{});
  EXPECT_EQ(m_sim->Reading('P'), 8.0f);
  // A new start gives the gates back to the unit.
  Command(3, "B");
  Command(4, "C");
  ASSERT_TRUE(HarvestData());
  EXPECT_TRUE(m_sim->WaitUntil([&] { return m_sim->Reading('P') == 0.0f; }, 2000));
}

TEST_F(SimUnit, UnknownPacketTypeIsAcknowledgedOnly) {
  ASSERT_TRUE(m_peer->Write(TextFrame(3, 99, "what")));
  auto ack = m_peer->ReadFrame();
  ASSERT_TRUE(ack && ack->IsControl(0x06));
  EXPECT_TRUE(m_peer->Drain(100).empty());
}

}  // namespace

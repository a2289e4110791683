// File downloads and the unit's bring-up, with the test in the comms thread's place: it
// sees every outgoing packet and answers with packet records as the comms thread would.
#include "CVLog.h"
#include "driver/pdd.h"
#include "fakecomms.h"
#include "platform/mvtesthooks.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

using namespace mvdh;

namespace {

// The pattern repeats only every 256 bytes, while a full block holds 246, so neighbouring blocks
// start at different points of it. A block that is lost, doubled or swapped therefore changes the
// result.
std::string FileBytes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

// Whether this process still has the file open.
bool IsOpenHere(const std::filesystem::path& file) {
  // The calls that take ec report through it and do not throw, so a descriptor that vanishes
  // during the walk, or a /proc that cannot be read, is passed over. Linux only.
  std::error_code ec;
  for (auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    auto target = std::filesystem::read_symlink(fd.path(), ec);
    // The links in /proc hold resolved paths, so the path asked for is resolved too; a temporary
    // directory behind a symbolic link would otherwise never match.
    if (!ec && target == std::filesystem::weakly_canonical(file)) return true;
  }
  return false;
}

std::vector<int> Types(const std::vector<OutgoingPacket>& packets) {
  std::vector<int> types;
  for (const auto& p : packets) types.push_back(p.byFrame[FRAME_TYPE]);
  return types;
}

// The bytes of a download as the packets carry them: blocks after the header.
std::string Downloaded(const std::vector<OutgoingPacket>& packets, std::size_t nFrom) {
  // nFrom has to be the index of the first block, not of the type 2 header, which would end the
  // loop at once with an empty result.
  std::string bytes;
  for (std::size_t i = nFrom; i < packets.size(); ++i) {
    int nType = packets[i].byFrame[FRAME_TYPE];
    if (nType != 3 && nType != 4) break;
    bytes += PayloadOf(packets[i]);
    // Checked after the bytes are added, because the last block carries data too. Stopping here
    // keeps a second download that follows out of the result.
    if (nType == 4) break;
  }
  return bytes;
}

PLMXMoistureSetup Curve(const char* szName) {
  // Zeroed and filled to one byte less than its size, so szName ends with a zero however long the
  // name is.
  PLMXMoistureSetup m{};
  std::strncpy(m.szName, szName, sizeof m.szName - 1);
  return m;
}

class DriverInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown sets the divisor back to 1, as it would otherwise carry over into later tests. The
    // ten-second version waits are not shortened by it; the test of a silent unit measures them in
    // full.
    MVSetPauseDivisorForTests(1000);
    ASSERT_EQ(CVLog::SetLogFile(dir.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);
    ASSERT_EQ(pdd.PLMX_SetDirPath(dir.Str().c_str()), 0);
    // Joins the two sides: the driver reads its router messages on the connection that the fake
    // comms side delivers to.
    pdd.SetRouterConnection(comms.DHConnection());
  }
  void TearDown() override {
    MVSetPauseDivisorForTests(1);
    CVLog::SetLogFile(nullptr);
  }

  // Answers the version requests as a unit with these texts would.
  void AnswerVersions(std::string sFos, std::string sIos) {
    // The texts are captured by value, because the handler runs long after this call has returned.
    // Each reply carries the packet ID of its request; packets other than type 11 get no answer.
    comms.OnPacket([sFos, sIos](FakeComms& c, const OutgoingPacket& p) {
      if (p.byFrame[FRAME_TYPE] != 11) return;
      c.Deliver(FakeComms::FrameRecord(19, p.byFrame[FRAME_PAYLOAD] == 'F' ? sFos : sIos, p.byFrame[FRAME_PACKET_ID]));
    });
  }

  // The packets sent so far once nCount have come (a send of most types returns before
  // the comms side has read it).
  std::vector<OutgoingPacket> Sent(std::size_t nCount) {
    // An EXPECT, since a fatal assertion cannot be used in a function that returns a value. The
    // result may be shorter than nCount after a failure, or longer, so callers compare the list of
    // types before they index into it.
    EXPECT_TRUE(comms.WaitForPackets(nCount, 2000)) << "fewer than " << nCount << " packets";
    return comms.Packets();
  }

  TestDir dir;
  // The driver outlives the comms side, as it does the comms thread: nobody reads its
  // blocks once they are freed.
  CPDD pdd;
  // Members are destroyed in reverse order, so this one has to stay below pdd to go first.
  FakeComms comms;
};

}  // namespace

// A download always ends with a type 4 block that holds fewer than 246 bytes. 245 bytes fit into
// it alone; 246 fill one type 3 block and leave an empty type 4 behind it; 300 leave 54 bytes for
// the last block.
TEST_F(DriverInitTest, DownloadSendsHeaderFullBlocksAndALastBlock) {
  const struct {
    int nSize;
    std::vector<int> types;
  } cases[] = {
      {0, {2, 4}},
      {245, {2, 4}},
      {246, {2, 3, 4}},
      {300, {2, 3, 4}},
      {2 * 246, {2, 3, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nSize);
    // The fake keeps every packet since the start of the test, so each case looks only at those
    // after this count.
    std::size_t nFrom = comms.Packets().size();
    dir.Write("PROG.1", FileBytes(c.nSize));
    // The header takes the current ID and each block the next one; the cast in the comparison lets
    // the expected ID wrap from 255 to 0 as the byte does.
    std::uint8_t byFirstId = pdd.m_byPacketId;
    ASSERT_EQ(pdd.DownloadFile("F:", "PROG.1", 'i'), 0);
    // Read without waiting: the test counts on DownloadFile returning only after its packets have
    // been read, the last block included.
    auto packets = comms.Packets();
    packets.erase(packets.begin(), packets.begin() + nFrom);
    ASSERT_EQ(Types(packets), c.types);
    std::uint8_t byHeader[FILE_HEADER_BYTES];
    BuildFileHeader(byHeader, "F:", "PROG.1", 'i', c.nSize);
    EXPECT_EQ(PayloadOf(packets[0]), std::string(reinterpret_cast<char*>(byHeader), 22));
    for (std::size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].byFrame[FRAME_PACKET_ID], static_cast<std::uint8_t>(byFirstId + i));
      EXPECT_EQ(packets[i].byFrame[FRAME_BLOCK], i) << "blocks count from 1 after the header";
    }
    EXPECT_EQ(Downloaded(packets, 1), FileBytes(c.nSize));
    EXPECT_FALSE(IsOpenHere(dir.File("PROG.1")));
  }
}

TEST_F(DriverInitTest, BlockNumbersWrapAfter255) {
  // 256 full blocks and a last one of 10 bytes, which makes 257 blocks and, with the header, 258
  // packets. Full block 256 is numbered 0 again.
  dir.Write("BIG.1", FileBytes(246 * 256 + 10));
  ASSERT_EQ(pdd.DownloadFile("F:", "BIG.1", 'i'), 0);
  auto packets = comms.Packets();
  ASSERT_EQ(packets.size(), 1u + 257u);
  EXPECT_EQ(packets[255].byFrame[FRAME_BLOCK], 255);
  EXPECT_EQ(packets[256].byFrame[FRAME_BLOCK], 0);
  EXPECT_EQ(packets[257].byFrame[FRAME_TYPE], 4);
  EXPECT_EQ(Downloaded(packets, 1), FileBytes(246 * 256 + 10));
}

TEST_F(DriverInitTest, MissingFileIsCode2AndSendsNothing) {
  EXPECT_EQ(pdd.DownloadFile("F:", "NONE.1", 'i'), PDD_ERR_FILE_OPEN);
  // The file is opened before the header goes out, so a missing one must leave the unit
  // undisturbed. The short wait gives a packet sent by mistake time to show up.
  EXPECT_FALSE(comms.WaitForPackets(1, 50));
}

TEST_F(DriverInitTest, LinkErrorDuringADownloadEndsItWithTheMappedCodeAndTheFileClosed) {
  dir.Write("PROG.1", FileBytes(246 * 4));
  // The error arrives while block 2 is being read. Undisturbed, the 984 bytes would have gone out
  // as 2, 3, 3, 3, 3, 4; the list below ends with the block that met the error.
  comms.OnPacket([](FakeComms& c, const OutgoingPacket& p) {
    if (p.byFrame[FRAME_TYPE] == 3 && p.byFrame[FRAME_BLOCK] == 2)
      c.Deliver(FakeComms::LinkErrorRecord(LINK_TOO_MANY_TIMEOUTS, 0));
  });
  EXPECT_EQ(pdd.DownloadFile("F:", "PROG.1", 'i'), 10065846);
  EXPECT_EQ(Types(comms.Packets()), (std::vector<int>{2, 3, 3}));
  EXPECT_FALSE(IsOpenHere(dir.File("PROG.1")));
}

TEST_F(DriverInitTest, LinkErrorAfterTheLastBlockIsFoundWhileWaitingForTheLine) {
  dir.Write("PROG.1", FileBytes(10));
  // No further send follows the last block that could notice the error, so the driver must still
  // look for it before it reports success.
  comms.OnPacket([](FakeComms& c, const OutgoingPacket& p) {
    if (p.byFrame[FRAME_TYPE] == 4) c.Deliver(FakeComms::LinkErrorRecord(LINK_READ_FAILED, 5));
  });
  // The low bits of 10198976 are clear, so the OR adds the platform error: 10198981, the same as
  // in the table of MapLinkErrorTest.
  EXPECT_EQ(pdd.DownloadFile("F:", "PROG.1", 'i'), 5 | 10198976);
  EXPECT_FALSE(IsOpenHere(dir.File("PROG.1")));
  // The record itself is the device handler's, which reports the link down.
  PacketRecord kept;
  ASSERT_TRUE(pdd.TakeLinkError(kept));
  EXPECT_EQ(kept.nLinkError, LINK_READ_FAILED);
  EXPECT_EQ(kept.nPlatformError, 5);
}

TEST_F(DriverInitTest, FramesThatArriveDuringADownloadAreTakenAndPassedOver) {
  dir.Write("PROG.1", FileBytes(246 * 2));
  comms.OnPacket([](FakeComms& c, const OutgoingPacket& p) {
    if (p.byFrame[FRAME_TYPE] == 3) c.Deliver(FakeComms::FrameRecord(143, ""));
  });
  EXPECT_EQ(pdd.DownloadFile("F:", "PROG.1", 'i'), 0);
  // A timeout of 0 only polls. The frames that came during the two full blocks must have been read
  // from the router, or the event would still be set.
  EXPECT_EQ(MVWaitForSingleObject(pdd.m_hRouterEvent, 0), MV_WAIT_TIMEOUT) << "nothing left";
}

// For link error 1 the platform error becomes part of the code: 5 gives 10198981 and 0 gives
// 10198976. Link errors 4 to 8 have consecutive codes from 10065845 on, and numbers outside 1 to 8
// give 32000.
TEST(MapLinkErrorTest, EveryLinkErrorHasItsCode) {
  const struct {
    int nLinkError, nPlatformError, nResult;
  } cases[] = {
      {1, 5, 10198981},  {1, 0, 10198976}, {2, 13, 10262509}, {3, 5, 10395269},
      {4, 9, 10065845},  {5, 0, 10065846}, {6, 0, 10065847},  {7, 0, 10065848},
      {8, 0, 10065849},  {0, 0, 32000},    {9, 0, 32000},     {-1, 0, 32000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CPDD::MapLinkError(c.nLinkError, c.nPlatformError), c.nResult) << c.nLinkError;
}

TEST_F(DriverInitTest, SetupDownloadSendsTheFileItsHeaderAndTheCurveName) {
  // The setup file must exist before the update, even if empty; the update fills it to the 158
  // bytes that the header announces.
  dir.Write("SETUPBT.Z", "");
  PLMXSetupValues values{};
  ASSERT_EQ(pdd.PLMX_UpdatePLMXSetup(3, values, Curve("Rye")), 0);
  EXPECT_EQ(pdd.m_dwDeviceMode, 3u);
  auto packets = Sent(4);
  ASSERT_EQ(Types(packets), (std::vector<int>{2, 4, 129, 130}));
  // 158 bytes fit into the last block, so there is no type 3. Type 129 then repeats the header
  // with a size of 0, and type 130 carries the curve name without a zero byte.
  std::uint8_t byHeader[FILE_HEADER_BYTES];
  BuildFileHeader(byHeader, "R:", "SETUPBT.Z", 'D', 158);
  EXPECT_EQ(PayloadOf(packets[0]), std::string(reinterpret_cast<char*>(byHeader), 22));
  EXPECT_EQ(Downloaded(packets, 1), dir.Read("SETUPBT.Z"));
  BuildFileHeader(byHeader, "R:", "SETUPBT.Z", 'D', 0);
  EXPECT_EQ(PayloadOf(packets[2]), std::string(reinterpret_cast<char*>(byHeader), 22));
  EXPECT_EQ(PayloadOf(packets[3]), "Rye");
  // The update took one id for the download; every packet then takes the next.
  EXPECT_EQ(packets[0].byFrame[FRAME_PACKET_ID], 1);
  EXPECT_EQ(packets[3].byFrame[FRAME_PACKET_ID], 4);
}

TEST_F(DriverInitTest, SetupDownloadWithoutACurveNameEndsWithTheHeader) {
  dir.Write("SETUP1.Z", "");
  PLMXSetupValues values{};
  ASSERT_EQ(pdd.PLMX_UpdatePLMXSetup(1, values, Curve("")), 0);
  EXPECT_EQ(Types(Sent(3)), (std::vector<int>{2, 4, 129}));
}

TEST_F(DriverInitTest, SetupUpdateStopsAtTheFirstFailure) {
  PLMXSetupValues values{};
  // The mode is checked before anything is stored or opened. The second call has a valid mode but
  // finds no SETUP1.Z, as this test writes none.
  EXPECT_EQ(pdd.PLMX_UpdatePLMXSetup(9, values, Curve("A")), PDD_ERR_MODE);
  EXPECT_EQ(pdd.m_dwDeviceMode, 2u) << "a refused mode is not taken";
  EXPECT_EQ(pdd.PLMX_UpdatePLMXSetup(1, values, Curve("A")), PDD_ERR_NO_SETUP_FILE);
  EXPECT_FALSE(comms.WaitForPackets(1, 50));
}

// ---- Bring-up ---------------------------------------------------------------------------

namespace {

std::string HostProgram(const std::string& sVersion, const std::string& sBody = "body") {
  // The version text ends at the zero byte. It is added as a string of length one, because a "\0"
  // literal would add nothing.
  return sVersion + std::string(1, '\0') + sBody;
}

}  // namespace

// In the default mode 2 the driver uses DIZA-IOS.1 and SETUP1.Z. The versions agree if the unit's
// text occurs anywhere in the host's, so "DIZA 3.0" matches "IOS DIZA 3.02" and no program is
// sent.
TEST_F(DriverInitTest, UnitWithTheHostsVersionGetsOnlyTheSetupAndRL0) {
  dir.Write("DIZA-IOS.1", HostProgram("IOS DIZA 3.02"));
  dir.Write("SETUP1.Z", "setup bytes");
  AnswerVersions("FOS 1.10", "DIZA 3.0");  // a shorter text inside the host's
  ASSERT_EQ(pdd.InitializePLMX(), 0);
  auto packets = Sent(6);
  ASSERT_EQ(Types(packets), (std::vector<int>{11, 11, 2, 4, 129, 18}));
  EXPECT_EQ(PayloadOf(packets[0]), "F");
  EXPECT_EQ(PayloadOf(packets[1]), "I");
  // The header starts with the drive, then the name padded with zeros to eight bytes and the
  // extension to three: "R:", "SETUP1" and two zeros, "Z" and two zeros, 13 bytes together.
  EXPECT_EQ(PayloadOf(packets[2]).substr(0, 13), std::string("R:SETUP1\0\0Z\0\0", 13));
  EXPECT_EQ(Downloaded(packets, 3), "setup bytes");
  EXPECT_EQ(PayloadOf(packets[5]), "RL0");
  std::string log = dir.Read("dh.log");
  EXPECT_NE(log.find(" [DH-PDD]Compare Versions:HOST:(IOS DIZA 3.02),PLMX(DIZA 3.0)\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[DH<-MR]Read From MR; Slot#=" + std::to_string(comms.DHConnection()) +
                     " msgType=19,Seqnum="),
            std::string::npos);
}

TEST_F(DriverInitTest, UnitWithAnotherVersionGetsTheProgramFirst) {
  // 13 bytes of version, the zero and 600 of body make 614: two full blocks of 246 and a last one
  // of 122. That gives 3, 3, 4 between the type 13 packet before the program and the type 29 after
  // it.
  const std::string program = HostProgram("IOS MVBT 2.10", FileBytes(600));
  dir.Write("MVBT-IOS.1", program);
  dir.Write("SETUPBT.Z", "bt setup");
  // Mode 3 selects MVBT-IOS.1 and SETUPBT.Z. It is set before the bring-up, which picks its files
  // by it.
  pdd.m_dwDeviceMode = 3;
  AnswerVersions("FOS 1.10", "IOS MVBT 2.09");
  ASSERT_EQ(pdd.InitializePLMX(), 0);
  auto packets = Sent(12);
  ASSERT_EQ(Types(packets), (std::vector<int>{11, 11, 13, 2, 3, 3, 4, 29, 2, 4, 129, 18}));
  EXPECT_EQ(PayloadOf(packets[3]).substr(0, 14), std::string("F:MVBT-IOS1\0\0i", 14));
  EXPECT_EQ(Downloaded(packets, 4), program);
  EXPECT_EQ(PayloadOf(packets[8]).substr(0, 14), std::string("R:SETUPBT\0Z\0\0D", 14));
  EXPECT_EQ(Downloaded(packets, 9), "bt setup");
  // Every packet took the driver's next id, and the setup download one besides.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(packets[i].byFrame[FRAME_PACKET_ID], i);
  EXPECT_EQ(packets[8].byFrame[FRAME_PACKET_ID], 9);
  EXPECT_EQ(packets[11].byFrame[FRAME_PACKET_ID], 12);
}

TEST_F(DriverInitTest, HostProgramFilesOfAnyShapeAreComparedByTheirLeadingText) {
  // An empty text on either side counts as a different version, although an empty string is
  // contained in any other. Of the host file only a limited leading part is kept: 246 characters
  // must still match, but "hX" at position 299 is no longer found.
  const struct {
    const char* szName;
    std::string program;
    std::string sIos;
    bool bDownload;
  } cases[] = {
      {"empty host file", "", "IOS 1", true},
      {"empty unit text", HostProgram("IOS 1"), "", true},
      {"both empty", "", "", true},
      {"no zero byte", "IOS DIZA 3.02 and more", "DIZA 3.02", false},
      {"unit text after the zero byte", HostProgram("IOS A", "IOS B"), "IOS B", true},
      {"longest unit text", HostProgram(std::string(246, 'v')), std::string(246, 'v'), false},
      {"huge file without a zero byte", std::string(100000, 'h'), std::string(200, 'h'), false},
      {"unit text beyond the kept leading text", std::string(300, 'h') + "X", "hX", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    TestDir caseDir;
    caseDir.Write("DIZA-IOS.1", c.program);
    caseDir.Write("SETUP1.Z", "s");
    // A driver of its own for each case, with its own directory, while the comms side is shared;
    // hence the count of packets taken before the bring-up.
    CPDD fresh;
    ASSERT_EQ(fresh.PLMX_SetDirPath(caseDir.Str().c_str()), 0);
    fresh.SetRouterConnection(comms.DHConnection());
    std::size_t nFrom = comms.Packets().size();
    AnswerVersions("FOS", c.sIos);
    ASSERT_EQ(fresh.InitializePLMX(), 0);
    // Type 18 is the last packet of a bring-up. Waiting for it also makes sure that the comms side
    // has read the driver's blocks before fresh is destroyed at the end of this pass.
    EXPECT_TRUE(comms.WaitForType(18, nFrom, 2000));
    auto packets = comms.Packets();
    // After the two version requests comes either type 13 or, without a program download, the
    // setup header. With one, the program header is at nFrom + 3 and its first block at nFrom + 4.
    EXPECT_EQ(packets[nFrom + 2].byFrame[FRAME_TYPE] == 13, c.bDownload);
    if (c.bDownload) {
      EXPECT_EQ(Downloaded(packets, nFrom + 4), c.program);
    }
  }
}

TEST_F(DriverInitTest, BringUpFailuresGiveTheirCodes) {
  dir.Write("DIZA-IOS.1", HostProgram("IOS 1"));
  dir.Write("SETUP1.Z", "s");
  const struct {
    const char* szName;
    std::function<void(FakeComms&, const OutgoingPacket&)> unit;
    int nResult;
    std::vector<int> types;
    int nKeptLinkError = 0;  // the link error kept for the device handler, 0 none
  } cases[] = {
      {"FOS text without FOS", [](FakeComms& c, const OutgoingPacket& p) {
         // The leading 'F' is enough to take the text as the reply to the FOS request, but the
         // bring-up then also requires "FOS" in it.
         if (p.byFrame[FRAME_TYPE] == 11) c.Deliver(FakeComms::FrameRecord(19, "F 1.0", p.byFrame[FRAME_PACKET_ID]));
       }, PDD_ERR_FOS, {11}},
      {"empty FOS text", [](FakeComms& c, const OutgoingPacket& p) {
         // An empty text is taken as the reply too, so the bring-up fails at once with PDD_ERR_FOS
         // and does not wait out the ten seconds.
         if (p.byFrame[FRAME_TYPE] == 11) c.Deliver(FakeComms::FrameRecord(19, "", p.byFrame[FRAME_PACKET_ID]));
       }, PDD_ERR_FOS, {11}},
      {"link error for the FOS request", [](FakeComms& c, const OutgoingPacket& p) {
         if (p.byFrame[FRAME_TYPE] == 11) c.Deliver(FakeComms::LinkErrorRecord(LINK_CANCELLED, 0));
       }, 10065849, {11}, LINK_CANCELLED},
      {"link error for the IOS request", [](FakeComms& c, const OutgoingPacket& p) {
         if (p.byFrame[FRAME_TYPE] != 11) return;
         c.Deliver(p.byFrame[FRAME_PAYLOAD] == 'F' ? FakeComms::FrameRecord(19, "FOS", p.byFrame[FRAME_PACKET_ID])
                                                   : FakeComms::LinkErrorRecord(LINK_TOO_MANY_NAKS, 0));
       }, 10065847, {11, 11}, LINK_TOO_MANY_NAKS},
      {"link error during the program download", [](FakeComms& c, const OutgoingPacket& p) {
         if (p.byFrame[FRAME_TYPE] == 11)
           c.Deliver(FakeComms::FrameRecord(19, p.byFrame[FRAME_PAYLOAD] == 'F' ? "FOS" : "IOS 2", p.byFrame[FRAME_PACKET_ID]));
         // "IOS 2" is not in the host's "IOS 1", which starts the program download. The host file
         // has 10 bytes, so its only block is type 4; the error there keeps type 29 and the setup
         // from being sent.
         if (p.byFrame[FRAME_TYPE] == 4) c.Deliver(FakeComms::LinkErrorRecord(LINK_TOO_MANY_CRC, 0));
       }, 10065845, {11, 11, 13, 2, 4}, LINK_TOO_MANY_CRC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.szName);
    std::size_t nFrom = comms.Packets().size();
    comms.OnPacket(c.unit);
    EXPECT_EQ(pdd.InitializePLMX(), c.nResult);
    auto packets = Sent(nFrom + c.types.size());
    packets.erase(packets.begin(), packets.begin() + nFrom);
    EXPECT_EQ(Types(packets), c.types);
    PacketRecord kept;
    // Taking the record also removes it, so the next case starts without a kept error.
    EXPECT_EQ(pdd.TakeLinkError(kept) ? kept.nLinkError : 0, c.nKeptLinkError);
    EXPECT_FALSE(pdd.TakeLinkError(kept)) << "taken once";
  }
}

TEST_F(DriverInitTest, OnlyTheVersionReplyAskedForIsTaken) {
  // The unit sends other frames first: an IOS event, the reply to the other request, and
  // its FOS reply once more (it missed the host's ACK).
  dir.Write("DIZA-IOS.1", HostProgram("IOS DIZA 3.02"));
  dir.Write("SETUP1.Z", "s");
  // The two version replies share type 19, so the first letter has to tell them apart: 'F' answers
  // the FOS request, another letter the IOS one. The frames before the right reply are read and
  // logged, and the wait goes on.
  comms.OnPacket([](FakeComms& c, const OutgoingPacket& p) {
    if (p.byFrame[FRAME_TYPE] != 11) return;
    if (p.byFrame[FRAME_PAYLOAD] == 'F') {
      c.Deliver(FakeComms::FrameRecord(138, "\x01"));
      c.Deliver(FakeComms::FrameRecord(19, "IOS DIZA 1.00"));
      c.Deliver(FakeComms::FrameRecord(21, "abc"));
      c.Deliver(FakeComms::FrameRecord(19, "FOS 1.10"));
    } else {
      c.Deliver(FakeComms::FrameRecord(138, "\x01"));
      c.Deliver(FakeComms::FrameRecord(19, "FOS 1.10"));
      c.Deliver(FakeComms::FrameRecord(19, "DIZA 3.0"));
    }
  });
  ASSERT_EQ(pdd.InitializePLMX(), 0);
  EXPECT_EQ(Types(Sent(6)), (std::vector<int>{11, 11, 2, 4, 129, 18})) << "no program download";
  std::string log = dir.Read("dh.log");
  EXPECT_NE(log.find("Compare Versions:HOST:(IOS DIZA 3.02),PLMX(DIZA 3.0)"), std::string::npos)
      << log;
  for (const char* szLine : {"Frame of type 138 dropped while waiting for the FOS version",
                             "Frame of type 19 dropped while waiting for the FOS version",
                             "Frame of type 21 dropped while waiting for the FOS version",
                             "Frame of type 138 dropped while waiting for the IOS version",
                             "Frame of type 19 dropped while waiting for the IOS version"})
    EXPECT_NE(log.find(szLine), std::string::npos) << szLine;
}

// The unit missed the ACK of its FOS reply and sends the same frame again while the IOS
// request waits: the copy is recognised as such, not taken for a stray frame.
TEST_F(DriverInitTest, AVersionReplySentTwiceIsDroppedAsTheUnitsCopy) {
  dir.Write("DIZA-IOS.1", HostProgram("IOS 1"));
  dir.Write("SETUP1.Z", "s");
  comms.OnPacket([](FakeComms& c, const OutgoingPacket& p) {
    if (p.byFrame[FRAME_TYPE] != 11) return;
    const bool bFos = p.byFrame[FRAME_PAYLOAD] == 'F';
    // One record delivered twice, so the copy agrees with the reply in packet ID and content, as a
    // repeated frame would.
    const PacketRecord reply =
        FakeComms::FrameRecord(19, bFos ? "FOS 1" : "IOS 1", p.byFrame[FRAME_PACKET_ID]);
    c.Deliver(reply);
    if (bFos) c.Deliver(reply);
  });
  ASSERT_EQ(pdd.InitializePLMX(), 0);
  const std::string log = dir.Read("dh.log");
  EXPECT_NE(log.find("Frame of type 19 with packet ID"), std::string::npos) << log;
  EXPECT_NE(log.find("repeats the frame taken"), std::string::npos) << log;
  EXPECT_EQ(log.find("dropped while waiting for the IOS version"), std::string::npos) << log;
}

TEST_F(DriverInitTest, MissingHostProgramIs33003) {
  EXPECT_EQ(pdd.InitializePLMX(), PDD_ERR_NO_HOST_IOS);
  // The host program is read before the first version request, so without it the unit is sent
  // nothing.
  EXPECT_FALSE(comms.WaitForPackets(1, 50));
  EXPECT_NE(dir.Read("dh.log").find("No Host IOS File " + dir.File("DIZA-IOS.1").string() + "\n"),
            std::string::npos);
}

TEST_F(DriverInitTest, MissingSetupFileAfterTheVersionsIsCode2) {
  dir.Write("DIZA-IOS.1", HostProgram("IOS 1"));
  AnswerVersions("FOS", "IOS 1");
  // The setup file is opened only when its download starts, after the versions have been compared.
  // This gives the open error of DownloadFile, not the PDD_ERR_NO_SETUP_FILE that a setup update
  // returns.
  EXPECT_EQ(pdd.InitializePLMX(), PDD_ERR_FILE_OPEN);
  EXPECT_EQ(Types(Sent(2)), (std::vector<int>{11, 11}));
}

TEST_F(DriverInitTest, AUnitThatNeverSendsTheReplyGivesUpAfterTenSecondsPerRequest) {
  // Frames other than the reply asked for neither end nor lengthen the wait.
  dir.Write("DIZA-IOS.1", HostProgram("IOS 1"));
  comms.OnPacket([](FakeComms& c, const OutgoingPacket& p) {
    if (p.byFrame[FRAME_TYPE] != 11) return;
    c.Deliver(FakeComms::FrameRecord(138, "\x01"));
    c.Deliver(FakeComms::FrameRecord(19, "IOS 1"));
  });
  std::uint32_t dwStart = MVGetTickCount();
  EXPECT_EQ(pdd.InitializePLMX(), PDD_ERR_NO_FOS_REPLY);
  // Measured in real time, so this test runs for at least twenty seconds: ten for the FOS request
  // here and ten for the IOS request below.
  EXPECT_GE(MVTickElapsed(MVGetTickCount(), dwStart), 10000u);

  comms.OnPacket([](FakeComms& c, const OutgoingPacket& p) {
    if (p.byFrame[FRAME_TYPE] != 11) return;
    c.Deliver(FakeComms::FrameRecord(19, "FOS"));  // for 'I' too: the repeated FOS reply
  });
  dwStart = MVGetTickCount();
  EXPECT_EQ(pdd.InitializePLMX(), PDD_ERR_NO_IOS_REPLY);
  EXPECT_GE(MVTickElapsed(MVGetTickCount(), dwStart), 10000u);
}

TEST_F(DriverInitTest, FailuresOfTheLaterStepsCloseTheLinkAndAreLogged) {
  // With the link already up (flag 8 alone), a failing bring-up closes it.
  EXPECT_EQ(pdd.PDD_InitDeviceHandler(PDD_INIT_PLMX, 1, PLMXSetupValues{}, Curve("")),
            PDD_ERR_NO_HOST_IOS);
  EXPECT_FALSE(pdd.m_Port.IsOpen());
  EXPECT_NE(dir.Read("dh.log").find("pddinit:"), std::string::npos);
  EXPECT_NE(dir.Read("dh.log").find(" Error occured in InitializePLMX:33003\n"), std::string::npos);
}

TEST_F(DriverInitTest, PortThatCannotBeOpenedIsReportedWithItsSystemError) {
  pdd.SetPortName(u"/nonexistent/tty");
  // The error of the open call comes back unchanged, not mapped like a link error. The second flag
  // asks for a later step, whose file XSETUP.XFG must not appear once the first step has failed.
  int nResult = pdd.PDD_InitDeviceHandler(PDD_INIT_COMMS | PDD_INIT_PREPLMX, 1, PLMXSetupValues{},
                                          Curve(""));
  EXPECT_EQ(nResult, ENOENT);
  EXPECT_FALSE(pdd.m_Port.IsOpen());
  EXPECT_FALSE(dir.Exists("XSETUP.XFG")) << "later steps do not run";
  EXPECT_NE(dir.Read("dh.log").find(" Error occured in InitializeCOMMS:" + std::to_string(ENOENT)),
            std::string::npos);
}

// ---- Application commands that arrive while the driver reads the router itself ---------

namespace {

class HeldCommandTest : public DriverInitTest {
 protected:
  void SetUp() override {
    // The base comes first, as it sets up the log and the driver; TearDown goes the other way
    // round and disconnects the application before that.
    DriverInitTest::SetUp();
    ASSERT_EQ(CVQMsgRouter::MRConnect(0, kAppSlot, &nApp, 0), 0);
    dir.Write("DIZA-IOS.1", HostProgram("IOS DIZA 3.02"));
    dir.Write("SETUP1.Z", "setup bytes");
  }
  void TearDown() override {
    CVQMsgRouter::MRDisconnect(nApp);
    DriverInitTest::TearDown();
  }
  // The application sends a command to the device handler's slot, as a stub does.
  int Send(DHCommand& block, int nCommand) {
    block.nCommand = nCommand;
    block.nResult = -1;
    int nSeq = 0;
    EXPECT_EQ(CVQMsgRouter::MRSendMessage(nApp, DH_ROUTER_SLOT, &block, &nSeq), 0);
    return nSeq;
  }

  static constexpr int kAppSlot = 33;
  int nApp = -1;
};

}  // namespace

TEST_F(HeldCommandTest, ACommandIsHeldUnansweredAndTheBringUpGoesOn) {
  DHCommand query{};
  int nSeq = 0;
  // The command reaches the router before the unit's FOS reply.
  comms.OnPacket([&](FakeComms& c, const OutgoingPacket& p) {
    if (p.byFrame[FRAME_TYPE] != 11) return;
    // Sent before the reply is delivered, so the driver meets the command first while it waits. It
    // also means that nSeq is set by the time InitializePLMX can succeed.
    if (p.byFrame[FRAME_PAYLOAD] == 'F') nSeq = Send(query, DHC_GETMODULEINFO);
    c.Deliver(FakeComms::FrameRecord(19, p.byFrame[FRAME_PAYLOAD] == 'F' ? "FOS 1" : "DIZA 3.0", p.byFrame[FRAME_PACKET_ID]));
  });
  ASSERT_EQ(pdd.InitializePLMX(), 0) << "the command was not taken for the FOS reply";
  EXPECT_EQ(query.nResult, -1) << "not touched";
  // A timeout of 0 looks once: the application must not have been answered while its command is
  // only held.
  EXPECT_EQ(CVQMsgRouter::MRReadReply(nApp, nSeq, 0), VQ_ERR_TIMEOUT) << "not answered yet";
  EXPECT_FALSE(pdd.StopRequested());

  int nReply = 0, nHeldSeq = 0;
  void* pBlock = nullptr;
  // Gives back what a later answer needs: the connection to reply to, the sequence number and the
  // block. It hands out each command once, so the second call finds nothing.
  ASSERT_TRUE(pdd.TakeHeldCommand(&nReply, &nHeldSeq, &pBlock));
  EXPECT_EQ(pBlock, &query);
  EXPECT_EQ(nHeldSeq, nSeq);
  EXPECT_EQ(nReply, nApp);
  EXPECT_FALSE(pdd.TakeHeldCommand(&nReply, &nHeldSeq, &pBlock));
}

TEST_F(HeldCommandTest, AShutdownEndsTheBringUpAtOnce) {
  DHCommand shutdown{};
  // The unit answers 'F'; while the driver waits for the IOS text, the shutdown comes.
  comms.OnPacket([&](FakeComms& c, const OutgoingPacket& p) {
    // The IOS request gets the shutdown in place of a reply, so only the shutdown can end this
    // wait early.
    if (p.byFrame[FRAME_TYPE] != 11) return;
    if (p.byFrame[FRAME_PAYLOAD] == 'F')
      c.Deliver(FakeComms::FrameRecord(19, "FOS 1", p.byFrame[FRAME_PACKET_ID]));
    else
      Send(shutdown, DHC_SHUTDOWN);
  });
  std::uint32_t dwStart = MVGetTickCount();
  EXPECT_EQ(pdd.InitializePLMX(), PDD_ERR_STOPPED);
  EXPECT_LT(MVTickElapsed(MVGetTickCount(), dwStart), 5000u) << "not the 10 s version wait";
  EXPECT_TRUE(pdd.StopRequested());
  int nReply = 0, nSeq = 0;
  void* pBlock = nullptr;
  ASSERT_TRUE(pdd.TakeHeldCommand(&nReply, &nSeq, &pBlock));
  EXPECT_EQ(pBlock, &shutdown);
  // The stop request lasts as long as the shutdown is held and ends when it is taken.
  EXPECT_FALSE(pdd.StopRequested()) << "taken over by the device-handler thread";
}

TEST_F(HeldCommandTest, AShutdownDuringADownloadStopsItWithTheFileClosed) {
  dir.Write("big.bin", FileBytes(246 * 8));
  DHCommand shutdown{};
  // The file would need eight full blocks and an empty last one. How many full blocks still go out
  // after the shutdown is left open; what matters is that no type 4 follows, which would end the
  // file as if it were complete.
  comms.OnPacket([&](FakeComms&, const OutgoingPacket& p) {
    if (p.byFrame[FRAME_TYPE] == 3 && p.byFrame[FRAME_BLOCK] == 2) Send(shutdown, DHC_SHUTDOWN);
  });
  EXPECT_EQ(pdd.DownloadFile("F:", "big.bin", 'i'), PDD_ERR_STOPPED);
  EXPECT_FALSE(IsOpenHere(dir.File("big.bin")));
  for (const auto& p : comms.Packets()) EXPECT_NE(p.byFrame[FRAME_TYPE], 4) << "no last block";
}

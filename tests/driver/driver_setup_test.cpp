// The unit's setup files and the driver's own data files in the driver directory.
#include "CVLog.h"
#include "driver/pdd.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

using namespace mvdh;

namespace {

// Little-endian pieces of an expected file.
std::string W(std::uint16_t w) { return {static_cast<char>(w), static_cast<char>(w >> 8)}; }
// The low half goes first, so L(0x01020304) gives the bytes 04 03 02 01.
std::string L(std::uint32_t dw) { return W(static_cast<std::uint16_t>(dw)) + W(dw >> 16); }
// Takes the float's bit pattern unchanged: 0.5f is 0x3F000000 and comes out as 00 00 00 3F.
std::string F(float f) {
  std::uint32_t dw;
  std::memcpy(&dw, &f, 4);
  return L(dw);
}
std::string B(std::uint8_t by) { return std::string(1, static_cast<char>(by)); }

const std::string kStandardTemplate = "IIICIIICIIICIIICIIFFIIIIFFFFFFFFFFFFFFII";
// 21 floats, 13 words and 4 bytes make 38 letters for 84 + 26 + 4 = 114 bytes of record.
const std::string kBintrakTemplate = "FFFFFFFFFFFFFFFFFFFFFIIIIIIIIIIIIICCCC";
const std::string kSetupCopy = "SETUP\xC2\x80.TMP";  // "SETUP", the byte 0x80 as U+0080, ".TMP"

// Gives neighbouring fields different values, so that a swapped or skipped field changes the file.
// StandardBytes spells out the same numbers by hand, and the two must be changed together.
PLMXSetupValues StandardValues() {
  PLMXSetupValues v{};
  PLMXStandardSetup& s = v.standard;
  // Group 2, for example, gets 12, 22, 0x3132 and 0x82.
  for (int g = 0; g < GROUP_COUNT; ++g)
    s.groups[g] = {static_cast<std::uint16_t>(10 + g), static_cast<std::uint16_t>(20 + g),
                   static_cast<std::uint16_t>(0x3130 + g), static_cast<std::uint8_t>(0x80 | g)};
  s.wMetricUnits = 1;
  s.wTempProbeL = 2;
  s.fTempOffset = 0.5f;
  s.fRetareWarnWeight = 0.3f;
  s.wMoistureFix = 3;
  s.wTestDelay = 4;
  s.wTestSuspended = 5;
  s.wTestConversion = 6;
  // The loop steps through fourteen floats by pointer, so it depends on their standing next to
  // each other in the struct, in the order the file has them.
  float* pf = &s.fTestVolume;
  for (int i = 0; i < 14; ++i) pf[i] = 100.0f + i;  // test volume .. reference weight
  // A negative value shows that the sign survives: -7 is the word 0xFFF9 in StandardBytes.
  s.nSettleTime = -7;
  s.nWeighTime = 8;
  return v;
}

// Builds the record piece by piece instead of copying the struct's memory, so padding between
// fields cannot slip into the expected bytes.
std::string StandardBytes() {
  std::string s;
  for (int g = 0; g < GROUP_COUNT; ++g)
    s += W(10 + g) + W(20 + g) + W(0x3130 + g) + B(0x80 | g);
  s += W(1) + W(2) + F(0.5f) + F(0.3f) + W(3) + W(4) + W(5) + W(6);
  for (int i = 0; i < 14; ++i) s += F(100.0f + i);
  s += W(0xFFF9) + W(8);
  return s;
}

PLMXSetupValues BintrakValues() {
  PLMXSetupValues v{};
  PLMXBintrakSetup& s = v.bintrak;
  // Ten delays and settings are filled through one pointer and must therefore stay adjacent in the
  // struct; the eleven fixed floats are an array of their own.
  float* pf = &s.fClearDelay;
  for (int i = 0; i < 10; ++i) pf[i] = 1.0f + i;
  for (int i = 0; i < 11; ++i) s.fFixed[i] = 50.0f + i;
  s.wModeFlags = 3;
  // Timers are grouped first and numbered second, so group 2 holds 0x200, 0x201 and 0x202.
  // BintrakBytes uses the same nesting, which fixes their order in the file.
  for (int g = 0; g < GROUP_COUNT; ++g)
    for (int t = 0; t < 3; ++t) s.wTimers[g][t] = static_cast<std::uint16_t>(0x100 * g + t);
  for (int g = 0; g < GROUP_COUNT; ++g) s.byFlags[g] = static_cast<std::uint8_t>(0x90 + g);
  return v;
}

std::string BintrakBytes() {
  std::string s;
  for (int i = 0; i < 10; ++i) s += F(1.0f + i);
  for (int i = 0; i < 11; ++i) s += F(50.0f + i);
  s += W(3);
  for (int g = 0; g < GROUP_COUNT; ++g)
    for (int t = 0; t < 3; ++t) s += W(0x100 * g + t);
  for (int g = 0; g < GROUP_COUNT; ++g) s += B(0x90 + g);
  return s;
}

// Fills the whole point array whatever nPoints says, so points written beyond the count would show
// up as extra bytes. A count of 22 changes just wPoints, which lets tests ask for too many points
// without overrunning the array here.
PLMXMoistureSetup Moisture(const char* szName, int nPoints) {
  PLMXMoistureSetup m{};
  // Copies one byte less than the field holds; the zeroed struct supplies the terminator.
  std::strncpy(m.szName, szName, sizeof m.szName - 1);
  m.dwReserved = 0;
  m.fEMCalTemp = 21.5f;
  m.fEMCorrection = -0.25f;
  m.wPoints = static_cast<std::uint16_t>(nPoints);
  for (int i = 0; i < PLMX_MOISTURE_POINTS; ++i)
    m.points[i] = {static_cast<std::uint16_t>(i), 10.0f + i, 0.5f * i};
  return m;
}

// Gives a test its own directory, a log file inside it and a driver pointed at it. GoogleTest
// builds a new fixture object for each test, so files and driver state do not carry over.
class SetupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVLog::SetLogFile(dir.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);
    ASSERT_EQ(pdd.PLMX_SetDirPath(dir.Str().c_str()), 0);
  }
  // Members are destroyed after TearDown, so the log is switched away while its directory still
  // exists.
  void TearDown() override { CVLog::SetLogFile(nullptr); }

  // TakeSetupValues, TakeMoistureSetup and WriteSetupFile, as the setup step runs them.
  int Write(std::uint32_t dwMode, const PLMXSetupValues& values, const PLMXMoistureSetup& m) {
    // The template and both copies start out unset and are filled by the Take calls. A non-zero
    // result skips the later calls, so WriteSetupFile never sees a half-filled set.
    char szTemplate[SETUP_TEMPLATE_CHARS];
    PLMXSetupValues copy;
    PLMXMoistureSetup moisture;
    int nResult = pdd.TakeSetupValues(dwMode, szTemplate, copy, values);
    if (nResult == 0) nResult = pdd.TakeMoistureSetup(moisture, m);
    if (nResult == 0) nResult = pdd.WriteSetupFile(dwMode, szTemplate, copy, moisture);
    return nResult;
  }

  // Declared before pdd, so the directory outlives the driver that works in it.
  TestDir dir;
  CPDD pdd;
};

}  // namespace

TEST_F(SetupFileTest, StandardUnitsGetTheirRecordIn154Bytes) {
  // These four modes share one file name, tag and template.
  for (std::uint32_t dwMode : {1u, 2u, 6u, 7u}) {
    SCOPED_TRACE(dwMode);
    // A setup file must already be there, or the write is refused. Putting it back on each pass
    // also gives the copy a known content to be compared with.
    dir.Write("SETUP1.Z", "previous");
    ASSERT_EQ(Write(dwMode, StandardValues(), Moisture("Wheat", 0)), 0);
    std::string file = dir.Read("SETUP1.Z");
    EXPECT_EQ(file.size(), 154u);
    // The length word counts from the start of the tag: 4 for the tag, 2 for itself and 40
    // template letters make 46, which is also where the record begins. 46 + 108 gives the 154
    // bytes.
    EXPECT_EQ(file, "SETP" + W(46) + kStandardTemplate + StandardBytes());
    EXPECT_EQ(dir.Read(kSetupCopy), "previous") << "the copy holds the file as it was";
    EXPECT_STREQ(pdd.m_szSetupCurveName, "Wheat") << "kept even without points";
  }
}

TEST_F(SetupFileTest, BintrakUnitGetsItsRecordIn158Bytes) {
  // An empty file is enough to count as a previous one.
  dir.Write("SETUPBT.Z", "");
  ASSERT_EQ(Write(3, BintrakValues(), Moisture("", 0)), 0);
  std::string file = dir.Read("SETUPBT.Z");
  EXPECT_EQ(file.size(), 158u);
  // 4 + 2 + 38 = 44 bytes come before the record, and 114 bytes of record bring the file to 158.
  EXPECT_EQ(file, "STBT" + W(44) + kBintrakTemplate + BintrakBytes());
  EXPECT_FALSE(dir.Exists("SETUP1.Z"));
  EXPECT_STREQ(pdd.m_szSetupCurveName, "");
}

TEST_F(SetupFileTest, MoistureCurveFollowsAsItsOwnSection) {
  dir.Write("SETUP1.Z", "");
  PLMXMoistureSetup m = Moisture("Barley-2024", 3);
  m.dwReserved = 0x01020304;
  // The index now differs from the point's position, which proves that the file takes it from the
  // point and not from a counter.
  m.points[1].wIndex = 7;
  ASSERT_EQ(Write(1, StandardValues(), m), 0);
  std::string file = dir.Read("SETUP1.Z");
  // The 78 bytes are 4 of tag, 2 of length, 15 of template, 27 of fixed fields (13 + 4 + 4 + 4 +
  // 2) and three points of 10 bytes.
  ASSERT_EQ(file.size(), 154u + 78u);
  // The literal is split after \x0D because F is a hex digit and would be read as part of the
  // escape. The name is built with an explicit length of 13, as otherwise the string would end at
  // its first zero. The length word is 4 + 2 + 15 = 21.
  std::string section = "MCAL" + W(21) + "S\x0D" "FFFI" "IFFIFFIFF" +
                        std::string("Barley-2024\0\0", 13) + L(0x01020304) + F(21.5f) +
                        F(-0.25f) + W(3) + W(0) + F(10.0f) + F(0.0f) + W(7) + F(11.0f) +
                        F(0.5f) + W(2) + F(12.0f) + F(1.0f);
  EXPECT_EQ(file.substr(154), section);
}

TEST_F(SetupFileTest, TwentyOnePointsFitAndTwentyTwoAreRefusedBeforeAnythingIsWritten) {
  dir.Write("SETUP1.Z", "previous");
  PLMXMoistureSetup copy;
  // The count is refused while the values are being taken, before any file is touched; the full
  // update below returns the same code.
  EXPECT_EQ(pdd.TakeMoistureSetup(copy, Moisture("A", 22)), PDD_ERR_MOISTURE_POINTS);
  EXPECT_EQ(pdd.PLMX_UpdatePLMXSetup(1, StandardValues(), Moisture("A", 22)),
            PDD_ERR_MOISTURE_POINTS);
  EXPECT_EQ(dir.Read("SETUP1.Z"), "previous");
  EXPECT_FALSE(dir.Exists(kSetupCopy));

  ASSERT_EQ(Write(1, StandardValues(), Moisture("A", 21)), 0);
  std::string file = dir.Read("SETUP1.Z");
  // The template grows by three letters a point, 6 + 21 x 3 = 69, and the points take 21 x 10 =
  // 210 bytes, for 466 bytes in all.
  EXPECT_EQ(file.size(), 154u + 4 + 2 + 69 + 27 + 210);
  // The section's length word lies just after its tag, at 154 + 4 = 158. Its value is 4 + 2 + 6 +
  // 63 = 75.
  EXPECT_EQ(file.substr(158, 2), W(12 + 63));
}

TEST_F(SetupFileTest, NameIsCutToTwelveCharactersWithItsZero) {
  dir.Write("SETUP1.Z", "");
  PLMXMoistureSetup m = Moisture("", 1);
  std::memset(m.szName, 'N', sizeof m.szName);  // no terminator at all
  ASSERT_EQ(Write(1, StandardValues(), m), 0);
  // With one point the template has 6 + 3 = 9 letters, so the name field starts at 169. Its
  // thirteenth byte is the zero, which leaves room for twelve characters.
  EXPECT_EQ(dir.Read("SETUP1.Z").substr(154 + 4 + 2 + 9, 13), std::string(12, 'N') + '\0');
  EXPECT_STREQ(pdd.m_szSetupCurveName, "NNNNNNNNNNNN");
}

// Modes 4 and 5 are valid for TakeSetupValues and have a template of their own; it is
// WriteSetupFile that turns them away, before making a copy.
TEST_F(SetupFileTest, RegularBucketAndForageHaveNoSetupFile) {
  dir.Write("SETUP1.Z", "previous");
  for (std::uint32_t dwMode : {4u, 5u}) {
    char szTemplate[SETUP_TEMPLATE_CHARS];
    PLMXSetupValues copy;
    ASSERT_EQ(pdd.TakeSetupValues(dwMode, szTemplate, copy, StandardValues()), 0);
    EXPECT_STREQ(szTemplate, "IIICIIICIIICIIICIFIIIIFFFFFFFFFFF");
    EXPECT_EQ(Write(dwMode, StandardValues(), Moisture("A", 2)), PDD_ERR_NO_SETUP_FILE);
  }
  EXPECT_EQ(dir.Read("SETUP1.Z"), "previous");
  EXPECT_FALSE(dir.Exists(kSetupCopy));
  EXPECT_NE(dir.Read("dh.log").find("pddsetup:"), std::string::npos);
  EXPECT_NE(dir.Read("dh.log").find(" NOT SETUP TO COPY THIS TYPE OF SETUP FILE.\n"),
            std::string::npos);
}

TEST_F(SetupFileTest, ModesOutsideOneToSevenAreRefused) {
  char szTemplate[SETUP_TEMPLATE_CHARS];
  PLMXSetupValues copy;
  // The two ends just outside the range, and the largest value, which would be -1 if the mode were
  // handled as signed. Zero is refused at this level although PDD_InitDeviceHandler accepts it and
  // runs it as mode 2.
  for (std::uint32_t dwMode : {0u, 8u, 0xFFFFFFFFu}) {
    EXPECT_EQ(pdd.TakeSetupValues(dwMode, szTemplate, copy, StandardValues()), PDD_ERR_MODE);
    EXPECT_EQ(pdd.WriteSetupFile(dwMode, "I", copy, Moisture("", 0)), PDD_ERR_NO_SETUP_FILE);
  }
}

// The driver replaces a setup file but does not create the first one.
TEST_F(SetupFileTest, WithoutAPreviousSetupFileNothingIsWritten) {
  EXPECT_EQ(Write(1, StandardValues(), Moisture("A", 0)), PDD_ERR_NO_SETUP_FILE);
  EXPECT_FALSE(dir.Exists("SETUP1.Z"));
}

TEST_F(SetupFileTest, ReadOnlySetupFileIsLeftAsItWas) {
  dir.Write("SETUP1.Z", "previous");
  // Leaves the owner's read bit alone, so the file can still be read and compared afterwards.
  std::filesystem::permissions(dir.File("SETUP1.Z"), std::filesystem::perms::owner_read);
  EXPECT_EQ(Write(1, StandardValues(), Moisture("A", 0)), PDD_ERR_NO_SETUP_FILE);
  EXPECT_EQ(dir.Read("SETUP1.Z"), "previous");
}

TEST_F(SetupFileTest, AFailedWriteOfAnyPartRestoresThePreviousFile) {
  // The file size limit makes the write that crosses it fail, part by part.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the process.
  // The old limit is kept so it can be put back after each case.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Most limits fall one byte into the part whose code is expected. With three points the section
  // starts at 154, its length word at 158, template at 160, name at 175 and points at 202. The
  // length word at 158 shares the tag's code, 223 cuts the third point (222 to 231), and 232 lets
  // the whole file through.
  const struct {
    rlim_t nLimit;
    int nResult;
  } cases[] = {{1, PDD_ERR_SETUP_TAG},       {5, PDD_ERR_SETUP_LENGTH},
               {7, PDD_ERR_SETUP_TEMPLATE},  {47, PDD_ERR_SETUP_RECORD},
               {155, PDD_ERR_MCAL_TAG},      {159, PDD_ERR_MCAL_TAG},
               {161, PDD_ERR_MCAL_TEMPLATE}, {176, PDD_ERR_MCAL_NAME},
               {189, PDD_ERR_MCAL_RESERVED}, {193, PDD_ERR_MCAL_TEMPERATURE},
               {197, PDD_ERR_MCAL_CORRECTION}, {201, PDD_ERR_MCAL_COUNT},
               {203, PDD_ERR_MCAL_POINT},    {223, PDD_ERR_MCAL_POINT},
               {232, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nLimit);
    // The previous file is a single byte, so copying it stays within even the smallest limit of 1.
    dir.Write("SETUP1.Z", "X");
    pdd.m_szSetupCurveName[0] = 0;
    rlimit limit = saved;
    // Lowers the soft limit and leaves the hard one, so an ordinary process may raise it again.
    limit.rlim_cur = c.nLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int nResult = Write(1, StandardValues(), Moisture("Oats", 3));
    // The limit applies to the whole process, so it is lifted before the checks and before the
    // next case writes its files.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(nResult, c.nResult);
    if (c.nResult != 0) {
      EXPECT_EQ(dir.Read("SETUP1.Z"), "X");
      EXPECT_STREQ(pdd.m_szSetupCurveName, "") << "a failed file names no curve";
    } else {
      EXPECT_EQ(dir.Read("SETUP1.Z").size(), 232u);
      EXPECT_STREQ(pdd.m_szSetupCurveName, "Oats");
    }
  }
}

TEST_F(SetupFileTest, CopyThatCannotBeMadeStopsTheRewrite) {
  dir.Write("SETUP1.Z", "previous");
  // A directory with the copy's name keeps the copy from being made. The rewrite must then not
  // start, since there would be nothing to restore from.
  std::filesystem::create_directory(dir.File(kSetupCopy));
  EXPECT_EQ(Write(1, StandardValues(), Moisture("A", 0)), PDD_ERR_NO_SETUP_FILE);
  EXPECT_EQ(dir.Read("SETUP1.Z"), "previous");
}

// ---- The driver's own files ------------------------------------------------------------

namespace {

// 16 + 15 + 5 + 8 = 44 bytes, the size of the misc record. The explicit lengths keep the zero
// bytes, which a plain C string would drop.
std::string MiscDefaults() {
  return L(9600) + L(0) + L(8) + L(0) + std::string(15, '\0') + std::string("-5.1\0", 5) +
         std::string(8, '\0');
}

// The four bytes at 44 give the offset where records begin, here 64, directly after the header.
std::string FreshHeader() {
  std::string header(64, '\0');
  header[42] = static_cast<char>(131);
  header.replace(44, 4, L(64));
  return header;
}

}  // namespace

TEST_F(SetupFileTest, SetupStepCreatesMiscSetupScratchAndSetupFiles) {
  dir.Write("SETUP1.Z", "previous");
  ASSERT_EQ(pdd.PDD_InitDeviceHandler(PDD_INIT_PREPLMX, 1, StandardValues(), Moisture("W", 0)), 0);
  EXPECT_EQ(dir.Read("XSETUP.XFG"), FreshHeader() + MiscDefaults());
  // 64 bytes of header and 44 of record.
  EXPECT_EQ(dir.Read("XSETUP.XFG").size(), 108u);
  EXPECT_EQ(dir.Read("scratch.x"), std::string(64, '\0'));
  EXPECT_EQ(dir.Read("SETUP1.Z").size(), 154u);
  // This step prepares files and leaves the port closed.
  EXPECT_FALSE(pdd.m_Port.IsOpen());
}

TEST_F(SetupFileTest, SetupStepKeepsAReadableMiscSetupFile) {
  dir.Write("SETUP1.Z", "");
  // The record of 'm' bytes makes no sense as settings, but the file is long enough to read, and
  // that is enough for it to be kept.
  std::string mine = FreshHeader() + std::string(44, 'm');
  dir.Write("XSETUP.XFG", mine);
  dir.Write("scratch.x", "old scratch");
  ASSERT_EQ(pdd.PDD_InitDeviceHandler(PDD_INIT_PREPLMX, 1, StandardValues(), Moisture("W", 0)), 0);
  EXPECT_EQ(dir.Read("XSETUP.XFG"), mine);
  EXPECT_EQ(dir.Read("scratch.x"), std::string(64, '\0')) << "made anew every time";
}

TEST_F(SetupFileTest, MiscRecordGoesToOffset64WhateverTheHeaderSaid) {
  // A file made by another program: its own header bytes, records said to begin at 200.
  std::string header(64, '\0');
  // Non-zero filler from 0xC0 to 0xCF makes any header byte changed by the write visible.
  for (int i = 0; i < 64; ++i) header[i] = static_cast<char>(0xC0 + (i % 16));
  header.replace(44, 4, L(200));
  std::string tail(236, 't');
  dir.Write("XSETUP.XFG", header + tail);
  std::uint8_t byRecord[MISC_SETUP_BYTES];
  for (int i = 0; i < MISC_SETUP_BYTES; ++i) byRecord[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(pdd.WriteMiscSetup(byRecord), 0);

  std::string file = dir.Read("XSETUP.XFG");
  ASSERT_EQ(file.size(), 300u);
  std::string want = header;
  want.replace(44, 4, L(64));
  EXPECT_EQ(file.substr(0, 64), want) << "only the record offset changes";
  EXPECT_EQ(file.substr(64, 44), std::string(reinterpret_cast<char*>(byRecord), 44));
  // The record lies over the first 44 bytes of the tail, at 64 to 107; the remaining 192 bytes
  // must survive, so the file is updated in place and not cut short.
  EXPECT_EQ(file.substr(108), tail.substr(44));

  std::uint8_t byRead[MISC_SETUP_BYTES] = {};
  ASSERT_EQ(pdd.ReadMiscSetup(byRead), 0);
  EXPECT_EQ(std::memcmp(byRead, byRecord, MISC_SETUP_BYTES), 0);
  std::uint32_t dwOffset = 0;
  ASSERT_TRUE(pdd.RecordOffset("XSETUP.XFG", &dwOffset));
  EXPECT_EQ(dwOffset, 64u);
}

TEST_F(SetupFileTest, ShortMiscSetupFileIsNotChangedAndTheSetupStepFails) {
  dir.Write("SETUP1.Z", "previous");
  // One byte less than a header. The file is reported as a short read, not replaced by a fresh
  // one.
  dir.Write("XSETUP.XFG", std::string(63, 'h'));
  std::uint8_t byRecord[MISC_SETUP_BYTES];
  EXPECT_EQ(pdd.ReadMiscSetup(byRecord), PDD_ERR_SHORT_READ);
  EXPECT_EQ(pdd.PrepareDataFile("XSETUP.XFG", MISC_SETUP_KIND), PDD_ERR_SHORT_READ);
  // The setup step returns its own code for the failed stage in place of the inner
  // PDD_ERR_SHORT_READ, and stops before the setup file is rewritten.
  EXPECT_EQ(pdd.PDD_InitDeviceHandler(PDD_INIT_PREPLMX, 1, StandardValues(), Moisture("W", 0)),
            PDD_ERR_MISC_SETUP);
  EXPECT_EQ(dir.Read("XSETUP.XFG"), std::string(63, 'h'));
  EXPECT_EQ(dir.Read("SETUP1.Z"), "previous");
  EXPECT_NE(dir.Read("dh.log").find("Error occured in InitializePrePLMX:33006"),
            std::string::npos);
}

TEST_F(SetupFileTest, FilesThatCannotBeMadeGiveTheirCodes) {
  dir.Write("SETUP1.Z", "");
  // A directory under the file's name makes opening it for writing fail.
  std::filesystem::create_directory(dir.File("scratch.x"));
  EXPECT_EQ(pdd.CreateScratchFile(), PDD_ERR_FILE_OPEN);
  EXPECT_EQ(pdd.PDD_InitDeviceHandler(PDD_INIT_PREPLMX, 1, StandardValues(), Moisture("W", 0)),
            PDD_ERR_SCRATCH);
  // The setup step above got past the misc file and created it, so it has to go before a directory
  // can take its name.
  std::filesystem::remove(dir.File("XSETUP.XFG"));
  std::filesystem::create_directory(dir.File("XSETUP.XFG"));
  EXPECT_EQ(pdd.PrepareDataFile("XSETUP.XFG", MISC_SETUP_KIND), PDD_ERR_FILE_OPEN);
  // Both names are now blocked, and the misc code comes back because that file is prepared before
  // the scratch file.
  EXPECT_EQ(pdd.PDD_InitDeviceHandler(PDD_INIT_PREPLMX, 1, StandardValues(), Moisture("W", 0)),
            PDD_ERR_MISC_SETUP);
  EXPECT_NE(dir.Read("dh.log").find("utility:"), std::string::npos);
  EXPECT_NE(dir.Read("dh.log").find("fopen failed to find '" + dir.File("XSETUP.XFG").string() + "'"),
            std::string::npos);
}

// Three failures at successive points: taking the values, taking the moisture data and writing the
// setup file. The missing scratch.x shows that it is made after these.
TEST_F(SetupFileTest, SetupStepStopsAtTheFirstFailingRecord) {
  dir.Write("SETUP1.Z", "previous");
  EXPECT_EQ(pdd.PDD_InitDeviceHandler(PDD_INIT_PREPLMX, 8, StandardValues(), Moisture("W", 0)),
            PDD_ERR_MODE);
  EXPECT_EQ(pdd.PDD_InitDeviceHandler(PDD_INIT_PREPLMX, 1, StandardValues(), Moisture("W", 22)),
            PDD_ERR_MOISTURE_POINTS);
  EXPECT_EQ(pdd.PDD_InitDeviceHandler(PDD_INIT_PREPLMX, 4, StandardValues(), Moisture("W", 0)),
            PDD_ERR_NO_SETUP_FILE);
  EXPECT_EQ(dir.Read("SETUP1.Z"), "previous");
  EXPECT_FALSE(dir.Exists("scratch.x"));
}

TEST_F(SetupFileTest, ModeZeroRunsAsModeTwo) {
  dir.Write("SETUP1.Z", "");
  ASSERT_EQ(pdd.PDD_InitDeviceHandler(PDD_INIT_PREPLMX, 0, StandardValues(), Moisture("W", 0)), 0);
  // The driver stores the mode it really uses, not the zero it was given.
  EXPECT_EQ(pdd.m_dwDeviceMode, 2u);
  EXPECT_EQ(dir.Read("SETUP1.Z").substr(0, 4), "SETP");
}

// ---- The driver directory --------------------------------------------------------------

TEST(DriverDirectoryTest, APathOfTheLongestLengthWorksAndALongerOneIsRefused) {
  TestDir dir;
  // Nested folders until the path is exactly 259 bytes, the most its field holds.
  std::filesystem::path deep = dir.Path();
  while (deep.string().size() + 1 + 100 < 259) deep /= std::string(100, 'd');
  deep /= std::string(259 - deep.string().size() - 1, 'e');
  ASSERT_EQ(deep.string().size(), 259u);
  std::filesystem::create_directories(deep);
  {
    std::ofstream(deep / "SETUP1.Z") << "old";
  }
  CPDD pdd;
  ASSERT_EQ(pdd.PLMX_SetDirPath(deep.string().c_str()), 0);
  ASSERT_EQ(pdd.PDD_InitDeviceHandler(PDD_INIT_PREPLMX, 1, StandardValues(), Moisture("W", 0)), 0);
  EXPECT_EQ(std::filesystem::file_size(deep / "SETUP1.Z"), 154u);
  EXPECT_EQ(std::filesystem::file_size(deep / "XSETUP.XFG"), 108u);

  // The slash makes 260 bytes, one more than fits, although it names the same directory.
  std::string tooLong = deep.string() + "/";
  EXPECT_EQ(pdd.PLMX_SetDirPath(tooLong.c_str()), PDD_ERR_ARGUMENT);
  // A refused path also clears the directory set before, so later steps fail instead of going on
  // in the old place.
  EXPECT_EQ(pdd.m_szDirPath[0], 0);
  EXPECT_EQ(pdd.PDD_InitDeviceHandler(PDD_INIT_PREPLMX, 1, StandardValues(), Moisture("W", 0)),
            PDD_ERR_MISC_SETUP)
      << "no file step works without a usable directory";
  EXPECT_EQ(pdd.PLMX_SetDirPath(nullptr), PDD_ERR_ARGUMENT);
}

TEST(DriverDirectoryTest, ADirectoryEndingInASlashGetsNoSecondOne) {
  TestDir dir;
  CPDD pdd;
  ASSERT_EQ(pdd.PLMX_SetDirPath((dir.Str() + "/").c_str()), 0);
  ASSERT_EQ(pdd.CreateScratchFile(), 0);
  EXPECT_TRUE(dir.Exists("scratch.x"));
  WCHAR szPath[PDD_PATH_CHARS];
  ASSERT_TRUE(pdd.DriverPath(szPath, "scratch.x"));
  // The full path is compared, because the file system would accept a doubled slash without
  // complaint.
  EXPECT_EQ(MVWideToUtf8(szPath), dir.Str() + "/scratch.x");
}

TEST(FileHeaderTest, NamesAreSplitIntoEightAndThreeCharacters) {
  std::uint8_t by[FILE_HEADER_BYTES];
  ASSERT_TRUE(BuildFileHeader(by, "R:", "SETUP1.Z", 'D', 0x01020304));
  // Two bytes of prefix, eight of name and three of extension, both padded with zeros, then the
  // kind letter at 13 and the number from 14, low byte first.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(by), 22),
            std::string("R:SETUP1\0\0Z\0\0D\x04\x03\x02\x01\0\0\0\0", 22));
  ASSERT_TRUE(BuildFileHeader(by, "F:", "NOEXT", 'i', 0));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(by), 14), std::string("F:NOEXT\0\0\0\0\0\0i", 14));
  // A name over eight characters, an extension over three or a prefix that is not two characters
  // long is refused rather than cut.
  EXPECT_FALSE(BuildFileHeader(by, "F:", "NINECHARS.1", 'i', 0));
  EXPECT_FALSE(BuildFileHeader(by, "F:", "A.LONG", 'i', 0));
  EXPECT_FALSE(BuildFileHeader(by, "F", "A.B", 'i', 0));
}

// Bringing the unit up over a pseudo-terminal, with the control-unit simulator as the unit
// and the real link and comms thread in between. The test plays the device-handler thread
// on router slot 5; the sample application directory supplies the program and setup files.
#include "CVLog.h"
#include "VQMsgRouter.h"
#include "ccusim.h"
#include "driver/pdd.h"
#include "platform/mvtesthooks.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

using namespace mvdh;

namespace {

using ccusim::LoggedFrame;
using ccusim::ReceivedFile;

std::string Text(const ccusim::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

PLMXSetupValues Standard() {
  PLMXSetupValues v{};
  PLMXStandardSetup& s = v.standard;
  for (auto& group : s.groups) group = {10, 20, 20, 0x85};
  s.wTempProbeL = 1;
  s.fRetareWarnWeight = 0.3f;
  s.fTestWeightCoef = 11.26f;
  s.fPlotWeightCoef = 11.26f;
  s.fFullScaleLoad = 11.0231f;
  s.fMVPerVolt = 2.0f;
  s.fSMRefWeight = -999.0f;
  s.nWeighTime = 8;
  return v;
}

PLMXMoistureSetup Curve(const char* szName, int nPoints) {
  PLMXMoistureSetup m{};
  std::strncpy(m.szName, szName, sizeof m.szName - 1);
  m.wPoints = static_cast<std::uint16_t>(nPoints);
  for (int i = 0; i < nPoints; ++i) m.points[i] = {static_cast<std::uint16_t>(i), 12.0f + i, 1.0f + i};
  return m;
}

const ReceivedFile* FindFile(const std::vector<ReceivedFile>& files, std::uint8_t byHeaderType,
                             const std::string& sName) {
  for (const ReceivedFile& f : files)
    if (f.byHeaderType == byHeaderType && f.sName == sName) return &f;
  return nullptr;
}

class BringUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVLog::SetLogFile(dir.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);
    for (const char* szName : {"DIZA-IOS.1", "MVBT-IOS.1", "SETUP1.Z", "SETUPBT.Z"})
      std::filesystem::copy_file(std::filesystem::path(MVDH_DATA_DIR) / szName, dir.File(szName));
    ASSERT_EQ(CVQMsgRouter::MRConnect(static_cast<int>(MVGetCurrentThreadId()), 5, &nConn, 0),
              VQ_OK);
  }
  void TearDown() override {
    pdd.reset();
    if (sim) sim->Stop();
    CVQMsgRouter::MRDisconnect(nConn);
    CVLog::SetLogFile(nullptr);
    MVSetPauseDivisorForTests(1);
  }

  // The unit reports these versions; the driver opens its line as the device handler does.
  void StartUnit(const std::string& sIos, ccusim::Config config = {}) {
    config.sFosVersion = "FOS - CCUSIM 1.00";
    config.sIosVersion = sIos;
    sim = std::make_unique<ccusim::CCcuSim>(config);
    ASSERT_EQ(sim->Start(), 0);
    pdd = std::make_unique<CPDD>();
    ASSERT_EQ(pdd->PLMX_SetDirPath(dir.Str().c_str()), 0);
    pdd->SetPortName(MVUtf8ToWide(sim->DevicePath().c_str()).c_str());
    pdd->SetRouterConnection(nConn);
  }

  int BringUp(std::uint32_t dwMode, const PLMXSetupValues& values, const PLMXMoistureSetup& m) {
    return pdd->PDD_InitDeviceHandler(PDD_INIT_COMMS | PDD_INIT_PREPLMX | PDD_INIT_PLMX, dwMode,
                                      values, m);
  }

  // The setup file the unit got, and its announcement with the curve name.
  void ExpectSetupReceived(const std::string& sName, const std::string& sCurve) {
    // The bring-up ends once "RL0" is handed to the comms thread, not once it is on the
    // wire: wait for the unit to read it, then for its acknowledgement to go out.
    ASSERT_TRUE(sim->WaitForFrames(18, 1, 3000));
    ASSERT_TRUE(sim->WaitIdle(3000));
    auto files = sim->Files();
    const ReceivedFile* pSetup = FindFile(files, 2, sName);
    ASSERT_NE(pSetup, nullptr);
    EXPECT_EQ(pSetup->sDrive, "R:");
    EXPECT_EQ(pSetup->cKind, 'D');
    EXPECT_TRUE(pSetup->bComplete);
    EXPECT_EQ(Text(pSetup->bytes), dir.Read(sName)) << "byte for byte";
    const ReceivedFile* pHeader = FindFile(files, 129, sName);
    ASSERT_NE(pHeader, nullptr);
    EXPECT_EQ(pHeader->dwDeclaredSize, 0u);
    EXPECT_EQ(Text(pHeader->bytes), sCurve);
    auto rl = sim->ReceivedOfType(18);
    ASSERT_EQ(rl.size(), 1u);
    EXPECT_EQ(Text(rl[0].frame.payload), "RL0");
    // Every reply of the unit was acknowledged at once: none had to be sent again (a
    // repeated version reply would be taken for the answer to the next request).
    EXPECT_EQ(sim->GetCounters().nResends, 0u);
  }

  TestDir dir;
  int nConn = -1;
  std::unique_ptr<ccusim::CCcuSim> sim;
  std::unique_ptr<CPDD> pdd;
};

}  // namespace

TEST_F(BringUpTest, UnitWithTheHostsProgramGetsOnlyItsSetup) {
  MVSetPauseDivisorForTests(50);
  StartUnit("IOS - MVBT 1.32");
  PLMXSetupValues values{};
  values.bintrak.fClearDelay = 1.0f;
  values.bintrak.wModeFlags = 2;
  ASSERT_EQ(BringUp(3, values, Curve("", 0)), 0);
  EXPECT_TRUE(pdd->m_Port.IsOpen());
  EXPECT_EQ(dir.Read("SETUPBT.Z").size(), 158u);
  ExpectSetupReceived("SETUPBT.Z", "");
  EXPECT_TRUE(sim->ReceivedOfType(13).empty());
  EXPECT_TRUE(sim->ReceivedOfType(29).empty());
  auto versions = sim->ReceivedOfType(11);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(Text(versions[0].frame.payload), "F");
  EXPECT_EQ(Text(versions[1].frame.payload), "I");
  EXPECT_NE(dir.Read("dh.log").find("Compare Versions:HOST:(IOS - MVBT 1.32),PLMX(IOS - MVBT 1.32)"),
            std::string::npos);
  EXPECT_STREQ(pdd->FOSVersion(), "FOS - CCUSIM 1.00") << "kept for the device handler";
}

TEST_F(BringUpTest, UnitWithAnotherProgramGetsTheHostsProgramThenItsSetup) {
  MVSetPauseDivisorForTests(50);
  StartUnit("IOS - DIZA 2.13");
  ASSERT_EQ(BringUp(1, Standard(), Curve("Wheat", 3)), 0);
  EXPECT_EQ(dir.Read("SETUP1.Z").size(), 154u + 78u);
  ExpectSetupReceived("SETUP1.Z", "Wheat");
  auto files = sim->Files();
  const ReceivedFile* pProgram = FindFile(files, 2, "DIZA-IOS.1");
  ASSERT_NE(pProgram, nullptr);
  EXPECT_EQ(pProgram->sDrive, "F:");
  EXPECT_EQ(pProgram->cKind, 'i');
  EXPECT_TRUE(pProgram->bComplete);
  EXPECT_EQ(pProgram->dwDeclaredSize, dir.Read("DIZA-IOS.1").size());
  EXPECT_EQ(Text(pProgram->bytes), dir.Read("DIZA-IOS.1")) << "byte for byte";
  EXPECT_EQ(sim->ReceivedOfType(13).size(), 1u);
  EXPECT_EQ(sim->ReceivedOfType(29).size(), 1u);
  EXPECT_EQ(sim->IosVersion(), "IOS - DIZA 2.14") << "the unit runs the new program";
}

TEST_F(BringUpTest, LinkOpensAloneReopensAndCarriesALaterBringUp) {
  MVSetPauseDivisorForTests(50);
  StartUnit("IOS - DIZA 2.14");
  PLMXSetupValues values = Standard();
  PLMXMoistureSetup curve = Curve("", 0);
  ASSERT_EQ(pdd->PDD_InitDeviceHandler(PDD_INIT_COMMS, 1, values, curve), 0);
  EXPECT_TRUE(pdd->m_Port.IsOpen());
  EXPECT_FALSE(dir.Exists("XSETUP.XFG")) << "the link alone prepares no files";
  // Opening again closes the running link first; the line must be usable afterwards.
  ASSERT_EQ(pdd->PDD_InitDeviceHandler(PDD_INIT_COMMS | PDD_INIT_PREPLMX, 1, values, curve), 0);
  EXPECT_TRUE(pdd->m_Port.IsOpen());
  EXPECT_TRUE(sim->ReceivedFrames().empty()) << "the unit is left alone";
  ASSERT_EQ(pdd->PDD_InitDeviceHandler(PDD_INIT_PLMX, 1, values, curve), 0);
  ExpectSetupReceived("SETUP1.Z", "");
  EXPECT_TRUE(sim->ReceivedOfType(13).empty());
}

TEST_F(BringUpTest, FramesAheadOfTheIosReplyAreNotTakenForIt) {
  MVSetPauseDivisorForTests(50);
  ccusim::Config config;
  config.bFramesAheadOfIosReply = true;  // an IOS event and the FOS reply once more
  StartUnit("IOS - DIZA 2.14", config);
  ASSERT_EQ(BringUp(1, Standard(), Curve("", 0)), 0);
  ExpectSetupReceived("SETUP1.Z", "");
  EXPECT_TRUE(sim->ReceivedOfType(13).empty()) << "no program download";
  EXPECT_NE(dir.Read("dh.log").find("Compare Versions:HOST:(IOS - DIZA 2.14),PLMX(IOS - DIZA 2.14)"),
            std::string::npos);
  int nSent138 = 0;
  for (const auto& f : sim->SentFrames()) nSent138 += f.frame.byType == 138;
  EXPECT_EQ(nSent138, 1) << "the unit did send the event";
}

TEST_F(BringUpTest, RegularBucketUnitDoesNotComeUpAndTheLinkIsClosed) {
  MVSetPauseDivisorForTests(50);
  StartUnit("IOS - MVRB 1.05");
  std::string before = dir.Read("SETUP1.Z");
  EXPECT_EQ(BringUp(4, Standard(), Curve("", 0)), PDD_ERR_NO_SETUP_FILE);
  EXPECT_FALSE(pdd->m_Port.IsOpen());
  EXPECT_EQ(dir.Read("SETUP1.Z"), before);
  EXPECT_TRUE(sim->ReceivedOfType(11).empty()) << "nothing reaches the unit";
}

TEST_F(BringUpTest, DownloadAndStartKeepTheirWaits) {
  // The one run with the exact pauses: 400 ms after the program-load announcement, 10 s
  // after the program, 6 s before the setup file. Only lower bounds are checked.
  StartUnit("IOS - OLD");
  ASSERT_EQ(BringUp(1, Standard(), Curve("Oats", 0)), 0);
  ExpectSetupReceived("SETUP1.Z", "Oats");
  auto frames = sim->ReceivedFrames();
  auto At = [&](std::uint8_t byType, const std::string& sPayloadStart) -> const LoggedFrame* {
    for (const LoggedFrame& f : frames)
      if (f.frame.byType == byType &&
          Text(f.frame.payload).compare(0, sPayloadStart.size(), sPayloadStart) == 0)
        return &f;
    return nullptr;
  };
  auto Last = [&](std::uint8_t byType) -> const LoggedFrame* {
    const LoggedFrame* pLast = nullptr;
    for (const LoggedFrame& f : frames)
      if (f.frame.byType == byType) pLast = &f;
    return pLast;
  };
  const LoggedFrame* pAnnounce = At(13, "");
  const LoggedFrame* pProgramHeader = At(2, "F:");
  const LoggedFrame* pProgramEnd = At(29, "");
  const LoggedFrame* pSetupHeader = At(2, "R:");
  const LoggedFrame* pAnnouncement = At(129, "R:");
  const LoggedFrame* pStart = Last(18);
  ASSERT_TRUE(pAnnounce && pProgramHeader && pProgramEnd && pSetupHeader && pAnnouncement &&
              pStart);
  auto Ms = [](const LoggedFrame* a, const LoggedFrame* b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b->tWhen - a->tWhen).count();
  };
  // Times are taken where the unit reads each frame's end, so the line's own latency
  // may take a few milliseconds off a pause.
  constexpr long kSlack = 50;
  EXPECT_GE(Ms(pAnnounce, pProgramHeader), 400 - kSlack);
  // The header's pause, the last block's reply time and the drain wait, then ten seconds.
  EXPECT_GE(Ms(pProgramHeader, pProgramEnd), 250 + 10000 - kSlack);
  EXPECT_GE(Ms(pProgramEnd, pSetupHeader), 6000 - kSlack);
  EXPECT_GE(Ms(pSetupHeader, pAnnouncement), 250 + 200 - kSlack);
  EXPECT_GE(Ms(pAnnouncement, pStart), 200 - kSlack);
}

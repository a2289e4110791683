// Bursts an application makes on an ordinary day, against the simulator at the line's own
// pace: print-outs back to back, prints that pile up behind a slow gate or a lost line,
// a stream of display texts, and continuous reads of every element of the setup. Each
// must reach the unit whole and in order, and the device handler must go on.
#include "e2e_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace mvdh;

namespace {

// The sample's calibration sheet: 3 heading texts, 4 actuators of 3 texts, the test
// gate's 2, units, 5 load-cell texts.
constexpr std::size_t kSheet = 3 + 12 + 2 + 1 + 5;

class BurstEndToEnd : public EndToEndTest {
 protected:
  BurstEndToEnd() : EndToEndTest(26) {}
  void SetUp() override {
    std::filesystem::create_directories(std::filesystem::path(sLink).parent_path());
    Start(nullptr, "IOS - DIZA 2.14", sLink);
    // Every byte takes the time 9600 baud gives it, both ways.
    sim->SetPaced(true);
  }
  void TearDown() override {
    EndToEndTest::TearDown();
    std::filesystem::remove(sLink);
  }
  // The line behind the handler's port name follows the simulator to a restored line.
  void Repoint() {
    std::filesystem::remove(sLink);
    std::filesystem::create_symlink(sim->DevicePath(), sLink);
  }
  std::vector<std::string> Numbered(const char* szWhat, int n) {
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.push_back(std::string(szWhat) + " " + std::to_string(i));
    return texts;
  }
  // The prints the unit received from the nth on, each without its line end.
  std::vector<std::string> PrintedFrom(std::size_t n) {
    std::vector<std::string> all = sim->PrintedTexts(), v;
    for (std::size_t i = n; i < all.size(); ++i) v.push_back(all[i].substr(0, all[i].size() - 1));
    return v;
  }
  bool WaitForPrints(std::size_t n, std::uint32_t dwMs = 20000) {
    return sim->WaitUntil([&] { return sim->PrintedTexts().size() >= n; }, dwMs);
  }
  // The handler still answers and reads: nothing ended its thread.
  void ExpectAlive() {
    const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT");
    sim->SetChannel('A', 6.5f);
    const std::size_t nBefore = Of(DH_NOTIFY_ANALOGDATA).size();
    ASSERT_EQ(dh.VQMVH_ReadData(nPlot), 0);
    ASSERT_TRUE(WaitForCount(DH_NOTIFY_ANALOGDATA, nBefore + 1));
    EXPECT_EQ(LastValue(nPlot), 6.5f);
    EXPECT_TRUE(Of(DH_NOTIFY_DHTHREADCLOSE).empty());
    EXPECT_FALSE(Logged("Error sending command to the CCU."));
  }

  TestDir links;
  const std::string sLink = links.Str() + "/serial/by-id/usb-FTDI_FT232R_USB_UART-if00-port0";
};

}  // namespace

TEST_F(BurstEndToEnd, ThreeCalibrationSheetsInARowArePrintedWholeAndInOrder) {
  const std::size_t nBefore = sim->PrintedTexts().size();
  for (const char* szField : {"NORTH", "SOUTH", "EAST"})
    ASSERT_EQ(dh.VQMVH_PrintCalibrations(1, szField), 0) << szField;
  ASSERT_TRUE(WaitForPrints(nBefore + 3 * kSheet, 30000));
  ASSERT_TRUE(sim->WaitIdle(5000));
  const std::vector<std::string> printed = PrintedFrom(nBefore);
  ASSERT_EQ(printed.size(), 3 * kSheet);
  for (std::size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(printed[s * kSheet], "Morvane System\nSETUP") << "sheet " << s;
    EXPECT_EQ(printed[s * kSheet + kSheet - 1], "Test Full: 1.10\nKnown Test: 5.00") << "sheet " << s;
    for (std::size_t k = 4; k < kSheet; ++k) EXPECT_EQ(printed[s * kSheet + k], printed[k]) << s << " " << k;
  }
  EXPECT_NE(printed[2].find("NORTH"), std::string::npos);
  EXPECT_NE(printed[kSheet + 2].find("SOUTH"), std::string::npos);
  EXPECT_NE(printed[2 * kSheet + 2].find("EAST"), std::string::npos);
  ExpectAlive();
}

// A gate takes three seconds to report; the prints asked for meanwhile wait behind it and
// then leave back to back.
TEST_F(BurstEndToEnd, PrintsQueuedBehindASlowGateAllGoOnceItAnswers) {
  sim->SetGateTravelMs(3000);
  const std::size_t nStatus = Of(DH_NOTIFY_GATESTATUS).size();
  ASSERT_EQ(dh.VQMVH_OpenActuator(Element("HOPPERGATE", "ACTSTATUS")), 0);
  const std::size_t nBefore = sim->PrintedTexts().size();
  const std::vector<std::string> texts = Numbered("PLOT", 69);
  for (const std::string& s : texts) ASSERT_EQ(dh.VQMVH_Print(1, s.c_str()), 0) << s;
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_GATESTATUS, nStatus + 1, 10000));
  ASSERT_TRUE(WaitForPrints(nBefore + texts.size()));
  EXPECT_EQ(PrintedFrom(nBefore), texts);
  ExpectAlive();
}

// Prints asked for while the line is down wait for it; a restart brings the unit back
// and every one of them is printed.
TEST_F(BurstEndToEnd, PrintsQueuedWhileTheLineWasDownAllGoAfterARestart) {
  sim->CutLine();
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_CCUCOMMDOWN));
  const std::size_t nBefore = sim->PrintedTexts().size();
  const std::vector<std::string> texts = Numbered("DOWN", 69);
  for (const std::string& s : texts) ASSERT_EQ(dh.VQMVH_Print(1, s.c_str()), 0) << s;
  ASSERT_EQ(sim->RestoreLine(), 0);
  Repoint();
  ASSERT_EQ(dh.VQMVH_RestartDeviceComms(1), 0);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_STARTUPCOMPLETE, 2, 20000));
  ASSERT_TRUE(WaitForPrints(nBefore + texts.size()));
  EXPECT_EQ(PrintedFrom(nBefore), texts);
  ExpectAlive();
}

// Prints asked for while the line is down fill the request table. The restart still
// brings the unit up and says so; its own questions (the IOS version, the switches) go
// once a record is free again, and every print taken goes too.
TEST_F(BurstEndToEnd, ARequestTableFilledWhileTheLineWasDownLeavesTheRestartWhole) {
  sim->CutLine();
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_CCUCOMMDOWN));
  const std::size_t nBefore = sim->PrintedTexts().size();
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    const std::string s = "FULL " + std::to_string(i);
    const int nResult = dh.VQMVH_Print(1, s.c_str());
    if (nResult == DH_TABLE_FULL) break;
    ASSERT_EQ(nResult, 0) << s;
    texts.push_back(s);
  }
  ASSERT_LT(texts.size(), 200u) << "the table never filled";
  // The unit hears the version question (type 11) at each bring-up and once more from
  // the device handler; the switches come as a notification.
  auto questions = [&] { return sim->ReceivedOfType(11).size(); };
  const std::size_t nQuestions = questions();
  const std::size_t nSwitches = Of(DH_NOTIFY_SWITCHES).size();
  ASSERT_EQ(sim->RestoreLine(), 0);
  Repoint();
  ASSERT_EQ(dh.VQMVH_RestartDeviceComms(1), 0);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_STARTUPCOMPLETE, 2, 20000));
  ASSERT_TRUE(WaitForPrints(nBefore + texts.size(), 30000));
  EXPECT_EQ(PrintedFrom(nBefore), texts);
  // The bring-up asks for FOS and IOS; the device handler's own question is the third.
  EXPECT_TRUE(sim->WaitUntil([&] { return questions() >= nQuestions + 3; }, 10000))
      << "the IOS version was not asked: " << questions() - nQuestions << " questions";
  EXPECT_TRUE(WaitForCount(DH_NOTIFY_SWITCHES, nSwitches + 1, 10000)) << "the switches were not asked";
  ExpectAlive();
}

TEST_F(BurstEndToEnd, SixtyDisplayTextsAllReachTheUnitInOrder) {
  const std::size_t nBefore = sim->DisplayedTexts().size();
  const std::vector<std::string> texts = Numbered("BIN", 60);
  for (const std::string& s : texts) ASSERT_EQ(dh.VQMVH_DisplayMsg(s.c_str()), 0) << s;
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->DisplayedTexts().size() >= nBefore + texts.size(); },
                             20000));
  std::vector<std::string> shown = sim->DisplayedTexts();
  shown.erase(shown.begin(), shown.begin() + static_cast<long>(nBefore));
  EXPECT_EQ(shown, texts);
  ExpectAlive();
}

// Every element of the sample (more than the request table could hold as definitions)
// asked to be read continuously: those the handler can hold are taken and read at their
// period, the others are refused at the call; single reads and gate commands still get
// their answers.
TEST_F(BurstEndToEnd, ContinuousReadsOfEveryElementLeaveRoomForReadsAndCommands) {
  sim->SetPaced(false);  // many readings in little time
  std::vector<int> accepted;
  int nRefused = 0, nInUse = 0;
  for (int e = 0; e < 250; ++e) {
    const int nResult = dh.VQMVH_ReadDataContinuous(e, 300);
    if (nResult == DH_OUT_OF_RANGE) continue;  // no element there
    ++nInUse;
    if (nResult == 0)
      accepted.push_back(e);
    else
      EXPECT_EQ(nResult, DH_TABLE_FULL) << e;
    nRefused += nResult == DH_TABLE_FULL;
  }
  ASSERT_GT(nInUse, 100) << "a setup larger than the request table";
  EXPECT_FALSE(accepted.empty());
  EXPECT_GT(nRefused, 0);
  EXPECT_TRUE(Logged("All of the 'Request' tracking structures are in use."));

  auto Readings = [&](int e) {
    std::size_t n = 0;
    for (const auto& m : Of(DH_NOTIFY_ANALOGDATA)) n += m.payload.dataValue.nElement == e;
    return n;
  };
  auto AllReadTwice = [&] {
    return std::all_of(accepted.begin(), accepted.end(), [&](int e) { return Readings(e) >= 2; });
  };
  EXPECT_TRUE(sim->WaitUntil(AllReadTwice, 20000)) << "every definition taken gets its readings";

  // A gate command and a single read among them.
  const std::size_t nStatus = Of(DH_NOTIFY_GATESTATUS).size();
  ASSERT_EQ(dh.VQMVH_OpenActuator(Element("HOPPERGATE", "ACTSTATUS")), 0);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_GATESTATUS, nStatus + 1));
  ExpectAlive();

  for (int e : accepted) ASSERT_EQ(dh.VQMVH_ReadDataContinuous(e, 0), 0);
  EXPECT_TRUE(Of(DH_NOTIFY_DHTHREADCLOSE).empty());
}

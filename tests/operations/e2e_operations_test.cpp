// The remaining device operations against the simulator: several elements at once, a
// continuous read, print-outs and display texts as the unit received them, a set tare's
// place on the wire, the slope-and-motion calibration, a driver restart in emulation, the
// recovery of a line cut in traffic, during ApplySetup, a restart or a start-up, and the
// Bintrak harvest cycle.
#include "channelelements.h"
#include "e2e_fixture.h"

#include <atomic>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

using namespace mvdh;

namespace {

using Clock = std::chrono::steady_clock;

class OperationsEndToEnd : public EndToEndTest {
 protected:
  // The frames of a type the unit received after the first n.
  std::vector<ccusim::LoggedFrame> After(std::uint8_t byType, std::size_t n) {
    std::vector<ccusim::LoggedFrame> all = sim->ReceivedOfType(byType);
    return std::vector<ccusim::LoggedFrame>(all.begin() + static_cast<long>(std::min(n, all.size())), all.end());
  }
  // The AnalogData notifications for one element.
  std::size_t ValuesOf(int nElement) {
    std::size_t n = 0;
    for (const auto& m : Of(DH_NOTIFY_ANALOGDATA)) n += m.payload.dataValue.nElement == nElement;
    return n;
  }
  bool WaitForValues(int nElement, std::size_t n, int nMs = 10000) {
    return sim->WaitUntil([&] { return ValuesOf(nElement) >= n; }, nMs);
  }
  // The request frames the unit received, without the line's ACKs and NAKs: the ACK of
  // the last reply may still be on its way when the reply's notification has come.
  std::size_t Requests() {
    std::size_t n = 0;
    for (const auto& f : sim->ReceivedFrames()) n += f.frame.byType != ccusim::kControlType;
    return n;
  }
};

// The unit's line behind a fixed name, which follows the simulator to a restored line: a
// stable name of the kind Linux gives a USB serial adapter, about 80 characters long.
class RecoveryEndToEnd : public OperationsEndToEnd {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(std::filesystem::path(sLink).parent_path());
    Start(nullptr, "IOS - DIZA 2.14", sLink);
  }
  void TearDown() override {
    OperationsEndToEnd::TearDown();
    std::filesystem::remove(sLink);
  }
  void Repoint() {
    std::filesystem::remove(sLink);
    std::filesystem::create_symlink(sim->DevicePath(), sLink);
  }
  // With the link down, a read is taken and waits; the line comes back, a restart brings
  // the unit up (the nth StartupComplete) and the read is answered with the unit's value.
  void ReadWaitsForTheRestart(int nElement, float fValue, std::size_t nStartUps) {
    sim->SetChannel('A', fValue);
    EXPECT_EQ(dh.VQMVH_ReadData(nElement), 0);
    ASSERT_EQ(sim->RestoreLine(), 0);
    Repoint();
    ASSERT_EQ(dh.VQMVH_RestartDeviceComms(1), 0);
    ASSERT_TRUE(WaitForCount(DH_NOTIFY_STARTUPCOMPLETE, nStartUps, 20000));
    ASSERT_TRUE(WaitForValues(nElement, 1)) << "the read made while the link was down";
    EXPECT_EQ(LastValue(nElement), fValue);
  }
  // The lost links the log reports.
  std::size_t LinksDown() {
    const std::string sLog = log.Read("dh.log");
    std::size_t n = 0;
    const std::string sDown = "PDD communications are down.";
    for (std::size_t at = sLog.find(sDown); at != std::string::npos; at = sLog.find(sDown, at + 1)) ++n;
    return n;
  }
  TestDir links;
  const std::string sLink =
      links.Str() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0";
};

}  // namespace

TEST_F(OperationsEndToEnd, ThreeElementsAreReadAtOnce) {
  const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT"), nTest = Element("TESTWEIGHT", "CURWEIGHT"),
            nMoisture = Element("MOISTURESENSOR", "MOISTURE"), nWarn = Element("GENERAL", "WGTRETAREWARN");
  sim->SetChannel('A', 3.25f);
  sim->SetChannel('B', 1.5f);
  sim->SetChannel('M', 14.25f);
  const std::size_t nBefore = sim->ReceivedOfType(131).size();
  DH_Message_Array_Structure list{};
  list.nCount = 4;
  list.nElements[0] = nPlot;
  list.nElements[1] = nWarn;
  list.nElements[2] = nTest;
  list.nElements[3] = nMoisture;
  ASSERT_EQ(dh.VQMVH_ReadMultData(&list), 0);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_ANALOGDATA, 4));
  EXPECT_EQ(LastValue(nPlot), 3.25f);
  EXPECT_EQ(LastValue(nTest), 1.5f);
  EXPECT_EQ(LastValue(nMoisture), 14.25f);
  EXPECT_EQ(LastValue(nWarn), 0.3f);
  auto reads = After(131, nBefore);
  ASSERT_EQ(reads.size(), 1u) << "one request for the three measured elements";
  EXPECT_EQ(Text(reads[0].frame.payload), std::string("ABM\0", 4));

  // Bad lists are refused and the handler goes on.
  list.nCount = 21;
  EXPECT_EQ(dh.VQMVH_ReadMultData(&list), DH_OUT_OF_RANGE);
  list.nCount = 2;
  list.nElements[1] = 250;
  EXPECT_EQ(dh.VQMVH_ReadMultData(&list), DH_OUT_OF_RANGE);
  EXPECT_EQ(dh.VQMVH_OpenActuator(249), DH_OUT_OF_RANGE) << "an element not in use";
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), DH_MODULE_INFO);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_ANALOGDATA, 5)) << "the first of the list was read";
  EXPECT_TRUE(Of(DH_NOTIFY_DHTHREADCLOSE).empty());
}

// The period is checked from below only: a reading never comes early, while a busy
// machine may make it late.
TEST_F(OperationsEndToEnd, AContinuousReadKeepsItsPeriodUntilItIsStopped) {
  const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT"), nWarn = Element("GENERAL", "WGTRETAREWARN");
  constexpr int kPeriodMs = 250;
  constexpr std::size_t kReadings = 4;
  const std::size_t nBefore = sim->ReceivedOfType(131).size();
  const Clock::time_point tCall = Clock::now();
  ASSERT_EQ(dh.VQMVH_ReadDataContinuous(nPlot, kPeriodMs), 0);
  ASSERT_EQ(dh.VQMVH_ReadDataContinuous(nWarn, 100), 0);
  ASSERT_TRUE(WaitForValues(nPlot, kReadings));
  auto reads = After(131, nBefore);
  ASSERT_GE(reads.size(), kReadings);
  EXPECT_GE(reads[0].tWhen - tCall, std::chrono::milliseconds(kPeriodMs)) << "due one period after";
  EXPECT_GE(reads[kReadings - 1].tWhen - reads[0].tWhen,
            std::chrono::milliseconds((kReadings - 1) * kPeriodMs - 50));
  // The setup-held element is answered at its own period and never asked of the unit.
  EXPECT_GE(ValuesOf(nWarn), 3u);
  for (const auto& r : reads) EXPECT_EQ(Text(r.frame.payload), std::string("A\0", 2));

  // Stopped: no reading follows but one already on its way.
  ASSERT_EQ(dh.VQMVH_ReadDataContinuous(nPlot, 0), 0);
  ASSERT_EQ(dh.VQMVH_ReadDataContinuous(nWarn, -1), 0);
  const std::size_t nAtStop = After(131, nBefore).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPeriodMs));
  EXPECT_LE(After(131, nBefore).size(), nAtStop + 1);
  EXPECT_EQ(dh.VQMVH_ReadDataContinuous(249, 100), DH_OUT_OF_RANGE);
}

TEST_F(OperationsEndToEnd, AReadIsAnsweredWhileAnotherThreadCallsInALoop) {
  const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT");
  sim->SetChannel('A', 2.5f);
  MVSetPauseDivisorForTests(1);  // every wait of the loop as long as it really is
  // One application thread keeps the device handler's router busy: its next call is
  // always waiting when the last one is answered.
  std::atomic<bool> bDone{false};
  std::atomic<int> nCalls{0};
  std::thread caller([&] {
    char szPort[300], szElement[300];
    int nDataType = 0;
    while (!bDone) {
      dh.VQMVH_GetElementName(nPlot, &nDataType, szPort, szElement);
      ++nCalls;
    }
  });
  while (nCalls < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(dh.VQMVH_ReadData(nPlot), 0);
  const bool bAnswered = WaitForValues(nPlot, 1);
  bDone = true;
  caller.join();
  EXPECT_TRUE(bAnswered) << "the read went to the unit and its value came back";
  EXPECT_EQ(LastValue(nPlot), 2.5f);
}

// Sixteen application threads each read an element of its own at the same moment: every
// element is answered once, with its own channel's value.
TEST_F(OperationsEndToEnd, SixteenThreadsReadingSixteenElementsGetSixteenValues) {
  for (char c = 'A'; c <= 'Z'; ++c) {
    sim->SetChannel(c, 100.0f + (c - 'A'));
    sim->SetChannel(static_cast<char>(c - 'A' + 'a'), 200.0f + (c - 'A'));
  }
  // Each element's value, read alone.
  std::map<int, float> expected;
  for (const auto& e : bench::kChannelElements) {
    const int n = Element(e[0], e[1]);
    ASSERT_GE(n, 0) << e[0] << "/" << e[1];
    const std::size_t nBefore = ValuesOf(n);
    ASSERT_EQ(dh.VQMVH_ReadData(n), 0);
    ASSERT_TRUE(WaitForValues(n, nBefore + 1));
    expected[n] = LastValue(n);
  }
  ASSERT_EQ(expected.size(), std::size(bench::kChannelElements));
  ASSERT_TRUE(sim->WaitIdle(5000));

  const std::size_t nBefore = Of(DH_NOTIFY_ANALOGDATA).size();
  std::atomic<int> nReady{0};
  std::atomic<bool> bGo{false};
  std::vector<int> results(expected.size(), -1);
  std::vector<std::thread> readers;
  std::size_t i = 0;
  for (const auto& entry : expected) {
    const int nElement = entry.first;
    readers.emplace_back([&, nElement, i] {
      ++nReady;
      while (!bGo) std::this_thread::yield();
      results[i] = dh.VQMVH_ReadData(nElement);
    });
    ++i;
  }
  while (nReady < static_cast<int>(readers.size())) std::this_thread::yield();
  bGo = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(results, std::vector<int>(expected.size(), 0));
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_ANALOGDATA, nBefore + expected.size()))
      << "only " << Of(DH_NOTIFY_ANALOGDATA).size() - nBefore << " values came";
  ASSERT_TRUE(sim->WaitIdle(5000));
  std::map<int, float> got;
  std::size_t nValues = 0;
  const auto all = Of(DH_NOTIFY_ANALOGDATA);
  for (std::size_t k = nBefore; k < all.size(); ++k, ++nValues)
    got[all[k].payload.dataValue.nElement] = all[k].payload.dataValue.fValue;
  EXPECT_EQ(nValues, expected.size()) << "one value per read";
  EXPECT_EQ(got, expected);
}

TEST_F(OperationsEndToEnd, TheStartUpsFirstRequestFindsTheCommsThread) {
  // The fixture's start-up is done: its version request met no router without slot 7.
  EXPECT_FALSE(Logged("VQ_ERR_STRUCT_NOT_FOUND"));
  EXPECT_TRUE(Logged("[DH->MR]Send to MR"));
}

TEST_F(OperationsEndToEnd, PrintOutsAndDisplayTextsReachTheUnit) {
  ASSERT_EQ(dh.VQMVH_Print(12, "PLOT 12  4.25 kg"), 0);
  ASSERT_EQ(dh.VQMVH_PrintCalibrations(1, "NORTH FIELD"), 0);
  // The sample: 3 heading texts, 4 actuators of 3 texts, the test gate's 2, units, 5
  // load-cell texts.
  constexpr std::size_t kSheet = 3 + 12 + 2 + 1 + 5;
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->PrintedTexts().size() >= 1 + kSheet; }, 10000));
  std::vector<std::string> printed = sim->PrintedTexts();
  ASSERT_EQ(printed.size(), 1 + kSheet);
  EXPECT_EQ(printed[0], "PLOT 12  4.25 kg\n");
  EXPECT_EQ(printed[1], "Morvane System\nSETUP\n");
  // The unit's FOS text as the start-up learned it, its IOS text as the handler asked.
  EXPECT_EQ(printed[3], "\nNORTH FIELD\nFOS - CCUSIM 1.00\nIOS - DIZA 2.14\n");
  EXPECT_EQ(printed[4], "\nHOPPERGATE-\nHCBT Pneumatic\n");
  EXPECT_EQ(printed[10], "test delay: 2.00\nTest suspended: no\n");
  EXPECT_EQ(printed[15], "\nAUXGATE-\nElectro Mechanical\n");
  EXPECT_EQ(printed[18], "\nUnits: ENGLISH\nRetare Margin: 0.30\n");
  EXPECT_EQ(printed.back(), "Test Full: 1.10\nKnown Test: 5.00\n");

  // A display text the unit asks for again is shown once it comes right.
  ASSERT_EQ(dh.VQMVH_DisplayMsg("WEIGH"), 0);
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->DisplayedTexts().size() == 1; }, 5000));
  sim->FailDisplays(1);
  ASSERT_EQ(dh.VQMVH_DisplayMsg("DUMP"), 0);
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->DisplayedTexts().size() == 2; }, 5000));
  EXPECT_EQ(sim->DisplayedTexts(), (std::vector<std::string>{"WEIGH", "DUMP"}));
  EXPECT_EQ(sim->ReceivedOfType(9).size(), 3u) << "DUMP went twice";

  // A text longer than the display field is cut by the call to its 80 characters.
  const std::string sLong(120, 'L');
  ASSERT_EQ(dh.VQMVH_DisplayMsg(sLong.c_str()), 0);
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->DisplayedTexts().size() == 3; }, 5000));
  EXPECT_EQ(sim->DisplayedTexts().back(), std::string(80, 'L'));
}

TEST_F(OperationsEndToEnd, TheCalibrationSheetNamesTheVersionsOfTheLastBringUp) {
  // The unit comes back from a restart with a new firmware; its FOS text is longer than
  // the sheet's 24 characters.
  sim->SetVersions("FOS - CCUSIM 2.00 WITH A LONG NAME", "IOS - DIZA 2.14");
  ASSERT_EQ(dh.VQMVH_RestartDeviceComms(1), 0);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_STARTUPCOMPLETE, 2, 20000));
  ASSERT_EQ(dh.VQMVH_PrintCalibrations(1, "SOUTH"), 0);
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->PrintedTexts().size() >= 3; }, 10000));
  EXPECT_EQ(sim->PrintedTexts()[2], "\nSOUTH\nFOS - CCUSIM 2.00 WITH A\nIOS - DIZA 2.14\n");
}

TEST_F(OperationsEndToEnd, ASetTareGoesOutBeforeTheNextRequest) {
  const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT");
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    const std::size_t nFrames = sim->ReceivedFrames().size();
    const std::size_t nValues = ValuesOf(nPlot);
    std::filesystem::remove(app.File("Active.dhs"));
    ASSERT_EQ(dh.VQMVH_SetTare(2), 0);
    ASSERT_EQ(dh.VQMVH_ReadData(nPlot), 0);
    ASSERT_TRUE(WaitForValues(nPlot, nValues + 1));
    ASSERT_TRUE(sim->WaitUntil([&] { return app.Exists("Active.dhs"); }, 5000));
    std::vector<std::uint8_t> types;
    auto frames = sim->ReceivedFrames();
    for (std::size_t i = nFrames; i < frames.size(); ++i)
      if (frames[i].frame.byType != ccusim::kControlType) types.push_back(frames[i].frame.byType);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0], 135) << "the set tare first, then the read";
  }
}

// The unit sends its answer to the retare twice (as after a lost ACK); the link delivers
// both. By then the read made after the retare waits: the second copy is not its answer.
TEST_F(OperationsEndToEnd, AnAnswerTheUnitSendsTwiceDoesNotAnswerTheNextRequest) {
  const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT");
  sim->SetChannel('A', 12.5f);
  ASSERT_TRUE(sim->WaitIdle(5000));
  const std::size_t nValues = ValuesOf(nPlot);
  sim->InjectFault({ccusim::FaultKind::Duplicate, 1, 0, ccusim::FaultTarget::Data});
  ASSERT_EQ(dh.VQMVH_DoRetare(1), 0);
  ASSERT_EQ(dh.VQMVH_ReadData(nPlot), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_RETARECOMPLETE));
  ASSERT_TRUE(WaitForValues(nPlot, nValues + 1));
  EXPECT_EQ(LastValue(nPlot), 12.5f);
  ASSERT_TRUE(sim->WaitIdle(5000));
  EXPECT_EQ(ValuesOf(nPlot), nValues + 1) << "one answer to one read";
}

TEST_F(OperationsEndToEnd, ASlopeAndMotionCalibrationRetaresAndTakesTheNewSlope) {
  ASSERT_EQ(dh.VQMVH_CalibrateSANDM(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_RETARECOMPLETE));
  ASSERT_EQ(sim->ReceivedOfType(133).size(), 1u);
  ASSERT_EQ(sim->ReceivedOfType(135).size(), 1u);
  EXPECT_LT(sim->ReceivedOfType(133)[0].tWhen, sim->ReceivedOfType(135)[0].tWhen);
  // The unit reports its new slope with its next NOVRAM values.
  sim->SetNovramValues({0.0f, 0.0f, 0.0f, 2.75f});
  sim->SendNovram();
  ASSERT_TRUE(sim->WaitUntil(
      [&] { return app.Read("Active.dhs").find("NOVRAMSLOPE : 2.750000") != std::string::npos; }, 5000));
}

TEST_F(OperationsEndToEnd, ARestartInEmulationAnswersWithoutTheUnitAndANormalOneComesBack) {
  const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT");
  const std::size_t nRequests = Requests();
  const std::size_t nSwitches = Of(DH_NOTIFY_SWITCHES).size();
  ASSERT_EQ(dh.VQMVH_RestartDeviceComms(2), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_EMULATIONRESTART));
  ASSERT_EQ(dh.VQMVH_ReadData(nPlot), 0);
  ASSERT_TRUE(WaitForValues(nPlot, 1));
  EXPECT_EQ(LastValue(nPlot), 99.99f) << "the link's canned reply";
  EXPECT_EQ(Requests(), nRequests) << "nothing reached the unit";
  EXPECT_EQ(Of(DH_NOTIFY_SWITCHES).size(), nSwitches) << "no switch read";
  EXPECT_EQ(Of(DH_NOTIFY_STARTUPCOMPLETE).size(), 1u);

  sim->SetChannel('A', 6.5f);
  ASSERT_EQ(dh.VQMVH_RestartDeviceComms(1), 0);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_STARTUPCOMPLETE, 2, 20000));
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_SWITCHES, nSwitches + 1));
  EXPECT_EQ(sim->LastRlCommand(), "RL0");
  ASSERT_EQ(dh.VQMVH_ReadData(nPlot), 0);
  ASSERT_TRUE(WaitForValues(nPlot, 2));
  EXPECT_EQ(LastValue(nPlot), 6.5f);
}

// The unit takes a gate command and never answers it, and then says nothing more (the
// link waits for no reply to it): with nothing coming in, the overdue reply is still found
// and the command sent again, which the unit answers.
TEST_F(OperationsEndToEnd, AnUnansweredGateCommandIsSentAgainWhenNothingElseComesIn) {
  const int nGate = Element("HOPPERGATE", "ACTSTATUS");
  ASSERT_TRUE(sim->WaitIdle(5000));
  const std::size_t nStatus = Of(DH_NOTIFY_GATESTATUS).size();
  sim->InjectFault({ccusim::FaultKind::NoReply, 1});
  const std::size_t nCommands = sim->ReceivedOfType(134).size();
  ASSERT_EQ(dh.VQMVH_OpenActuator(nGate), 0);
  ASSERT_TRUE(sim->WaitForFrames(134, nCommands + 1, 5000));
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_GATESTATUS, nStatus + 1, 40000)) << "the command waits for good";
  EXPECT_EQ(sim->ReceivedOfType(134).size(), nCommands + 2) << "sent once more";
  EXPECT_TRUE(sim->GateOpen('H'));
  EXPECT_TRUE(Of(DH_NOTIFY_CCUCOMMDOWN).empty());
}

TEST_F(RecoveryEndToEnd, ACutLineIsRecoveredByARestartWithoutANewInit) {
  const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT");
  sim->SetChannel('A', 2.5f);
  ASSERT_EQ(dh.VQMVH_ReadData(nPlot), 0);
  ASSERT_TRUE(WaitForValues(nPlot, 1));

  // A read under way when the line is cut: the unit took it but never answered.
  sim->InjectFault({ccusim::FaultKind::NoReply, 1});
  const std::size_t nReads = sim->ReceivedOfType(131).size();
  ASSERT_EQ(dh.VQMVH_ReadData(nPlot), 0);
  ASSERT_TRUE(sim->WaitForFrames(131, nReads + 1, 5000));
  sim->CutLine();
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_CCUCOMMDOWN));
  EXPECT_EQ(dh.VQMVH_ReadData(nPlot), 0) << "commands are still answered";

  // The line comes back; the restart brings the unit up again on the same port name.
  ASSERT_EQ(sim->RestoreLine(), 0);
  Repoint();
  sim->SetChannel('A', 4.5f);
  const std::size_t nSetups = sim->Files().size();
  ASSERT_EQ(dh.VQMVH_RestartDeviceComms(1), 0);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_STARTUPCOMPLETE, 2, 20000));
  EXPECT_GT(sim->Files().size(), nSetups) << "the setup went down again";
  // The read that was under way goes out again first, and the one made while the link
  // was down joins it.
  ASSERT_TRUE(WaitForValues(nPlot, 3));
  EXPECT_EQ(LastValue(nPlot), 4.5f);
  ASSERT_EQ(dh.VQMVH_ReadData(nPlot), 0);
  ASSERT_TRUE(WaitForValues(nPlot, 4));
  EXPECT_TRUE(Of(DH_NOTIFY_DHTHREADCLOSE).empty());
}

// A link error met while the driver itself reads the router (the setup download of
// ApplySetup, the bring-up of a restart or a start-up) is reported like any other: the
// unit is down, nothing is sent, and a restart on a line that is back brings it up again.
TEST_F(RecoveryEndToEnd, ALineCutDuringApplySetupIsReportedAndARestartBringsItBack) {
  const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT");
  ASSERT_TRUE(sim->WaitIdle(5000));
  // The line goes with the unit's ACK of the download's first frame.
  const std::size_t nHeaders = sim->ReceivedOfType(2).size();
  sim->InjectFault({ccusim::FaultKind::CutLine, 1, 0, ccusim::FaultTarget::Control});
  EXPECT_EQ(dh.VQMVH_ApplySetup(), 615);
  EXPECT_EQ(sim->ReceivedOfType(2).size(), nHeaders + 1);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_CCUCOMMDOWN));
  EXPECT_EQ(LinksDown(), 1u);
  ASSERT_NO_FATAL_FAILURE(ReadWaitsForTheRestart(nPlot, 3.5f, 2));
  EXPECT_EQ(dh.VQMVH_ApplySetup(), 0) << "the setup goes down on the new line";
  EXPECT_EQ(Of(DH_NOTIFY_CCUCOMMDOWN).size(), 1u);
  EXPECT_TRUE(Of(DH_NOTIFY_DHTHREADCLOSE).empty());
}

TEST_F(RecoveryEndToEnd, ALineCutDuringARestartIsReportedAndTheNextRestartBringsItBack) {
  const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT");
  sim->CutLine();
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_CCUCOMMDOWN));

  // Back, and gone again with the unit's ACK of the restart's first version request.
  ASSERT_EQ(sim->RestoreLine(), 0);
  Repoint();
  const std::size_t nVersions = sim->ReceivedOfType(11).size();
  sim->InjectFault({ccusim::FaultKind::CutLine, 1, 0, ccusim::FaultTarget::Control});
  dh.VQMVH_RestartDeviceComms(1);
  EXPECT_EQ(sim->ReceivedOfType(11).size(), nVersions + 1);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_CCUCOMMDOWN, 2));
  EXPECT_EQ(LinksDown(), 2u) << "the restart's link error is the cause";
  EXPECT_EQ(Of(DH_NOTIFY_STARTUPCOMPLETE).size(), 1u) << "the unit did not come up";
  ASSERT_NO_FATAL_FAILURE(ReadWaitsForTheRestart(nPlot, 5.5f, 2));
  EXPECT_EQ(Of(DH_NOTIFY_CCUCOMMDOWN).size(), 2u);
}

TEST_F(RecoveryEndToEnd, ALineCutDuringStartUpIsReportedAndARestartBringsItBack) {
  const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT");
  ASSERT_EQ(dh.VQMVH_Shutdown(), 0);
  // A new start whose bring-up loses the line with the unit's ACK of its first version
  // request: nothing was heard from the unit since this start.
  sim->InjectFault({ccusim::FaultKind::CutLine, 1, 0, ccusim::FaultTarget::Control});
  ASSERT_EQ(dh.VQMVH_Init(nConn, app.Wide().c_str(), window.Handle(),
                          MVUtf8ToWide(sLink.c_str()).c_str()),
            0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_CCUNOTSTARTED, nullptr, 20000));
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_STARTUPCOMPLETE, 2));
  EXPECT_EQ(LinksDown(), 1u);
  ASSERT_NO_FATAL_FAILURE(ReadWaitsForTheRestart(nPlot, 7.5f, 3));
  EXPECT_TRUE(Of(DH_NOTIFY_CCUCOMMDOWN).empty());
}

// ---------------------------------------------------------------------------------------
// A Bintrak machine
// ---------------------------------------------------------------------------------------

namespace {

class BintrakEndToEnd : public OperationsEndToEnd {
 protected:
  void SetUp() override { Start("BINTRAK", "IOS - MVBT 1.32"); }
};

}  // namespace

TEST_F(BintrakEndToEnd, AHarvestCycleEndsWithTheUnitsHarvestData) {
  const int nTotal = Element("GENERAL", "TOTALWEIGHT"), nCount = Element("GENERAL", "SAMPLECOUNT");
  sim->SetBatch(7.5f, 1.0f);
  ASSERT_EQ(dh.VQMVH_BTharvestInit(), 0);
  ASSERT_EQ(dh.VQMVH_BTHarvestCycleOnce(), 0);
  ASSERT_TRUE(WaitForCount(DH_NOTIFY_CYCLEDATA, 1));
  auto Cycle = [&](int nElement) {
    DH_Msg_DataValue v{};
    v.nElement = -1;
    for (const auto& m : Of(DH_NOTIFY_CYCLEDATA))
      if (m.payload.dataValue.nElement == nElement) v = m.payload.dataValue;
    return v;
  };
  ASSERT_TRUE(sim->WaitUntil([&] { return Cycle(nCount).nElement == nCount; }, 5000));
  EXPECT_EQ(Cycle(nTotal).fValue, 7.5f);
  EXPECT_EQ(Cycle(nCount).nValue, 1);
  EXPECT_EQ(Text(sim->ReceivedOfType(136)[0].frame.payload), "B");
  EXPECT_EQ(Text(sim->ReceivedOfType(136)[1].frame.payload), "C");

  ASSERT_EQ(dh.VQMVH_BTHarvestTriggerFlush(), 0);
  ASSERT_TRUE(window.WaitFor(DH_NOTIFY_FLUSHTRIGGERED));
  ASSERT_EQ(dh.VQMVH_BTHarvestOverride(), 0);
  ASSERT_EQ(dh.VQMVH_BTHarvestClose(), 0);
  ASSERT_EQ(dh.VQMVH_PerformInternalCalibration(3), 0);
  ASSERT_TRUE(sim->WaitForFrames(142, 1, 5000));
  EXPECT_EQ(Text(sim->ReceivedOfType(142)[0].frame.payload), "3");
  std::vector<std::string> letters;
  for (const auto& f : sim->ReceivedOfType(136)) letters.push_back(Text(f.frame.payload));
  EXPECT_EQ(letters, (std::vector<std::string>{"B", "C", "F", "O", "E"}));
}

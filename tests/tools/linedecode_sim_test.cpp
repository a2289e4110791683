// A byte capture and a communication trace of the device handler at work against the
// simulator, decoded: start-up, reads, a read the unit NAKs and the host sends again, a
// reply that arrives damaged and the unit sends again. The protocol's fixed pauses are
// shortened.
#include "ccusim.h"
#include "linedecode.h"
#include "linedecode_records.h"

#include "core/windowsink.h"
#include "platform/mvtesthooks.h"
#include "support/testdir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

using namespace mvdh;

namespace {

constexpr int kAppSlot = 22;

using linedecode::Record;

class DecodeSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVLog::SetLogFile(dir.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);  // with the frame reader's copies of what it read
    for (const char* szName : {"Default.dhs", "Default.dhm", "DIZA-IOS.1", "SETUP1.Z"})
      std::filesystem::copy_file(std::filesystem::path(MVDH_DATA_DIR) / szName, app.File(szName));
    MVSetPauseDivisorForTests(20);
    ccusim::Config config;
    config.sIosVersion = "IOS - DIZA 2.14";  // the host's program: no program download
    config.sCaptureFile = dir.File("line.cap").string();
    sim = std::make_unique<ccusim::CCcuSim>(config);
    ASSERT_EQ(sim->Start(), 0);
    ASSERT_EQ(CVQMsgRouter::MRConnect(0, kAppSlot, &nConn, 0), 0);
    dh.VQMVH_DeviceCommLogging(16 | 32, 4, u"");
    ASSERT_EQ(dh.VQMVH_Init(nConn, app.Wide().c_str(), window.Handle(),
                            MVUtf8ToWide(sim->DevicePath().c_str()).c_str()),
              0);
    bStarted = true;
    ASSERT_TRUE(window.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr, 30000));
    ASSERT_TRUE(window.WaitFor(DH_NOTIFY_SWITCHES, nullptr, 5000));
  }
  void TearDown() override {
    Stop();
    CVQMsgRouter::MRDisconnect(nConn);
    MVSetPauseDivisorForTests(1);
    dh.VQMVH_DeviceCommLogging(0, 0, nullptr);
    CVLog::SetLogFile(nullptr);
  }
  void Stop() {
    if (bStarted) dh.VQMVH_Shutdown();
    bStarted = false;
    sim->Stop();
  }

  // Reads the element and waits for its value.
  void Read(int nElement) {
    std::size_t nBefore = Values();
    ASSERT_EQ(dh.VQMVH_ReadData(nElement), 0);
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Values() == nBefore) {
      ASSERT_LT(std::chrono::steady_clock::now(), tEnd) << "no AnalogData";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::size_t Values() {
    std::size_t n = 0;
    for (const auto& m : window.Received()) n += m.nMsgCode == DH_NOTIFY_ANALOGDATA;
    return n;
  }

  TestDir dir;
  TestDir app;
  std::unique_ptr<ccusim::CCcuSim> sim;
  int nConn = -1;
  bool bStarted = false;
  CMVDeviceHandler dh;
  WindowSink window{dh};
};

// A frame's text line without its time, blanks folded.
std::string Columns(const Record& r) {
  std::istringstream words(linedecode::TextLine(r).substr(10));
  std::string s, w;
  while (words >> w) s += (s.empty() ? "" : " ") + w;
  return s;
}

TEST_F(DecodeSimulatorTest, StartUpReadsNakAndResendDecodeToTheExpectedLines) {
  int nPlot = -1, nType = 0;
  ASSERT_EQ(dh.VQMVH_GetElementNumber("PLOTWEIGHT", "CURWEIGHT", &nPlot, &nType), 0);
  sim->SetChannel('A', 3.25f);
  Read(nPlot);
  sim->InjectFault(ccusim::Fault{ccusim::FaultKind::Nak, 1});
  Read(nPlot);
  sim->InjectFault(ccusim::Fault{ccusim::FaultKind::CorruptCheck, 1, 0, ccusim::FaultTarget::Data});
  Read(nPlot);
  Stop();

  linedecode::Decoding capture = linedecode::DecodeCapture(dir.Read("line.cap"));
  // Each line begins so; the rest (the sizes of the sample's files) may change with them.
  const std::vector<std::string> expected = {
      "-> 0 QueryVersion(11) good ACK which=FOS",
      "<- 0 Version(19) good ACK fos=\"FOS - CCUSIM 1.00\"",
      "-> 1 QueryVersion(11) good ACK which=IOS",
      "<- 1 Version(19) good ACK ios=\"IOS - DIZA 2.14\"",
      "-> 3 FileHeader(2) good ACK drive=\"R:\" file=\"SETUP1.Z\" kind=D size=",
      "-> 4 FileBlock(3) good ACK block=1 bytes=246",
      "-> 5 LastFileBlock(4) good ACK block=2 bytes=",
      "-> 6 SetupHeader(129) good ACK drive=\"R:\" file=\"SETUP1.Z\" kind=D size=0",
      "-> 7 SetupText(130) good ACK bytes=",
      "-> 8 RLCommand(18) good ACK command=\"RL0\"",
      "-> 1 VirtualNovram(145) good ACK mode=store plot=",
      "-> 2 QueryVersion(11) good ACK which=IOS",
      "<- 2 Version(19) good ACK ios=\"IOS - DIZA 2.14\"",
      "-> 3 QuerySwitches(21) good ACK",
      "<- 3 Switches(21) good ACK mode=auto",
      "-> 4 RequestAnalog(131) good ACK channels=A",
      "<- 4 AnalogData(132) good ACK A=3.25",
      "-> 5 RequestAnalog(131) good NAK channels=A",
      "-> 5 RequestAnalog(131) good ACK channels=A [sent again]",
      "<- 5 AnalogData(132) good ACK A=3.25",
      "-> 6 RequestAnalog(131) good ACK channels=A",
      "<- 6 AnalogData(132) bad NAK A=3.25 [damaged: bad check value]",
      "<- 6 AnalogData(132) good ACK A=3.25 [sent again]",
  };
  std::vector<Record> frames = Frames(capture);
  ASSERT_EQ(frames.size(), expected.size()) << dir.Read("line.cap");
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_THAT(Columns(frames[i]), ::testing::StartsWith(expected[i])) << "frame " << i;
  EXPECT_EQ(capture.summary.nInputErrors, 0);
  EXPECT_EQ(capture.summary.nJunkBytes, 0);
  EXPECT_EQ(capture.summary.nAnswers[0], 0) << "every frame was answered";

  // The trace of the same run tells the same story, but for packet ids and the values.
  std::vector<Record> traced = Frames(linedecode::DecodeTrace(dir.Read("dh.log")));
  ASSERT_EQ(traced.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Record& c = frames[i];
    const Record& t = traced[i];
    EXPECT_EQ(t.dir, c.dir) << "frame " << i;
    EXPECT_EQ(t.sName, c.sName) << "frame " << i;
    EXPECT_EQ(t.answer, c.answer) << "frame " << i;
    EXPECT_FALSE(t.bAnswerInferred) << "frame " << i;
    EXPECT_EQ(t.bResend, c.bResend) << "frame " << i;
    EXPECT_EQ(t.damage, c.damage) << "frame " << i;
  }

  // Followed line by line, as a monitor follows the log while it grows, the trace gives
  // the same counts.
  linedecode::TraceCounter counter;
  std::istringstream log(dir.Read("dh.log"));
  for (std::string sLine; std::getline(log, sLine);) counter.Feed(sLine);
  linedecode::Summary counts = counter.Counts();
  EXPECT_EQ(linedecode::JsonSummary(counts),
            linedecode::JsonSummary(linedecode::DecodeTrace(dir.Read("dh.log")).summary));
  EXPECT_EQ(counts.nResends[0] + counts.nResends[1], 2);
  EXPECT_EQ(counts.nAnswers[static_cast<int>(linedecode::Answer::Nak)], 2);
}

}  // namespace

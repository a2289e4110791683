// Application commands that arrive while start-up brings the control unit up: the driver
// reads the device handler's router connection itself then, and must neither take such a
// command for a packet from the unit nor lose it. They are answered once the unit is up;
// a shutdown makes start-up give up at once.
#include "ccusim.h"
#include "core/windowsink.h"
#include "platform/mvtesthooks.h"
#include "support/testdir.h"
#include "support/threadcount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

using namespace mvdh;

namespace {

constexpr int kAppSlot = 22;

class StartUpCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* szName : {"Default.dhs", "Default.dhm", "DIZA-IOS.1", "SETUP1.Z"})
      std::filesystem::copy_file(std::filesystem::path(MVDH_DATA_DIR) / szName, app.File(szName));
    MVSetPauseDivisorForTests(20);
    ccusim::Config config;
    config.sIosVersion = "IOS - DIZA 2.14";
    config.dwReplyDelayMs = 1500;  // the unit takes its time with the version replies
    sim = std::make_unique<ccusim::CCcuSim>(config);
    ASSERT_EQ(sim->Start(), 0);
    ASSERT_EQ(CVQMsgRouter::MRConnect(0, kAppSlot, &nConn, 0), 0);
    ASSERT_EQ(dh.VQMVH_Init(nConn, app.Wide().c_str(), window.Handle(),
                            MVUtf8ToWide(sim->DevicePath().c_str()).c_str()),
              0);
    // The driver has asked for the FOS version and waits for the reply.
    ASSERT_TRUE(sim->WaitForFrames(11, 1, 10000));
  }
  void TearDown() override {
    dh.VQMVH_Shutdown();
    sim->Stop();
    CVQMsgRouter::MRDisconnect(nConn);
    MVSetPauseDivisorForTests(1);
  }

  TestDir app;
  std::unique_ptr<ccusim::CCcuSim> sim;
  int nConn = -1;
  CMVDeviceHandler dh;
  WindowSink window{dh};
};

}  // namespace

TEST_F(StartUpCommandsTest, ACommandDuringTheBringUpIsAnsweredOnceTheUnitIsUp) {
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), DH_MODULE_INFO) << "not 313, not taken for a packet";
  EXPECT_TRUE(window.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr, 10000));
  // Start-up ends once "RL0" is handed to the comms thread, maybe before it is on the wire.
  EXPECT_TRUE(sim->WaitUntil([&] { return sim->LastRlCommand() == "RL0"; }, 3000))
      << "the bring-up went through";
}

TEST_F(StartUpCommandsTest, AShutdownDuringTheBringUpEndsTheThreadInTime) {
  EXPECT_EQ(dh.VQMVH_Shutdown(), 0);
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), VQ_ERR_STRUCT_NOT_FOUND) << "no thread runs any more";
  EXPECT_EQ(sim->LastRlCommand(), "") << "the unit was not started";
  EXPECT_FALSE(window.WaitFor(DH_NOTIFY_DHTHREADCLOSE, nullptr, 100));
}

// A shutdown at any step of the bring-up: when it returns, neither the device-handler
// thread nor the comms thread runs, slot 5 is free, and a new start goes all the way.
TEST(StartUpShutdownTest, AShutdownAtEveryStepOfTheBringUpLeavesNoThreadBehind) {
  TestDir app;
  for (const char* szName : {"Default.dhs", "Default.dhm", "DIZA-IOS.1", "SETUP1.Z"})
    std::filesystem::copy_file(std::filesystem::path(MVDH_DATA_DIR) / szName, app.File(szName));
  MVSetPauseDivisorForTests(20);
  ccusim::Config config;
  config.sIosVersion = "IOS - DIZA 2.14";
  ccusim::CCcuSim sim(config);
  ASSERT_EQ(sim.Start(), 0);
  int nConn = -1;
  ASSERT_EQ(CVQMsgRouter::MRConnect(0, kAppSlot, &nConn, 0), 0);
  CMVDeviceHandler dh;
  WindowSink window{dh};
  const std::u16string port = MVUtf8ToWide(sim.DevicePath().c_str());
  const int nThreads = ThreadCount();
  const int nDescriptors = DescriptorCount();

  struct Moment {
    const char* szWhen;
    std::uint8_t byType;  // the frame that marks it; 0: at once
    std::size_t nth;      // how many of them since the start
  };
  const Moment moments[] = {
      {"at once", 0, 0},
      {"the FOS request sent", 11, 1},
      {"the IOS request sent", 11, 2},
      {"the setup download begun", 2, 1},
      {"the setup announced", 129, 1},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.szWhen);
    std::size_t nBefore = m.byType ? sim.ReceivedOfType(m.byType).size() : 0;
    ASSERT_EQ(dh.VQMVH_Init(nConn, app.Wide().c_str(), window.Handle(), port.c_str()), 0);
    if (m.byType) {
      ASSERT_TRUE(sim.WaitUntil(
          [&] { return sim.ReceivedOfType(m.byType).size() >= nBefore + m.nth; }, 10000));
    }
    EXPECT_EQ(dh.VQMVH_Shutdown(), 0);
    EXPECT_EQ(SettledThreadCount(nThreads), nThreads);
    EXPECT_EQ(dh.VQMVH_GetModuleInfo(), VQ_ERR_STRUCT_NOT_FOUND) << "slot 5 is free";
  }
  ASSERT_EQ(dh.VQMVH_Init(nConn, app.Wide().c_str(), window.Handle(), port.c_str()), 0);
  EXPECT_TRUE(window.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr, 10000));
  // A set tare wakes the main loop from its wait before the shutdown.
  EXPECT_EQ(dh.VQMVH_SetTare(1), 0);
  EXPECT_EQ(dh.VQMVH_Shutdown(), 0);
  EXPECT_EQ(SettledThreadCount(nThreads), nThreads);
  EXPECT_EQ(DescriptorCount(), nDescriptors) << "the port and every event the handler waited on are closed";
  sim.Stop();
  CVQMsgRouter::MRDisconnect(nConn);
  MVSetPauseDivisorForTests(1);
}

// The device handler as an application meets it, against the control-unit simulator on a
// pseudo-terminal: the fixture brings the unit up through a whole start-up (the protocol's
// fixed pauses shortened) and shuts it down after the test. Each test pays for one start-up.
#pragma once

#include "ccusim.h"
#include "core/windowsink.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvtesthooks.h"
#include "support/testdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace mvdh {

inline std::string Text(const ccusim::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class EndToEndTest : public ::testing::Test {
 protected:
  // nAppSlot: the application's router slot, one per test file.
  explicit EndToEndTest(int nAppSlot = 21) : m_nAppSlot(nAppSlot) {}

  void SetUp() override { Start(); }
  // The application directory gets the setup and curve of a sample (data/ itself when
  // szSample is null) and the unit's program and setup files; the simulator reports the
  // host's program version, so no program is downloaded. The handler opens the
  // simulator's device, or a symbolic link sLink to it when one is named.
  void Start(const char* szSample = nullptr, const char* szIosVersion = "IOS - DIZA 2.14",
             const std::string& sLink = "") {
    ASSERT_EQ(CVLog::SetLogFile(log.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);
    const std::filesystem::path data(MVDH_DATA_DIR);
    const std::filesystem::path sample = szSample ? data / "setups" / szSample : data;
    for (const char* szName : {"Default.dhs", "Default.dhm"})
      std::filesystem::copy_file(sample / szName, app.File(szName));
    for (const char* szName : {"DIZA-IOS.1", "MVBT-IOS.1", "SETUP1.Z", "SETUPBT.Z"})
      std::filesystem::copy_file(data / szName, app.File(szName));
    MVSetPauseDivisorForTests(20);
    ccusim::Config config;
    config.sIosVersion = szIosVersion;
    config.bOwnReplyIds = bOwnReplyIds;
    sim = std::make_unique<ccusim::CCcuSim>(config);
    ASSERT_EQ(sim->Start(), 0);
    ASSERT_EQ(CVQMsgRouter::MRConnect(0, m_nAppSlot, &nConn, 0), 0);
    if (!sLink.empty()) {
      std::filesystem::remove(sLink);
      std::filesystem::create_symlink(sim->DevicePath(), sLink);
    }
    const std::string sOpen = sLink.empty() ? sim->DevicePath() : sLink;
    ASSERT_EQ(dh.VQMVH_Init(nConn, app.Wide().c_str(), window.Handle(), MVUtf8ToWide(sOpen.c_str()).c_str()),
              0);
    bStarted = true;
    ASSERT_TRUE(window.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr, 30000));
    // The first switch query is answered by now or soon.
    ASSERT_TRUE(window.WaitFor(DH_NOTIFY_SWITCHES, nullptr, 5000));
  }
  void TearDown() override {
    if (bStarted) dh.VQMVH_Shutdown();
    sim->Stop();
    CVQMsgRouter::MRDisconnect(nConn);
    MVSetPauseDivisorForTests(1);
    CVLog::SetLogFile(nullptr);
  }

  int Element(const char* szPort, const char* szName) {
    int nElement = -1, nDataType = 0;
    EXPECT_EQ(dh.VQMVH_GetElementNumber(szPort, szName, &nElement, &nDataType), 0);
    return nElement;
  }
  // The notifications of a code received so far.
  std::vector<DH_Windows_Msg_Structure> Of(int nCode) {
    std::vector<DH_Windows_Msg_Structure> v;
    for (const auto& m : window.Received())
      if (m.nMsgCode == nCode) v.push_back(m);
    return v;
  }
  // Waits until at least n notifications of the code have come.
  bool WaitForCount(int nCode, std::size_t n, int nMs = 10000) {
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (Of(nCode).size() < n) {
      if (std::chrono::steady_clock::now() > tEnd) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The value AnalogData reported last for an element.
  float LastValue(int nElement) {
    float f = -1.0f;
    for (const auto& m : Of(DH_NOTIFY_ANALOGDATA))
      if (m.payload.dataValue.nElement == nElement) f = m.payload.dataValue.fValue;
    return f;
  }
  bool Logged(const std::string& s) { return log.Read("dh.log").find(s) != std::string::npos; }
  bool WaitLogged(const std::string& s, int nMs = 10000) {
    return sim->WaitUntil([&] { return Logged(s); }, nMs);
  }

  const int m_nAppSlot;
  // The simulated unit numbers its replies with its own counter.
  bool bOwnReplyIds = false;
  TestDir log;
  TestDir app;
  std::unique_ptr<ccusim::CCcuSim> sim;
  int nConn = -1;
  bool bStarted = false;
  CMVDeviceHandler dh;
  WindowSink window{dh};
};

}  // namespace mvdh

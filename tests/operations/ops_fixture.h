// A device-handler context as the thread has it after start-up, without the thread: the
// sample twin-HCAP setup loaded, the request table and notification queue empty, and a
// driver whose packets go to a stand-in comms thread that records them. Packets from the
// unit are handed to the intake directly.
#pragma once

#include "config/MVSetupFile.h"
#include "core/dhcontext.h"
#include "driver/fakecomms.h"
#include "driver/pdd.h"
#include "notify/mvdevicemessage.h"
#include "support/testdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace mvdh {

// A payload of the unit's data packets: letters, a zero byte, a value per letter.
inline std::string DataPayload(const std::string& sLetters, const std::vector<float>& values) {
  std::string p = sLetters;
  p.push_back('\0');
  for (float f : values) p.append(reinterpret_cast<const char*>(&f), sizeof f);
  return p;
}

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVLog::SetLogFile(log.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);
    std::filesystem::copy_file(std::filesystem::path(MVDH_DATA_DIR) / "Default.dhs",
                               app.File("Active.dhs"));
    dh.m_pSetupFile = &file;
    dh.m_pDMS = &dms;
    dh.m_pPDD = &pdd;
    dms.InitDMS(0, WM_DH_NOTIFY);
    MVWcsCopy(dh.m_szAppDir, DH_APPDIR_CHARS, app.Wide().c_str());
    pdd.SetRouterConnection(comms.DHConnection());
    dh.m_nRouterConn = comms.DHConnection();
    ASSERT_EQ(dh.m_Config.ResetConfiguration(), 0);
    ASSERT_EQ(dh.ResetRequestTable(), 0);
    ASSERT_EQ(dh.m_Config.ResetMoistureTable(), 0);
    ASSERT_EQ(dh.m_Config.LoadSetup(*dh.m_pSetupFile, app.Wide().c_str(), u"Active.dhs"), 0);
    ASSERT_EQ(dh.m_Config.DeriveControlUnitSetup(), 0);
    dh.m_nPacketId = 1;
    dh.m_nState = COMM_HEARD;
    dh.m_nPacketsReceived = 1;
  }
  void TearDown() override {
    dh.m_pSetupFile = nullptr;
    dh.m_pDMS = nullptr;
    dh.m_pPDD = nullptr;
    CVLog::SetLogFile(nullptr);
  }

  // The element of that port and name in the sample setup.
  int E(const char* szPort, const char* szName) {
    int nElement = -1, nDataType = 0;
    EXPECT_EQ(dh.m_Config.LookupElement(szPort, szName, &nElement, &nDataType), 0);
    EXPECT_GE(nElement, 0) << szPort << " " << szName;
    return nElement;
  }
  DataValueRecord& V(int nElement) {
    return dh.m_Config.DataValue(dh.m_Config.Elements()[nElement].nValueIndex);
  }

  // A request queued as a worker would, and the queues from their heads.
  int Queue(int nRType, std::uint32_t dwActionValue, std::vector<int> elements = {}) {
    int i = -1;
    EXPECT_EQ(dh.NewRequest(nRType, dwActionValue, RSRC_APPLICATION, &i), 0);
    for (int e : elements) dh.m_Requests[i].nElements[dh.m_Requests[i].nElementCount++] = e;
    EXPECT_EQ(dh.QueueRequest(i, POS_TAIL), 0);
    return i;
  }
  std::vector<int> Walk(int nHead) const {
    std::vector<int> v;
    for (int i = nHead; i >= 0 && v.size() <= MAX_REQUESTS; i = dh.m_Requests[i].nNext) v.push_back(i);
    return v;
  }
  std::vector<int> Requests() const { return Walk(dh.m_General.nRequestHead); }
  std::vector<int> Replies() const { return Walk(dh.m_General.nReplyHead); }

  // Sends the head of the request queue and waits until the stand-in has the packet.
  OutgoingPacket Dispatch() {
    std::size_t nBefore = comms.Packets().size();
    EXPECT_EQ(dh.DispatchRequest(), 0);
    EXPECT_TRUE(comms.WaitForPackets(nBefore + 1, 2000));
    auto packets = comms.Packets();
    return packets.empty() ? OutgoingPacket{} : packets.back();
  }
  // A frame from the unit through the intake, under that packet id or the next of the
  // unit's own numbers (a frame that repeated the one before, id and all, would be taken
  // for the unit sending it again).
  int Receive(std::uint8_t byType, const std::string& payload, std::uint8_t byId) {
    return dh.CheckForDeviceMsgs(FakeComms::FrameRecord(byType, payload, byId));
  }
  int Receive(std::uint8_t byType, const std::string& payload) {
    return Receive(byType, payload, m_byUnitId++);
  }

  // The unit's answer to the request that waits, under the packet id it was sent with.
  int Answer(std::uint8_t byType, const std::string& payload) {
    const int nHead = dh.m_General.nReplyHead;
    return Receive(byType, payload, nHead >= 0 ? dh.m_Requests[nHead].byPacketId : 0);
  }

  // The queued notifications, oldest first.
  std::vector<DeviceMessage> Notes() const {
    std::vector<DeviceMessage> v;
    for (int i = dms.UsedHead(); i >= 0 && v.size() <= MAX_DEVICE_MESSAGES; i = dms.Entry(i).nNext)
      v.push_back(dms.Entry(i));
    return v;
  }
  std::vector<int> NoteCodes() const {
    std::vector<int> v;
    for (const DeviceMessage& m : Notes()) v.push_back(m.nMsgCode);
    return v;
  }
  // A script of that text loaded and started through the routed commands, as the
  // application runs one; the main loop's script step then advances it.
  void StartScript(const std::string& sText) {
    app.Write("script.txt", sText);
    DHCommand load{};
    load.nCommand = DHC_LOADSCRIPT;
    MVWcsCopy(load.Params.data.szFileName, DH_FILENAME_CHARS, u"script.txt");
    ASSERT_EQ(dh.RunCommand(load), 0);
    ASSERT_EQ(Command(DHC_EXECUTESCRIPT), 0);
    ASSERT_EQ(dh.m_Script.State(), SCRIPT_RUNNING);
  }
  int Command(int nCommand) {
    DHCommand cmd{};
    cmd.nCommand = nCommand;
    return dh.RunCommand(cmd);
  }

  std::string Log() const { return log.Read("dh.log"); }
  bool Logged(const std::string& sText) const { return Log().find(sText) != std::string::npos; }

  TestDir log;
  TestDir app;
  // The driver outlives the stand-in comms thread, which may still read its last block.
  CPDD pdd;
  FakeComms comms;
  MVSetupFile file;
  MVDeviceMessage dms;
  std::uint8_t m_byUnitId = 100;  // the unit's next own packet number
  std::unique_ptr<CDHContext> m_pDH = std::make_unique<CDHContext>();
  CDHContext& dh = *m_pDH;
};

}  // namespace mvdh

// An application as any other would be written: it includes only the exported header and
// links only the library.
#include "mvdevicehandler.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSlot = 1;

struct AppDir {
  AppDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mvdh-app-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~AppDir() { std::filesystem::remove_all(path); }
  std::u16string Wide() const {
    std::string s = path.string();
    return std::u16string(s.begin(), s.end());  // the temporary folder's name is ASCII
  }
  void Write(const char* szName, const std::string& text) const {
    std::ofstream(path / szName, std::ios::binary) << text;
  }
  std::string Read(const char* szName) const {
    std::ifstream in(path / szName, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path path;
};

// The application's window: takes each notification out of the mailbox.
struct App {
  CMVDeviceHandler dh;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<DH_Windows_Msg_Structure> received;
  HWND hWnd = MVCreateWindow(&Proc, this);

  ~App() { MVDestroyWindow(hWnd); }

  static std::intptr_t Proc(HWND, std::uint32_t uMsg, std::uintptr_t, std::intptr_t lParam,
                            void* pContext) {
    auto* app = static_cast<App*>(pContext);
    if (uMsg != WM_DH_NOTIFY) return 0;
    DH_Windows_Msg_Structure msg;
    app->dh.VQMVH_GetWinMsgData(msg);
    if (msg.nSeqNum != lParam) return 0;
    std::lock_guard<std::mutex> guard(app->lock);
    app->received.push_back(msg);
    app->changed.notify_all();
    return 1;
  }

  bool WaitFor(int nCode, DH_Windows_Msg_Structure* pMsg) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] {
      for (const auto& m : received)
        if (m.nMsgCode == nCode) {
          if (pMsg) *pMsg = m;
          return true;
        }
      return false;
    });
  }
};

class OutsideProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CVQMsgRouter::MRConnect(0, kSlot, &nConn, 0), 0); }
  void TearDown() override { CVQMsgRouter::MRDisconnect(nConn); }
  int nConn = -1;
};

}  // namespace

TEST_F(OutsideProgram, AnEmptyDirectoryGivesDHThreadCloseWith613) {
  AppDir dir;
  App app;
  ASSERT_NE(app.hWnd, 0u);
  ASSERT_EQ(app.dh.VQMVH_Init(nConn, dir.Wide().c_str(), app.hWnd, u"COM1:"), 0);
  DH_Windows_Msg_Structure msg{};
  ASSERT_TRUE(app.WaitFor(DH_NOTIFY_DHTHREADCLOSE, &msg));
  EXPECT_EQ(msg.payload.codeText.nCode, 613);
  EXPECT_NE(app.dh.VQMVH_Shutdown(), 0) << "nobody is left to answer";
}

TEST_F(OutsideProgram, ADefaultSetupAndCurveStartUpAndShutDown) {
  const std::string setup =
      "<Start:General>\nDeviceType : RegularBucket\n<End:General>\n"
      "<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n";
  const std::string curve =
      "<Start:Temperature>\nEMCalTemp : 23.5\n<End:Temperature>\n"
      "<Start:Moisture>\nMoisture : 10\nVolts : 1\n<End:Moisture>\n";
  AppDir dir;
  dir.Write("Default.dhs", setup);
  dir.Write("Default.dhm", curve);
  App app;
  ASSERT_EQ(app.dh.VQMVH_Init(nConn, dir.Wide().c_str(), app.hWnd, u"COM1:"), 0);
  ASSERT_TRUE(app.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr));
  EXPECT_EQ(dir.Read("Active.dhs"), setup);
  EXPECT_EQ(dir.Read("Active.dhm"), curve);
  EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
  std::lock_guard<std::mutex> guard(app.lock);
  for (const auto& m : app.received) EXPECT_NE(m.nMsgCode, DH_NOTIFY_DHTHREADCLOSE);
}

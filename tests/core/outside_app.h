// What the tests of an application outside the project share: its directory, its window
// (which takes every notification out of the mailbox) and its router connection. It uses
// only the exported header.
#pragma once

#include "mvdevicehandler.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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
  std::vector<std::chrono::steady_clock::time_point> times;  // when each was received
  std::intptr_t nAnswer = 1;  // what the window procedure returns for a fetched record
  std::function<void()> inside;  // run once, inside the window procedure
  HWND hWnd = MVCreateWindow(&Proc, this);

  ~App() { MVDestroyWindow(hWnd); }

  static std::intptr_t Proc(HWND, std::uint32_t uMsg, std::uintptr_t, std::intptr_t lParam,
                            void* pContext) {
    auto* app = static_cast<App*>(pContext);
    if (uMsg != WM_DH_NOTIFY) return 0;
    DH_Windows_Msg_Structure msg;
    app->dh.VQMVH_GetWinMsgData(msg);
    if (msg.nSeqNum != lParam) return 0;
    if (app->inside) std::exchange(app->inside, nullptr)();
    std::lock_guard<std::mutex> guard(app->lock);
    app->received.push_back(msg);
    app->times.push_back(std::chrono::steady_clock::now());
    app->changed.notify_all();
    return app->nAnswer;
  }

  std::vector<DH_Windows_Msg_Structure> Received() {
    std::lock_guard<std::mutex> guard(lock);
    return received;
  }

  // The first notification of one of the codes since the last Forget, waiting at most 10 s.
  bool WaitFor(int nCode, DH_Windows_Msg_Structure* pMsg) { return WaitForAny({nCode}, pMsg); }
  bool WaitForAny(std::initializer_list<int> codes, DH_Windows_Msg_Structure* pMsg) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] {
      for (const auto& m : received)
        for (int nCode : codes)
          if (m.nMsgCode == nCode) {
            if (pMsg) *pMsg = m;
            return true;
          }
      return false;
    });
  }
  void Forget() {
    std::lock_guard<std::mutex> guard(lock);
    received.clear();
    times.clear();
  }
};

class OutsideProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CVQMsgRouter::MRConnect(0, kSlot, &nConn, 0), 0); }
  void TearDown() override { CVQMsgRouter::MRDisconnect(nConn); }
  int nConn = -1;
};


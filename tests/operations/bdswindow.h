// A caller's window for the bulk density operations: every message it got, with a copy of
// the bytes its lParam pointed to while the window procedure ran (the procedure runs on
// the device-handler thread), and a wait for them.
#pragma once

#include "mvdevicehandler.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class BdsWindow {
 public:
  struct Message {
    std::uint32_t uMsg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::string bytes;
  };

  BdsWindow() : m_hWnd(MVCreateWindow(&Proc, this)) {}
  ~BdsWindow() { Destroy(); }
  BdsWindow(const BdsWindow&) = delete;
  BdsWindow& operator=(const BdsWindow&) = delete;

  HWND Handle() const { return m_hWnd; }
  void Destroy() {
    if (m_hWnd) MVDestroyWindow(m_hWnd);
    m_hWnd = 0;
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_messages;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_messages.clear();
  }
  // Waits until n messages have come, at most nMs.
  bool WaitForCount(std::size_t n, int nMs = 10000) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(nMs),
                              [&] { return m_messages.size() >= n; });
  }

 private:
  static std::intptr_t Proc(HWND, std::uint32_t uMsg, std::uintptr_t wParam, std::intptr_t lParam,
                            void* pContext) {
    auto* self = static_cast<BdsWindow*>(pContext);
    std::size_t n = uMsg == WM_BDS_SETUP ? sizeof(BDS_SETUP_STRUCT) : sizeof(BDS_READINGS_STRUCT);
    {
      std::lock_guard<std::mutex> lock(self->m_lock);
      self->m_messages.push_back(
          {uMsg, wParam, lParam, std::string(reinterpret_cast<const char*>(lParam), n)});
    }
    self->m_changed.notify_all();
    return 1;
  }

  HWND m_hWnd;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Message> m_messages;
};

// An application window for the tests: it fetches every notification from the mailbox,
// keeps it, and lets the test wait for a code.
#pragma once

#include "mvdevicehandler.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

class WindowSink {
 public:
  explicit WindowSink(CMVDeviceHandler& dh) : m_dh(dh), m_hWnd(MVCreateWindow(&Proc, this)) {}
  ~WindowSink() { MVDestroyWindow(m_hWnd); }
  WindowSink(const WindowSink&) = delete;
  WindowSink& operator=(const WindowSink&) = delete;

  HWND Handle() const { return m_hWnd; }

  // The first notification of that code, waiting up to nMs for it; false if none came.
  bool WaitFor(int nCode, DH_Windows_Msg_Structure* pMsg = nullptr, int nMs = 10000) {
    std::unique_lock<std::mutex> lock(m_lock);
    bool bFound = m_changed.wait_for(lock, std::chrono::milliseconds(nMs), [&] {
      for (const auto& m : m_received)
        if (m.nMsgCode == nCode) return true;
      return false;
    });
    if (bFound && pMsg)
      for (const auto& m : m_received)
        if (m.nMsgCode == nCode) {
          *pMsg = m;
          break;
        }
    return bFound;
  }
  std::vector<DH_Windows_Msg_Structure> Received() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
  }

 private:
  static std::intptr_t Proc(HWND, std::uint32_t uMsg, std::uintptr_t, std::intptr_t,
                            void* pContext) {
    auto* self = static_cast<WindowSink*>(pContext);
    if (uMsg != WM_DH_NOTIFY) return 0;
    DH_Windows_Msg_Structure msg;
    self->m_dh.VQMVH_GetWinMsgData(msg);
    {
      std::lock_guard<std::mutex> lock(self->m_lock);
      self->m_received.push_back(msg);
    }
    self->m_changed.notify_all();
    return 1;
  }

  CMVDeviceHandler& m_dh;
  HWND m_hWnd;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<DH_Windows_Msg_Structure> m_received;
};

// The window stand-in: a registry of notification sinks called synchronously.
#include "platform/mvplatform.h"

#include <cerrno>
#include <condition_variable>
#include <map>
#include <thread>

namespace {

struct MVWindow {
  WNDPROC pfnProc;
  void* pContext;
};

std::mutex g_windowLock;
std::condition_variable g_windowCallDone;
std::map<HWND, MVWindow> g_windows;
std::multimap<HWND, std::thread::id> g_activeCalls;
HWND g_nextWindow = 1;

}  // namespace

HWND MVCreateWindow(WNDPROC pfnProc, void* pContext) {
  if (!pfnProc) return 0;
  std::lock_guard<std::mutex> lock(g_windowLock);
  HWND hWnd = g_nextWindow++;
  if (g_nextWindow == 0) g_nextWindow = 1;
  g_windows[hWnd] = MVWindow{pfnProc, pContext};
  return hWnd;
}

void MVDestroyWindow(HWND hWnd) {
  std::unique_lock<std::mutex> lock(g_windowLock);
  g_windows.erase(hWnd);
  // Wait for calls under way on other threads; a procedure may destroy its own window.
  auto self = std::this_thread::get_id();
  g_windowCallDone.wait(lock, [&] {
    auto range = g_activeCalls.equal_range(hWnd);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second != self) return false;
    return true;
  });
}

std::intptr_t MVSendMessage(HWND hWnd, std::uint32_t uMsg, std::uintptr_t wParam,
                            std::intptr_t lParam) {
  MVWindow window{};
  std::multimap<HWND, std::thread::id>::iterator call;
  {
    std::lock_guard<std::mutex> lock(g_windowLock);
    auto it = g_windows.find(hWnd);
    if (it == g_windows.end()) {
      MVSetLastError(EBADF);
      return 0;
    }
    window = it->second;
    call = g_activeCalls.emplace(hWnd, std::this_thread::get_id());
  }
  MVSetLastError(0);
  std::intptr_t result = window.pfnProc(hWnd, uMsg, wParam, lParam, window.pContext);
  {
    std::lock_guard<std::mutex> lock(g_windowLock);
    g_activeCalls.erase(call);
  }
  g_windowCallDone.notify_all();
  return result;
}

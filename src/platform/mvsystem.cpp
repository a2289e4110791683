// Time, the last error and debugger output.
#include "platform/mvplatform.h"
#include "platform/mvtesthooks.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

namespace mvdh {

namespace {
// Keeps one error number per thread, so threads don't overwrite each other's, and one pause
// divisor for the whole process. MVPause shortens its length by that divisor before it calls
// MVSleep; a direct MVSleep waits in full. Debug text goes to stderr as UTF-8.
thread_local int t_nLastError = 0;
std::atomic<std::uint32_t> g_nPauseDivisor{1};
}  // namespace

void MVSleep(std::uint32_t dwMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

std::uint32_t MVGetTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                     static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so the count wraps after about 49.7 days.
  return static_cast<std::uint32_t>(ms);
}

std::uint32_t MVPauseLength(std::uint32_t dwMilliseconds) {
  return dwMilliseconds / g_nPauseDivisor.load(std::memory_order_relaxed);
}

void MVPause(std::uint32_t dwMilliseconds) { MVSleep(MVPauseLength(dwMilliseconds)); }

void MVSetPauseDivisorForTests(std::uint32_t nDivisor) {
  // Zero becomes 1, since MVPauseLength divides by this value.
  g_nPauseDivisor.store(nDivisor == 0 ? 1 : nDivisor, std::memory_order_relaxed);
}

int MVGetLastError() { return t_nLastError; }
void MVSetLastError(int nError) { t_nLastError = nError; }

void MVOutputDebugString(const WCHAR* szText) {
  if (!szText) return;
  std::string text = MVWideToUtf8(szText);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace mvdh

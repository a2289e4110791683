// The communication trace settings and the trace writer.
#include "platform/MVDeviceCommLog.h"

#include "platform/mvlog.h"
#include "platform/mvplatform.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace mvdh {

namespace {
// Formats communication trace lines and sends each where the current mode directs. The two line
// writers share FormatWide and end in MVCommLogWrite, which alone looks at the mode. Neither tests
// a flag, so the caller does that first. Flags and mode are separate atomics, while the path is
// guarded by a mutex.
const char* const kModule = "MVDeviceCommLog";

std::atomic<int> g_nTraceFlags{0};
std::atomic<int> g_nTraceMode{0};
std::mutex g_pathLock;
WCHAR g_szTracePath[260] = {};
}  // namespace

int MVSetCommTrace(int nFlags, int nMode, const WCHAR* szPath) {
  // Two independent stores: a concurrent reader can briefly see the new flags with the old mode.
  g_nTraceFlags.store(nFlags, std::memory_order_relaxed);
  g_nTraceMode.store(nMode, std::memory_order_relaxed);
  // Mode 0 leaves the path kept earlier in place.
  if (nMode != 0) {
    std::lock_guard<std::mutex> lock(g_pathLock);
    MVWcsCopy(g_szTracePath, 260, szPath ? szPath : u"");
  }
  return 0;
}

int MVGetTraceFlags() { return g_nTraceFlags.load(std::memory_order_relaxed); }
int MVGetTraceMode() { return g_nTraceMode.load(std::memory_order_relaxed); }

void MVGetTracePath(WCHAR* szOut, std::size_t nCap) {
  // Keeps a concurrent MVSetCommTrace from changing the path halfway through the copy.
  std::lock_guard<std::mutex> lock(g_pathLock);
  MVWcsCopy(szOut, nCap, g_szTracePath);
}

// One shared bit is enough: flags 5 tested with 6 give 4, so true.
bool MVTraceOn(int nFlag) { return (MVGetTraceFlags() & nFlag) != 0; }

int MVTraceTick() { return static_cast<int>(MVGetTickCount()); }

namespace {

// The formatted 8-bit part of a line, widened into the writer's buffer; its length.
std::size_t FormatWide(WCHAR* szBuffer, const char* szFormat, va_list args) {
  char text[TRACE_TEXT_CHARS];
  // Cuts at 199 characters plus the terminator. The return value would count the uncut text, so
  // the length is measured afterwards instead.
  std::vsnprintf(text, sizeof text, szFormat, args);
  MVWidenField(szBuffer, TRACE_TEXT_CHARS, text);
  return MVWcsLen(szBuffer);
}

}  // namespace

void MVTraceLine(WCHAR* szBuffer, const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  FormatWide(szBuffer, szFormat, args);
  va_end(args);
  MVCommLogWrite(szBuffer);
}

void MVTraceLineWithName(WCHAR* szBuffer, const WCHAR* szName, const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  std::size_t n = FormatWide(szBuffer, szFormat, args);
  va_end(args);
  // The name gets only the room left: after 50 formatted characters, a capacity of 150.
  MVWcsCopy(szBuffer + n, TRACE_TEXT_CHARS - n, szName ? szName : u"");
  MVCommLogWrite(szBuffer);
}

int MVCommLogWrite(const WCHAR* szText) {
  switch (MVGetTraceMode()) {
    case TRACE_MODE_DEBUGGER:
      MVOutputDebugString(szText);
      break;
    case TRACE_MODE_LOG: {
      // Checked first, so a line the log would not take is never narrowed.
      if (CVLog::CheckPriorityLevel(MVLOG_CAT_COMM, MVLOG_LVL_TRACE) == 1) {
        char line[TRACE_LOG_CHARS + 1];
        MVNarrowField(line, sizeof line, szText);
        CVLog::WriteLog(MVLOG_CAT_COMM, MVLOG_LVL_TRACE, kModule, __LINE__, line);
      }
      break;
    }
    default:
      break;  // formatted and dropped
  }
  return 0;
}

}  // namespace mvdh

/*
 * Passes formatted and constant texts through one CVLog check, made after any formatting, so even
 * a dropped message overwrites szBuffer.
 */
#include "platform/mvlog.h"

#include <cstdarg>
#include <cstdio>

namespace mvdh {

void MVLogText(int nCategory, int nLevel, const char* szModule, int nLine, const char* szText) {
  if (CVLog::CheckPriorityLevel(nCategory, nLevel) == 1)
    CVLog::WriteLog(nCategory, nLevel, szModule, nLine, szText);
}

void MVLogFormat(char* szBuffer, int nCategory, int nLevel, const char* szModule, int nLine,
                 const char* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  // A 120-character result keeps its first 99 characters plus the terminator.
  std::vsnprintf(szBuffer, MV_MSG_LEN, szFormat, args);
  va_end(args);
  MVLogText(nCategory, nLevel, szModule, nLine, szBuffer);
}

}  // namespace mvdh

// Writing a diagnostic message the one way the library does it: format the text into the
// owning object's 100-byte message buffer (so the buffer always holds the last message),
// ask CVLog whether the category and level are wanted, and only then write it with the
// module's name and the line of the call.
#pragma once

#include "CVLog.h"

#include <cstddef>

namespace mvdh {

constexpr std::size_t MV_MSG_LEN = 100;

// Category and level pairs.
constexpr int MVLOG_CAT_DH = 1;
constexpr int MVLOG_CAT_COMM = 2;
constexpr int MVLOG_LVL_INFO = 1;
constexpr int MVLOG_LVL_STATUS = 2;
constexpr int MVLOG_LVL_TRACE = 3;
constexpr int MVLOG_LVL_ERROR = 5;

// Writes a constant or already formatted text.
void MVLogText(int nCategory, int nLevel, const char* szModule, int nLine, const char* szText);

// Formats into szBuffer (MV_MSG_LEN bytes, cut and terminated), then writes as MVLogText.
void MVLogFormat(char* szBuffer, int nCategory, int nLevel, const char* szModule, int nLine,
                 const char* szFormat, ...) __attribute__((format(printf, 6, 7)));

// Error entry (category 1, level 5) and information entry (category 1, level 1), formatted
// into the message buffer buf of the calling object.
#define MV_LOG_ERROR(buf, module, ...) \
  ::mvdh::MVLogFormat((buf), ::mvdh::MVLOG_CAT_DH, ::mvdh::MVLOG_LVL_ERROR, (module), __LINE__, \
                      __VA_ARGS__)
#define MV_LOG_INFO(buf, module, ...) \
  ::mvdh::MVLogFormat((buf), ::mvdh::MVLOG_CAT_DH, ::mvdh::MVLOG_LVL_INFO, (module), __LINE__, \
                      __VA_ARGS__)

}  // namespace mvdh

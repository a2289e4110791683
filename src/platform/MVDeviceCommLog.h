// The communication trace: process-wide flags, one per family of trace lines, and the
// trace writer that sends a line to the debugger output (mode 1) or into the diagnostic
// log at category 2, level 3 (mode 4). A line is formatted only while its flag is set, so
// every writer tests MVTraceOn first:
//
//   if (MVTraceOn(TRACE_APP_REQUEST))
//     MVTraceLine(m_szTrace, "\n[App->Dev](%d) Shutdown", MVTraceTick());
//
// The settings are written by the application's thread and read by every thread without
// a lock; a change takes effect at each writer's next test.
#pragma once

#include "mvplatformtypes.h"

#include <cstddef>

namespace mvdh {

// Trace flags.
constexpr int TRACE_APP_REQUEST = 1;     // "[App->Dev]"
constexpr int TRACE_APP_REPLY = 2;       // "[App<-Dev]"
constexpr int TRACE_DEV_TO_PDD = 4;      // "[Dev->PDD]", actuator status log lines
constexpr int TRACE_DH_ROUTER = 8;       // "[DH<-MR]", "[DH->MR]", "[Dev<-PDD]"
constexpr int TRACE_PDD_SEND = 16;       // "[PDD->CCU]" frames, "[PDD->MR]", "[PDD<-MR]", "[PDD]"
constexpr int TRACE_PDD_RECEIVE = 32;    // "[PDD<-CCU]", ACK and NAK sent
constexpr int TRACE_DEV_TO_WIN = 64;     // "[Dev->Win]"

// Output modes.
constexpr int TRACE_MODE_DEBUGGER = 1;
constexpr int TRACE_MODE_LOG = 4;

// Every writer formats into a wide buffer of its own of this many characters.
constexpr std::size_t TRACE_TEXT_CHARS = 200;
// Mode 4 hands at most this many characters to the diagnostic log.
constexpr std::size_t TRACE_LOG_CHARS = 134;

// Sets flags and mode; a path is kept when the mode is not 0. Returns 0.
int MVSetCommTrace(int nFlags, int nMode, const WCHAR* szPath);
int MVGetTraceFlags();
int MVGetTraceMode();
// The kept trace path (no output mode writes to it).
void MVGetTracePath(WCHAR* szOut, std::size_t nCap);

bool MVTraceOn(int nFlag);

// The tick count as the trace lines print it (%d).
int MVTraceTick();

// Formats a line (8-bit printf format and %s texts) into szBuffer of TRACE_TEXT_CHARS
// wide characters, widening it byte for byte so that an 8-bit text shows every byte it
// holds, cutting what does not fit, and hands it to the writer.
void MVTraceLine(WCHAR* szBuffer, const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
// The same for a line that ends in a wide name (a file name), which follows the formatted
// part as it is.
void MVTraceLineWithName(WCHAR* szBuffer, const WCHAR* szName, const char* szFormat, ...)
    __attribute__((format(printf, 3, 4)));

// The trace writer. Mode 4 narrows the line to 8-bit text one character for one byte (the
// inverse of the widening; '?' for a character above U+00FF). Always 0.
int MVCommLogWrite(const WCHAR* szText);

}  // namespace mvdh

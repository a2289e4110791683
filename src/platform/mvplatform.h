// The thin layer over the operating system's services that the rest of the library uses:
// handles, threads, manual-reset events, locks, waits, sleep, the millisecond tick, the
// last error, debugger output, files and file searches, 16-bit text, the window stand-in
// and the serial port. Results follow the conventions the device handler was written
// for: waits give 0 (signalled), 258 (timed out) or -1 (failed); failing calls return
// false or an invalid handle and leave an errno value as the calling thread's last error.
#pragma once

#include "mvplatformtypes.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace mvdh {

// ---------------------------------------------------------------------------------------
// Handles, waits, events, threads
// ---------------------------------------------------------------------------------------

using MVHANDLE = std::intptr_t;
constexpr MVHANDLE MV_INVALID_HANDLE = -1;

using MVFILE = int;  // a file descriptor
constexpr MVFILE MV_INVALID_FILE = -1;

constexpr int MV_WAIT_OBJECT_0 = 0;
constexpr int MV_WAIT_TIMEOUT = 258;
constexpr int MV_WAIT_FAILED = -1;
constexpr std::uint32_t MV_INFINITE = 0xFFFFFFFFu;

// System error codes the device handler relies on by number; all others are errno values.
constexpr int MV_ERROR_NO_MORE_FILES = 18;
constexpr int MV_ERROR_TIMEOUT = 1460;

constexpr std::uint32_t MV_STILL_ACTIVE = 259;

// Closes an event, thread or search handle. An object lives while a handle to it is open
// (a thread also while it runs).
bool MVCloseHandle(MVHANDLE h);

// Waits for an event to be signalled or a thread to end. A wait of 0 ms only looks.
int MVWaitForSingleObject(MVHANDLE h, std::uint32_t dwMilliseconds);

// Waits for the first of several objects (events or threads, at most
// MV_MAXIMUM_WAIT_OBJECTS) to be signalled or, when hInput is not MV_INVALID_FILE, for
// input (or an error or hang-up) on that descriptor, whichever comes first. Gives
// MV_WAIT_OBJECT_0 + i for object i (the lowest when several are), MV_WAIT_OBJECT_0 +
// nCount for the input, MV_WAIT_TIMEOUT or MV_WAIT_FAILED. A wait of 0 ms only looks.
constexpr std::uint32_t MV_MAXIMUM_WAIT_OBJECTS = 4;
int MVWaitForMultipleObjects(std::uint32_t nCount, const MVHANDLE* phObjects, MVFILE hInput,
                             std::uint32_t dwMilliseconds);

// Manual-reset event. With a name, every creation under that name in this process
// returns a handle to the same event (the initial state applies to the first creation).
MVHANDLE MVCreateEvent(bool bInitialState, const WCHAR* szName);
bool MVSetEvent(MVHANDLE hEvent);
bool MVResetEvent(MVHANDLE hEvent);

using MVThreadProc = std::uint32_t (*)(void* pArg);

// Starts a thread running proc(pArg) at once. Its exit code is proc's result.
MVHANDLE MVCreateThread(MVThreadProc proc, void* pArg, std::uint32_t* pdwThreadId);
// MV_STILL_ACTIVE while the thread runs.
bool MVGetExitCodeThread(MVHANDLE hThread, std::uint32_t* pdwExitCode);
std::uint32_t MVGetCurrentThreadId();
// Priority of the calling thread on the scale 0 (time-critical) to 7 (idle), 3 normal.
// Each step below normal raises the thread's nice value by one over the process's;
// above normal needs privileges the library does not ask for, and then fails with EPERM
// and changes nothing.
bool MVSetCurrentThreadPriority(int nPriority);

// A lock (critical section).
using MVLock = std::mutex;

// ---------------------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------------------

void MVSleep(std::uint32_t dwMilliseconds);

// Milliseconds of the monotonic clock as an unsigned 32-bit value: it wraps after about
// 49.7 days, so compare ticks only with MVTickElapsed.
std::uint32_t MVGetTickCount();

// Milliseconds from dwThen to dwNow in unsigned 32-bit arithmetic (correct across a wrap).
constexpr std::uint32_t MVTickElapsed(std::uint32_t dwNow, std::uint32_t dwThen) {
  return dwNow - dwThen;
}

// Milliseconds left at dwNow of dwLength that began at dwThen; 0 once it has passed.
constexpr std::uint32_t MVTickRemaining(std::uint32_t dwNow, std::uint32_t dwThen,
                                        std::uint32_t dwLength) {
  return MVTickElapsed(dwNow, dwThen) >= dwLength ? 0 : dwLength - MVTickElapsed(dwNow, dwThen);
}

// A fixed pause of the protocol (after a download, before the setup transfer, ...).
// It sleeps exactly dwMilliseconds unless a test has shortened pauses (mvtesthooks.h).
void MVPause(std::uint32_t dwMilliseconds);
// How long MVPause(dwMilliseconds) lasts, for a pause that watches something meanwhile.
std::uint32_t MVPauseLength(std::uint32_t dwMilliseconds);

// ---------------------------------------------------------------------------------------
// Last error, debugger output
// ---------------------------------------------------------------------------------------

int MVGetLastError();
void MVSetLastError(int nError);

// Debugger output: standard error, as UTF-8.
void MVOutputDebugString(const WCHAR* szText);

// ---------------------------------------------------------------------------------------
// 16-bit text
// ---------------------------------------------------------------------------------------

std::size_t MVWcsLen(const WCHAR* s);
// Copies at most nCap - 1 characters and always terminates (nCap > 0). Returns false
// when src had to be cut.
bool MVWcsCopy(WCHAR* dst, std::size_t nCap, const WCHAR* src);
int MVWcsCmp(const WCHAR* a, const WCHAR* b);
// Copies at most nCap - 1 bytes and always terminates; false when cut.
bool MVStrCopy(char* dst, std::size_t nCap, const char* src);

// UTF-16 to UTF-8 and back (unpaired surrogates become U+FFFD). A name outside ASCII
// survives the round trip.
std::string MVWideToUtf8(const WCHAR* s);
std::u16string MVUtf8ToWide(const char* s);
// Converts into a fixed field, cutting at a character boundary; always terminates.
void MVUtf8ToWideField(WCHAR* dst, std::size_t nCap, const char* src);
void MVWideToUtf8Field(char* dst, std::size_t nCap, const WCHAR* src);

// 8-bit text to wide and back, one byte for one character (0xE9 is U+00E9): the
// conversion of texts that are bytes, not names (trace lines). A character above U+00FF
// has no byte and narrows to '?'. Both cut to the field and always terminate.
void MVWidenField(WCHAR* dst, std::size_t nCap, const char* src);
void MVNarrowField(char* dst, std::size_t nCap, const WCHAR* src);

// ---------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------


constexpr std::uint32_t MV_GENERIC_READ = 0x1;
constexpr std::uint32_t MV_GENERIC_WRITE = 0x2;

enum MVCreateDisposition {
  MV_CREATE_NEW = 1,      // fails when the file exists
  MV_CREATE_ALWAYS = 2,   // creates or truncates
  MV_OPEN_EXISTING = 3,   // fails when the file does not exist
  MV_OPEN_ALWAYS = 4,     // opens or creates
};

constexpr std::uint32_t MV_FILE_ATTRIBUTE_READONLY = 0x01;
constexpr std::uint32_t MV_FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t MV_FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr std::uint32_t MV_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Opens or creates a regular file (symbolic links followed). Anything else is refused
// without waiting on it: a directory with EISDIR; a FIFO, a device or a socket with
// EINVAL (a FIFO without a writer, or an endless device, would hold the caller for good).
MVFILE MVCreateFile(const WCHAR* szPath, std::uint32_t dwAccess, MVCreateDisposition disposition);
// The most bytes a script, setup or moisture-curve file can have. A full setup of 250
// elements, 30 ports and 2 modules as it is saved takes less than 45 KiB (lines of at
// most 80 characters), a script of 100 commands with six full fields about 60 KiB; the
// bound leaves room for comments and blank lines.
constexpr std::int64_t MV_MAX_TEXT_FILE_BYTES = 1024 * 1024;
// Opens an existing text file of the application for reading, as MVCreateFile does; a
// file larger than MV_MAX_TEXT_FILE_BYTES is refused unread with EFBIG.
MVFILE MVOpenTextFile(const WCHAR* szPath);
// *pdwRead is 0 at the end of the file.
bool MVReadFile(MVFILE f, void* pBuffer, std::uint32_t dwToRead, std::uint32_t* pdwRead);
// Writes everything or fails.
bool MVWriteFile(MVFILE f, const void* pBuffer, std::uint32_t dwToWrite);
bool MVSeekFile(MVFILE f, std::int64_t nOffset);
bool MVGetFileSize(MVFILE f, std::int64_t* pnSize);
// Forces the written data to the storage device.
bool MVFlushFile(MVFILE f);
bool MVCloseFile(MVFILE f);

// Replacing a file whole: readers see either the old file or the whole new one. The new
// bytes go into a temporary file beside the file the path names; when that path is a
// symbolic link, the file replaced is the link's final target and the link stays. The
// temporary is created exclusively (never over an existing file) under a name made of
// MV_TEMP_PREFIX and eight hexadecimal digits: a hidden name that no file of the
// application has and that no "*.dhs" or "*.dhm" search lists. MVCommitReplacement gives
// it the replaced file's permissions (a new file gets those of any created file), forces
// it to storage and renames it over the file; MVDiscardReplacement deletes it. Both close
// it and leave the record empty.
inline constexpr char MV_TEMP_PREFIX[] = ".mvdh-tmp-";
struct MVReplacement {
  MVFILE hFile = MV_INVALID_FILE;  // the temporary, open for writing
  std::string target;              // the file replaced
  std::string temp;
};
bool MVBeginReplacement(const WCHAR* szPath, MVReplacement& replacement);
bool MVCommitReplacement(MVReplacement& replacement);
void MVDiscardReplacement(MVReplacement& replacement);
// Deletes the temporaries that replacements killed midway left in the directory: regular
// files named MV_TEMP_PREFIX and eight lower-case hexadecimal digits that no replacement
// under way holds (its writer keeps a lock on it). Nothing else is touched: no other name,
// no symbolic link, no folder, nothing in subfolders. Returns how many were deleted.
int MVRemoveStaleTemporaries(const WCHAR* szDir);

// Copies the file's bytes, with the source's permissions; an existing destination is
// replaced (as MVBeginReplacement describes) unless bFailIfExists.
bool MVCopyFile(const WCHAR* szSource, const WCHAR* szDest, bool bFailIfExists);
bool MVDeleteFile(const WCHAR* szPath);
bool MVFileExists(const WCHAR* szPath);
// MV_FILE_ATTRIBUTE_NORMAL: writable by the owner; READONLY: no write permission.
std::uint32_t MVGetFileAttributes(const WCHAR* szPath);
bool MVSetFileAttributes(const WCHAR* szPath, std::uint32_t dwAttributes);

// File searches. The pattern is a directory, '/', and "*.ext" (the extension matched
// without regard to case) or "*" (any name). Regular files only, in the file system's
// order. The found name (without folder) goes into szFound (nCap characters with the
// terminator); names that do not fit are passed over. At the end the last error is
// MV_ERROR_NO_MORE_FILES.
MVHANDLE MVFindFirstFile(const WCHAR* szPattern, WCHAR* szFound, std::size_t nCap);
bool MVFindNextFile(MVHANDLE hFind, WCHAR* szFound, std::size_t nCap);
bool MVFindClose(MVHANDLE hFind);

// A file name handed in by the application: not empty, no '/' or '\', not "." or "..".
bool MVIsBareFileName(const WCHAR* szName);
// dir + '/' + name into a field of nCap characters; false (and nothing usable) when it
// does not fit.
bool MVJoinPath(WCHAR* szOut, std::size_t nCap, const WCHAR* szDir, const WCHAR* szName);

// ---------------------------------------------------------------------------------------
// Window stand-in (see mvplatformtypes.h for MVCreateWindow and MVDestroyWindow)
// ---------------------------------------------------------------------------------------

// Calls the window's procedure on this thread and returns its result. Before the call the
// last error is cleared, so a procedure returning 0 leaves a last error of 0. A window that
// does not exist gives 0 with the last error EBADF.
std::intptr_t MVSendMessage(HWND hWnd, std::uint32_t uMsg, std::uintptr_t wParam,
                            std::intptr_t lParam);

// ---------------------------------------------------------------------------------------
// Serial port (POSIX termios)
// ---------------------------------------------------------------------------------------

// "COMn:" names /dev/ttyS<n-1>; a name that begins with '/' is a device path. Opens the
// existing device for reading and writing, exclusive (TIOCEXCL and a lock: a second open
// fails with EBUSY), raw. Returns the descriptor, or MV_INVALID_FILE with the errno value
// as last error.
MVFILE MVSerialOpen(const WCHAR* szPortName);
// Applies baud rate, parity (0 none, 1 odd, 2 even), byte size and stop bits (0 one, 2 two).
bool MVSerialConfigure(MVFILE port, std::uint32_t dwBaud, std::uint8_t byParity,
                       std::uint8_t byByteSize, std::uint8_t byStopBits);
// Reads one byte, waiting at most dwTimeoutMs. 1: a byte came; 0: time-out; -1: failure
// (a line that went away counts as a failure).
int MVSerialReadByte(MVFILE port, std::uint8_t* pbyByte, std::uint32_t dwTimeoutMs);
// Writes the bytes; false with the errno value as last error.
bool MVSerialWrite(MVFILE port, const std::uint8_t* pbyData, std::size_t nCount);
constexpr std::uint32_t MV_PURGE_TXCLEAR = 0x4;
constexpr std::uint32_t MV_PURGE_RXCLEAR = 0x8;
bool MVSerialPurge(MVFILE port, std::uint32_t dwFlags);
// Bytes still waiting to be sent.
bool MVSerialOutQueue(MVFILE port, std::uint32_t* pdwCount);
// A second descriptor of the same open port (the same line, lock and settings), for a
// thread that must be able to close its own. MV_INVALID_FILE with the errno value.
MVFILE MVSerialDuplicate(MVFILE port);
// Closes one descriptor; the port stays open and locked while another one is open.
bool MVSerialClose(MVFILE port);

}  // namespace mvdh

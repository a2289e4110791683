// The diagnostic log's sink: one line per message appended to a log file.
#include "CVLog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// Holds the process-wide log sink and writes each message to it as one stamped line. The first
// call to reach the sink reads its level and file from the environment; SetLogFile and
// SetMinimumLevel can replace both later. One mutex guards the file pointer and the level, so
// lines from several threads do not mix. WriteLog tests only that a file is open, so a caller that
// wants the level respected asks CheckPriorityLevel first.
struct LogSink {
  std::mutex mutex;
  std::once_flag envRead;
  std::FILE* pFile = nullptr;
  bool bOwnsFile = false;
  int nMinLevel = 1;

  // The caller holds the mutex. The old file is closed first, so a failed open leaves logging off
  // and returns errno; a null or empty path turns it off and returns 0.
  int Open(const char* szPath) {
    if (bOwnsFile && pFile) std::fclose(pFile);
    pFile = nullptr;
    bOwnsFile = false;
    if (!szPath || !*szPath) return 0;
    if (std::string(szPath) == "-") {
      // Not owned, so a later Open does not close stderr.
      pFile = stderr;
      return 0;
    }
    pFile = std::fopen(szPath, "a");
    if (!pFile) return errno;
    bOwnsFile = true;
    return 0;
  }
};

// Call this before locking the mutex: the first call locks it itself and would deadlock.
LogSink& Sink() {
  static LogSink sink;
  std::call_once(sink.envRead, [] {
    std::lock_guard<std::mutex> lock(sink.mutex);
    if (const char* szLevel = std::getenv("MVDH_LOG_LEVEL")) sink.nMinLevel = std::atoi(szLevel);
    if (const char* szFile = std::getenv("MVDH_LOG_FILE")) sink.Open(szFile);
  });
  return sink;
}

// The text with its line ends made visible, so one message stays one line. Writing a
// message allocates nothing; a text longer than the line is cut.
void OneLine(const char* szText, char* szLine, std::size_t nCap) {
  std::size_t n = 0;
  // Room is kept for a two-character escape and the final zero: with 1024 bytes the last pass
  // starts at n = 1020 at most.
  for (const char* p = szText ? szText : ""; *p && n + 3 < nCap; ++p) {
    if (*p == '\n' || *p == '\r') {
      szLine[n++] = '\\';
      szLine[n++] = *p == '\n' ? 'n' : 'r';
    } else {
      szLine[n++] = *p;
    }
  }
  szLine[n] = 0;
}

}  // namespace

int CVLog::CheckPriorityLevel(const int&, const int& nLevel) {
  LogSink& sink = Sink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  return sink.pFile && nLevel >= sink.nMinLevel ? 1 : 0;
}

void CVLog::WriteLog(const int& nCategory, const int& nLevel, const char* szModule, int nLine,
                     const char* szText) {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char text[1024];
  OneLine(szText, text, sizeof text);

  LogSink& sink = Sink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  if (!sink.pFile) return;
  std::fprintf(sink.pFile, "%s.%03d cat=%d lvl=%d %s:%d %s\n", stamp, ms, nCategory, nLevel,
               szModule ? szModule : "?", nLine, text);
  // Flushed per line, so the line is not lost in the buffer if the process dies.
  std::fflush(sink.pFile);
}

int CVLog::SetLogFile(const char* szPath) {
  LogSink& sink = Sink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  return sink.Open(szPath);
}

void CVLog::SetMinimumLevel(int nLevel) {
  LogSink& sink = Sink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  sink.nMinLevel = nLevel;
}

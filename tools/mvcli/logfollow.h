// Following the diagnostic log that the device handler writes while it runs: each Poll
// returns the lines completed since the last one, parsed. The log is where the library
// tells what it is doing during the long waits of start-up.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace mvcli {

// One line of the log: "2026-12-18 14:03:06.123 cat=1 lvl=5 pddinit:151 No Host IOS File x".
struct LogEntry {
  int nCategory = 0;
  int nLevel = 0;
  std::string sModule;  // without the line number
  std::string sText;
  std::string sLine;  // the whole line, as the log holds it
};

// Categories and levels the library writes (see CVLog.h).
constexpr int kLogCatHandler = 1;
constexpr int kLogCatComm = 2;
constexpr int kLogLevelInfo = 1;
constexpr int kLogLevelTrace = 3;
constexpr int kLogLevelError = 5;

// False for a line that is not in the log's format.
bool ParseLogLine(const std::string& sLine, LogEntry& entry);

class LogFollower {
 public:
  // Follows sPath from its current end: what earlier runs appended is not shown again.
  void Open(const std::string& sPath);
  std::vector<LogEntry> Poll();

 private:
  std::string m_sPath;
  off_t m_nOffset = 0;
  std::string m_sPartial;  // the start of a line still being written
};

}  // namespace mvcli

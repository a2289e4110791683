/*
 * Tails a log file by byte offset. Open notes where the file ends, and each Poll opens it again,
 * reads on from there and puts the finished lines through ParseLogLine, dropping those that do not
 * parse. Bytes after the last newline wait in m_sPartial for a later Poll.
 */
#include "logfollow.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvcli {

bool ParseLogLine(const std::string& sLine, LogEntry& entry) {
  // Date and time, then "cat=%d lvl=%d module:line text".
  std::size_t nCat = sLine.find(" cat=");
  if (nCat == std::string::npos) return false;
  int nCategory = 0, nLevel = 0, nUsed = 0;
  // %n is not counted in sscanf's result, hence 2. For " cat=1 lvl=5 pddinit:151 No Host" nUsed is
  // 13, so sRest starts at "pddinit:151".
  if (std::sscanf(sLine.c_str() + nCat, " cat=%d lvl=%d %n", &nCategory, &nLevel, &nUsed) != 2 ||
      nUsed == 0)
    return false;
  std::string sRest = sLine.substr(nCat + static_cast<std::size_t>(nUsed));
  std::size_t nSpace = sRest.find(' ');
  std::string sWhere = sRest.substr(0, nSpace);
  std::size_t nColon = sWhere.rfind(':');
  entry.nCategory = nCategory;
  entry.nLevel = nLevel;
  entry.sModule = nColon == std::string::npos ? sWhere : sWhere.substr(0, nColon);
  entry.sText = nSpace == std::string::npos ? std::string() : sRest.substr(nSpace + 1);
  entry.sLine = sLine;
  return true;
}

void LogFollower::Open(const std::string& sPath) {
  m_sPath = sPath;
  m_sPartial.clear();
  struct stat st {};
  // A log that does not exist yet is followed from 0, so its first lines are shown.
  m_nOffset = stat(sPath.c_str(), &st) == 0 ? st.st_size : 0;
}

std::vector<LogEntry> LogFollower::Poll() {
  std::vector<LogEntry> entries;
  if (m_sPath.empty()) return entries;
  int fd = open(m_sPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return entries;
  char buf[8192];
  for (ssize_t n; (n = pread(fd, buf, sizeof buf, m_nOffset)) > 0;) {
    m_nOffset += n;
    m_sPartial.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  std::size_t nStart = 0;
  for (std::size_t nEnd; (nEnd = m_sPartial.find('\n', nStart)) != std::string::npos;
       nStart = nEnd + 1) {
    LogEntry entry;
    if (ParseLogLine(m_sPartial.substr(nStart, nEnd - nStart), entry)) entries.push_back(entry);
  }
  m_sPartial.erase(0, nStart);
  return entries;
}

}  // namespace mvcli

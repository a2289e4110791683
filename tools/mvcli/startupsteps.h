// Start-up in plain words. Bringing the unit up takes seconds of designed waits (the
// version exchange, a program download when the unit's program differs, a 6-second pause,
// the setup download), and the library tells its progress only through the diagnostic log:
// which packet it hands to the link, what versions it compared. StartupSteps reads those
// entries and turns them into the step under way and a line for each new step.
#pragma once

#include "logfollow.h"

#include <string>
#include <vector>

namespace mvcli {

class StartupSteps {
 public:
  StartupSteps();

  // Takes one log entry; appends a line to lines for each step it begins or reports.
  void Take(const LogEntry& entry, std::vector<std::string>& lines);
  // The step under way, for the status line.
  const std::string& Current() const { return m_sCurrent; }

 private:
  void TakePacket(int nType, std::vector<std::string>& lines);
  void TakeVersions(const std::string& sText, std::vector<std::string>& lines);
  void Begin(const std::string& sStep, std::vector<std::string>& lines);

  std::string m_sCurrent;
  int m_nVersionRequests = 0;
  bool m_bProgramDownload = false;  // between the announcement (13) and its end (29)
  bool m_bStarted = false;          // "RL0" went out
  int m_nBlocks = 0;
};

// The packet type of a "[DH->MR]Send to MR; ... msgType=%d" entry, or -1.
int SentPacketType(const LogEntry& entry);

}  // namespace mvcli

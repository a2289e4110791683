/*
 * Turns diagnostic log entries into a current start-up step and printable lines. Take keeps
 * info-level handler entries and passes version comparisons to TakeVersions and sent packets to
 * TakePacket; both report through Begin, which drops a step that is already current. Packet
 * meaning depends on what came before, so entries must arrive in log order. The started flag is
 * never cleared, so each start-up needs a new object.
 */
#include "startupsteps.h"

#include "console.h"

#include <cstdio>

namespace mvcli {

namespace {

// Packet types the driver sends while it brings the unit up.
constexpr int kVersionRequest = 11;
constexpr int kProgramLoadStart = 13;
constexpr int kProgramLoadEnd = 29;
constexpr int kFileHeader = 2;
constexpr int kFileBlock = 3;
constexpr int kFileLastBlock = 4;
constexpr int kStartUnit = 18;  // "RL0"
constexpr int kSetupHeader = 129;
constexpr int kSetupText = 130;

const char* const kSendPrefix = "[DH->MR]Send to MR;";
const char* const kVersionsPrefix = "[DH-PDD]Compare Versions:";

bool StartsWith(const std::string& s, const char* szPrefix) { return s.rfind(szPrefix, 0) == 0; }

// The text between sOpen and the next ')' after it.
std::string Between(const std::string& s, const std::string& sOpen) {
  // A missing opening text gives an empty result, and a missing ')' gives the rest of the string:
  // "PLMX(" applied to "PLMX(1.2)" yields "1.2".
  std::size_t nStart = s.find(sOpen);
  if (nStart == std::string::npos) return "";
  nStart += sOpen.size();
  std::size_t nEnd = s.find(')', nStart);
  return s.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
}

}  // namespace

int SentPacketType(const LogEntry& entry) {
  if (!StartsWith(entry.sText, kSendPrefix)) return -1;
  std::size_t nAt = entry.sText.find("msgType=");
  int nType = -1;
  // The search comes first because sscanf may only start at a position that was found;
  // "msgType=13" yields 13.
  if (nAt == std::string::npos || std::sscanf(entry.sText.c_str() + nAt, "msgType=%d", &nType) != 1)
    return -1;
  return nType;
}

StartupSteps::StartupSteps() : m_sCurrent("starting the device-handler thread") {}

void StartupSteps::Begin(const std::string& sStep, std::vector<std::string>& lines) {
  if (sStep == m_sCurrent) return;
  m_sCurrent = sStep;
  lines.push_back("start-up: " + sStep);
}

void StartupSteps::Take(const LogEntry& entry, std::vector<std::string>& lines) {
  if (entry.nCategory != kLogCatHandler || entry.nLevel != kLogLevelInfo) return;
  if (entry.sText == "Entering the PLMX Device Handler thread") {
    Begin("loading Active.dhs and Active.dhm, opening the serial port", lines);
  } else if (StartsWith(entry.sText, kVersionsPrefix)) {
    TakeVersions(entry.sText, lines);
  } else if (int nType = SentPacketType(entry); nType >= 0) {
    TakePacket(nType, lines);
  }
}

void StartupSteps::TakeVersions(const std::string& sText, std::vector<std::string>& lines) {
  std::string sHost = Between(sText, "HOST:(");
  std::string sUnit = Between(sText, "PLMX(");
  lines.push_back(Format("start-up: the host's program file is \"%s\", the unit runs \"%s\"",
                         sHost.c_str(), sUnit.c_str()));
  // An empty string is found in every string, so a missing unit version must be ruled out first,
  // or it would pass as current. The match is by substring: unit "1.2" matches host "X 1.2".
  if (!sUnit.empty() && sHost.find(sUnit) != std::string::npos)
    Begin("6-second pause before the setup download (the unit's program is current)", lines);
  else
    Begin("the unit's program differs: downloading the host's program", lines);
}

void StartupSteps::TakePacket(int nType, std::vector<std::string>& lines) {
  if (m_bStarted) return;  // requests after start-up are not start-up steps
  // Both files travel in the same header and block packet types, so only the flag set by the
  // program announcement tells them apart.
  const char* szFile = m_bProgramDownload ? "program" : "setup";
  switch (nType) {
    case kVersionRequest:
      // The two requests share one packet type and differ only by order: the first is taken as
      // FOS, any later one as IOS.
      ++m_nVersionRequests;
      Begin(m_nVersionRequests == 1 ? "asking the unit for its FOS version (10 s to answer)"
                                    : "asking the unit for its IOS version (10 s to answer)",
            lines);
      break;
    case kProgramLoadStart:
      m_bProgramDownload = true;
      Begin("announcing the program download", lines);
      break;
    case kFileHeader:
      // The count restarts with each file, so the setup file does not continue the program's
      // numbering.
      m_nBlocks = 0;
      Begin(Format("downloading the %s file", szFile), lines);
      break;
    case kFileBlock:
      // Blocks change the status line only; a line each would flood the screen.
      m_sCurrent = Format("downloading the %s file (block %d)", szFile, ++m_nBlocks);
      break;
    case kFileLastBlock:
      // The last block has its own type and is not yet in m_nBlocks, hence the + 1: three ordinary
      // blocks and a last one are reported as 4.
      Begin(
          m_bProgramDownload
              ? Format("program sent (%d blocks); the unit loads it (10 s)", m_nBlocks + 1)
              : Format("setup file sent (%d blocks); waiting for the line to drain", m_nBlocks + 1),
          lines);
      break;
    case kProgramLoadEnd:
      // From here on, the next file header is reported as the setup file.
      m_bProgramDownload = false;
      Begin("6-second pause before the setup download", lines);
      break;
    case kSetupHeader: Begin("announcing the setup to the unit", lines); break;
    case kSetupText: Begin("sending the moisture curve's name", lines); break;
    case kStartUnit:
      // Later packets are ignored from now on, but this call is already past that check, so its
      // own line still appears.
      m_bStarted = true;
      Begin("starting the unit (RL0)", lines);
      break;
    default: break;
  }
}

}  // namespace mvcli

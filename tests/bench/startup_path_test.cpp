// The designed time of a start-up, worked out from the frames the unit received: the
// pauses and waits of the path taken, and the line time none of them covers.
#include "ccuunit.h"
#include "startup_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ccusim;

constexpr double kByteMs = 10.0 / 9.6;  // 9600 baud, 10 bits a byte

// A frame of the start-up: its type and payload size; a file header names its drive;
// a version request gets a reply of nReply payload bytes.
struct Step {
  std::uint8_t byType;
  std::size_t nPayload;
  const char* szDrive = "";
  std::size_t nReply = 0;
};

// The unit's logs of a start-up along the steps, the host's ACKs among them.
void Logs(const std::vector<Step>& steps, std::vector<LoggedFrame>& received,
          std::vector<SentFrame>& sent) {
  std::uint8_t byId = 0;
  for (const Step& step : steps) {
    LoggedFrame f;
    f.frame = Frame{byId++, step.byType, 0, Bytes(step.nPayload, 0)};
    for (std::size_t i = 0; step.szDrive[i] && i < step.nPayload; ++i)
      f.frame.payload[i] = static_cast<std::uint8_t>(step.szDrive[i]);
    received.push_back(f);
    if (step.byType == PT_VERSION_REQUEST) {
      sent.push_back(SentFrame{0, Frame{f.frame.byId, kControlType, 0, {kAck, f.frame.byId}}});
      sent.push_back(SentFrame{0, Frame{f.frame.byId, UPT_VERSION, 0, Bytes(step.nReply, 'x')}});
      LoggedFrame ack;
      ack.frame = Frame{f.frame.byId, kControlType, 0, {kAck, f.frame.byId}};
      received.push_back(ack);
    }
  }
}

const std::vector<Step> kVersions = {{PT_VERSION_REQUEST, 1, "", 17},
                                     {PT_VERSION_REQUEST, 1, "", 15}};
// The setup file in a block and a last block, the setup header and the curve name, RL0,
// and the NOVRAM values that end the start-up.
const std::vector<Step> kSetupDownload = {
    {PT_FILE_HEADER, 22, "R:"}, {PT_FILE_BLOCK, 246}, {PT_FILE_LAST_BLOCK, 51},
    {PT_SETUP_HEADER, 22},      {PT_SETUP_TEXT, 5},   {PT_RL_COMMAND, 3},
    {PT_NOVRAM, 26}};
const std::vector<Step> kProgramDownload = {{PT_PROGRAM_LOAD, 0},
                                            {PT_FILE_HEADER, 22, "F:"},
                                            {PT_FILE_BLOCK, 246},
                                            {PT_FILE_LAST_BLOCK, 100},
                                            {PT_PROGRAM_LOAD_END, 0}};

std::vector<Step> Path(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> path;
  for (const auto& part : parts) path.insert(path.end(), part.begin(), part.end());
  return path;
}

std::vector<Step> Without(std::vector<Step> path, std::uint8_t byType) {
  std::erase_if(path, [&](const Step& s) { return s.byType == byType; });
  return path;
}

struct Case {
  const char* szName;
  std::vector<Step> path;
  double dPausesMs;
  std::size_t nUncoveredBytes;  // line time that no pause or wait covers
  bool bProgramDownload;
};

TEST(DesignedStartup, SumsThePausesOfThePathAndTheLineTimeTheyLeave) {
  // The line time outside the pauses: the version conversations (request 10, ACK 11,
  // reply; the second request waits behind the host's 11-byte ACK of the first reply),
  // and each file's header and full blocks with the unit's ACK (31 + 11, 255 + 11).
  const std::size_t nVersions = 10 + 11 + 26 + 11 + 10 + 11 + 24;
  const std::size_t nFile = 31 + 11 + 255 + 11;
  const std::vector<Case> cases = {
      // 6000 before the download; 250 after the header, the last block's 1000 ms wait
      // and the 1000 ms after it; 200 before and after the setup header; 200 after RL0
      // and after the NOVRAM values.
      {"program current", Path({kVersions, kSetupDownload}), 9050, nVersions + nFile, false},
      {"no curve name: 200 ms more after the setup header",
       Without(Path({kVersions, kSetupDownload}), PT_SETUP_TEXT), 9250, nVersions + nFile, false},
      // 400 after the announcement, the program file as the setup's, 10000 before the
      // program-load end.
      {"program downloaded", Path({kVersions, kProgramDownload, kSetupDownload}),
       9050 + 400 + 250 + 1000 + 1000 + 10000, nVersions + 2 * nFile, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    std::vector<LoggedFrame> received;
    std::vector<SentFrame> sent;
    Logs(c.path, received, sent);
    bench::DesignedStartup d = bench::DesignStartup(received, sent);
    EXPECT_TRUE(d.bComplete);
    EXPECT_EQ(d.bProgramDownload, c.bProgramDownload);
    EXPECT_DOUBLE_EQ(d.dPausesMs, c.dPausesMs);
    EXPECT_NEAR(d.dTotalMs - d.dPausesMs, static_cast<double>(c.nUncoveredBytes) * kByteMs, 1e-6);
  }
}

TEST(DesignedStartup, StartUpCutShortIsNotComplete) {
  std::vector<LoggedFrame> received;
  std::vector<SentFrame> sent;
  Logs(Without(Path({kVersions, kSetupDownload}), PT_NOVRAM), received, sent);
  EXPECT_FALSE(bench::DesignStartup(received, sent).bComplete);
}

}  // namespace

// The mvcli program as a user runs it: the main job against the bundled simulator, a
// command with a name the setup lacks, the bulk density setup written and read back, a
// test script, a unit that never answers, bad input that is refused before anything
// starts, and what stays of a run. Each full start-up costs the designed pauses (about
// 10 s), so few tests run one, and the device operations run theirs side by side.
#include "testdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
  int nExit = -1;  // -1: it did not end in time and was killed
  std::string sOut;
  std::string sErr;
};

// Runs a program with TMPDIR set to tmpDir, collecting both outputs until it ends.
Outcome Run(const std::string& sProgram, std::vector<std::string> args, const TestDir& tmpDir,
            int nTimeoutMs = 120000) {
  args.insert(args.begin(), sProgram);
  // Under AddressSanitizer a report must not pass for the program's own failure status.
  std::vector<std::string> env{"TMPDIR=" + tmpDir.Str(), "ASAN_OPTIONS=exitcode=86"};
  for (char** p = environ; *p; ++p) {
    std::string s = *p;
    if (s.rfind("TMPDIR=", 0) == 0) continue;
    if (s.rfind("ASAN_OPTIONS=", 0) == 0)
      env[1] = s + ":exitcode=86";
    else
      env.push_back(s);
  }
  std::vector<char*> argv, envp;
  for (std::string& s : args) argv.push_back(s.data());
  for (std::string& s : env) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int out[2], err[2];
  Outcome o;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return o;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  int nSpawn = posix_spawn(&pid, sProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&o.sOut, &o.sErr};
  int nOpen = nSpawn == 0 ? 2 : 0;
  while (nOpen > 0 && std::chrono::steady_clock::now() < tEnd) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --nOpen;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  if (nSpawn != 0) return o;
  int nStatus = 0;
  if (nOpen > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &nStatus, 0);
    return o;
  }
  waitpid(pid, &nStatus, 0);
  o.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  return o;
}

Outcome RunMvcli(std::vector<std::string> args, const TestDir& tmpDir, int nTimeoutMs = 120000) {
  return Run(MVCLI_PROGRAM, std::move(args), tmpDir, nTimeoutMs);
}

// The lines of the text that contain every one of the parts.
std::vector<std::string> LinesWith(const std::string& sText, std::vector<std::string> parts) {
  std::vector<std::string> lines;
  std::size_t nStart = 0;
  while (nStart < sText.size()) {
    std::size_t nEnd = sText.find('\n', nStart);
    std::string sLine = sText.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart);
    bool bAll = true;
    for (const std::string& p : parts) bAll = bAll && sLine.find(p) != std::string::npos;
    if (bAll) lines.push_back(sLine);
    if (nEnd == std::string::npos) break;
    nStart = nEnd + 1;
  }
  return lines;
}

bool Has(const std::string& sText, std::vector<std::string> parts) {
  return !LinesWith(sText, std::move(parts)).empty();
}

// The run directories (mvcli-*) mvcli left in the temporary folder.
std::vector<std::filesystem::path> RunDirs(const TestDir& tmp) {
  std::vector<std::filesystem::path> dirs;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.Path()))
    if (entry.path().filename().string().rfind("mvcli-", 0) == 0) dirs.push_back(entry.path());
  return dirs;
}

// Where in the text a line with all the parts first stands (npos when none).
std::size_t PositionOf(const std::string& sText, std::vector<std::string> parts) {
  std::vector<std::string> lines = LinesWith(sText, std::move(parts));
  return lines.empty() ? std::string::npos : sText.find(lines.front());
}

TEST(MvcliMainJob, RunsTheWholeRoundAgainstTheSimulatorAndReportsEveryNotification) {
  TestDir tmp;
  Outcome o = RunMvcli({"--keep"}, tmp);
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;

  // Start-up is shown step by step while it waits, then its notification.
  EXPECT_TRUE(Has(o.sOut, {"start-up: asking the unit for its FOS version"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"start-up: 6-second pause before the setup download"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"start-up: starting the unit (RL0)"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"<- StartupComplete"})) << o.sOut;

  // Each notification in plain words: name, element, value and unit.
  EXPECT_TRUE(Has(o.sOut, {"<- AnalogData", "PLOTWEIGHT/CURWEIGHT", "= 12.460 lb"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"<- AnalogData", "MOISTURESENSOR/MOISTURE", "= 14.200%"})) << o.sOut;
  std::size_t nOpen = PositionOf(o.sOut, {"<- GateStatus", "PLOTBUCKETGATE open"});
  std::size_t nClosed = PositionOf(o.sOut, {"<- GateStatus", "PLOTBUCKETGATE closed"});
  ASSERT_NE(nOpen, std::string::npos) << o.sOut;
  ASSERT_NE(nClosed, std::string::npos) << o.sOut;
  EXPECT_LT(nOpen, nClosed);
  EXPECT_TRUE(Has(o.sOut, {"<- RetareComplete"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"<- TareCheck", "in tare"})) << o.sOut;
  EXPECT_LT(PositionOf(o.sOut, {"<- RetareComplete"}), PositionOf(o.sOut, {"<- TareCheck"}));

  // The summary, and a clean end of the device handler and the simulator.
  EXPECT_TRUE(Has(o.sOut, {"the device handler has shut down"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"the simulator has stopped"})) << o.sOut;
  for (const char* szStep : {"start-up", "plot weight", "moisture", "open gate", "close gate",
                             "retare", "tare check", "shutdown"})
    EXPECT_TRUE(Has(o.sOut, {"  " + std::string(szStep) + " ", " ok "})) << szStep << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"Result: every step succeeded"})) << o.sOut;
  EXPECT_EQ(o.sErr, "");

  // The run happened in a fresh copy under TMPDIR, where the retare saved the setup; with
  // --keep the run directory stays and its path is the last line.
  std::vector<std::filesystem::path> dirs = RunDirs(tmp);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dirs[0] / "app" / "Active.dhs"));
  EXPECT_TRUE(Has(o.sOut, {"run directory kept: " + dirs[0].string() + " (mvcli.log, app/"}))
      << o.sOut;
}

TEST(MvcliRunDirectory, ASuccessfulRunRemovesItAndASetupWithoutElementsIsWarnedOf) {
  TestDir tmp;
  // The user's directory, whose Active.dhs is no setup file: it loads as an empty setup.
  TestDir app;
  std::filesystem::copy(MVDH_DATA_DIR, app.Path(), std::filesystem::copy_options::recursive);
  app.Write("Active.dhs", "this is not a setup file\n");
  Outcome o = RunMvcli({"--dir", app.Str(), "elements"}, tmp);
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;

  std::size_t nWarning = PositionOf(o.sOut, {"warning:", app.Str() + "/Active.dhs", "no elements"});
  EXPECT_NE(nWarning, std::string::npos) << o.sOut;
  EXPECT_GT(nWarning, PositionOf(o.sOut, {"start-up finished"})) << o.sOut;
  // The run directory held the log and the simulator's files; the user's directory stays.
  EXPECT_TRUE(RunDirs(tmp).empty());
  EXPECT_TRUE(Has(o.sOut, {"run directory " + tmp.Str() + "/mvcli-", " removed"})) << o.sOut;
  EXPECT_TRUE(app.Exists("Default.dhs"));
}

TEST(MvcliCommands, AnElementTheSetupLacksIsNamedAndTheHandlerShutDown) {
  TestDir tmp;
  // With the trace of calls and replies, written into the log the user named.
  const std::string sLog = tmp.File("my.log").string();
  Outcome o = RunMvcli({"--trace", "3", "--log", sLog, "read", "PLOTWEIGHT/NOSUCHELEMENT"}, tmp);
  EXPECT_EQ(o.nExit, 2) << o.sOut << o.sErr;
  EXPECT_NE(o.sErr.find("NOSUCHELEMENT"), std::string::npos) << o.sErr;
  EXPECT_NE(o.sErr.find("PLOTWEIGHT"), std::string::npos) << o.sErr;
  // It names what the port does have, so the user can pick.
  EXPECT_NE(o.sErr.find("CURWEIGHT"), std::string::npos) << o.sErr;
  EXPECT_EQ(std::count(o.sErr.begin(), o.sErr.end(), '\n'), 1) << o.sErr;
  EXPECT_TRUE(Has(o.sOut, {"the device handler has shut down"})) << o.sOut;
  // A failed run keeps its run directory and names it.
  std::vector<std::filesystem::path> dirs = RunDirs(tmp);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dirs[0] / "app" / "Active.dhs"));
  EXPECT_TRUE(Has(o.sOut, {"run directory kept: " + dirs[0].string()})) << o.sOut;

  // The lookup's trace lines are shown as they come and stand in the log.
  EXPECT_TRUE(Has(o.sOut, {"trace [App->Dev]", "GetElementNumber", "NOSUCHELEMENT"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"trace [App<-Dev]", "GetElementNumber", "Element=-1"})) << o.sOut;
  EXPECT_TRUE(Has(tmp.Read("my.log"), {"cat=2 lvl=3", "GetElementNumber"}));
}

TEST(MvcliCommands, RunScriptShowsTheScriptsNotificationsUntilScriptComplete) {
  TestDir tmp;
  // The simulator's moisture channel reads 14.2: the tare check finds it out of tare.
  tmp.Write("dump.scr",
            "OPEN,PLOTBUCKETGATE,OPENSTATETIMER\nCLOSE,PLOTBUCKETGATE,NOTIME\n"
            "READ,PLOTWEIGHT,CURWEIGHT\nCHECKTARE,ALL\nSAVEDATA\n");
  Outcome o = RunMvcli({"run-script", "--continue-after-tare", tmp.File("dump.scr").string()}, tmp);
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;
  const std::vector<std::vector<std::string>> steps = {
      {"copied ", "dump.scr into the application directory"},
      {"-> LoadScript dump.scr"},
      {"-> ExecuteScript"},
      {"<- GateStatus", "PLOTBUCKETGATE open"},
      {"<- GateStatus", "PLOTBUCKETGATE closed"},
      {"<- AnalogData", "PLOTWEIGHT/CURWEIGHT", "= 12.460 lb"},
      {"<- TareCheck", "OUT OF TARE"},
      {"-> ContinueScript"},
      {"<- SaveData"},
      {"<- ScriptComplete"},
      {"the script dump.scr ran to ScriptComplete"},
  };
  std::size_t nLast = 0;
  for (const auto& parts : steps) {
    std::size_t nAt = PositionOf(o.sOut, parts);
    ASSERT_NE(nAt, std::string::npos) << parts[0] << "\n" << o.sOut;
    EXPECT_GE(nAt, nLast) << parts[0] << " out of order\n" << o.sOut;
    nLast = nAt;
  }
  EXPECT_EQ(o.sErr, "");
}

TEST(MvcliCommands, AUnitThatNeverAnswersFailsStartUpWithinItsBounds) {
  TestDir tmp;
  // A simulator that reads every frame and answers none, on a port of its own.
  std::string sDevicePath;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::string sProgram = CCUSIM_PROGRAM;
  std::vector<std::string> args{sProgram, "--silent", "--no-stdin"};
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, sProgram.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  for (char c = 0; read(fds[0], &c, 1) == 1 && c != '\n';) sDevicePath.push_back(c);

  auto tStart = std::chrono::steady_clock::now();
  Outcome o = RunMvcli({"--port", sDevicePath, "read", "PLOTWEIGHT/CURWEIGHT"}, tmp, 60000);
  double dSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(fds[0]);

  EXPECT_EQ(o.nExit, 1) << o.sOut << o.sErr;
  EXPECT_NE(o.sErr.find("never answered"), std::string::npos) << o.sErr;
  EXPECT_NE(o.sErr.find(sDevicePath), std::string::npos) << o.sErr;
  EXPECT_TRUE(Has(o.sOut, {"<- CCUNotStarted"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"the device handler has shut down"})) << o.sOut;
  EXPECT_LT(dSeconds, 40.0);
}

TEST(MvcliCommands, BulkDensitySetupIsWrittenAndReadBackFieldByField) {
  TestDir tmp;
  Outcome o = RunMvcli({"bds", "put-setup", "f1=812.5", "N3=7"}, tmp);
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;
  // The setup as it was, the write, and the setup read back from the unit.
  std::size_t nRead = PositionOf(o.sOut, {"-> BDS_GetSetup"});
  std::size_t nPut = PositionOf(o.sOut, {"-> BDS_PutSetup f1=812.5 N3=7"});
  ASSERT_NE(nRead, std::string::npos) << o.sOut;
  ASSERT_NE(nPut, std::string::npos) << o.sOut;
  EXPECT_LT(nRead, nPut);
  EXPECT_EQ(LinesWith(o.sOut, {"<- the bulk density setup message (0x8192)"}).size(), 2u) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"the bulk density setup the unit keeps now:"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"f1  float  at  0  812.5", "(was 500)"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"n3  16-bit at 16  7", "(was 30)"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"f5  float  at 30  2.5"})) << o.sOut;
  EXPECT_FALSE(Has(o.sOut, {"!! device handler"})) << "the unit's echo of the write is routine";
  EXPECT_TRUE(Has(o.sOut, {"bds put-setup: done"})) << o.sOut;
  EXPECT_EQ(o.sErr, "");
}

// The commands of the remaining device operations, each a run of its own against its own
// simulator, all at once.
TEST(MvcliCommands, DeviceOperationsAgainstTheSimulator) {
  struct Case {
    std::vector<std::string> args;
    int nExit;
    std::vector<std::vector<std::string>> lines;  // each must stand in the output
  };
  const std::vector<Case> cases = {
      {{"watch", "PLOTWEIGHT/CURWEIGHT", "200", "--count", "3"},
       0,
       {{"-> ReadDataContinuous PLOTWEIGHT/CURWEIGHT", "every 200 ms"},
        {"PLOTWEIGHT/CURWEIGHT: 3 reading(s), last 12.460 lb"},
        {"-> ReadDataContinuous PLOTWEIGHT/CURWEIGHT", "0: stop"}}},
      {{"write", "GENERAL/WGTRETAREWARN", "0.5"},
       0,
       {{"-> WriteData GENERAL/WGTRETAREWARN"}, {"GENERAL/WGTRETAREWARN = 0.500 (in the device handler's memory"}}},
      {{"write", "GENERAL/WGTRETAREWARN", "half"}, 2, {}},
      {{"print-calibrations", "NORTH FIELD"}, 0, {{"calibration sheet: 23 text(s) sent to the unit"}}},
      {{"display", "WEIGH"}, 0, {{"display: 1 text(s) sent to the unit"}}},
      {{"restart", "2"}, 0, {{"<- EmulationRestart"}, {"restart: the driver runs in emulation"}}},
  };
  std::vector<std::unique_ptr<TestDir>> dirs;
  std::vector<std::future<Outcome>> runs;
  for (const Case& c : cases) {
    dirs.push_back(std::make_unique<TestDir>());
    runs.push_back(std::async(std::launch::async, RunMvcli, c.args, std::cref(*dirs.back()), 120000));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Outcome o = runs[i].get();
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(o.nExit, c.nExit) << o.sOut << o.sErr;
    for (const auto& parts : c.lines) EXPECT_TRUE(Has(o.sOut, parts)) << parts[0] << "\n" << o.sOut;
    EXPECT_TRUE(Has(o.sOut, {"the device handler has shut down"})) << o.sOut;
    if (c.nExit == 2) {
      EXPECT_NE(o.sErr.find("'half' is not a number"), std::string::npos) << o.sErr;
    }
  }
}

// Input refused at once, each with one line that names what was wrong.
TEST(MvcliCommands, BadInputIsRefusedWithAMessageNamingIt) {
  struct Case {
    std::vector<std::string> args;
    int nExit;
    std::string sNamed;
  };
  const Case cases[] = {
      {{"--dir", "/no/such/folder"}, 2, "/no/such/folder"},
      {{"read", "PLOTWEIGHT"}, 2, "'PLOTWEIGHT' is not PORT/ELEMENT"},
      {{"activate", "../Default.dhs"}, 2, "bare name"},
      {{"--trace", "999"}, 2, "--trace"},
      {{"check-tare", "sideways"}, 2, "sideways"},
      {{"frobnicate"}, 2, "frobnicate"},
      {{"--port", "/dev/no-such-tty", "read", "PLOTWEIGHT/CURWEIGHT"},
       1,
       "cannot open the serial port /dev/no-such-tty"},
      {{"--port", "/dev/a-port-name-far-too-long"}, 2, "longer than 19 characters"},
      {{"bds", "wobble"}, 2, "wobble"},
      {{"bds", "put-setup"}, 2, "FIELD=VALUE"},
      {{"bds", "put-setup", "f9=1"}, 2, "'f9=1' is not FIELD=VALUE"},
      {{"bds", "put-setup", "n1=70000"}, 2, "'n1=70000'"},
      {{"bds", "put-setup", "f1=fast"}, 2, "'f1=fast'"},
      {{"bds", "read", "f1=1"}, 2, "takes no FIELD=VALUE"},
      {{"run-script", "/no/such/script.scr"}, 2, "no script file /no/such/script.scr"},
      {{"watch", "PLOTWEIGHT/CURWEIGHT", "0"}, 2, "period"},
      {{"watch", "PLOTWEIGHT/CURWEIGHT", "500", "--count", "0"}, 2, "--count"},
      {{"watch", "PLOTWEIGHT", "500"}, 2, "'PLOTWEIGHT' is not PORT/ELEMENT"},
      {{"write", "GENERAL", "1"}, 2, "'GENERAL' is not PORT/ELEMENT"},
      {{"print", std::string(81, 'x')}, 2, "longer than 80 characters"},
      {{"display", std::string(81, 'x')}, 2, "longer than 80 characters"},
      {{"print-calibrations", std::string(25, 'x')}, 2, "longer than 24 characters"},
      {{"restart", "fast"}, 2, "fast"},
  };
  for (const Case& c : cases) {
    TestDir tmp;
    Outcome o = RunMvcli(c.args, tmp, 30000);
    EXPECT_EQ(o.nExit, c.nExit) << c.args[0] << "\n" << o.sOut << o.sErr;
    EXPECT_NE(o.sErr.find(c.sNamed), std::string::npos) << c.args[0] << "\n" << o.sErr;
  }
}

TEST(MvcliHelp, DocumentsEveryOptionAndCommandWithAnExample) {
  TestDir tmp;
  Outcome o = RunMvcli({"--help"}, tmp, 10000);
  EXPECT_EQ(o.nExit, 0);
  for (const char* szOption :
       {"--port", "--dir", "--trace", "--log", "--verbose", "--startup-timeout", "--wait",
        "--keep", "--simulator", "--weight", "--moisture", "--gate"})
    EXPECT_TRUE(Has(o.sOut, {szOption, "(" + std::string(szOption)})) << szOption;
  for (const char* szCommand : {"read", "open", "close", "retare", "check-tare", "set-tare",
                                "setups", "activate", "elements", "bds", "run-script",
                                "watch", "write", "print", "display", "print-calibrations",
                                "restart"})
    EXPECT_TRUE(Has(o.sOut, {"mvcli ", std::string(szCommand) + " "})) << szCommand;
}

// The version question of a start-up as the simulator captured it.
const char* const kCapture =
    "# ccusim byte capture\n"
    "0.005280 > 01 0A 00 0B 00 01 00 46 47 50\n"
    "0.005387 < 01 0B 00 10 00 01 00 06 00 FB 1A 01 1A 00 13 00 01 00 46 4F 53 20 2D 20 43 43 55 "
    "53 49 4D 20 31 2E 30 30 BF 65\n"
    "0.008859 > 01 0B 00 10 00 01 00 06 00 FB 1A\n";

TEST(MvcliDecode, ACaptureInWordsAndAsJsonLines) {
  TestDir tmp;
  tmp.Write("line.cap", kCapture);
  Outcome o = RunMvcli({"decode", "--raw", tmp.File("line.cap").string()}, tmp, 10000);
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;
  EXPECT_TRUE(Has(o.sOut, {"time", "dir", "id", "type", "check", "answer", "payload"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"0.000 ->", "QueryVersion(11)", "good", "ACK", "which=FOS"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"0.000 <-", "Version(19)", "good", "ACK", "fos=\"FOS - CCUSIM 1.00\""}))
      << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"frames   1 to the unit (0 sent again), 1 from the unit"})) << o.sOut;
  EXPECT_EQ(o.sErr, "");

  o = RunMvcli({"decode", "--raw", "--json", tmp.File("line.cap").string()}, tmp, 10000);
  ASSERT_EQ(o.nExit, 0) << o.sErr;
  std::vector<std::string> lines = LinesWith(o.sOut, {"{\"record\":"});
  ASSERT_EQ(lines.size(), 3u) << o.sOut;
  EXPECT_EQ(LinesWith(o.sOut, {""}).size(), 3u) << "nothing but JSON lines";
  EXPECT_TRUE(Has(lines[1], {"\"name\":\"Version\"", "\"fields\":{\"fos\":\"FOS - CCUSIM 1.00\"}"}));
  EXPECT_TRUE(Has(lines[2], {"{\"record\":\"summary\"", "\"ack\":2"}));
}

TEST(MvcliDecode, AFileOfTheWrongKindOrNoneIsBadInput) {
  TestDir tmp;
  tmp.Write("line.cap", kCapture);
  tmp.Write("notes.txt", "plot 12 was wet\n");
  struct Case {
    std::vector<std::string> args;
    std::string sNamed;
  };
  const Case cases[] = {
      {{"decode", tmp.File("line.cap").string()}, "a byte capture needs --raw"},
      {{"decode", "--raw", tmp.File("notes.txt").string()}, "holds no capture lines"},
      {{"decode", tmp.File("missing.log").string()}, "cannot open"},
  };
  for (const Case& c : cases) {
    Outcome o = RunMvcli(c.args, tmp, 10000);
    EXPECT_EQ(o.nExit, 2) << c.args.back() << "\n" << o.sOut << o.sErr;
    EXPECT_NE(o.sErr.find(c.sNamed), std::string::npos) << c.args.back() << "\n" << o.sErr;
  }
}

}  // namespace

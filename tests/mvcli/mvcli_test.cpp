// The mvcli program as a user runs it: the main job against the bundled simulator, the
// bulk density setup written and read back, a test script, a unit that never answers,
// the shell fed from a pipe, the JSON lines and the quiet output, bad input that is
// refused before anything starts, and what stays of a run. Standard output is a pipe
// here, so it carries the notifications and the results and standard error the
// progress. Each full start-up costs the designed pauses (about 10 s), so few tests run
// one, and the device operations run theirs side by side.
#include "fakesysfs.h"
#include "testdir.h"

#include <gtest/gtest.h>

// g++ 12 with the sanitizers' instrumentation takes members of libstdc++'s regex automaton
// for uninitialised (a known false report inside <regex>); nothing of this file is meant.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <poll.h>
#include <regex>
#include <sstream>
#include <thread>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace mvdh;

extern char** environ;

namespace {

struct Outcome {
  int nExit = -1;  // -1: it did not end in time and was killed
  std::string sOut;
  std::string sErr;
};

struct RunOptions {
  std::string sInput;   // standard input (empty: none, at its end at once)
  bool bMerge = false;  // standard error into standard output, in the order written
  std::vector<std::string> env;  // NAME=VALUE set for the program (NAME= to remove it)
  std::string sSignalOn;         // once either output holds this text, send nSignal
  int nSignal = SIGINT;
  int nCloseOutAfter = 0;  // close standard output's pipe after this many lines (0: never)
  bool bNoReader = false;  // close standard output's pipe at once
};

RunOptions WithInput(const std::string& sInput) {
  RunOptions run;
  run.sInput = sInput;
  return run;
}

RunOptions Merged() {
  RunOptions run;
  run.bMerge = true;
  return run;
}

// Runs a program with TMPDIR set to tmpDir, collecting both outputs until it ends.
Outcome Run(const std::string& sProgram, std::vector<std::string> args, const TestDir& tmpDir,
            int nTimeoutMs = 120000, const RunOptions& run = {}) {
  args.insert(args.begin(), sProgram);
  // This program's environment with TMPDIR the test's folder and no settings of the
  // machine's own (the settings file and the variables are the test's), then run.env.
  std::map<std::string, std::string> vars;
  for (char** p = environ; *p; ++p) {
    const std::string s = *p;
    vars[s.substr(0, s.find('='))] = s.substr(s.find('=') + 1);
  }
  vars["TMPDIR"] = tmpDir.Str();
  // Under AddressSanitizer a report must not pass for the program's own failure status.
  std::string& sAsan = vars["ASAN_OPTIONS"];
  sAsan += (sAsan.empty() ? "" : ":") + std::string("exitcode=86");
  vars["XDG_CONFIG_HOME"] = tmpDir.Str() + "/no-settings";
  vars.erase("MVCLI_PORT");
  vars.erase("MVCLI_DIR");
  for (const std::string& sSet : run.env) {
    const std::string sName = sSet.substr(0, sSet.find('=')), sValue = sSet.substr(sSet.find('=') + 1);
    if (sValue.empty())
      vars.erase(sName);
    else
      vars[sName] = sValue;
  }
  std::vector<std::string> env;
  for (const auto& [sName, sValue] : vars) env.push_back(sName + "=" + sValue);
  std::vector<char*> argv, envp;
  for (std::string& s : args) argv.push_back(s.data());
  for (std::string& s : env) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int out[2], err[2], in[2];
  Outcome o;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
    return o;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, run.bMerge ? out[1] : err[1], 2);
  pid_t pid = -1;
  int nSpawn = posix_spawn(&pid, sProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  close(in[0]);
  // The input is small: it fits the pipe whole.
  if (!run.sInput.empty() && write(in[1], run.sInput.data(), run.sInput.size()) < 0) return o;
  close(in[1]);
  auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&o.sOut, &o.sErr};
  int nOpen = nSpawn == 0 ? 2 : 0;
  bool bSignalled = false, bOutClosed = false;
  while (nOpen > 0 && std::chrono::steady_clock::now() < tEnd) {
    const bool bReady = poll(fds, 2, 100) > 0;
    for (int i = 0; i < 2 && bReady; ++i) {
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
    if (!run.sSignalOn.empty() && !bSignalled &&
        (o.sErr.find(run.sSignalOn) != std::string::npos ||
         o.sOut.find(run.sSignalOn) != std::string::npos)) {
      kill(pid, run.nSignal);
      bSignalled = true;
    }
    // A reader that has had enough goes away, as head does.
    if (!bOutClosed && (run.bNoReader || (run.nCloseOutAfter > 0 && std::count(o.sOut.begin(), o.sOut.end(),
                                                                              '\n') >= run.nCloseOutAfter))) {
      close(out[0]);
      bOutClosed = true;
      if (fds[0].fd >= 0) --nOpen;
      fds[0].fd = -1;
    }
  }
  if (!bOutClosed) close(out[0]);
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

// The standard output of a run with --json, kept for the check of every record against
// the records' schema (MvcliRecords.MatchTheSchema): one file for each run.
void CollectRecords(const std::vector<std::string>& args, const RunOptions& run,
                    const Outcome& o) {
  if (run.bMerge || std::find(args.begin(), args.end(), "--json") == args.end()) return;
  static std::atomic<int> nRuns{0};
  const ::testing::TestInfo* pTest = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string sName = std::string(pTest ? pTest->test_suite_name() : "none") + "." +
                            (pTest ? pTest->name() : "none") + "-" + std::to_string(++nRuns);
  std::ofstream(std::string(MVCLI_RECORDS_DIR) + "/" + sName + ".stream.jsonl",
                std::ios::binary | std::ios::trunc)
      << o.sOut;
}

Outcome RunMvcli(std::vector<std::string> args, const TestDir& tmpDir, int nTimeoutMs = 120000,
                 const RunOptions& run = {}) {
  Outcome o = Run(MVCLI_PROGRAM, args, tmpDir, nTimeoutMs, run);
  CollectRecords(args, run, o);
  return o;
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

// The lines that say a step failed ("mvcli: ...").
std::vector<std::string> Failures(const Outcome& o) {
  std::vector<std::string> lines = LinesWith(o.sErr, {"mvcli: "});
  std::erase_if(lines, [](const std::string& s) { return s.rfind("mvcli: ", 0) != 0; });
  return lines;
}

// A record's wall_time: RFC 3339 in UTC, with milliseconds.
const std::string kWallTime = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)";

// Standard output holds no progress line: every line is a notification or a result.
bool HasProgress(const std::string& sOut) {
  return Has(sOut, {"start-up:"}) || Has(sOut, {"] -> "}) || Has(sOut, {"run directory"});
}

// The parts stand in the text in this order, each on a line of its own.
void ExpectInOrder(const std::string& sText, const std::vector<std::vector<std::string>>& steps) {
  std::size_t nLast = 0;
  for (const auto& parts : steps) {
    std::size_t nAt = PositionOf(sText, parts);
    ASSERT_NE(nAt, std::string::npos) << parts[0] << "\n" << sText;
    EXPECT_GE(nAt, nLast) << parts[0] << " out of order\n" << sText;
    nLast = nAt;
  }
}

TEST(MvcliMainJob, RunsTheWholeRoundAgainstTheSimulatorAndReportsEveryNotification) {
  TestDir tmp;
  Outcome o = RunMvcli({"--keep"}, tmp);
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;

  // Start-up is shown step by step while it waits (progress, on standard error), then
  // its notification.
  EXPECT_TRUE(Has(o.sErr, {"start-up: asking the unit for its FOS version"})) << o.sErr;
  EXPECT_TRUE(Has(o.sErr, {"start-up: 6-second pause before the setup download"})) << o.sErr;
  EXPECT_TRUE(Has(o.sErr, {"start-up: starting the unit (RL0)"})) << o.sErr;
  EXPECT_TRUE(Has(o.sOut, {"<- StartupComplete"})) << o.sOut;
  EXPECT_FALSE(HasProgress(o.sOut)) << o.sOut;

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
  EXPECT_TRUE(Has(o.sErr, {"the device handler has shut down"})) << o.sErr;
  EXPECT_TRUE(Has(o.sErr, {"the simulator has stopped"})) << o.sErr;
  for (const char* szStep : {"start-up", "plot weight", "moisture", "open gate", "close gate",
                             "retare", "tare check", "shutdown"})
    EXPECT_TRUE(Has(o.sOut, {"  " + std::string(szStep) + " ", " ok "})) << szStep << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"Result: every step succeeded"})) << o.sOut;
  EXPECT_TRUE(Failures(o).empty()) << o.sErr;

  // The run happened in a fresh copy under TMPDIR, where the retare saved the setup; with
  // --keep the run directory stays and its path is the last line.
  std::vector<std::filesystem::path> dirs = RunDirs(tmp);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dirs[0] / "app" / "Active.dhs"));
  EXPECT_TRUE(Has(o.sErr, {"run directory kept: " + dirs[0].string() + " (mvcli.log, app/"}))
      << o.sErr;
}

TEST(MvcliRunDirectory, ASuccessfulRunRemovesItAndASetupWithoutElementsIsWarnedOf) {
  TestDir tmp;
  // The user's directory, whose Active.dhs is no setup file: it loads as an empty setup.
  TestDir app;
  std::filesystem::copy(MVDH_DATA_DIR, app.Path(), std::filesystem::copy_options::recursive);
  app.Write("Active.dhs", "this is not a setup file\n");
  Outcome o = RunMvcli({"--dir", app.Str(), "elements"}, tmp);
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;

  std::size_t nWarning = PositionOf(o.sErr, {"warning:", app.Str() + "/Active.dhs", "no elements"});
  EXPECT_NE(nWarning, std::string::npos) << o.sErr;
  EXPECT_GT(nWarning, PositionOf(o.sErr, {"start-up finished"})) << o.sErr;
  // The run directory held the log and the simulator's files; the user's directory stays.
  EXPECT_TRUE(RunDirs(tmp).empty());
  EXPECT_TRUE(Has(o.sErr, {"run directory " + tmp.Str() + "/mvcli-", " removed"})) << o.sErr;
  EXPECT_TRUE(app.Exists("Default.dhs"));
}

TEST(MvcliCommands, AFailureAfterStartUpShutsTheHandlerDownAndKeepsTheRunDirectory) {
  TestDir tmp;
  // With the trace of calls and replies, written into the log the user named. The units
  // of measure are told apart by their first letter, so the device handler refuses an
  // empty text, which is a text all the same.
  const std::string sLog = tmp.File("my.log").string();
  Outcome o =
      RunMvcli({"--trace", "3", "--log", sLog, "write", "GENERAL/UNITOFMEASURE", ""}, tmp);
  EXPECT_EQ(o.nExit, 1) << o.sOut << o.sErr;
  ASSERT_EQ(Failures(o).size(), 1u) << o.sErr;
  EXPECT_NE(Failures(o)[0].find("WriteData GENERAL/UNITOFMEASURE answered 612 (a value out of range"),
            std::string::npos) << o.sErr;
  EXPECT_TRUE(Has(o.sErr, {"the device handler has shut down"})) << o.sErr;
  // A failed run keeps its run directory and names it.
  std::vector<std::filesystem::path> dirs = RunDirs(tmp);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dirs[0] / "app" / "Active.dhs"));
  EXPECT_TRUE(Has(o.sErr, {"run directory kept: " + dirs[0].string()})) << o.sErr;

  // The lookup's trace lines are shown as they come and stand in the log.
  EXPECT_TRUE(Has(o.sErr, {"trace [App->Dev]", "GetElementNumber", "UNITOFMEASURE"})) << o.sErr;
  EXPECT_TRUE(Has(o.sErr, {"trace [App<-Dev]", "GetElementName", "DataType=3"})) << o.sErr;
  EXPECT_TRUE(Has(tmp.Read("my.log"), {"cat=2 lvl=3", "GetElementNumber"}));
}

TEST(MvcliCommands, RunScriptShowsTheScriptsNotificationsUntilScriptComplete) {
  TestDir tmp;
  // The simulator's moisture channel reads 14.2: the tare check finds it out of tare.
  tmp.Write("dump.scr",
            "OPEN,PLOTBUCKETGATE,OPENSTATETIMER\nCLOSE,PLOTBUCKETGATE,NOTIME\n"
            "READ,PLOTWEIGHT,CURWEIGHT\nCHECKTARE,ALL\nSAVEDATA\n");
  // Progress and notifications in one stream, to see their order.
  Outcome o = RunMvcli({"run-script", "--continue-after-tare", tmp.File("dump.scr").string()}, tmp,
                       120000, Merged());
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;
  ExpectInOrder(o.sOut, {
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
  });
  EXPECT_FALSE(Has(o.sOut, {"mvcli: "})) << o.sOut;
}

// A simulator of the test's own on a port of its own, its commands written to its standard
// input; what it prints goes to a file.
class Simulator {
 public:
  Simulator(const TestDir& dir, std::vector<std::string> options) {
    const std::string sOut = dir.File("ccusim.out").string();
    int fdOut = open(sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in[2];
    if (fdOut < 0 || pipe2(in, O_CLOEXEC) != 0) return;
    options.insert(options.begin(), CCUSIM_PROGRAM);
    std::vector<char*> argv;
    for (std::string& sArg : options) argv.push_back(sArg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fdOut, 1);
    if (posix_spawn(&m_pid, CCUSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fdOut);
    close(in[0]);
    m_fdIn = in[1];
    // Its first line is the device path.
    for (int i = 0; i < 100 && m_pid > 0; ++i) {
      const std::string sText = dir.Read("ccusim.out");
      if (std::size_t nEnd = sText.find('\n'); nEnd != std::string::npos) {
        m_sDevice = sText.substr(0, nEnd);
        break;
      }
      usleep(50000);
    }
  }
  ~Simulator() {
    if (m_fdIn >= 0) close(m_fdIn);
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::string& DevicePath() const { return m_sDevice; }
  bool Send(const std::string& sLine) const {
    const std::string s = sLine + "\n";
    return write(m_fdIn, s.data(), s.size()) == static_cast<ssize_t>(s.size());
  }

 private:
  pid_t m_pid = -1;
  int m_fdIn = -1;
  std::string m_sDevice;
};

TEST(MvcliCommands, AUnitThatNeverAnswersFailsStartUpWithinItsBounds) {
  TestDir tmp;
  // A simulator that reads every frame and answers none.
  Simulator sim(tmp, {"--silent", "--no-stdin"});
  const std::string sDevicePath = sim.DevicePath();
  ASSERT_FALSE(sDevicePath.empty());

  auto tStart = std::chrono::steady_clock::now();
  Outcome o = RunMvcli({"--port", sDevicePath, "read", "PLOTWEIGHT/CURWEIGHT"}, tmp, 60000);
  double dSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();

  EXPECT_EQ(o.nExit, 1) << o.sOut << o.sErr;
  ASSERT_EQ(Failures(o).size(), 1u) << o.sErr;
  EXPECT_NE(Failures(o)[0].find("never answered"), std::string::npos) << o.sErr;
  EXPECT_NE(Failures(o)[0].find(sDevicePath), std::string::npos) << o.sErr;
  EXPECT_TRUE(Has(o.sOut, {"<- CCUNotStarted", "the control unit did not come up: no answer from the unit"}))
      << o.sOut;
  // The driver's code in the log's line comes with its meaning.
  EXPECT_TRUE(Has(o.sErr, {"!! device handler", "Error initializing PDD. Error = ",
                           "[driver code ", "the unit did not answer"}))
      << o.sErr;
  EXPECT_TRUE(Has(o.sErr, {"the device handler has shut down"})) << o.sErr;
  EXPECT_LT(dSeconds, 40.0);
}

TEST(MvcliCommands, BulkDensitySetupIsWrittenAndReadBackFieldByField) {
  TestDir tmp;
  Outcome o = RunMvcli({"bds", "put-setup", "f1=812.5", "N3=7"}, tmp);
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;
  // The setup as it was, the write, and the setup read back from the unit.
  std::size_t nRead = PositionOf(o.sErr, {"-> BDS_GetSetup"});
  std::size_t nPut = PositionOf(o.sErr, {"-> BDS_PutSetup f1=812.5 N3=7"});
  ASSERT_NE(nRead, std::string::npos) << o.sErr;
  ASSERT_NE(nPut, std::string::npos) << o.sErr;
  EXPECT_LT(nRead, nPut);
  EXPECT_EQ(LinesWith(o.sErr, {"<- the bulk density setup message (0x8192)"}).size(), 2u) << o.sErr;
  EXPECT_TRUE(Has(o.sOut, {"the bulk density setup the unit keeps now:"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"f1  float  at  0  812.5", "(was 500)"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"n3  16-bit at 16  7", "(was 30)"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"f5  float  at 30  2.5"})) << o.sOut;
  EXPECT_FALSE(Has(o.sErr, {"!! device handler"})) << "the unit's echo of the write is routine";
  EXPECT_TRUE(Has(o.sOut, {"bds put-setup: done"})) << o.sOut;
  EXPECT_TRUE(Failures(o).empty()) << o.sErr;
}

// The commands of the remaining device operations, each a run of its own against its own
// simulator, all at once.
TEST(MvcliCommands, DeviceOperationsAgainstTheSimulator) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::vector<std::string>> results;   // each must stand in standard output
    std::vector<std::vector<std::string>> progress;  // and these in standard error
  };
  const std::vector<Case> cases = {
      {{"watch", "PLOTWEIGHT/CURWEIGHT", "200", "--count", "3"},
       {{"PLOTWEIGHT/CURWEIGHT: 3 reading(s), last 12.460 lb"}},
       {{"-> ReadDataContinuous PLOTWEIGHT/CURWEIGHT", "every 200 ms"},
        {"-> ReadDataContinuous PLOTWEIGHT/CURWEIGHT", "0: stop"}}},
      {{"write", "GENERAL/WGTRETAREWARN", "0.5"},
       {{"GENERAL/WGTRETAREWARN = 0.500 (in the device handler's memory"}},
       {{"-> WriteData GENERAL/WGTRETAREWARN"}}},
      {{"print-calibrations", "NORTH FIELD"}, {{"calibration sheet: 23 text(s) sent to the unit"}}, {}},
      {{"display", "WEIGH"}, {{"display: 1 text(s) sent to the unit"}}, {}},
      {{"restart", "2"}, {{"<- EmulationRestart"}, {"restart: the driver runs in emulation"}}, {}},
  };
  std::vector<std::unique_ptr<TestDir>> dirs;
  std::vector<std::future<Outcome>> runs;
  for (const Case& c : cases) {
    dirs.push_back(std::make_unique<TestDir>());
    runs.push_back(std::async(std::launch::async, RunMvcli, c.args, std::cref(*dirs.back()), 120000,
                              RunOptions{}));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Outcome o = runs[i].get();
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    EXPECT_EQ(o.nExit, 0) << o.sOut << o.sErr;
    for (const auto& parts : c.results) EXPECT_TRUE(Has(o.sOut, parts)) << parts[0] << "\n" << o.sOut;
    for (const auto& parts : c.progress) EXPECT_TRUE(Has(o.sErr, parts)) << parts[0] << "\n" << o.sErr;
    EXPECT_TRUE(Has(o.sErr, {"the device handler has shut down"})) << o.sErr;
    EXPECT_FALSE(HasProgress(o.sOut)) << o.sOut;
  }
}

// Input refused at once, before anything starts (no device handler, no simulator, no run
// directory), each with one line that names what was wrong.
TEST(MvcliCommands, BadInputIsRefusedBeforeAnythingStarts) {
  struct Case {
    std::vector<std::string> args;
    std::string sNamed;
  };
  const Case cases[] = {
      {{"--dir", "/no/such/folder"}, "/no/such/folder"},
      {{"frobnicate", "PLOTWEIGHT/CURWEIGHT"},
       "unknown command 'frobnicate'; the commands are: read, open, close"},
      {{"read"}, "read needs at least one PORT/ELEMENT"},
      {{"read", "PLOTWEIGHT"}, "'PLOTWEIGHT' is not PORT/ELEMENT"},
      {{"read", "PLOTWEIGHT/NOSUCHELEMENT"},
       "unknown element 'NOSUCHELEMENT' on port PLOTWEIGHT (its elements: TOTALWEIGHT, CURWEIGHT"},
      {{"read", "PLOTWEIGHT/CURWEIGHT", "PLOTWAIT/CURWEIGHT"}, "unknown port 'PLOTWAIT' (ports: GENERAL"},
      {{"open", "PLOTWEIGHT"}, "'PLOTWEIGHT' is not an actuator port (actuators: HOPPERGATE"},
      {{"--gate", "NOGATE"}, "'NOGATE' is not an actuator port"},
      {{"activate", "../Default.dhs"}, "bare name"},
      {{"activate", "WHEAT.dhs"}, "no setup file 'WHEAT.dhs'"},
      {{"--trace", "999"}, "--trace"},
      {{"check-tare", "sideways"}, "sideways"},
      {{"--port", "ttyUSB0", "shell"}, "the port 'ttyUSB0' is neither COMn: nor a device path"},
      {{"--port", "/dev/" + std::string(4091, 'x')},
       "port name of 4096 bytes is longer than the system's limit for a path (4095 bytes)"},
      {{"bds", "wobble"}, "wobble"},
      {{"bds", "put-setup"}, "FIELD=VALUE"},
      {{"bds", "put-setup", "f9=1"}, "'f9=1' is not FIELD=VALUE"},
      {{"bds", "put-setup", "n1=70000"}, "'n1=70000'"},
      {{"bds", "put-setup", "f1=fast"}, "'f1=fast'"},
      {{"bds", "read", "f1=1"}, "takes no FIELD=VALUE"},
      {{"run-script", "/no/such/script.scr"}, "no script file /no/such/script.scr"},
      {{"watch", "PLOTWEIGHT/CURWEIGHT", "0"}, "period"},
      {{"watch", "PLOTWEIGHT/CURWEIGHT", "500", "--count", "0"}, "--count"},
      {{"watch", "PLOTWEIGHT", "500"}, "'PLOTWEIGHT' is not PORT/ELEMENT"},
      {{"write", "GENERAL", "1"}, "'GENERAL' is not PORT/ELEMENT"},
      {{"write", "GENERAL/WGTRETAREWARN", "fast"},
       "'fast' is not a number, which GENERAL/WGTRETAREWARN holds"},
      {{"write", "PLOTBUCKETGATE/ACTSTATUS", "1.5"},
       "'1.5' is not an integer, which PLOTBUCKETGATE/ACTSTATUS holds"},
      {{"--log-level", "0"}, "--log-level"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"read", "--count", "2", "PLOTWEIGHT/CURWEIGHT"}, "--count"},
      {{"print", std::string(81, 'x')}, "longer than 80 characters"},
      {{"display", std::string(81, 'x')}, "longer than 80 characters"},
      {{"print-calibrations", std::string(25, 'x')}, "longer than 24 characters"},
      {{"restart", "fast"}, "fast"},
      {{"monitor", "--watch", "PLOTWEIGHT/NOSUCH"}, "unknown element 'NOSUCH' on port PLOTWEIGHT"},
      {{"monitor", "--watch", "A/B", "A/B", "A/B", "A/B", "A/B", "A/B", "A/B"},
       "monitor shows at most 6 elements; --watch named 7"},
      {{"monitor", "--period", "50"}, "--period"},
      {{"monitor"}, "monitor draws on a terminal and reads its keys there"},
  };
  for (const Case& c : cases) {
    TestDir tmp;
    Outcome o = RunMvcli(c.args, tmp, 30000);
    EXPECT_EQ(o.nExit, 2) << c.args[0] << "\n" << o.sOut << o.sErr;
    EXPECT_NE(o.sErr.find(c.sNamed), std::string::npos) << c.args[0] << "\n" << o.sErr;
    // In the program's own form, the option parser's findings too.
    ASSERT_EQ(Failures(o).size(), 1u) << c.args[0] << "\n" << o.sErr;
    EXPECT_NE(Failures(o)[0].find(c.sNamed), std::string::npos) << o.sErr;
    EXPECT_FALSE(Has(o.sErr, {"-> Init"})) << c.args[0] << ": the device handler was started";
    EXPECT_TRUE(RunDirs(tmp).empty()) << c.args[0];
    // Under --json the refusal is a result record of its own after the stream's record,
    // and nothing else.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    o = RunMvcli(args, tmp, 30000);
    EXPECT_EQ(o.nExit, 2) << c.args[0] << "\n" << o.sErr;
    std::vector<std::string> lines = LinesWith(o.sOut, {""});
    ASSERT_EQ(lines.size(), 2u) << c.args[0] << "\n" << o.sOut;
    EXPECT_TRUE(Has(lines[0], {"{\"record\":\"stream\","})) << lines[0];
    EXPECT_TRUE(Has(lines[1], {"{\"record\":\"result\",", "\"ok\":false,\"exit\":2,\"error\":\"",
                               "\"error_kind\":\"usage\",\"code\":"}))
        << lines[1];
  }
}

// The shell from a pipe: one start-up for every line, one result a line in order, a line
// that fails does not stop the next, the setup activated on the way restarts the device
// handler, and the exit status is that of the first line that failed.
TEST(MvcliShell, LinesFromAPipeShareOneStartUp) {
  TestDir tmp;
  TestDir app;
  std::filesystem::copy(MVDH_DATA_DIR, app.Path(), std::filesystem::copy_options::recursive);
  std::filesystem::copy_file(app.File("Default.dhs"), app.File("WHEAT.dhs"));
  app.Write("cycle.txt", "OPEN,PLOTBUCKETGATE,NOTIME\nCLOSE,PLOTBUCKETGATE,NOTIME\n");
  app.Write("line.cap", "0.005 > 01 0A 00 0B 00 01 00 46 47 50\n");
  const std::string sInput =
      "read PLOTWEIGHT/CURWEIGHT\n"
      "# a comment, and an empty line\n"
      "\n"
      "open PLOTBUCKETGATE\n"
      "read PLOTWEIGHT/NOSUCH\n"
      "frobnicate\n"
      "monitor\n"
      "print \"PLOT 12  4.25 kg\"\n"
      "run-script " + app.File("cycle.txt").string() + "\n"
      "run-script " + app.File("cycle.txt").string() + "\n"
      "activate WHEAT.dhs\n"
      "read MOISTURESENSOR/MOISTURE\n"
      "decode --raw " + app.File("line.cap").string() + "\n"
      "help\n"
      "quit\n"
      "read PLOTWEIGHT/CURWEIGHT\n";
  Outcome o = RunMvcli({"--dir", app.Str(), "shell"}, tmp, 120000, WithInput(sInput));
  EXPECT_EQ(o.nExit, 2) << o.sOut << o.sErr;

  // One start-up and one shutdown; activate restarts the thread as the library does.
  EXPECT_EQ(LinesWith(o.sErr, {"-> Init"}).size(), 1u) << o.sErr;
  EXPECT_EQ(LinesWith(o.sErr, {"-> LoadSetupFile WHEAT.dhs"}).size(), 1u) << o.sErr;
  EXPECT_EQ(LinesWith(o.sOut, {"<- StartupComplete"}).size(), 2u) << o.sOut;
  EXPECT_EQ(LinesWith(o.sErr, {"-> Shutdown"}).size(), 1u) << o.sErr;
  EXPECT_FALSE(HasProgress(o.sOut)) << o.sOut;
  // No prompt from a pipe.
  EXPECT_FALSE(Has(o.sOut, {"mvcli> "}));

  ExpectInOrder(o.sOut, {
      {"PLOTWEIGHT/CURWEIGHT = 12.460 lb"},
      {"PLOTBUCKETGATE open"},
      {"print: 1 text(s) sent to the unit"},
      {"the script cycle.txt ran to ScriptComplete"},
      {"the script cycle.txt ran to ScriptComplete"},
      {"WHEAT.dhs is now the active setup"},
      {"MOISTURESENSOR/MOISTURE = 14.200%"},
      {"0.000 ->", "QueryVersion(11)", "which=FOS"},
      {"Commands (help COMMAND tells more):"},
  });
  EXPECT_EQ(LinesWith(o.sOut, {"the script cycle.txt ran to ScriptComplete"}).size(), 2u);
  // The failed lines, each once, in order; the line after quit is not read.
  const std::vector<std::string> failures = Failures(o);
  ASSERT_EQ(failures.size(), 3u) << o.sErr;
  EXPECT_NE(failures[0].find("unknown element 'NOSUCH' on port PLOTWEIGHT"), std::string::npos);
  EXPECT_NE(failures[1].find("unknown command 'frobnicate'; the commands are: read, open"),
            std::string::npos);
  EXPECT_NE(failures[1].find("monitor, help, quit, exit"), std::string::npos) << failures[1];
  // The monitor is a command of the shell too, and says why a pipe is no place for it.
  EXPECT_NE(failures[2].find("monitor draws on a terminal"), std::string::npos) << failures[2];
  EXPECT_EQ(LinesWith(o.sOut, {"PLOTWEIGHT/CURWEIGHT = "}).size(), 1u);
  for (const char* szCommand : {"read", "watch", "bds", "run-script", "decode", "quit, exit"})
    EXPECT_TRUE(Has(o.sOut, {"  " + std::string(szCommand) + " "})) << szCommand;
  EXPECT_EQ(app.Read("Active.dhs").empty(), false);
}

// --json: every line of standard output a JSON record, the notifications with their
// names, elements, values and units, every line's result with its outcome; --quiet: the
// result alone.
TEST(MvcliOutput, JsonRecordsForScriptsAndTheResultAlone) {
  TestDir tmpJson, tmpQuiet;
  auto json = std::async(std::launch::async, [&] {
    return RunMvcli({"--json", "shell"}, tmpJson, 120000,
                    WithInput("read PLOTWEIGHT/CURWEIGHT MOISTURESENSOR/MOISTURE\n"
                              "close PLOTBUCKETGATE\n"
                              "read PLOTWEIGHT/NOSUCH\n"));
  });
  Outcome quiet = RunMvcli({"--quiet", "read", "PLOTWEIGHT/CURWEIGHT"}, tmpQuiet);
  EXPECT_EQ(quiet.nExit, 0) << quiet.sErr;
  EXPECT_EQ(quiet.sOut, "PLOTWEIGHT/CURWEIGHT = 12.460 lb\n");
  EXPECT_EQ(quiet.sErr, "");

  Outcome o = json.get();
  EXPECT_EQ(o.nExit, 2) << o.sOut << o.sErr;
  std::vector<std::string> lines = LinesWith(o.sOut, {""});
  ASSERT_FALSE(lines.empty());
  // The stream record first, once, with the versions.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\{"record":"stream","time":0\.0,"wall_time":")" +
                                                   kWallTime + R"(","schema_version":1,)"
                                                   R"("mvcli_version":"\d+\.\d+\.\d+","library_version":"\d+\.\d+\.\d+"\})")))
      << lines[0];
  EXPECT_EQ(LinesWith(o.sOut, {"\"record\":\"stream\""}).size(), 1u);
  // Every record: its kind, the seconds since the start and the wall clock next to them.
  const std::regex head(R"(\{"record":"[a-z_]+","time":\d+\.\d{1,3},"wall_time":")" + kWallTime + R"(",.*\})");
  for (const std::string& sLine : lines) EXPECT_TRUE(std::regex_match(sLine, head)) << sLine;
  EXPECT_TRUE(Has(o.sOut, {"{\"record\":\"notification\",\"time\":", "\"code\":3065,\"name\":\"StartupComplete\""}));
  EXPECT_TRUE(Has(o.sOut, {"\"name\":\"AnalogData\"",
                           "\"element\":\"PLOTWEIGHT/CURWEIGHT\",\"number\":55,\"type\":\"real\",\"value\":12.46,\"unit\":\"lb\"}"}))
      << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"\"name\":\"GateStatus\"", "{\"port\":\"PLOTBUCKETGATE\",\"number\":39,\"value\":1,\"state\":\"closed\"}"}))
      << o.sOut;
  // One result a line, in order, the common keys first.
  std::vector<std::string> results = LinesWith(o.sOut, {"{\"record\":\"result\""});
  ASSERT_EQ(results.size(), 3u) << o.sOut;
  EXPECT_TRUE(Has(results[0], {"\"command\":\"read\",\"ok\":true,\"exit\":0,\"error\":null,\"error_kind\":null,\"code\":null,\"code_name\":null,\"values\":[",
                               "{\"element\":\"MOISTURESENSOR/MOISTURE\",\"number\":105,\"type\":\"real\",\"value\":14.2,\"unit\":\"%\"}]}"}))
      << results[0];
  EXPECT_TRUE(Has(results[1], {"\"command\":\"close\",\"ok\":true", "\"gate\":\"PLOTBUCKETGATE\",\"state\":\"closed\"}"}))
      << results[1];
  EXPECT_TRUE(Has(results[2], {"\"command\":\"read\",\"ok\":false,\"exit\":2,\"error\":\"unknown element 'NOSUCH'",
                               "\",\"error_kind\":\"usage\",\"code\":null,"}))
      << results[2];
  // The progress went to standard error, and the failure's line too.
  EXPECT_TRUE(Has(o.sErr, {"start-up: starting the unit (RL0)"})) << o.sErr;
  EXPECT_EQ(Failures(o).size(), 1u) << o.sErr;
}

// The version question of a start-up as the simulator captured it.
const char* const kCapture =
    "# ccusim byte capture\n"
    "0.005280 > 01 0A 00 0B 00 01 00 46 47 50\n"
    "0.005387 < 01 0B 00 10 00 01 00 06 00 FB 1A 01 1A 00 13 00 01 00 46 4F 53 20 2D 20 43 43 55 "
    "53 49 4D 20 31 2E 30 30 BF 65\n"
    "0.008859 > 01 0B 00 10 00 01 00 06 00 FB 1A\n";

// Every command gives its JSON record, and so do failures before and after the start-up
// and the main job: these runs feed the check of all records against the records' schema
// (MvcliRecords.MatchTheSchema), which the program's own JSON must pass.
TEST(MvcliOutput, EveryCommandGivesItsRecord) {
  TestDir tmpShell, tmpMain, tmpEarly, app;
  std::filesystem::copy(MVDH_DATA_DIR, app.Path(), std::filesystem::copy_options::recursive);
  app.Write("cycle.txt", "OPEN,PLOTBUCKETGATE,NOTIME\nCLOSE,PLOTBUCKETGATE,NOTIME\n");
  app.Write("line.cap", kCapture);
  const std::vector<std::string> lines = {
      "read PLOTWEIGHT/CURWEIGHT GENERAL/UNITOFMEASURE",
      "watch PLOTWEIGHT/CURWEIGHT 200 --count 2",
      "write GENERAL/WGTRETAREWARN 0.5",
      "print \"PLOT 12\"",
      "display WEIGH",
      "open PLOTBUCKETGATE",
      "close PLOTBUCKETGATE",
      "retare",
      "check-tare weight",
      "set-tare weight",
      "setups",
      "elements",
      "bds read",
      "bds setup",
      "run-script " + app.File("cycle.txt").string(),
      "help",
      "help read",
      "decode --raw " + app.File("line.cap").string(),
      "restart 2",
      "read PLOTWEIGHT/NOSUCH",
      "frobnicate",
      "print \"open",
  };
  std::string sInput;
  for (const std::string& s : lines) sInput += s + "\n";
  auto main = std::async(std::launch::async, [&] { return RunMvcli({"--json"}, tmpMain); });
  Outcome early = RunMvcli({"--json", "read", "PLOTWEIGHT/NOSUCH"}, tmpEarly, 20000);
  EXPECT_EQ(early.nExit, 2) << early.sOut << early.sErr;
  EXPECT_TRUE(Has(early.sOut, {"{\"record\":\"result\",", "\"error_kind\":\"usage\""})) << early.sOut;
  // The main job's name stands in its result whether it failed before the start or after.
  early = RunMvcli({"--json", "--weight", "NOSUCH/CURWEIGHT"}, tmpEarly, 20000);
  EXPECT_TRUE(Has(early.sOut, {"{\"record\":\"result\",", "\"command\":\"main\",\"ok\":false,"}))
      << early.sOut;

  Outcome o = RunMvcli({"--json", "--dir", app.Str(), "shell"}, tmpShell, 120000, WithInput(sInput));
  EXPECT_EQ(o.nExit, 2) << o.sOut << o.sErr;
  // A result for each line but decode, whose records stand in its place.
  std::vector<std::string> results = LinesWith(o.sOut, {"{\"record\":\"result\""});
  EXPECT_EQ(results.size(), lines.size() - 1) << o.sOut;
  EXPECT_EQ(LinesWith(o.sOut, {"\"ok\":false"}).size(), 3u) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"{\"record\":\"summary\",\"input\":\"capture\""})) << o.sOut;
  for (const char* szCommand : {"watch", "write", "retare", "check-tare", "set-tare", "bds", "restart"})
    EXPECT_TRUE(Has(o.sOut, {"\"command\":\"" + std::string(szCommand) + "\",\"ok\":true"})) << szCommand;

  Outcome m = main.get();
  EXPECT_EQ(m.nExit, 0) << m.sErr;
  EXPECT_TRUE(Has(m.sOut, {"{\"record\":\"result\",", "\"command\":\"main\",\"ok\":true", "\"steps\":["}))
      << m.sOut;
}

TEST(MvcliHelp, DocumentsEveryOptionAndCommandWithAnExample) {
  TestDir tmp;
  Outcome o = RunMvcli({"--help"}, tmp, 10000);
  EXPECT_EQ(o.nExit, 0);
  for (const char* szOption :
       {"--port", "--dir", "--trace", "--log", "--verbose", "--startup-timeout", "--wait",
        "--keep", "--simulator", "--weight", "--moisture", "--gate", "--json", "--quiet",
        "--log-level"})
    EXPECT_TRUE(Has(o.sOut, {szOption, "(" + std::string(szOption)})) << szOption;
  // The exit statuses, one row each with its error kind; and where the settings come from.
  for (const auto& row : std::vector<std::vector<std::string>>{
           {"  0  ", "success"}, {"  1  unit ", "failure"}, {"  2  usage ", "usage error"},
           {"  3  port ", "device or port error"}, {"130  interrupted ", "SIGHUP"},
           {"141  output_closed ", "standard output closed"}})
    EXPECT_TRUE(Has(o.sOut, row)) << row[0] << "\n" << o.sOut;
  for (const char* szSetting : {"MVCLI_PORT", "MVCLI_DIR", "$XDG_CONFIG_HOME/mvcli/config",
                                "port = DEVICE", "dir = DIRECTORY", "MVDH_LOG_LEVEL"})
    EXPECT_TRUE(Has(o.sOut, {szSetting})) << szSetting;
  for (const char* szCommand : {"read", "open", "close", "retare", "check-tare", "set-tare",
                                "setups", "activate", "elements", "bds", "run-script",
                                "watch", "write", "print", "display", "print-calibrations",
                                "restart", "shell", "monitor", "scan"})
    EXPECT_TRUE(Has(o.sOut, {"mvcli ", std::string(szCommand) + " "})) << szCommand;
}

TEST(MvcliScan, ListsThePortsInWordsOneALineAndAsJsonRecords) {
  FakeSysfs fake;
  TestDir tmp;
  setenv("MVCLI_SYS_ROOT", fake.Sys().c_str(), 1);
  setenv("MVCLI_DEV_ROOT", fake.Dev().c_str(), 1);
  const std::string dev = fake.Dev().string();
  auto contains = [](const std::string& sText, const std::string& sPart) {
    return sText.find(sPart) != std::string::npos;
  };
  // It needs no unit: a port that names no device does not stand in its way.
  Outcome o = RunMvcli({"--port", "/dev/no-such-port", "scan"}, tmp, 10000);
  EXPECT_EQ(o.nExit, 0) << o.sOut << o.sErr;
  EXPECT_TRUE(contains(o.sOut, dev + "/ttyUSB0  (read and write: yes)\n"
                           "  by-id   " + dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0\n"
                           "  USB     0403:6001 FTDI FT232R USB UART, serial A600XYZ\n"
                           "  driver  ftdi_sio\n"))
      << o.sOut;
  EXPECT_TRUE(contains(o.sOut, dev + "/ttyACM0  (read and write: no)\n"
                              "  USB     2341:0043 Arduino (www.arduino.cc)\n"
                              "  driver  cdc_acm\n"
                              "  access  the device file " + dev + "/ttyACM0 is missing\n"))
      << o.sOut;
  EXPECT_TRUE(contains(o.sOut, "\n4 serial ports\n")) << o.sOut;

  o = RunMvcli({"--quiet", "scan"}, tmp, 10000);
  EXPECT_EQ(o.sOut, dev + "/ttyACM0\n" + dev + "/ttyS2\n" + dev + "/ttyS10\n" + dev + "/ttyUSB0 " + dev +
                        "/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0\n");

  o = RunMvcli({"--json", "scan"}, tmp, 10000);
  EXPECT_EQ(o.nExit, 0) << o.sErr;
  std::vector<std::string> ports = LinesWith(o.sOut, {"{\"record\":\"port\""});
  ASSERT_EQ(ports.size(), 4u) << o.sOut;
  EXPECT_TRUE(Has(ports[3], {"\"device\":\"" + dev + "/ttyUSB0\",\"by_id\":\"" + dev +
                                 "/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0\",\"driver\":\"ftdi_sio\","
                                 "\"vendor_id\":\"0403\",\"product_id\":\"6001\",\"manufacturer\":\"FTDI\","
                                 "\"product\":\"FT232R USB UART\",\"serial\":\"A600XYZ\",\"read_write\":true,\"access\":null}"}))
      << ports[3];
  EXPECT_TRUE(Has(ports[0], {"\"by_id\":null", "\"serial\":null,\"read_write\":false,\"access\":\"the device file"}))
      << ports[0];
  std::vector<std::string> results = LinesWith(o.sOut, {"{\"record\":\"result\""});
  ASSERT_EQ(results.size(), 1u) << o.sOut;
  EXPECT_TRUE(Has(results[0], {"\"command\":\"scan\",\"ok\":true", "\"ports\":4}"})) << results[0];
  EXPECT_GT(o.sOut.find(results[0]), o.sOut.find(ports[3]));

  // A machine without serial ports says so.
  TestDir empty;
  setenv("MVCLI_SYS_ROOT", empty.Str().c_str(), 1);
  o = RunMvcli({"scan"}, tmp, 10000);
  EXPECT_EQ(o.nExit, 0);
  EXPECT_TRUE(Has(o.sOut, {"no serial ports"})) << o.sOut;
  unsetenv("MVCLI_SYS_ROOT");
  unsetenv("MVCLI_DEV_ROOT");
}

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
  ASSERT_EQ(lines.size(), 4u) << o.sOut;
  EXPECT_EQ(LinesWith(o.sOut, {""}).size(), 4u) << "nothing but JSON lines";
  EXPECT_TRUE(Has(lines[0], {"{\"record\":\"stream\",", "\"schema_version\":1"}));
  EXPECT_TRUE(Has(lines[2], {"\"name\":\"Version\"", "\"fields\":{\"fos\":\"FOS - CCUSIM 1.00\"}"}));
  EXPECT_TRUE(Has(lines[3], {"{\"record\":\"summary\"", "\"ack\":2"}));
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

// ---------------------------------------------------------------------------------------
// The monitor in a real terminal
// ---------------------------------------------------------------------------------------

// The program's path, searched on PATH; empty when it is not there.
std::string ProgramOnPath(const std::string& sName) {
  const char* szPath = std::getenv("PATH");
  std::string sDirs = szPath ? szPath : "/usr/bin:/bin";
  for (std::size_t nStart = 0, nEnd; nStart <= sDirs.size(); nStart = nEnd + 1) {
    nEnd = sDirs.find(':', nStart);
    if (nEnd == std::string::npos) nEnd = sDirs.size();
    const std::string sFile = sDirs.substr(nStart, nEnd - nStart) + "/" + sName;
    if (nEnd > nStart && access(sFile.c_str(), X_OK) == 0) return sFile;
  }
  return "";
}

// Polls until the test holds, at most dSeconds.
bool Eventually(const std::function<bool()>& test, double dSeconds) {
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(dSeconds);
  while (!test()) {
    if (std::chrono::steady_clock::now() > tEnd) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

const char* const kNoTmux =
    "tmux is not installed (scripts/deps.sh installs it); the monitor needs a terminal to be "
    "tested in";

// A tmux server of the test's own, on a socket in the test's folder: one window without
// a status line, so its one pane is the whole window, and a pane that stays after its
// program ended.
class Tmux {
 public:
  Tmux(const TestDir& dir, std::string sProgram) : m_dir(dir), m_sProgram(std::move(sProgram)) {
    dir.Write("tmux.conf", "set -g remain-on-exit on\nset -g status off\n");
  }
  ~Tmux() { Run({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  Outcome Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-S", m_dir.File("tmux.sock").string(), "-f",
                               m_dir.File("tmux.conf").string()});
    return ::Run(m_sProgram, args, m_dir, 20000);
  }
  std::vector<std::string> Screen() const {
    std::vector<std::string> lines;
    std::istringstream text(Run({"capture-pane", "-p", "-t", "monitor"}).sOut);
    for (std::string sLine; std::getline(text, sLine);) lines.push_back(sLine);
    return lines;
  }
  std::string ScreenText() const {
    std::string s;
    for (const std::string& sLine : Screen()) s += sLine + "\n";
    return s;
  }
  // Starts mvcli with the arguments in an 80x24 window, with TMPDIR the test's folder; the
  // shell writes its exit status into the file "status" there (tmux does not always learn
  // it).
  Outcome StartMvcli(const std::string& sArgs, const std::string& sEnv = "") const {
    const std::string sCommand = "env -u LC_ALL LANG=C.UTF-8 " + sEnv + " TMPDIR='" + m_dir.Str() + "' '" +
                                 MVCLI_PROGRAM + "' " + sArgs + "; echo $? > '" +
                                 m_dir.File("status").string() + "'";
    return Run({"new-session", "-d", "-s", "monitor", "-x", "80", "-y", "24", sCommand});
  }
  // Polls the pane until the test holds, at most dSeconds.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& test, double dSeconds) const {
    return Eventually([&] { return test(Screen()); }, dSeconds);
  }
  // Until each group of parts stands together on a line of the pane.
  bool WaitForLines(const std::vector<std::vector<std::string>>& lines, double dSeconds) const {
    return WaitFor(
        [&](const std::vector<std::string>& screen) {
          std::string sText;
          for (const std::string& sLine : screen) sText += sLine + "\n";
          for (const auto& parts : lines)
            if (!Has(sText, parts)) return false;
          return true;
        },
        dSeconds);
  }
  void Keys(const std::string& sKeys) const { Run({"send-keys", "-t", "monitor", "-l", sKeys}); }

 private:
  const TestDir& m_dir;
  std::string m_sProgram;
};

const char* const kKeysLine = "o N open gate N   c N close gate N   r retare   t tare check   q quit";

// The monitor on an 80x24 terminal against a simulator: the unit comes up with its
// versions and values, o 3 opens the plot bucket's gate, a value the unit changes and an
// error it reports appear, a larger terminal is drawn anew for its size, and q shuts down
// in order and gives the terminal back.
TEST(MvcliMonitor, InATerminalAgainstTheSimulator) {
  const std::string sTmux = ProgramOnPath("tmux");
  if (sTmux.empty()) GTEST_SKIP() << kNoTmux;
  TestDir tmp;
  Simulator sim(tmp, {"--ios", "IOS - DIZA 2.14", "--set", "A=12.46", "--set", "M=14.2"});
  ASSERT_FALSE(sim.DevicePath().empty());
  Tmux tmux(tmp, sTmux);
  Outcome started = tmux.StartMvcli("--port '" + sim.DevicePath() + "' monitor");
  if (started.nExit != 0) GTEST_SKIP() << "tmux cannot run here: " << started.sErr;

  ASSERT_TRUE(tmux.WaitForLines({{"Link     up"},
                                 {"FOS \"FOS - CCUSIM 1.00\"", "IOS \"IOS - DIZA 2.14\""},
                                 {" PLOTWEIGHT/CURWEIGHT", "12.460 lb"},
                                 {" MOISTURESENSOR/MOISTURE", "14.200%"},
                                 {" 3 PLOTBUCKETGATE", "unknown"}},
                                90))
      << tmux.ScreenText();
  std::vector<std::string> screen = tmux.Screen();
  ASSERT_EQ(screen.size(), 24u) << tmux.ScreenText();
  EXPECT_EQ(screen[23], kKeysLine);
  EXPECT_EQ(screen[0].size(), 80u) << "the clock at the right edge: " << screen[0];
  EXPECT_TRUE(Has(screen[3], {"Frames   sent "})) << screen[3];
  EXPECT_FALSE(Has(screen[3], {"sent 0 "})) << screen[3];

  tmux.Keys("o");
  ASSERT_TRUE(tmux.WaitForLines({{"> open which gate? type its number (1 to 4)"}}, 10))
      << tmux.ScreenText();
  tmux.Keys("3");
  ASSERT_TRUE(tmux.WaitForLines({{" 3 PLOTBUCKETGATE", "open"},
                                 {"> PLOTBUCKETGATE open"},
                                 {"GateStatus      HOPPERGATE "}},
                                30))
      << tmux.ScreenText();

  ASSERT_TRUE(sim.Send("set A 20"));
  ASSERT_TRUE(sim.Send("error 1234Sensor fault"));
  ASSERT_TRUE(tmux.WaitForLines({{" PLOTWEIGHT/CURWEIGHT", "20.000 lb", "12.46..20.00"},
                                 {"Errors   ", " 1234 Sensor fault"},
                                 {"ErrorData", "control-unit error 1234: Sensor fault"}},
                                30))
      << tmux.ScreenText();

  tmux.Run({"resize-window", "-t", "monitor", "-x", "100", "-y", "30"});
  ASSERT_TRUE(tmux.WaitFor(
      [](const std::vector<std::string>& lines) {
        return lines.size() == 30 && lines[29] == kKeysLine && lines[0].size() == 100;
      },
      10))
      << tmux.ScreenText();

  tmux.Keys("q");
  ASSERT_TRUE(Eventually([&] { return !tmp.Read("status").empty(); }, 30)) << tmux.ScreenText();
  EXPECT_EQ(tmp.Read("status"), "0\n");
  // The terminal's own screen is back, with the shutdown's lines.
  const std::string sAfter = tmux.ScreenText();
  EXPECT_TRUE(Has(sAfter, {"the device handler has shut down"})) << sAfter;
  EXPECT_FALSE(Has(sAfter, {"Notifications, newest first"})) << sAfter;
  EXPECT_FALSE(Has(sAfter, {"mvcli: "})) << sAfter;
  EXPECT_TRUE(RunDirs(tmp).empty()) << "a clean end removes the run directory";
}

// A terminal that goes away ends the monitor as q does: the device handler and the
// simulator shut down in order, and the run directory of the successful run goes. The
// monitor shows only the element named.
TEST(MvcliMonitor, AClosedTerminalShutsDownInOrder) {
  const std::string sTmux = ProgramOnPath("tmux");
  if (sTmux.empty()) GTEST_SKIP() << kNoTmux;
  TestDir tmp;
  Tmux tmux(tmp, sTmux);
  Outcome started = tmux.StartMvcli("monitor --watch PLOTWEIGHT/CURWEIGHT --period 1000");
  if (started.nExit != 0) GTEST_SKIP() << "tmux cannot run here: " << started.sErr;
  ASSERT_TRUE(tmux.WaitForLines({{"Link     up"},
                                 {"Values, read every 1000 ms"},
                                 {" PLOTWEIGHT/CURWEIGHT", "12.460 lb"}},
                                90))
      << tmux.ScreenText();
  EXPECT_EQ(tmux.Screen()[8], "Gates") << tmux.ScreenText();
  ASSERT_EQ(RunDirs(tmp).size(), 1u);

  tmux.Run({"kill-session", "-t", "monitor"});
  EXPECT_TRUE(Eventually([&] { return RunDirs(tmp).empty(); }, 30))
      << "the run directory stays: " << RunDirs(tmp)[0];
}

// ---------------------------------------------------------------------------------------
// Exit statuses, the port checked before start-up, and the settings
// ---------------------------------------------------------------------------------------

// A pseudo-terminal of the test's own, whose device a check opens as it opens a serial
// port.
class Pty {
 public:
  Pty() {
    m_fdMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_fdMaster >= 0 && grantpt(m_fdMaster) == 0 && unlockpt(m_fdMaster) == 0)
      m_sDevice = ptsname(m_fdMaster);
  }
  ~Pty() {
    if (m_fdMaster >= 0) close(m_fdMaster);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& Device() const { return m_sDevice; }

 private:
  int m_fdMaster = -1;
  std::string m_sDevice;
};

// The JSON result record of a run (the last line of standard output), or empty.
std::string ResultRecord(const Outcome& o) {
  std::vector<std::string> results = LinesWith(o.sOut, {"{\"record\":\"result\""});
  return results.empty() ? "" : results.back();
}

// Every fault of the port is found before anything starts, as status 3 with one line that
// names the device and what to do; a name that is no port at all is a usage error.
TEST(MvcliExit, PortFaultsAreFoundBeforeStartUp) {
  // Held by another program as the device handler holds its port.
  Pty busy;
  ASSERT_FALSE(busy.Device().empty());
  int fdHolder = open(busy.Device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fdHolder, 0);
  ASSERT_EQ(flock(fdHolder, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(ioctl(fdHolder, TIOCEXCL), 0);
  // A device this user may not open for read and write.
  Pty locked;
  ASSERT_EQ(chmod(locked.Device().c_str(), 0), 0);
  // Root opens any device file: the program then runs as nobody.
  std::vector<std::string> asUser;
  if (geteuid() == 0) {
    const std::string sSetpriv = ProgramOnPath("setpriv");
    if (!sSetpriv.empty())
      asUser = {sSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", MVCLI_PROGRAM};
  }
  struct Case {
    std::vector<std::string> args;
    int nExit;
    std::vector<std::string> named;  // on the one failure line
    bool bAsUser = false;
  };
  const std::vector<Case> cases = {
      {{"--port", "/dev/no-such-tty", "read", "PLOTWEIGHT/CURWEIGHT"}, 3,
       {"no serial port /dev/no-such-tty: the device does not exist", "mvcli scan"}},
      {{"--port", "COM99:", "setups"}, 3, {"no serial port COM99: (/dev/ttyS98)"}},
      {{"--port", "/dev/null", "setups"}, 3, {"/dev/null is not a terminal", "not a serial port"}},
      {{"--port", busy.Device(), "shell"}, 3, {busy.Device() + " is busy", "another program"}},
      {{"--port", locked.Device(), "read", "PLOTWEIGHT/CURWEIGHT"}, 3,
       {"no read and write access to " + locked.Device(), "dialout",
        "60-mvdevicehandler-serial.rules", "/etc/udev/rules.d/"},
       true},
      {{"--port", "ttyUSB0", "monitor"}, 2, {"the port 'ttyUSB0' is neither COMn: nor a device path"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    if (c.bAsUser && geteuid() == 0 && asUser.empty()) {
      ADD_FAILURE() << "running as root without setpriv: the access case cannot run";
      continue;
    }
    for (bool bJson : {false, true}) {
      TestDir tmp;
      std::vector<std::string> args = c.args;
      if (bJson) args.insert(args.begin(), "--json");
      std::string sProgram = MVCLI_PROGRAM;
      if (c.bAsUser && !asUser.empty()) {
        args.insert(args.begin(), asUser.begin() + 1, asUser.end());
        sProgram = asUser[0];
      }
      Outcome o = ::Run(sProgram, args, tmp, 30000);
      EXPECT_EQ(o.nExit, c.nExit) << o.sOut << o.sErr;
      ASSERT_EQ(Failures(o).size(), 1u) << o.sErr;
      for (const std::string& sPart : c.named)
        EXPECT_NE(Failures(o)[0].find(sPart), std::string::npos) << sPart << "\n" << o.sErr;
      EXPECT_FALSE(Has(o.sErr, {"-> Init"})) << "the device handler was started";
      EXPECT_TRUE(RunDirs(tmp).empty());
      if (bJson) {
        EXPECT_TRUE(Has(ResultRecord(o), {"\"exit\":" + std::to_string(c.nExit) + ",",
                                          c.nExit == 3 ? "\"error_kind\":\"port\"" : "\"error_kind\":\"usage\""}))
            << o.sOut;
      }
    }
  }
  close(fdHolder);
}

// A signal or a reader that goes away ends the command in order: the device handler
// shuts down and the simulator stops, and the status says which it was.
TEST(MvcliExit, SignalsAndAClosedOutputShutDownInOrder) {
  struct Case {
    std::vector<std::string> args;
    RunOptions run;
    int nExit;
    std::string sFailure;
  };
  RunOptions interrupt, hangUp, terminate, head, endWatch, termWatch, noReader;
  interrupt.sSignalOn = hangUp.sSignalOn = terminate.sSignalOn = "-> Init";
  hangUp.nSignal = SIGHUP;
  terminate.nSignal = SIGTERM;
  // Ctrl-C is how a watch is ended once it reads; SIGTERM ends it as any command.
  endWatch.sSignalOn = termWatch.sSignalOn = "PLOTWEIGHT/CURWEIGHT (element 55) = 12.460 lb";
  termWatch.nSignal = SIGTERM;
  head.nCloseOutAfter = 5;  // mvcli --json watch ... | head -5
  // Nothing is written before the result: the reader's end is seen without a write.
  noReader.bNoReader = true;
  const std::vector<Case> cases = {
      {{"read", "PLOTWEIGHT/CURWEIGHT"}, interrupt, 130, "interrupted during start-up"},
      {{"--json", "read", "PLOTWEIGHT/CURWEIGHT"}, hangUp, 130, "interrupted during start-up"},
      {{"shell"}, terminate, 130, "interrupted during start-up"},
      {{"--json", "watch", "PLOTWEIGHT/CURWEIGHT", "200"}, head, 141, "standard output closed"},
      {{"--quiet", "read", "PLOTWEIGHT/CURWEIGHT"}, noReader, 141, "standard output closed during start-up"},
      {{"watch", "PLOTWEIGHT/CURWEIGHT", "200"}, endWatch, 0, ""},
      {{"watch", "PLOTWEIGHT/CURWEIGHT", "200"}, termWatch, 130, "interrupted after "},
  };
  std::vector<std::unique_ptr<TestDir>> dirs;
  std::vector<std::future<Outcome>> runs;
  for (const Case& c : cases) {
    dirs.push_back(std::make_unique<TestDir>());
    runs.push_back(std::async(std::launch::async, RunMvcli, c.args, std::cref(*dirs.back()), 90000, c.run));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Outcome o = runs[i].get();
    EXPECT_EQ(o.nExit, c.nExit) << "(-1: it went on and was killed)\n" << o.sOut << o.sErr;
    // --quiet shows no progress: its failure line alone.
    const bool bQuiet = c.args[0] == "--quiet";
    if (!bQuiet) ExpectInOrder(o.sErr, {{"-> Init"}, {"-> Shutdown"}, {"the simulator has stopped"}});
    if (c.nExit == 0) {
      EXPECT_TRUE(Failures(o).empty()) << o.sErr;
      EXPECT_TRUE(Has(o.sErr, {"-> ReadDataContinuous PLOTWEIGHT/CURWEIGHT", "0: stop"})) << o.sErr;
      EXPECT_TRUE(Has(o.sOut, {"PLOTWEIGHT/CURWEIGHT: ", "reading(s), last 12.460 lb"})) << o.sOut;
      continue;
    }
    ASSERT_EQ(Failures(o).size(), 1u) << o.sErr;
    EXPECT_NE(Failures(o)[0].find(c.sFailure), std::string::npos) << o.sErr;
    if (c.args[0] == "--json" && c.nExit == 130) {
      EXPECT_TRUE(Has(ResultRecord(o), {"\"exit\":130,", "\"error_kind\":\"interrupted\""})) << o.sOut;
    }
    // What was kept of the failed run says where it is.
    if (!bQuiet) {
      EXPECT_TRUE(Has(o.sErr, {"run directory kept: "})) << o.sErr;
    }
  }
}

// --quiet watch: each reading a bare line, for a shell script's read loop.
TEST(MvcliOutput, QuietWatchGivesEachReadingAsABareLine) {
  TestDir tmp;
  Outcome o = RunMvcli({"--quiet", "watch", "PLOTWEIGHT/CURWEIGHT", "200", "--count", "3"}, tmp);
  EXPECT_EQ(o.nExit, 0) << o.sErr;
  EXPECT_EQ(o.sOut, "12.460 lb\n12.460 lb\n12.460 lb\n");
  EXPECT_EQ(o.sErr, "");
}

// Where the port and the application directory come from: the option, else the
// environment, else the settings file.
TEST(MvcliSettings, TheOptionBeforeTheEnvironmentBeforeTheSettingsFile) {
  TestDir config, home;
  std::filesystem::create_directories(config.File("mvcli"));
  std::filesystem::create_directories(home.File(".config/mvcli"));
  config.Write("mvcli/config", "# the cab's unit\n\nport = /dev/from-file\n  dir=/no/such/file-dir  \n");
  home.Write(".config/mvcli/config", "port = /dev/from-home\n");
  const std::string sXdg = "XDG_CONFIG_HOME=" + config.Str();
  const std::string sHome = "HOME=" + home.Str();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int nExit;
    std::string sNamed;
  };
  const std::vector<Case> cases = {
      {{"setups"}, {sXdg, "MVCLI_PORT=", "MVCLI_DIR="}, 3, "no serial port /dev/from-file"},
      {{"setups"}, {"XDG_CONFIG_HOME=", sHome, "MVCLI_PORT=", "MVCLI_DIR="}, 3, "no serial port /dev/from-home"},
      {{"setups"}, {sXdg, "MVCLI_PORT=/dev/from-env", "MVCLI_DIR="}, 3, "no serial port /dev/from-env"},
      {{"--port", "/dev/from-option", "setups"}, {sXdg, "MVCLI_PORT=/dev/from-env"}, 3,
       "no serial port /dev/from-option"},
      // An empty --port is the simulator whatever the settings say; the directory then.
      {{"--port", "", "setups"}, {sXdg, "MVCLI_PORT=/dev/from-env", "MVCLI_DIR="}, 2,
       "no directory /no/such/file-dir"},
      {{"--port", "", "setups"}, {sXdg, "MVCLI_DIR=/no/such/env-dir"}, 2, "no directory /no/such/env-dir"},
      {{"--port", "", "--dir", "/no/such/option-dir", "setups"}, {sXdg, "MVCLI_DIR=/no/such/env-dir"}, 2,
       "no directory /no/such/option-dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env[0] + " " + c.args[0] + " " + c.sNamed);
    TestDir tmp;
    RunOptions run;
    run.env = c.env;
    Outcome o = RunMvcli(c.args, tmp, 30000, run);
    EXPECT_EQ(o.nExit, c.nExit) << o.sErr;
    ASSERT_EQ(Failures(o).size(), 1u) << o.sErr;
    EXPECT_NE(Failures(o)[0].find(c.sNamed), std::string::npos) << o.sErr;
  }
  // A settings file that cannot be used is named with its line.
  config.Write("mvcli/config", "port = /dev/ttyUSB0\nspeed = 9600\n");
  TestDir tmp;
  RunOptions run;
  run.env = {sXdg, "MVCLI_PORT=", "MVCLI_DIR="};
  Outcome o = RunMvcli({"setups"}, tmp, 30000, run);
  EXPECT_EQ(o.nExit, 2) << o.sErr;
  ASSERT_EQ(Failures(o).size(), 1u) << o.sErr;
  EXPECT_NE(Failures(o)[0].find(config.File("mvcli/config").string() + ":2:"), std::string::npos) << o.sErr;
  EXPECT_NE(Failures(o)[0].find("speed"), std::string::npos) << o.sErr;
}

// --log-level chooses the lowest level the log holds, before MVDH_LOG_LEVEL.
TEST(MvcliSettings, TheLogLevelOptionWinsOverTheEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::string sEnv;
    bool bInfoLines;  // the log holds information lines (level 1)
  };
  const std::vector<Case> cases = {
      {{"--log-level", "5"}, "MVDH_LOG_LEVEL=", false},
      {{}, "MVDH_LOG_LEVEL=5", false},
      {{"--log-level", "1"}, "MVDH_LOG_LEVEL=5", true},
  };
  std::vector<std::unique_ptr<TestDir>> dirs;
  std::vector<std::future<Outcome>> runs;
  for (const Case& c : cases) {
    dirs.push_back(std::make_unique<TestDir>());
    std::vector<std::string> args = c.args;
    for (const char* sz : {"--log", "", "elements"}) args.push_back(sz);
    args[args.size() - 2] = dirs.back()->File("mvdh.log").string();
    RunOptions run;
    run.env = {c.sEnv};
    runs.push_back(std::async(std::launch::async, RunMvcli, args, std::cref(*dirs.back()), 120000, run));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].sEnv + (cases[i].args.empty() ? "" : " --log-level " + cases[i].args[1]));
    Outcome o = runs[i].get();
    EXPECT_EQ(o.nExit, 0) << o.sErr;
    const std::string sLog = dirs[i]->Read("mvdh.log");
    EXPECT_NE(sLog.find(" lvl="), std::string::npos) << "the log holds nothing";
    EXPECT_EQ(sLog.find(" lvl=1 ") != std::string::npos, cases[i].bInfoLines) << sLog.substr(0, 2000);
  }
}

// The shell on a terminal: Tab lists the commands a prefix fits and completes element
// names from the setup, Ctrl-C ends a command and the shell goes on, the monitor runs
// from the shell and q comes back to the prompt, and the lines typed are kept in the
// history file for the next run.
TEST(MvcliShell, OnATerminalWithCompletionTheMonitorAndAHistory) {
  const std::string sTmux = ProgramOnPath("tmux");
  if (sTmux.empty()) GTEST_SKIP() << kNoTmux;
  TestDir tmp;
  Tmux tmux(tmp, sTmux);
  Outcome started = tmux.StartMvcli("shell", "XDG_STATE_HOME='" + tmp.File("state").string() + "'");
  if (started.nExit != 0) GTEST_SKIP() << "tmux cannot run here: " << started.sErr;
  auto lastLine = [&] {
    std::vector<std::string> screen = tmux.Screen();
    while (!screen.empty() && screen.back().empty()) screen.pop_back();
    return screen.empty() ? std::string() : screen.back();
  };
  // The pane's lines come without their trailing blanks.
  auto prompt = [&](const std::string& sTyped) {
    std::string sLine = "mvcli> " + sTyped;
    while (sLine.back() == ' ') sLine.pop_back();
    return tmux.WaitFor([&](const std::vector<std::string>&) { return lastLine() == sLine; }, 10);
  };
  ASSERT_TRUE(tmux.WaitForLines({{"the device handler runs: type help for the commands"}}, 90))
      << tmux.ScreenText();
  ASSERT_TRUE(prompt("")) << tmux.ScreenText();

  tmux.Keys("re\t");
  ASSERT_TRUE(tmux.WaitForLines({{"read     restart  retare"}}, 10)) << tmux.ScreenText();
  ASSERT_TRUE(prompt("re")) << tmux.ScreenText();
  tmux.Keys("ad PLOTW\tCURW\t");
  ASSERT_TRUE(prompt("read PLOTWEIGHT/CURWEIGHT ")) << tmux.ScreenText();
  tmux.Keys("\r");
  ASSERT_TRUE(tmux.WaitForLines({{"PLOTWEIGHT/CURWEIGHT = 12.460 lb"}}, 30)) << tmux.ScreenText();

  tmux.Keys("watch PLOTWEIGHT/CURWEIGHT 200\r");
  ASSERT_TRUE(tmux.WaitForLines({{"<- AnalogData", "PLOTWEIGHT/CURWEIGHT (element 55) = 12.460 lb"}}, 30))
      << tmux.ScreenText();
  tmux.Run({"send-keys", "-t", "monitor", "C-c"});
  ASSERT_TRUE(tmux.WaitForLines({{"mvcli: ", "interrupted"}}, 30)) << tmux.ScreenText();
  ASSERT_TRUE(prompt("")) << tmux.ScreenText();

  tmux.Keys("monitor\r");
  ASSERT_TRUE(tmux.WaitForLines({{"Link     up"}, {" PLOTWEIGHT/CURWEIGHT", "12.460 lb"}}, 30))
      << tmux.ScreenText();
  EXPECT_EQ(tmux.Screen()[23], kKeysLine);
  tmux.Keys("q");
  ASSERT_TRUE(prompt("")) << tmux.ScreenText();
  EXPECT_FALSE(Has(tmux.ScreenText(), {"Notifications, newest first"})) << "the shell's screen is back";

  tmux.Keys("quit\r");
  ASSERT_TRUE(Eventually([&] { return !tmp.Read("status").empty(); }, 30)) << tmux.ScreenText();
  EXPECT_NE(tmp.Read("status"), "0\n") << "the interrupted watch is the shell's failure";
  const std::string sHistory = tmp.Read("state/mvcli/history");
  for (const char* szLine : {"read\\040PLOTWEIGHT/CURWEIGHT\n", "monitor\n", "quit\n"})
    EXPECT_NE(sHistory.find(szLine), std::string::npos) << szLine << " in\n" << sHistory;
}

}  // namespace

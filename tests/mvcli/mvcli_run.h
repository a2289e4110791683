// What the tests of the mvcli program share: running it (and other programs) with their
// outputs collected, the checks of its output lines, and a simulator, a tmux server and a
// pseudo-terminal of the test's own.
#pragma once

#include "testdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

using mvdh::TestDir;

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

RunOptions WithInput(const std::string& sInput);

RunOptions Merged();

// Runs a program with TMPDIR set to tmpDir, collecting both outputs until it ends.
Outcome Run(const std::string& sProgram, std::vector<std::string> args, const TestDir& tmpDir,
            int nTimeoutMs = 120000, const RunOptions& run = {});

// Runs mvcli; the records of a run with --json are kept for the schema check.
Outcome RunMvcli(std::vector<std::string> args, const TestDir& tmpDir, int nTimeoutMs = 120000,
                 const RunOptions& run = {});

// The lines of the text that contain every one of the parts.
std::vector<std::string> LinesWith(const std::string& sText, std::vector<std::string> parts);

bool Has(const std::string& sText, std::vector<std::string> parts);

// The run directories (mvcli-*) mvcli left in the temporary folder.
std::vector<std::filesystem::path> RunDirs(const TestDir& tmp);

// Where in the text a line with all the parts first stands (npos when none).
std::size_t PositionOf(const std::string& sText, std::vector<std::string> parts);

// The lines that say a step failed ("mvcli: ...").
std::vector<std::string> Failures(const Outcome& o);

// Standard output holds no progress line: every line is a notification or a result.
bool HasProgress(const std::string& sOut);

// The parts stand in the text in this order, each on a line of its own.
void ExpectInOrder(const std::string& sText, const std::vector<std::vector<std::string>>& steps);

// The program's path, searched on PATH; empty when it is not there.
std::string ProgramOnPath(const std::string& sName);

// Polls until the test holds, at most dSeconds.
bool Eventually(const std::function<bool()>& test, double dSeconds);

// The JSON result record of a run (the last line of standard output), or empty.
std::string ResultRecord(const Outcome& o);

// A record's wall_time: RFC 3339 in UTC, with milliseconds.
inline const std::string kWallTime = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)";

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

inline const char* const kNoTmux =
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

inline const char* const kKeysLine = "o N open gate N   c N close gate N   r retare   t tare check   q quit";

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

// The version question of a start-up as the simulator captured it.
inline const char* const kCapture =
    "# ccusim byte capture\n"
    "0.005280 > 01 0A 00 0B 00 01 00 46 47 50\n"
    "0.005387 < 01 0B 00 10 00 01 00 06 00 FB 1A 01 1A 00 13 00 01 00 46 4F 53 20 2D 20 43 43 55 "
    "53 49 4D 20 31 2E 30 30 BF 65\n"
    "0.008859 > 01 0B 00 10 00 01 00 06 00 FB 1A\n";

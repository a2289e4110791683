/*
 * Launches a program with its output on a pipe, takes the first output line as a device path, and
 * ends the program on request. Start prepares the child's arguments and descriptors before the
 * fork, then lets ReadFirstLine decide whether the launch succeeded. Once the fork step is passed,
 * every failure goes through Stop, which releases process and pipe in one place. In m_pid and
 * m_nOutput, -1 means nothing is held.
 */
#include "simprocess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mvcli {

namespace {

constexpr int kFirstLineWaitMs = 5000;
constexpr int kStopWaitMs = 3000;

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(pid_t parent, int nOutput, int nInput, int nErrors,
                            const std::vector<char*>& argv) {
  // The simulator must not outlive this program, whatever ends it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl took effect, no death signal would ever come, so a changed
  // parent id ends the child here.
  if (getppid() != parent) _exit(127);
  // A Ctrl-C at the terminal is this program's to handle: it stops the device handler
  // first and the simulator after it.
  setpgid(0, 0);
  // The originals are close-on-exec, but copies made by dup2 are not, so the three standard
  // streams stay open across execv.
  dup2(nInput, STDIN_FILENO);
  dup2(nOutput, STDOUT_FILENO);
  dup2(nErrors, STDERR_FILENO);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

SimulatorProcess::~SimulatorProcess() { Stop(); }

bool SimulatorProcess::Start(const std::string& sProgram, const std::vector<std::string>& args,
                             const std::string& sErrorFile, std::string& sError) {
  if (access(sProgram.c_str(), X_OK) != 0) {
    sError = "cannot run the simulator " + sProgram + ": " + std::strerror(errno);
    return false;
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    sError = std::string("cannot create a pipe: ") + std::strerror(errno);
    return false;
  }
  int nInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int nErrors = open(sErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<std::string> all{sProgram};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of all, which must therefore stay unchanged until the
  // exec.
  std::vector<char*> argv;
  for (std::string& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t parent = getpid();
  pid_t pid = (nInput >= 0 && nErrors >= 0) ? fork() : -1;
  if (pid == 0) ExecChild(parent, pipeFds[1], nInput, nErrors, argv);
  int nForkError = errno;
  // While the parent held this write end, read could not report end of file for a simulator that
  // exits early.
  close(pipeFds[1]);
  if (nInput >= 0) close(nInput);
  if (nErrors >= 0) close(nErrors);
  m_nOutput = pipeFds[0];
  if (pid < 0) {
    sError = std::string("cannot start the simulator: ") + std::strerror(nForkError);
    Stop();
    return false;
  }
  m_pid = pid;
  if (ReadFirstLine(sError)) return true;
  Stop();
  return false;
}

bool SimulatorProcess::ReadFirstLine(std::string& sError) {
  std::string sLine;
  for (;;) {
    pollfd pfd{m_nOutput, POLLIN, 0};
    if (poll(&pfd, 1, kFirstLineWaitMs) <= 0) {
      sError = "the simulator printed no device path within 5 s";
      return false;
    }
    char c = 0;
    if (read(m_nOutput, &c, 1) != 1) {
      sError = "the simulator ended before it printed its device path";
      return false;
    }
    if (c == '\n') break;
    sLine.push_back(c);
  }
  if (sLine.rfind("/dev/", 0) != 0) {
    sError = "the simulator's first line is not a device path: " + sLine;
    return false;
  }
  m_sDevicePath = sLine;
  return true;
}

void SimulatorProcess::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int nStatus = 0;
    bool bEnded = false;
    // Polls every 10 ms, so 3000 ms gives up to 300 tries before SIGKILL; the blocking waitpid
    // after that reaps the child.
    for (int nWaited = 0; nWaited < kStopWaitMs && !bEnded; nWaited += 10) {
      bEnded = waitpid(m_pid, &nStatus, WNOHANG) == m_pid;
      if (!bEnded) usleep(10000);
    }
    if (!bEnded) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &nStatus, 0);
    }
    m_pid = -1;
  }
  if (m_nOutput >= 0) close(m_nOutput);
  m_nOutput = -1;
}

}  // namespace mvcli

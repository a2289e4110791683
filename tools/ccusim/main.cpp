// ccusim: the control-unit simulator as a program. It prints the device path of its
// pseudo-terminal on the first line of standard output, then runs the unit until SIGINT,
// SIGTERM or the command "quit". Commands come from a command file and standard input.
#include "ccucommands.h"
#include "ccusim.h"
#include "mvdevicehandler_version.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kExamples = R"(
Examples:
  ccusim                                  start; the first output line is the device path
  ccusim --ios "IOS - DIZA 2.14" --store-dir /tmp/unit
                                          report this IOS text, keep downloaded files
  ccusim --pace --set P=12.5 --set M=5.2  9600-baud timing, plot and test weights
  ccusim --link /tmp/ccu-port -v          a fixed name for the device, every frame on stderr
  echo "error 1234Sensor fault" | ccusim  commands on standard input (see "help")
)";

// Options that need no conversion are parsed straight into config. The other members wait here
// because main must invert or narrow them first, or because they act on a simulator that has
// already started.
struct Options {
  ccusim::Config config;
  std::vector<std::string> channels;  // "L=V"
  // Empty unless --batch was given, then exactly two values, the plot amount before the test
  // amount.
  std::vector<float> batch;
  float fCupFill = 0.0f;
  bool bSilent = false;
  bool bVerbose = false;
  bool bNoStdin = false;
  bool bKeepIos = false;
  bool bNoHarvestData = false;
  // Wider than the config's byte; the membership check on --retare-reply lets only 132 or 135
  // through, so main's narrowing cast loses nothing.
  int nRetareReply = 135;
  std::string sLink;
  std::string sCommands;
};

// Binds each option to a field of o by reference: nothing is written until the app parses, so o
// has to stay alive and in place until then. The help text shows the values the fields hold at
// this moment as defaults.
void AddOptions(CLI::App& app, Options& o) {
  ccusim::Config& c = o.config;
  app.add_option("--fos", c.sFosVersion, "FOS version text, the reply to 'F' (--fos \"FOS 3.2\")")
      ->capture_default_str();
  app.add_option("--ios", c.sIosVersion,
                 "IOS version text, the reply to 'I' (--ios \"IOS - DIZA 2.14\")")
      ->capture_default_str();
  app.add_flag("--keep-ios", o.bKeepIos,
               "keep the IOS text after a program download; else the downloaded file's version "
               "text is reported after the load ends (--keep-ios)");
  app.add_flag("--ack-program-load", c.bAckProgramLoad,
               "acknowledge the program-load announcement, packet type 13 (--ack-program-load)");
  app.add_option("--store-dir", c.sStoreDir,
                 "write every downloaded file into DIR (--store-dir /tmp/unit)")
      ->check(CLI::ExistingDirectory);
  app.add_option("--capture", c.sCaptureFile,
                 "write every byte of the line into FILE as a byte capture, for mvcli decode "
                 "--raw (--capture /tmp/line.cap)")
      ->type_name("FILE");
  app.add_flag("--pace", c.bPaced,
               "pace the line at 9600 baud both ways, 1.04 ms a byte: the unit's bytes go out "
               "and the device handler's reach it no faster (--pace)");
  app.add_option("--ack-timeout", c.dwAckTimeoutMs,
                 "ms to wait for an ACK before a frame is sent again (--ack-timeout 1000)")
      ->capture_default_str();
  app.add_option("--resends", c.nMaxResends,
                 "times a frame is sent again before it is given up (--resends 5)")
      ->capture_default_str()->check(CLI::Range(0, 1000));
  app.add_flag("--own-reply-ids", c.bOwnReplyIds,
               "replies carry the unit's own packet counter instead of the id of the packet "
               "they answer (--own-reply-ids)");
  app.add_option("--reply-delay", c.dwReplyDelayMs, "ms before every reply (--reply-delay 20)")
      ->capture_default_str();
  app.add_option("--gate-time", c.dwGateTravelMs,
                 "ms a gate takes to move before its status is reported (--gate-time 500)")
      ->capture_default_str();
  app.add_option("--settle", c.dwSettleMs,
                 "time constant in ms with which weights settle, 0 at once (--settle 300)")
      ->capture_default_str();
  app.add_option("--retare-reply", o.nRetareReply,
                 "packet type of the answer to a retare or set tare (--retare-reply 132)")
      ->capture_default_str()->check(CLI::IsMember({132, 135}));
  app.add_option("--harvest-letters", c.sHarvestLetters,
                 "letters of the harvest data sent after a harvest cycle (--harvest-letters PMDI)")
      ->capture_default_str();
  app.add_flag("--no-harvest-data", o.bNoHarvestData,
               "answer a harvest cycle without harvest data (--no-harvest-data)");
  app.add_option("--set", o.channels,
                 "a channel's raw value, repeatable (--set P=12.5 --set M=5.2)")
      ->type_name("L=V");
  app.add_option("--batch", o.batch,
                 "kg one hopper opening drops into plot bucket and test chamber (--batch 8 5)")
      ->expected(2)->type_name("PLOT TEST");
  app.add_option("--cup-fill", o.fCupFill,
                 "grain in the bulk density cup at the start (--cup-fill 0.75)")
      ->check(CLI::Range(0.0f, 1000.0f));
  app.add_flag("--silent", o.bSilent, "start silent: read and log, answer nothing (--silent)");
  app.add_option("--link", o.sLink,
                 "make a symbolic link PATH to the device, removed at the end (--link /tmp/ccu)");
  app.add_option("--commands", o.sCommands,
                 "run the commands in FILE first (--commands plot.cmd)")
      ->check(CLI::ExistingFile);
  app.add_flag("--no-stdin", o.bNoStdin, "read no commands from standard input (--no-stdin)");
  app.add_flag("-v,--verbose", o.bVerbose,
               "print every frame and event on standard error (-v)");
  app.footer(std::string(kExamples) + "\n" + ccusim::CommandHelp());
}

// Applies the start values to the simulator and returns false at the first malformed --set.
// Settings before the bad one have been applied by then, and the batch and cup fill have not.
bool ApplyChannels(ccusim::CCcuSim& sim, const Options& o) {
  for (const std::string& s : o.channels) {
    char* end = nullptr;
    // The number starts at index 2, after the letter and '='. For "P=12.5" strtof reads 12.5 and
    // leaves end on the terminator; for "P=12x" end stops at 'x' and the text is refused.
    float f = s.size() > 2 ? std::strtof(s.c_str() + 2, &end) : 0.0f;
    // The length test must come first: for a text under three characters strtof never ran and end
    // is still null, so *end may not be evaluated.
    if (s.size() < 3 || s[1] != '=' || *end != 0) {
      std::fprintf(stderr, "ccusim: --set wants LETTER=VALUE, not %s\n", s.c_str());
      return false;
    }
    sim.SetChannel(s[0], f);
  }
  if (o.batch.size() == 2) sim.SetBatch(o.batch[0], o.batch[1]);
  // Zero is also the value when --cup-fill is absent, so both cases leave the cup as it is.
  if (o.fCupFill > 0.0f) sim.FillCup(o.fCupFill);
  return true;
}

// A link that already exists is replaced only when it is a symbolic link.
bool MakeLink(const std::string& sLink, const std::string& sDevice) {
  struct stat st{};
  // lstat looks at the link itself; stat would follow it and report the device behind it, or fail
  // on a link whose device is gone.
  if (lstat(sLink.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      std::fprintf(stderr, "ccusim: %s exists and is no symbolic link\n", sLink.c_str());
      return false;
    }
    // symlink() fails when the name exists, so the old link has to go first.
    unlink(sLink.c_str());
  }
  if (symlink(sDevice.c_str(), sLink.c_str()) != 0) {
    std::fprintf(stderr, "ccusim: cannot link %s: %s\n", sLink.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Reads command lines from one descriptor and runs them until a stop signal, "quit" or
// the end of the input. Returns false when the program is to end.
class CommandLoop {
 public:
  // Remembers the device path as it is now, the one the link was made for. RunLine later compares
  // against it, so the loop is built after the simulator has started and main has made the link.
  CommandLoop(ccusim::CCcuSim& sim, int nSignalFd, std::string sLink)
      : m_sim(sim), m_nSignalFd(nSignalFd), m_sLink(std::move(sLink)), m_sDevice(sim.DevicePath()) {}

  // Returns true only when the input ran out, so the caller may go on to the next source. A
  // negative fd leaves the signal descriptor alone in the poll, with no end but a stop signal or a
  // poll error.
  bool Run(int fd) {
    std::string sPending;
    for (;;) {
      pollfd fds[2] = {{m_nSignalFd, POLLIN, 0}, {fd, POLLIN, 0}};
      // An interrupted poll leaves revents at the zeros set above, so the loop simply polls again.
      if (poll(fds, fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return false;
      // Checked before the input, so a stop signal wins over commands that are ready at the same
      // time.
      if (fds[0].revents & POLLIN) return false;
      // A pipe whose writer has closed may report POLLHUP without POLLIN; the read below then
      // returns 0 and ends the input.
      if (fd < 0 || !(fds[1].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      // A last line without a newline is still run; its result decides whether the program goes
      // on.
      if (n <= 0) return sPending.empty() || RunLine(sPending);
      sPending.append(buf, static_cast<std::size_t>(n));
      // A read can hold several lines or part of one. After "help\nqu" the first line runs and
      // "qu" stays pending until the rest arrives.
      for (std::size_t nl; (nl = sPending.find('\n')) != std::string::npos;) {
        std::string sLine = sPending.substr(0, nl);
        sPending.erase(0, nl + 1);
        if (!RunLine(sLine)) return false;
      }
    }
  }

  // Waits for a stop signal only.
  void WaitForSignal() { Run(-1); }

 private:
  // Runs one command and returns false when the program is to end, either for "quit" or for a stop
  // signal during a sleep.
  bool RunLine(const std::string& sLine) {
    ccusim::CommandResult r = ccusim::RunCommand(m_sim, sLine);
    if (!r.sOutput.empty()) std::fprintf(r.bOk ? stdout : stderr, "%s\n", r.sOutput.c_str());
    // Standard output is fully buffered when it is a pipe, so without this a controlling program
    // would wait for its answer.
    std::fflush(stdout);
    // A restored line is a new device: the link follows it.
    if (!m_sLink.empty() && m_sim.DevicePath() != m_sDevice) {
      m_sDevice = m_sim.DevicePath();
      MakeLink(m_sLink, m_sDevice);
    }
    if (r.bQuit) return false;
    if (r.dwSleepMs > 0) {
      pollfd pfd{m_nSignalFd, POLLIN, 0};
      // Sleeping on the signal descriptor lets a stop signal cut the pause short; a timeout gives
      // 0 and the loop continues.
      if (poll(&pfd, 1, static_cast<int>(r.dwSleepMs)) > 0) return false;
    }
    return true;
  }

  ccusim::CCcuSim& m_sim;
  int m_nSignalFd;
  std::string m_sLink;
  // The device the link was last pointed at.
  std::string m_sDevice;
};

}  // namespace

// Starts the simulator, then takes commands from the file, from standard input, and finally waits
// for a signal. Each stage is entered only if the one before ended by running out of input.
int main(int argc, char** argv) {
  CLI::App app{"ccusim: the control unit on a pseudo-terminal, for the device handler's tests"};
  app.set_version_flag("--version", "ccusim " MVDH_VERSION_STRING, "print the version and exit");
  Options o;
  AddOptions(app, o);
  CLI11_PARSE(app, argc, argv);
  // The two negative flags are turned into the config's positive settings.
  o.config.bAdoptProgramVersion = !o.bKeepIos;
  o.config.bHarvestCycleData = !o.bNoHarvestData;
  o.config.byRetareReplyType = static_cast<std::uint8_t>(o.nRetareReply);

  // The stop signals are taken through a descriptor; every thread started later keeps
  // them blocked.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Has to come before Start: threads inherit the mask of their creator, and a thread with these
  // signals unblocked could take one with its default action, ending the process before the link
  // is removed.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Nothing reads this descriptor, so once a signal is pending it stays readable and every later
  // poll sees it.
  int nSignalFd = signalfd(-1, &set, SFD_CLOEXEC);
  if (nSignalFd < 0) {
    std::perror("ccusim: signalfd");
    return 1;
  }

  ccusim::CCcuSim sim(o.config);
  if (o.bVerbose)
    sim.SetEventSink([](const std::string& s) { std::fprintf(stderr, "ccusim: %s\n", s.c_str()); });
  // Start returns 0 on success, otherwise an errno value for strerror.
  if (int nError = sim.Start()) {
    std::fprintf(stderr, "ccusim: cannot open a pseudo-terminal%s: %s\n",
                 o.config.sCaptureFile.empty() ? "" : " or the capture file",
                 std::strerror(nError));
    return 1;
  }
  if (!ApplyChannels(sim, o)) return 2;
  sim.SetSilent(o.bSilent);
  if (!o.sLink.empty() && !MakeLink(o.sLink, sim.DevicePath())) return 1;
  // Printed only after the start values, silent mode and link are in place, so whoever reads the
  // path finds the unit set up. Command output can't precede it, as the loop starts later, and
  // verbose events go to standard error.
  std::printf("%s\n", sim.DevicePath().c_str());
  std::fflush(stdout);

  CommandLoop loop(sim, nSignalFd, o.sLink);
  bool bGoOn = true;
  if (!o.sCommands.empty()) {
    int fd = open(o.sCommands.c_str(), O_RDONLY | O_CLOEXEC);
    bGoOn = fd >= 0 && loop.Run(fd);
    if (fd < 0) std::fprintf(stderr, "ccusim: cannot read %s\n", o.sCommands.c_str());
    if (fd >= 0) close(fd);
  }
  // With --no-stdin bGoOn keeps its value, and the program goes directly to waiting for a signal.
  if (bGoOn && !o.bNoStdin) bGoOn = loop.Run(STDIN_FILENO);
  // The end of the input does not end the unit: it runs until it is stopped.
  if (bGoOn) loop.WaitForSignal();

  sim.Stop();
  if (!o.sLink.empty()) unlink(o.sLink.c_str());
  close(nSignalFd);
  return 0;
}

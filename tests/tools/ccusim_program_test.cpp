// The ccusim program: its help, its first output line, commands on standard input and a
// clean stop on SIGINT and SIGTERM; and the command language itself.
#include "ccucommands.h"
#include "ccupeer.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

using namespace mvdh;

// POSIX leaves this declaration to the program; passing it to posix_spawn gives the child this
// process's environment.
extern char** environ;

using ccupeer::Bytes;
using ccupeer::Peer;
using ccupeer::TextFrame;

namespace {

// The program with pipes on its standard input and output.
class Program {
 public:
  // Started() tells whether the spawn worked: m_pid stays -1 when a pipe cannot be made and is set
  // back to -1 when posix_spawn fails.
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), CCUSIM_PROGRAM);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep the parent's end of its own input pipe, or CloseInput() would never
    // show it an end of file.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    // The pointers go into the strings of args, which must not be changed or moved until
    // posix_spawn has returned.
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, CCUSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of these two ends. While the parent kept out[1] open, ReadAll()
    // would wait forever, since a pipe ends only when its last writer is closed.
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
  }
  ~Program() {
    // A child that Wait() has already reaped is left alone, because its pid may by now belong to
    // another process. One that still runs is killed and then reaped, so that a failed test leaves
    // no process behind.
    if (m_pid > 0 && !m_bExited) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_in >= 0) close(m_in);
    close(m_out);
  }

  // One line of its standard output, or "" when none comes within nMs.
  std::string ReadLine(int nMs = 5000) {
    std::string s;
    for (;;) {
      pollfd pfd{m_out, POLLIN, 0};
      // The wait starts anew for each byte, so nMs limits the silence and not the whole line. A
      // line broken off by silence or end of file is returned as far as it came.
      if (poll(&pfd, 1, nMs) <= 0) return s;
      char c;
      // Reading byte by byte takes nothing beyond the newline, so the next ReadLine() or ReadAll()
      // starts exactly at the following line.
      if (read(m_out, &c, 1) != 1 || c == '\n') return s;
      s.push_back(c);
    }
  }
  std::string ReadAll() {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(m_out, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  void Write(const std::string& s) { [[maybe_unused]] ssize_t n = write(m_in, s.data(), s.size()); }
  void CloseInput() {
    close(m_in);
    // Keeps the destructor from closing the same descriptor number a second time.
    m_in = -1;
  }
  // The exit status, or -1 when it does not end within nMs.
  int Wait(int nMs = 5000) {
    // Looks every 10 ms without blocking, so 200 ms makes 20 tries.
    for (int i = 0; i < nMs / 10; ++i) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_bExited = true;
        // Death by signal is reported as a shell does, SIGTERM (15) as 143, so a test that expects
        // 0 after Signal() proves that the program caught the signal and ended by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }
  void Signal(int sig) { kill(m_pid, sig); }
  bool Started() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  bool m_bExited = false;
};

TEST(CcusimProgram, HelpNamesEveryOption) {
  Program p({"--help"});
  ASSERT_TRUE(p.Started());
  // Output is read to its end before the wait, as a child blocked on a full pipe would not exit.
  std::string s = p.ReadAll();
  EXPECT_EQ(p.Wait(), 0);
  for (const char* szOption :
       {"--fos", "--ios", "--keep-ios", "--ack-program-load", "--store-dir", "--pace",
        "--ack-timeout", "--resends", "--reply-delay", "--gate-time", "--settle", "--retare-reply",
        "--harvest-letters", "--no-harvest-data", "--set", "--batch", "--cup-fill", "--silent", "--link",
        "--commands", "--no-stdin", "--verbose", "Examples:", "Commands"})
    EXPECT_NE(s.find(szOption), std::string::npos) << szOption;
}

TEST(CcusimProgram, BadOptionFails) {
  Program p({"--retare-reply", "7"});
  p.ReadAll();
  EXPECT_NE(p.Wait(), 0);
}

TEST(CcusimProgram, PrintsTheDeviceThenRunsCommandsUntilSigterm) {
  Program p({"--fos", "FOS 4.5"});
  std::string sDevice = p.ReadLine();
  ASSERT_EQ(sDevice.rfind("/dev/", 0), 0u) << sDevice;
  Peer peer(sDevice);
  ASSERT_TRUE(peer.IsOpen());
  auto reply = peer.Request(TextFrame(1, 11, "F"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Text(), "FOS 4.5");

  p.Write("error 1234Sensor fault\n");
  auto error = peer.ReadFrame();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Type(), 17);
  EXPECT_EQ(error->Text(), "1234Sensor fault");
  // Acknowledged so that the unit does not send the error frame again.
  peer.Write(ccupeer::Control(0x06, error->Id()));
  p.Write("stats\n");
  EXPECT_EQ(p.ReadLine().rfind("received=", 0), 0u);

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(CcusimProgram, EndOfInputKeepsItRunningUntilSigint) {
  Program p({"--no-stdin"});
  std::string sDevice = p.ReadLine();
  ASSERT_FALSE(sDevice.empty());
  p.CloseInput();
  // Here -1 is the wanted result: the program still runs 200 ms after its input was closed.
  EXPECT_EQ(p.Wait(200), -1);
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(CcusimProgram, LinkNamesTheDeviceAndCommandFileRunsFirst) {
  TestDir dir;
  dir.Write("unit.cmd", "set W 2.5\ndata 132 W\n");
  std::string sLink = dir.File("ccu").string();
  Program p({"--link", sLink, "--commands", dir.File("unit.cmd").string(), "--no-stdin"});
  std::string sDevice = p.ReadLine();
  ASSERT_FALSE(sDevice.empty());
  EXPECT_EQ(std::filesystem::read_symlink(sLink).string(), sDevice);
  Peer peer(sLink);
  auto data = peer.ReadFrame();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->Type(), 132);
  // The letter, a zero byte, then the float with its low byte first: 2.5f is 0x40200000, which
  // gives 00 00 20 40.
  EXPECT_EQ(data->Payload(), (Bytes{'W', 0, 0x00, 0x00, 0x20, 0x40}));  // 2.5f
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  // symlink_status looks at the link itself; a plain exists() would follow it and report a link
  // left behind as gone once its device had vanished.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sLink)));
}

TEST(CcusimProgram, QuitEndsIt) {
  Program p({});
  ASSERT_FALSE(p.ReadLine().empty());
  p.Write("# a comment\n\nquit\n");
  EXPECT_EQ(p.Wait(), 0);
}

// --- The command language -----------------------------------------------------------------

TEST(CcusimCommands, BadLinesAreRefusedWithAReason) {
  // Never started, so the lines are judged without a device or a peer.
  ccusim::CCcuSim sim;
  for (const char* szLine :
       {"bogus", "send", "send 300 x", "send 17 bad\\q", "hex 17 0", "hex 17 zz", "raw",
        "gate X", "gate H ajar", "set P", "set PP 1", "set P x", "sleep -1", "fault",
        "fault wobble", "fault nak 0", "fault nak 1 2 3", "silent maybe", "switchbytes A",
        "batch 1", "travel x", "data 132", "sensor 999", "cup fill", "cup pour 1",
        "cup tilt x"}) {
    ccusim::CommandResult r = ccusim::RunCommand(sim, szLine);
    EXPECT_FALSE(r.bOk) << szLine;
    EXPECT_FALSE(r.sOutput.empty()) << szLine;
  }
}

TEST(CcusimCommands, CommandsReachTheUnit) {
  ccusim::CCcuSim sim;
  EXPECT_TRUE(ccusim::RunCommand(sim, "set P 2.5").bOk);
  EXPECT_EQ(sim.Reading('P'), 2.5f);
  // The command receives a backslash, x20, and turns that escape into a space.
  EXPECT_TRUE(ccusim::RunCommand(sim, "ios IOS\\x20new").bOk);
  EXPECT_EQ(sim.IosVersion(), "IOS new");
  EXPECT_EQ(sim.FosVersion(), "FOS - CCUSIM 1.00");
  EXPECT_EQ(ccusim::RunCommand(sim, "sleep 25").dwSleepMs, 25u);
  EXPECT_TRUE(ccusim::RunCommand(sim, "quit").bQuit);
  EXPECT_TRUE(ccusim::RunCommand(sim, "   # nothing").bOk);
  EXPECT_NE(ccusim::RunCommand(sim, "help").sOutput.find("fault KIND"), std::string::npos);
  EXPECT_TRUE(ccusim::RunCommand(sim, "cup fill 0.25").bOk);
  EXPECT_TRUE(ccusim::RunCommand(sim, "cup tilt 2").bOk);
  // An empty cup already reads 0.5, so filling in 0.25 gives 0.75. Index 1 is the load cell and
  // index 3 the tilt.
  EXPECT_EQ(sim.CupReadings()[1], 0.75f);
  EXPECT_EQ(sim.CupReadings()[3], 2.0f);
  EXPECT_EQ(ccusim::RunCommand(sim, "cup").sOutput.rfind("readings 0.75 0.75 0 2 0", 0), 0u);
  EXPECT_EQ(ccusim::RunCommand(sim, "printed").sOutput, "");
}

TEST(CcusimCommands, PrintedListsTheTextsAndRestoreBringsACutLineBack) {
  ccusim::CCcuSim sim;
  ASSERT_EQ(sim.Start(), 0);
  {
    Peer peer(sim.DevicePath());
    ASSERT_TRUE(peer.Write(TextFrame(5, 10, "TOTAL\n12.5")));
    // Waiting for the answer makes sure that the unit has read the frame before the texts are
    // listed.
    ASSERT_TRUE(peer.ReadFrame());  // ACK
  }
  // The newline in the text comes back as a backslash and an n, which keeps a printed text on one
  // output line.
  EXPECT_EQ(ccusim::RunCommand(sim, "printed").sOutput, "print TOTAL\\n12.5");
  ASSERT_TRUE(ccusim::RunCommand(sim, "cut").bOk);
  ccusim::CommandResult r = ccusim::RunCommand(sim, "restore");
  ASSERT_TRUE(r.bOk) << r.sOutput;
  EXPECT_EQ(r.sOutput, sim.DevicePath());
  EXPECT_FALSE(sim.LineCut());
}

TEST(CcusimCommands, FaultAndSendCommandsActOnTheLine) {
  ccusim::CCcuSim sim;
  ASSERT_EQ(sim.Start(), 0);
  Peer peer(sim.DevicePath());
  ASSERT_TRUE(ccusim::RunCommand(sim, "fault nak 1").bOk);
  peer.Write(TextFrame(5, 11, "F"));
  auto nak = peer.ReadFrame();
  ASSERT_TRUE(nak);
  // The frame itself is good, so this NAK comes from the fault alone.
  EXPECT_TRUE(nak->IsControl(0x15));
  // The type is decimal and the payload bytes are hexadecimal: 41 42 arrives as "AB".
  ASSERT_TRUE(ccusim::RunCommand(sim, "hex 140 41 42").bOk);
  auto wand = peer.ReadFrame();
  ASSERT_TRUE(wand);
  EXPECT_EQ(wand->Type(), 140);
  EXPECT_EQ(wand->Text(), "AB");
}

}  // namespace

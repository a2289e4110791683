// The exit statuses of mvcli, the port checked before start-up, and where its settings
// come from.
#include "mvcli_run.h"

#include <future>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <memory>

using namespace mvdh;

namespace {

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

}  // namespace

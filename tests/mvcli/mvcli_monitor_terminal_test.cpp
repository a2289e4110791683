// The mvcli monitor in a real terminal (tmux) against the simulator.
#include "mvcli_run.h"


using namespace mvdh;

namespace {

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

}  // namespace

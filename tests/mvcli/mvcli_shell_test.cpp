// The mvcli shell: fed from a pipe, and on a terminal (tmux) with completion, the monitor
// and a history.
#include "mvcli_run.h"


using namespace mvdh;

namespace {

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

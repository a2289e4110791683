// Loading script files: how a line splits into fields, which commands each keyword
// queues with which elements and waits, the failures with their codes and log lines, and
// the files that are refused.
#include "script_fixture.h"
#include "support/unusablefiles.h"

#include <filesystem>
#include <fstream>

using namespace mvdh;

namespace {

// One queued command as the table holds it; the text only for PRINT.
struct Expected {
  int nKind;
  int nElement;
  int nParam = -1;
  int nElement2 = -1;
  const char* szText = "";
};

class ScriptParseTest : public ScriptTest {
 protected:
  void ExpectCommands(const std::vector<Expected>& expected) {
    std::vector<int> script = Script();
    ASSERT_EQ(script.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "command " << i);
      const ScriptCommand& c = Cmd(script[i]);
      EXPECT_EQ(c.nKind, expected[i].nKind);
      EXPECT_EQ(c.nStatus, CMD_TO_RUN);
      EXPECT_EQ(c.nElement, expected[i].nElement);
      EXPECT_EQ(c.nParam, expected[i].nParam);
      EXPECT_EQ(c.nElement2, expected[i].nElement2);
      EXPECT_STREQ(c.szText, expected[i].szText);
    }
  }
};

}  // namespace

TEST_F(ScriptParseTest, EachLineQueuesItsCommands) {
  const std::string s150(150, 'x'), s79(79, 'x');
  struct Case {
    std::string sLine;
    std::vector<Expected> commands;
  };
  const std::vector<Case> cases = {
      // Keywords and names in any case; the open time waited is whole seconds less 800 ms.
      {"open,hopper,OpenStateTimer\n", {{SK_OPEN, 10}, {SK_DELAY, -1, 1200}}},
      {"OPEN,SHORT,OPENSTATETIMER\n", {{SK_OPEN, 30}}},
      {"OPEN,HOPPER,NOTIME\n", {{SK_OPEN, 10}}},
      {"OPEN,NOTIMER,OPENSTATETIMER\n", {{SK_OPEN, 40}}},
      {"OPEN,BDS,X\n", {{SK_BDS_OPEN_CUP, 77}}},
      {"CLOSE,HOPPER,X\n", {{SK_CLOSE, 10}}},
      {"CLOSE,BDS,X\n", {{SK_BDS_CLOSE_CUP, 77}}},
      {"BDS,extend\n", {{SK_BDS_EXTEND, -1}}},
      {"BDS,\"Retract\"\n", {{SK_BDS_RETRACT, -1}}},
      {"BDS,CYCLE\n", {{SK_BDS_CYCLE, -1}}},
      {"BDS,TESTWEIGHT\n", {{SK_BDS_TEST_WEIGHT, 77}}},
      {"BDS,WOBBLE\nBDS\nCYCLE,X\nGET,X\n", {}},
      {"CYCLE,BDS\nGET,BDS\n", {{SK_BDS_CYCLE, 77}, {SK_BDS_GET_CYCLE_DATA, 77}}},
      // A comment keeps the fields before it; an element the port lacks is not an error.
      {"READ,PLOT,CurWeight // the plot weight\n", {{SK_READ, 50}}},
      {"READ,PLOT,NOSUCH\n", {{SK_READ, -1}}},
      {"DELAY,1500\nDELAY,WEIGHTIME\nDELAY,SETTLETIME\n", {{SK_DELAY, -1, 1500}, {SK_DELAY, -1, 800}}},
      {"DELAY,99999999999\n", {{SK_DELAY, -1, 2147483647}}},
      {"DELAYEDOPEN,HOPPER,2000\nDELAYEDCLOSE,HOPPER,500\n",
       {{SK_DELAYED_OPEN, 10, 2000}, {SK_DELAYED_CLOSE, 10, 500}}},
      // Quotes keep case and blanks; a comma or a slash ends the text inside them too.
      {"PRINT,PANEL,\"Plot Done\"\n", {{SK_PRINT, 60, -1, -1, "Plot Done"}}},
      {"PRINT,PANEL,Plot Done\n", {{SK_PRINT, 60, -1, -1, "PLOTDONE"}}},
      {"PRINT,GENERAL,\"x\"\n", {{SK_PRINT, -1, -1, -1, "x"}}},
      {"PRINT,PANEL,\"a/b\"\n", {{SK_PRINT, 60, -1, -1, "a"}}},
      {"PRINT,PANEL,\"Hello, World\"\n", {{SK_PRINT, 60, -1, -1, "Hello"}}},
      {"PRINT,PANEL,\"" + s150 + "\"\n", {{SK_PRINT, 60, -1, -1, s79.c_str()}}},
      {"SAVEDATA\n", {{SK_SAVE_DATA, -1}}},
      {"CHECKTARE,ALL\nCHECKTARE,moisture\nCHECKTARE,WEIGHT\n",
       {{SK_CHECK_TARE_ALL, -1}, {SK_CHECK_TARE_MOISTURE, -1}, {SK_CHECK_TARE_WEIGHT, -1}}},
      // Two actuators: the longer open time of those that open, to the millisecond.
      {"ACTUATETWO,OPEN,HOPPER,OPEN,GATE2,ALLTIME\n",
       {{SK_OPEN_OPEN, 10, -1, 20}, {SK_DELAY, -1, 1700}}},
      {"ACTUATETWO,OPEN,HOPPER,CLOSE,GATE2,OPENSTATETIMER\n",
       {{SK_OPEN_CLOSE, 10, -1, 20}, {SK_DELAY, -1, 1700}}},
      {"ACTUATETWO,CLOSE,HOPPER,OPEN,GATE2,ALLTIME\n",
       {{SK_CLOSE_OPEN, 10, -1, 20}, {SK_DELAY, -1, 200}}},
      {"ACTUATETWO,SHUT,HOPPER,SHUT,GATE2,ALLTIME\n", {{SK_CLOSE_CLOSE, 10, -1, 20}}},
      {"ACTUATETWO,OPEN,HOPPER,OPEN,GATE2,NOTIME\n", {{SK_OPEN_OPEN, 10, -1, 20}}},
      {"ACTUATETWO,OPEN,HOPPER,OPEN,GATE2,SOMETIME\n", {{SK_OPEN_OPEN, 10, -1, 20}}},
      // Lines without fields; CR, tab and NUL bytes count for nothing; fields past the
      // sixth are dropped; the last line needs its line feed.
      {"\n   \n// note\n\r\n,\n", {}},
      {"RE\tAD,PL OT,CUR\rWEIGHT\r\n", {{SK_READ, 50}}},
      {std::string("SAVE\0DATA\n", 10), {{SK_SAVE_DATA, -1}}},
      {"READ,PLOT,CURWEIGHT,a,b,c,d,e\n", {{SK_READ, 50}}},
      {"READ,PLOT,CURWEIGHT\nSAVEDATA", {{SK_READ, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sLine);
    ASSERT_EQ(engine.Clear(), 0);
    ASSERT_EQ(LoadText(c.sLine), 0) << Log();
    EXPECT_EQ(engine.State(), SCRIPT_READY);
    ExpectCommands(c.commands);
    ExpectListsWhole();
  }
  EXPECT_TRUE(Logged("Port 'NOTIMER' has no OpenStateTimer; no wait is queued for it."));
  EXPECT_TRUE(Logged("Timer Parameter in ACTUATETWO command is not recognized!"));
  EXPECT_TRUE(Logged("Script line 1: a field longer than 100 characters is cut."));
  EXPECT_TRUE(Logged("Script line 2 has no line feed and is ignored."));
}

TEST_F(ScriptParseTest, ABadLineEndsTheLoadWithItsCodeAndLogLine) {
  struct Case {
    const char* szLine;
    int nResult;
    const char* szLogged;  // nullptr: the lookup's own line
  };
  const Case cases[] = {
      {"DELAY\n", 638, "Insufficient parameters (1) for a 'DELAY' command."},
      {"READ,PLOT\n", 638, "Insufficient parameters (2) for a 'READ' command."},
      {"OPEN,BDS\n", 638, "Insufficient parameters (2) for a 'OPEN' command."},
      {"ACTUATETWO,OPEN,HOPPER,OPEN,GATE2\n", 638,
       "Insufficient parameters (5) for a 'ACTUATETWO' command."},
      {"CHECKTARE,BOTH\n", 638, "Insufficient parameters (2) for a 'CHECKTARE' command."},
      {"fly,away\n", 639, "Unrecognized script command 'FLY'."},
      {"\xff\xfe\x01\n", 639, "Unrecognized script command '\xff\xfe\x01'."},
      {"OPEN,NOWHERE,X\n", 624, nullptr},
      {"ACTUATETWO,OPEN,HOPPER,OPEN,NOWHERE,ALLTIME\n", 624, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szLine);
    ASSERT_EQ(engine.Clear(), 0);
    EXPECT_EQ(LoadText(c.szLine), c.nResult);
    if (c.szLogged) {
      EXPECT_TRUE(Logged(c.szLogged)) << Log();
    }
    EXPECT_TRUE(Script().empty()) << "a failed line queues nothing";
    EXPECT_EQ(engine.State(), SCRIPT_NONE);
  }
}

TEST_F(ScriptParseTest, AFailedLoadKeepsWhatItParsedUntilClear) {
  EXPECT_EQ(LoadText("READ,PLOT,CURWEIGHT\nFLY\nSAVEDATA\n"), 639);
  ASSERT_EQ(Script().size(), 1u);
  EXPECT_EQ(engine.State(), SCRIPT_NONE) << "the state stays as it was";
  EXPECT_EQ(engine.Execute(), 0);
  EXPECT_EQ(engine.State(), SCRIPT_NONE);

  int other = 0;
  EXPECT_EQ(engine.Load(host, dir.Wide().c_str(), u"test.scr", &other), 641);
  EXPECT_TRUE(Logged("There is already a script loaded."));
  EXPECT_EQ(engine.Readings(), &other) << "the context value is kept all the same";
  EXPECT_EQ(Script().size(), 1u);

  EXPECT_EQ(engine.Clear(), 0);
  EXPECT_EQ(LoadText("SAVEDATA\n"), 0);
  EXPECT_EQ(Script().size(), 1u);
  ExpectListsWhole();
  // A loaded script is not replaced either.
  EXPECT_EQ(LoadText("SAVEDATA\nSAVEDATA\n"), 641);
  EXPECT_EQ(Script().size(), 1u);
}

TEST_F(ScriptParseTest, TheTableHoldsAHundredCommands) {
  std::string s100, s101;
  for (int i = 0; i < 50; ++i) s100 += "OPEN,HOPPER,OPENSTATETIMER\n";  // two commands each
  EXPECT_EQ(LoadText(s100), 0);
  EXPECT_EQ(Script().size(), 100u);
  EXPECT_EQ(engine.FreeHead(), -1);

  for (int i = 0; i < 101; ++i) s101 += "SAVEDATA\n";
  ASSERT_EQ(engine.Clear(), 0);
  EXPECT_EQ(LoadText(s101), 601);
  EXPECT_TRUE(Logged("All of the 'Command Structure' tracking structures are in use."));
  EXPECT_EQ(Script().size(), 100u) << "the first hundred stay";
  ExpectListsWhole();
}

TEST_F(ScriptParseTest, OnlyABareNameOfAnExistingFileIsOpened) {
  // A file beside the application directory, which no name may reach.
  const std::filesystem::path outside = dir.Path().parent_path() / "outside-script.scr";
  { std::ofstream(outside) << "SAVEDATA\n"; }
  std::filesystem::create_directory(dir.File("folder.scr"));
  dir.Write("sub", "");
  std::filesystem::create_directory(dir.File("d"));
  dir.Write("d/inner.scr", "SAVEDATA\n");

  struct Case {
    std::u16string sName;
    int nError;  // in the log line
  };
  const Case cases[] = {
      {u"missing.scr", ENOENT},
      {u"folder.scr", EISDIR},
      {u"../outside-script.scr", EINVAL},
      {u"d/inner.scr", EINVAL},
      {u"d\\inner.scr", EINVAL},
      {u"..", EINVAL},
      {u".", EINVAL},
      {u"", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(MVWideToUtf8(c.sName.c_str()));
    EXPECT_EQ(engine.Load(host, dir.Wide().c_str(), c.sName.c_str(), nullptr), 636);
    const std::string sLine = "Error opening script file '" + dir.Str() + "/" +
                              MVWideToUtf8(c.sName.c_str()) + "' = " + std::to_string(c.nError) + ".";
    EXPECT_TRUE(Logged(sLine)) << sLine << "\n" << Log();
    EXPECT_TRUE(Script().empty());
    EXPECT_EQ(engine.State(), SCRIPT_NONE);
  }
  std::filesystem::remove(outside);
}

TEST_F(ScriptParseTest, AFileThatCannotBeReadGives637) {
  // Reading this process's memory at offset 0 fails: nothing is mapped there.
  std::filesystem::create_symlink("/proc/self/mem", dir.File("memory.scr"));
  EXPECT_EQ(engine.Load(host, dir.Wide().c_str(), u"memory.scr", nullptr), 637);
  EXPECT_TRUE(Logged("Error reading from the script file = 5.")) << Log();
  EXPECT_EQ(engine.State(), SCRIPT_NONE);
}

TEST_F(ScriptParseTest, OnlyARegularFileWithinTheBoundIsRead) {
  const UnusableFiles files(dir, ".scr", "SAVEDATA\n");
  for (const UnusableFile& f : files.Refused()) {
    SCOPED_TRACE(f.sName);
    ASSERT_EQ(engine.Clear(), 0);
    const std::u16string sName = MVUtf8ToWide(f.sName.c_str());
    EXPECT_EQ(engine.Load(host, dir.Wide().c_str(), sName.c_str(), nullptr), 636);
    const std::string sLine = "Error opening script file '" + dir.Str() + "/" + f.sName +
                              "' = " + std::to_string(f.nError) + ".";
    EXPECT_TRUE(Logged(sLine)) << sLine << "\n" << Log();
    EXPECT_TRUE(Script().empty());
    EXPECT_EQ(engine.State(), SCRIPT_NONE);
  }
  // A file of the largest size taken is read whole.
  ASSERT_EQ(engine.Clear(), 0);
  EXPECT_EQ(engine.Load(host, dir.Wide().c_str(), u"largest.scr", nullptr), 0) << Log();
  EXPECT_EQ(Script().size(), 1u);
}

// Loading script files: how a line splits into fields, which commands each keyword
// queues with which elements and waits, the failures with their codes and log lines, and
// the files that are refused.
#include "script_fixture.h"
#include "support/unusablefiles.h"

#include "operations/dhrequest.h"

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
      // A comment keeps the fields before it.
      {"READ,PLOT,CurWeight // the plot weight\n", {{SK_READ, 50}}},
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
      // Lines without fields; CR and tab count for nothing; fields past the sixth are
      // dropped; the last line needs its line feed, and what follows it is not read.
      {"\n   \n// note\n\r\n,\n", {}},
      {"RE\tAD,PL OT,CUR\rWEIGHT\r\n", {{SK_READ, 50}}},
      {std::string("SAVEDATA\nSAVE\0DATA", 18), {{SK_SAVE_DATA, -1}}},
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
    std::string sLine;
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
      // A NUL byte is no character of a script, in a field or a comment alike.
      {std::string("SAVE\0DATA\n", 10), 639, "Script line 1 holds a NUL byte, an invalid character."},
      {std::string("SAVEDATA // \0\n", 14), 639, nullptr},
      // Every element a step will need: a port that lacks it, an element the device
      // handler could make no request for, an actuator without a bucket letter.
      {"READ,PLOT,NOSUCH\n", 612, "Element 'NOSUCH' of port 'PLOT' not found in the system."},
      {"OPEN,PLOT,X\n", 612, "Element 'ActStatus' of port 'PLOT' not found in the system."},
      {"CLOSE,PANEL,X\n", 612, "Element 'ActStatus' of port 'PANEL' not found in the system."},
      {"DELAYEDOPEN,PLOT,100\n", 612, "Element 'ActStatus' of port 'PLOT' not found in the system."},
      {"DELAYEDCLOSE,PLOT,100\n", 612, "Element 'ActStatus' of port 'PLOT' not found in the system."},
      {"ACTUATETWO,OPEN,HOPPER,CLOSE,PLOT,NOTIME\n", 612,
       "Element 'ActStatus' of port 'PLOT' not found in the system."},
      {"READ,STALE,CURWEIGHT\n", 612, nullptr},
      {"OPEN,NOBUCKET,X\n", 621, nullptr},
      {"DELAYEDCLOSE,NOBUCKET,100\n", 621, nullptr},
      {"ACTUATETWO,OPEN,NOBUCKET,OPEN,HOPPER,NOTIME\n", 621, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sLine);
    ASSERT_EQ(engine.Clear(), 0);
    EXPECT_EQ(LoadText(c.sLine), c.nResult);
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
  EXPECT_EQ(engine.Execute(), DH_SCRIPT_NOT_LOADED) << "it cannot run, and says so";
  EXPECT_TRUE(Logged("The script did not load (639): it cannot run until it is cleared and loaded again."));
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

// Each delayed actuation makes a copy of itself when it runs; the load keeps an entry
// free for each copy, so that no step of a loaded script lacks one.
TEST_F(ScriptParseTest, EachDelayedActuationKeepsAnEntryForItsCopy) {
  struct Case {
    int nPlain;       // SAVEDATA lines first
    int nDelayed;     // then DELAYEDOPEN lines
    int nResult;
    std::size_t nLoaded;  // commands in the script list after the load
  };
  const Case cases[] = {
      {99, 1, 601, 99},  // a hundred commands, the last delayed: no room for its copy
      {98, 1, 0, 99},
      {0, 50, 0, 50},
      {0, 51, 601, 50},
      {100, 0, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nPlain << " plain, " << c.nDelayed << " delayed");
    ASSERT_EQ(engine.Clear(), 0);
    std::string sText;
    for (int i = 0; i < c.nPlain; ++i) sText += "SAVEDATA\n";
    for (int i = 0; i < c.nDelayed; ++i) sText += "DELAYEDOPEN,HOPPER,100\n";
    EXPECT_EQ(LoadText(sText), c.nResult);
    EXPECT_EQ(Script().size(), c.nLoaded);
    ExpectListsWhole();
  }
  EXPECT_TRUE(Logged("All of the 'Command Structure' tracking structures are in use."));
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

// mvcli's parts that need no device handler: the shell's words and line editing, the
// setup's names read for the checks before start-up and those checks themselves, the
// codes in words, the port names, the JSON texts, and the serial ports a scan finds.
#include "codewords.h"
#include "commands.h"
#include "fakesysfs.h"
#include "inbox.h"
#include "jsonline.h"
#include "lineedit.h"
#include "porthold.h"
#include "result.h"
#include "scan.h"
#include "settings.h"
#include "setupnames.h"
#include "shell.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <limits>

#include <string>
#include <vector>

using namespace mvdh;

namespace {

using namespace mvcli;

TEST(ShellWords, SplitAsAShellSplitsThem) {
  struct Case {
    std::string sLine;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"read PLOTWEIGHT/CURWEIGHT", {"read", "PLOTWEIGHT/CURWEIGHT"}},
      {"  print   \"PLOT 12  4.25 kg\"  ", {"print", "PLOT 12  4.25 kg"}},
      {"display 'say \"hi\"'", {"display", "say \"hi\""}},
      {"print \"a \\\"b\\\" \\\\ c\"", {"print", "a \"b\" \\ c"}},
      {"print it\\'s", {"print", "it's"}},
      {"print a\"b c\"d", {"print", "ab cd"}},
      {"print \"\"", {"print", ""}},
      {"read X/Y # the rest is a comment", {"read", "X/Y"}},
      {"print a#b", {"print", "a#b"}},
      {"# a comment line", {}},
      {"\tretare\t2\r", {"retare", "2"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    std::string sError;
    EXPECT_TRUE(SplitWords(c.sLine, words, sError)) << c.sLine << ": " << sError;
    EXPECT_EQ(words, c.words) << c.sLine;
  }
  for (const char* szLine : {"print \"open", "print 'open", "print \"a\\\""}) {
    std::vector<std::string> words;
    std::string sError;
    EXPECT_FALSE(SplitWords(szLine, words, sError)) << szLine;
    EXPECT_NE(sError.find("quote is not closed"), std::string::npos) << sError;
  }
}

// A pseudo-terminal for the line editor: keys go in at the master side, and what the
// editor draws comes out there, collected as it comes.
class Pty {
 public:
  Pty() {
    // The editor reads the terminal's capabilities by its name.
    setenv("TERM", "vt100", 1);
    m_nMaster = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(m_nMaster);
    unlockpt(m_nMaster);
    winsize ws{24, 80, 0, 0};
    ioctl(m_nMaster, TIOCSWINSZ, &ws);
    const int nSlave = open(ptsname(m_nMaster), O_RDWR | O_NOCTTY);
    m_pIn = fdopen(nSlave, "r");
    m_pOut = fdopen(dup(nSlave), "w");
    m_drain = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = read(m_nMaster, buf, sizeof buf)) > 0;) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sShown.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~Pty() {
    std::fclose(m_pIn);
    std::fclose(m_pOut);
    m_drain.join();  // the master's read ends once the terminal's last file is closed
    close(m_nMaster);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  void Keys(const std::string& s) const { ASSERT_EQ(write(m_nMaster, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  std::string Shown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sShown;
  }
  // What was shown, once sText is among it (or 5 s have passed).
  std::string ShownWith(const std::string& sText) {
    for (int i = 0; i < 100 && Shown().find(sText) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Shown();
  }
  std::FILE* In() const { return m_pIn; }
  std::FILE* Out() const { return m_pOut; }

 private:
  int m_nMaster = -1;
  std::FILE* m_pIn = nullptr;
  std::FILE* m_pOut = nullptr;
  std::thread m_drain;
  std::mutex m_mutex;
  std::string m_sShown;
};

// Tab in these tests: the first word, from a few commands.
Completion FirstWord(const std::string& sBefore) {
  if (sBefore.find(' ') != std::string::npos) return {};
  return CompleteWord(sBefore, {"read", "retare", "restart", "open", "help"});
}

// The lines the editor gives for the keys, until Ctrl-D on an empty line ends the input.
std::vector<std::string> Lines(const std::string& sKeys, const std::string& sHistory = "",
                               Pty* pShown = nullptr) {
  Pty own;
  Pty& pty = pShown ? *pShown : own;
  LineEditor editor(pty.In(), pty.Out(), "> ", FirstWord, sHistory);
  std::vector<std::string> lines;
  std::string sLine;
  int nIdle = 0;
  // The keys are typed once the editor waits for them, with the terminal in its mode.
  // Keys that leave it waiting fail the test rather than hang it: after 2 s the line is
  // dropped and the input ended.
  const auto giveUp = [&] {
    if (++nIdle == 1) pty.Keys(sKeys);
    if (nIdle % 40 != 0) return;
    ADD_FAILURE() << "the editor waits for more keys after: " << sKeys;
    pty.Keys("\x03\x04");
  };
  while (editor.Read(sLine, giveUp)) lines.push_back(sLine);
  return lines;
}

TEST(ShellLineEditing, KeysEditTheLineAndWalkTheHistory) {
  const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kUp = "\x1b[A", kDown = "\x1b[B";
  struct Case {
    const char* szName;
    std::string sKeys;  // Ctrl-D on an empty line follows
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"typed and entered", "read A/B\r", {"read A/B"}},
      {"backspace", "reax\x7f" "d\r", {"read"}},
      {"insert after moving left", "rad" + kLeft + kLeft + "e\r", {"read"}},
      {"delete under the cursor", "reaxd" + kLeft + kLeft + "\x1b[3~\r", {"read"}},
      {"home and end", "ead\x01r\x05 X\r", {"read X"}},
      {"the Home and End keys", "ead\x1b[1~r\x1b[4~ X\x1b[Hx\x1b[F!\r", {"xread X!"}},
      {"cut before and after the cursor", "abc def" + kLeft + kLeft + kLeft + "\x15" "x\x0b\r", {"x"}},
      {"Ctrl-D deletes a character", "ab\x01\x04\r", {"b"}},
      {"up recalls, down returns to the new line", "one\rtwo\r" + kUp + kUp + "\r", {"one", "two", "one"}},
      {"down after up keeps what was typed", "one\rtyp" + kUp + kDown + "\r", {"one", "typ"}},
      {"up at the oldest stays there", "one\r" + kUp + kUp + kUp + "\r", {"one", "one"}},
      {"the same line twice is one history entry", "a\ra\rb\r" + kUp + kUp + "\r", {"a", "a", "b", "a"}},
      {"tab completes the one command", "op\tX\r", {"open X"}},
      {"tab completes as far as the commands agree", "r\t\r", {"re"}},
      {"tab after a word does nothing", "read r\t\r", {"read r"}},
      {"a UTF-8 character is one for the cursor", "\xc3\xa9x" + kLeft + kLeft + "\x7f" "y\r", {"y\xc3\xa9x"}},
  };
  std::setlocale(LC_CTYPE, "C.UTF-8");
  for (const Case& c : cases) EXPECT_EQ(Lines(c.sKeys + "\x04"), c.lines) << c.szName;
  // Backspace removes the whole UTF-8 character before the cursor.
  EXPECT_EQ(Lines("a\xc3\xa9\x7f\r\x04"), std::vector<std::string>{"a"});
  EXPECT_TRUE(Lines("\x04").empty());
  std::setlocale(LC_CTYPE, "C");
}

// Tab with several commands that fit and nothing to add shows them under the line. On a
// terminal Ctrl-C is a signal (SIGINT): it drops the line being typed, says so, and the
// next line is taken.
TEST(ShellLineEditing, TabListsTheCandidatesAndCtrlCDropsTheLine) {
  Pty pty;
  LineEditor editor(pty.In(), pty.Out(), "> ", FirstWord, "");
  int nIdle = 0;
  std::string sLine;
  ASSERT_TRUE(editor.Read(sLine, [&] {
    ++nIdle;
    if (nIdle == 1) pty.Keys("re\tx");
    if (nIdle == 5) Interrupt();  // what the SIGINT handler does
    if (nIdle == 10) pty.Keys("open\r");
    if (nIdle == 60) pty.Keys("\r");
  }));
  EXPECT_EQ(sLine, "open");
  EXPECT_FALSE(Interrupted()) << "the interrupt was taken for the line";
  const std::string sShown = pty.ShownWith("^C");
  const std::size_t nList = sShown.find("read     restart  retare\r\n");
  EXPECT_NE(nList, std::string::npos) << sShown;
  EXPECT_NE(sShown.find("rex^C\r\n", nList), std::string::npos) << sShown;
}

// The history outlives the editor: a later run recalls what an earlier one was given, and
// the file is the user's alone.
TEST(ShellLineEditing, TheHistoryIsKeptInItsFileBetweenRuns) {
  TestDir dir;
  const std::string sFile = dir.File("state/mvcli/history").string();
  EXPECT_EQ(Lines("read A/B\ropen GATE\r   \r\x04", sFile),
            (std::vector<std::string>{"read A/B", "open GATE", "   "}));
  struct stat st {};
  ASSERT_EQ(stat(sFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Lines("\x1b[A\x1b[A\r\x04", sFile), std::vector<std::string>{"read A/B"});
  // Where it stands: XDG_STATE_HOME, else under the home folder.
  const char* szHome = std::getenv("HOME");
  const std::string sHome = szHome ? szHome : "";
  setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
  EXPECT_EQ(HistoryFile(), "/var/tmp/state/mvcli/history");
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", "/home/tech", 1);
  EXPECT_EQ(HistoryFile(), "/home/tech/.local/state/mvcli/history");
  setenv("HOME", sHome.c_str(), 1);
  // A history that cannot be written is said, and the lines still come.
  dir.Write("blocked", "");
  Pty pty;
  LineEditor editor(pty.In(), pty.Out(), "> ", nullptr, dir.File("blocked/history").string());
  pty.Keys("read\r");
  std::string sLine;
  EXPECT_TRUE(editor.Read(sLine, [] {}));
  EXPECT_EQ(sLine, "read");
  EXPECT_NE(editor.HistoryProblem().find("cannot write the history file"), std::string::npos);
}

// What arrives while a line is typed is written above it, and the line is drawn again
// with what was typed so far.
TEST(ShellLineEditing, OutputWhileTypingKeepsTheLine) {
  Pty pty;
  LineEditor editor(pty.In(), pty.Out(), "mvcli> ", nullptr, "");
  pty.Keys("rea");
  std::string sLine;
  bool bShown = false;
  ASSERT_TRUE(editor.Read(sLine, [&] {
    if (bShown) return;
    bShown = true;
    editor.Hide();
    std::fputs("<- AnalogData\n", pty.Out());
    std::fflush(pty.Out());
    editor.Show();
    pty.Keys("d X\r");
  }));
  EXPECT_EQ(sLine, "read X");
  const std::string sShown = pty.ShownWith("read X");
  const std::size_t nNote = sShown.find("\r\033[K<- AnalogData");
  ASSERT_NE(nNote, std::string::npos) << sShown;
  EXPECT_NE(sShown.find("mvcli> rea", nNote), std::string::npos) << sShown;
}

// Tab in the shell: commands first, then what each command takes, from the setup.
TEST(ShellCompletion, CommandsOptionsPortsAndElementsOfTheSetup) {
  const ElementTable setup = SetupNamesOf(MVDH_DATA_DIR);
  const std::vector<std::string> names = {"read", "retare", "restart", "open", "bds", "watch", "monitor", "help", "quit"};
  struct Case {
    std::string sBefore;
    std::string sAdd;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"op", "en ", {}},
      {"re", "", {"read", "restart", "retare"}},
      {"", "", {"bds", "help", "monitor", "open", "quit", "read", "restart", "retare", "watch"}},
      {"read PLOTW", "EIGHT/", {}},
      {"read PLOTWEIGHT/CURW", "EIGHT ", {}},
      {"read PLOTWEIGHT/CUR", "", {"PLOTWEIGHT/CURVOLTS", "PLOTWEIGHT/CURWEIGHT"}},
      {"read PLOTWEIGHT/CURWEIGHT MOIST", "URESENSOR/", {}},
      {"watch PLOTWEIGHT/NOSUCH", "", {}},
      {"open PLOT", "BUCKETGATE ", {}},
      {"open ", "", {"AUXGATE", "HOPPERGATE", "PLOTBUCKETGATE", "TESTBUCKETGATE"}},
      {"open PLOTW", "", {}},  // not an actuator
      {"monitor --wa", "tch ", {}},
      {"monitor --watch PLOTWEIGHT/CURW", "EIGHT ", {}},
      {"watch PLOTWEIGHT/CURWEIGHT 200 --co", "unt ", {}},
      {"bds d", "ump ", {}},
      {"help mon", "itor ", {}},
      {"frobnicate P", "", {}},
      {"print \"PLOT", "", {}},  // an open quote
  };
  for (const Case& c : cases) {
    const Completion got = CompleteShellLine(c.sBefore, names, setup);
    EXPECT_EQ(got.sAdd, c.sAdd) << c.sBefore;
    EXPECT_EQ(got.candidates, c.candidates) << c.sBefore;
  }
}

// A setup text with what the device handler's reader passes over.
const char* const kSetup =
    "// comment\n"
    "<Start:General>\nDeviceType : TwinDIza\n<End:General>\n"
    "<Start:Port>\r\n"
    "Type : Actuator\nPortNumber : 3\nCCUName : PLOT\n"
    "ACTSTATUS : 0   // the gate\n"
    "<Start:Ignored>\n"           // a start marker inside a block is passed over
    "open ls enabled : YES\n"     // blanks inside words count for nothing
    "Name : Plot Bucket Gate\n"   // the name may follow the data lines
    "/ACTTYPE : PNEUMATIC\n"      // a comment line
    "OPEN/TIMER : 2\n"            // a slash before the colon: no item
    "<End:Port>\n"
    "WEIGHT : 3\n"                // outside a block
    "<Start:Port>\nName:PLOTWEIGHT\nCURWEIGHT:0\nEMCALTEMP : 20\n<End:Port>\n";

TEST(SetupNames, ThePortsAndElementsOfASetupFile) {
  ElementTable table = SetupNamesIn(kSetup);
  std::vector<std::string> names;
  for (const ElementInfo& e : table.All()) names.push_back(e.sPort + "/" + e.sName);
  EXPECT_EQ(names, (std::vector<std::string>{"PLOTBUCKETGATE/ACTSTATUS",
                                             "PLOTBUCKETGATE/OPENLSENABLED",
                                             "PLOTWEIGHT/CURWEIGHT"}));
  EXPECT_TRUE(table.Check("plot bucket gate/actstatus").Ok());
  EXPECT_TRUE(table.CheckActuator("PlotBucketGate").Ok());
  EXPECT_TRUE(SetupNamesIn("").All().empty());
  EXPECT_TRUE(SetupNamesIn("this is not a setup file\n").All().empty());
}

TEST(SetupNames, TheActiveSetupOrElseTheDefault) {
  TestDir dir;
  EXPECT_TRUE(SetupNamesOf(dir.Str()).All().empty());
  dir.Write("Default.dhs", "<Start:Port>\nName:A\nX:1\n<End:Port>\n");
  ASSERT_EQ(SetupNamesOf(dir.Str()).All().size(), 1u);
  EXPECT_EQ(SetupNamesOf(dir.Str()).All()[0].sPort, "A");
  dir.Write("Active.dhs", "<Start:Port>\nName:B\nX:1\n<End:Port>\n");
  EXPECT_EQ(SetupNamesOf(dir.Str()).All()[0].sPort, "B");
}

// The checks made before start-up, against the sample application directory.
TEST(PreCheck, NamesAreCheckedAgainstTheSetupBeforeAnythingStarts) {
  const ElementTable setup = SetupNamesOf(MVDH_DATA_DIR);
  ASSERT_FALSE(setup.All().empty());
  struct Case {
    std::vector<std::string> args;
    std::string sRefused;  // empty: accepted
  };
  const Case cases[] = {
      {{"read", "PLOTWEIGHT/CURWEIGHT", "moisture sensor/moisture"}, ""},
      {{"read"}, "read needs at least one PORT/ELEMENT"},
      {{"read", "PLOTWEIGHT/NOSUCH"}, "unknown element 'NOSUCH' on port PLOTWEIGHT (its elements: TOTALWEIGHT, CURWEIGHT"},
      {{"read", "NOPORT/CURWEIGHT"}, "unknown port 'NOPORT' (ports: GENERAL, HOPPERGATE"},
      {{"read", "PLOTWEIGHT"}, "'PLOTWEIGHT' is not PORT/ELEMENT"},
      {{"watch", "PLOTWEIGHT/NOSUCH", "500"}, "unknown element 'NOSUCH'"},
      {{"write", "GENERAL/NOSUCH", "1"}, "unknown element 'NOSUCH' on port GENERAL"},
      {{"open", "PLOTBUCKETGATE"}, ""},
      {{"close", "PLOTWEIGHT"}, "'PLOTWEIGHT' is not an actuator port (actuators: HOPPERGATE"},
      {{"activate", "Default.dhs"}, ""},
      {{"activate", "WHEAT.dhs"}, "no setup file 'WHEAT.dhs' in " MVDH_DATA_DIR " (setup files: Default.dhs)"},
      {{"activate", "../Default.dhs"}, "bare name"},
      {{"run-script", MVDH_DATA_DIR "/scripts/PlotCycle.txt"}, ""},
      {{"run-script", "/no/such.txt"}, "no script file /no/such.txt"},
      {{"bds", "put-setup"}, "takes FIELD=VALUE items"},
      {{"bds", "read", "f1=2"}, "takes no FIELD=VALUE items"},
      {{"bds", "put-setup", "n1=70000"}, "'n1=70000' is not FIELD=VALUE"},
      // Values against the element's type in the setup.
      {{"write", "GENERAL/WGTRETAREWARN", "0.5"}, ""},
      {{"write", "GENERAL/WGTRETAREWARN", "-2e-3"}, ""},
      {{"write", "GENERAL/WGTRETAREWARN", "half"}, "'half' is not a number, which GENERAL/WGTRETAREWARN holds"},
      {{"write", "GENERAL/WGTRETAREWARN", "0.5kg"}, "'0.5kg' is not a number"},
      {{"write", "PLOTBUCKETGATE/ACTSTATUS", "1"}, ""},
      {{"write", "PLOTBUCKETGATE/ACTSTATUS", "1.0"}, "'1.0' is not an integer, which PLOTBUCKETGATE/ACTSTATUS holds"},
      {{"write", "PLOTBUCKETGATE/ACTSTATUS", "99999999999"}, "is not an integer"},
      {{"write", "GENERAL/UNITOFMEASURE", "METRIC"}, ""},
      {{"write", "GENERAL/UNITOFMEASURE", std::string(88, 'M')}, "is not a text of at most 87 characters"},
  };
  for (const Case& c : cases) {
    CLI::App app;
    Request r;
    AddCommands(app, r);
    std::vector<std::string> args(c.args.rbegin(), c.args.rend());
    ASSERT_NO_THROW(app.parse(args)) << c.args[0];
    r.sCommand = ParsedCommand(app);
    Status s = PreCheck(r, setup, MVDH_DATA_DIR);
    if (c.sRefused.empty()) {
      EXPECT_TRUE(s.Ok()) << c.args[0] << ": " << s.sMessage;
    } else {
      EXPECT_EQ(s.nExit, kExitBadInput) << c.args[0] << " " << c.args.back().substr(0, 20);
      EXPECT_NE(s.sMessage.find(c.sRefused), std::string::npos) << s.sMessage;
    }
  }
  // Without a setup to read the names are left to the device handler; their form is not.
  Request r;
  r.sCommand = "read";
  r.refs = {"ANY/NAME"};
  EXPECT_TRUE(PreCheck(r, ElementTable(), MVDH_DATA_DIR).Ok());
  r.refs = {"NOSLASH"};
  EXPECT_FALSE(PreCheck(r, ElementTable(), MVDH_DATA_DIR).Ok());
  // The main job's names too.
  Request job;
  job.names.sGate = "PLOTWEIGHT";
  EXPECT_NE(PreCheck(job, setup, MVDH_DATA_DIR).sMessage.find("not an actuator port"), std::string::npos);
}

// An error line of the log with its code in words: the port's step gives the system's
// error number, which a driver's code of the same number must not be taken for.
TEST(CodeWords, LogLinesNameTheirCodes) {
  struct Case {
    std::string sLine, sPrevious;
    std::vector<std::string> words;  // each in the explained line
  };
  const Case cases[] = {
      {"Error occured in InitializeCOMMS:16", "", {"[system error 16 (EBUSY): Device or resource busy]"}},
      {"Error initializing PDD. Error = 16, 'Windows error return code'.", "Error occured in InitializeCOMMS:16",
       {"'Windows error return code'. [system error 16 (EBUSY): Device or resource busy"}},
      {"Error initializing PDD. Error = 2, 'Windows error return code'.", "Error occured in InitializeCOMMS:2",
       {"[system error 2 (ENOENT): No such file or directory"}},
      {"Error initializing PDD. Error = 13, 'Windows error return code'.", "Error occured in InitializeCOMMS:13",
       {"[system error 13 (EACCES): Permission denied"}},
      // Without the port's line before it, 2 is the driver's own code.
      {"Error initializing PDD. Error = 2, 'Windows error return code'.", "Error occured in InitializePLMX:2",
       {"[driver code 2 (a file of the application directory cannot be opened"}},
      {"Error initializing PDD. Error = 33004, 'No reponse from PLMX on FOS request'.", "",
       {"[driver code 33004 (the unit did not answer the FOS version question"}},
      {"Error sending command to the CCU.  Error = 1600021", "", {"[driver code 1600021 (sending an analog read failed"}},
      {"Error occured in InitializePLMX:10065846", "", {"[driver code 10065846 (the link gave up: the unit did not answer"}},
      {"Error occured in InitializePrePLMX:82", "", {"[driver code 82 (the unit's setup file"}},
      {"Unit not ready", "", {"Unit not ready"}},
  };
  for (const Case& c : cases) {
    const std::string s = ExplainedError(c.sLine, c.sPrevious);
    EXPECT_EQ(s.rfind(c.sLine, 0), 0u) << s;
    for (const std::string& sPart : c.words) EXPECT_NE(s.find(sPart), std::string::npos) << s;
    EXPECT_EQ(s.find("no known meaning"), std::string::npos) << s;
  }
}

TEST(CodeWords, EveryCodeWithItsMeaning) {
  struct Case {
    long nCode;
    std::string sWords;  // how the text begins
    std::string sName;
  };
  const Case cases[] = {
      {612, "612 (a value out of range", "DH_OUT_OF_RANGE"},
      {308, "308 (no device-handler thread runs", "VQ_ERR_STRUCT_NOT_FOUND"},
      {311, "311 (the device-handler thread did not answer within 10 s", "VQ_ERR_TIMEOUT"},
      {613, "613 (the application directory holds neither", "DH_FILE_NOT_FOUND"},
      {33004, "33004 (the unit did not answer the FOS version question", "PDD_ERR_NO_FOS_REPLY"},
      {10065846, "10065846 (the link gave up: the unit did not answer", "PDD_ERR_LINK_TIMEOUTS"},
      // A command's base with the send code.
      {1600000 | 36001, std::to_string(1600000 | 36001) + " (sending an analog read failed: no free message block",
       "BASE_ANALOG"},
      {1000000 | 21, "1000021 (sending a print text failed: the router refused", "BASE_PRINT"},
      // The link's base with the port's system error (5, EIO).
      {10198976 | 5, "10198981 (the link gave up: reading the port failed", "BASE_LINK_READ"},
      {4242, "4242 (a code of no known meaning)", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodeWords(c.nCode).rfind(c.sWords, 0), 0u) << CodeWords(c.nCode);
    EXPECT_EQ(CodeName(c.nCode), c.sName) << c.nCode;
  }
  EXPECT_NE(CodeWords(10198976 | 5).find("Input/output error"), std::string::npos);
  EXPECT_EQ(NotificationName(3015), "TareCheck");
  EXPECT_EQ(NotificationName(3001), "Notification3001");
}

// The cause a CCUCommDown or CCUNotStarted carries, in the notification's words and in
// its JSON record.
TEST(LinkDownCauses, TheLineTheRecordAndTheMonitorSayWhyTheUnitWasLost) {
  struct Case {
    int nCode;
    DH_Msg_LinkDown cause;
    std::string sLine;  // the start of what DescribeNotification says
    std::string sJsonKeys;
  };
  const Case cases[] = {
      {DH_NOTIFY_CCUNOTSTARTED, {LINK_TOO_MANY_TIMEOUTS, 0, 10065846},
       "the control unit did not come up: no answer from the unit: 20 time-outs in a row",
       R"("link_error":5,"link_error_name":"LINK_TOO_MANY_TIMEOUTS","system_error":0,)"
       R"("driver_error":10065846,"cause":"no answer from the unit)"},
      {DH_NOTIFY_CCUCOMMDOWN, {LINK_READ_FAILED, EIO, 0},
       "communication with the control unit is down: the line was cut: reading from the "
       "serial port failed (Input/output error, errno 5)",
       R"("link_error":1,"link_error_name":"LINK_READ_FAILED","system_error":5,)"},
      {DH_NOTIFY_CCUCOMMDOWN, {LINK_CANCELLED, 0, 0},
       "communication with the control unit is down: the unit cancelled the conversation",
       R"("link_error":8,)"},
      {DH_NOTIFY_CCUCOMMDOWN, {9, 0, 0}, "communication with the control unit is down: link error 9",
       R"("link_error":9,"link_error_name":null,"system_error":0,)"},
      {DH_NOTIFY_CCUNOTSTARTED, {0, 0, 33003},
       "the control unit did not come up: the driver's code 33003 (the unit's program file",
       R"("link_error":0,"link_error_name":null,"system_error":0,"driver_error":33003,)"},
      {DH_NOTIFY_CCUCOMMDOWN, {0, 0, 0},
       "communication with the control unit is down: the unit left a request unanswered",
       R"("cause":"the unit left a request unanswered four times")"},
  };
  const ElementTable none;
  for (const Case& c : cases) {
    DH_Windows_Msg_Structure msg{};
    msg.nMsgCode = c.nCode;
    msg.payload.linkDown = c.cause;
    SCOPED_TRACE(c.sLine);
    EXPECT_EQ(DescribeNotification(msg, none).rfind(c.sLine, 0), 0u) << DescribeNotification(msg, none);
    const std::string sJson = NotificationJson(msg, none, {});
    EXPECT_NE(sJson.find(c.sJsonKeys), std::string::npos) << sJson;
  }
}

TEST(PortNames, ACOMNameShowsTheDeviceItMeans) {
  EXPECT_EQ(PortLabel("COM1:"), "COM1: (/dev/ttyS0)");
  EXPECT_EQ(PortLabel("COM12:"), "COM12: (/dev/ttyS11)");
  EXPECT_EQ(PortLabel("/dev/ttyUSB0"), "/dev/ttyUSB0");
  for (const char* sz : {"COM0:", "COM:", "COM1", "com1:", "COMx:", "ttyUSB0", ""})
    EXPECT_EQ(PortDevice(sz), "") << sz;
  auto check = [](const std::string& sPort) { return PortHold().Open(sPort); };
  EXPECT_EQ(check("ttyUSB0").nExit, kExitBadInput);
  EXPECT_NE(check("COM99:").sMessage.find("COM99: (/dev/ttyS98)"), std::string::npos);
  // A stable name of a USB adapter is a path like any other; only the system's limit for
  // a path (4095 bytes) binds.
  int fdMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fdMaster, 0);
  ASSERT_EQ(grantpt(fdMaster), 0);
  ASSERT_EQ(unlockpt(fdMaster), 0);
  TestDir dir;
  const std::string sById = dir.Str() + "/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0";
  std::filesystem::create_symlink(ptsname(fdMaster), sById);
  EXPECT_TRUE(check(sById).Ok()) << check(sById).sMessage;
  close(fdMaster);
  EXPECT_NE(check(sById + "-gone").sMessage.find("the device does not exist"), std::string::npos);
  const std::string sLong = "/dev/" + std::string(4091, 'p');
  EXPECT_EQ(check(sLong).nExit, kExitBadInput);
  EXPECT_NE(check(sLong).sMessage.find("port name of 4096 bytes is longer than the system's limit"),
            std::string::npos);
  EXPECT_NE(check(sLong.substr(0, 4095)).sMessage.find("the device does not exist"),
            std::string::npos)
      << "4095 bytes fit";
}

// A notification of every kind as its record, texts of 8-bit bytes among them; the records
// go to the check against the records' schema (MvcliRecords.MatchTheSchema) beside those
// of the program's runs, which meet only some kinds.
TEST(NotificationRecords, EveryKindWithItsPayload) {
  ElementTable elements;
  elements.Add({55, DT_REAL, "PLOTWEIGHT", "CURWEIGHT"});
  elements.Add({39, DT_INTEGER, "PLOTBUCKETGATE", "ACTSTATUS"});
  std::vector<DH_Windows_Msg_Structure> messages;
  auto add = [&](int nCode, const std::function<void(DH_Windows_Msg_Structure&)>& fill) {
    DH_Windows_Msg_Structure msg{};
    msg.nMsgCode = nCode;
    msg.nSeqNum = static_cast<int>(messages.size()) + 1;
    fill(msg);
    messages.push_back(msg);
  };
  auto text = [](char* sz, const char* szText) { std::strcpy(sz, szText); };
  add(DH_NOTIFY_ANALOGDATA, [](auto& m) { m.payload.dataValue = {55, DT_REAL, 0, 12.46f, {}}; });
  add(DH_NOTIFY_CYCLEDATA, [](auto& m) { m.payload.dataValue = {39, DT_INTEGER, 3, 0, {}}; });
  add(DH_NOTIFY_ANALOGDATA, [&](auto& m) {
    m.payload.dataValue = {7, DT_TEXT, 0, 0, {}};
    text(m.payload.dataValue.szValue, "12 \xb0" "C");
  });
  add(DH_NOTIFY_ANALOGDATA, [](auto& m) { m.payload.dataValue = {8, 9, 0, 0, {}}; });
  add(DH_NOTIFY_ERRORDATA, [&](auto& m) {
    m.payload.codeText.nCode = 1234;
    text(m.payload.codeText.szText, "Sensor \xfc" "berlast");
  });
  add(DH_NOTIFY_WANDDATA, [&](auto& m) { text(m.payload.szWandData, "PLOT 12"); });
  add(DH_NOTIFY_TARERESULT, [](auto& m) { m.payload.tareResult = {1, 0.25f, 14.2f}; });
  add(DH_NOTIFY_GATESTATUS, [](auto& m) { m.payload.gateStatus = {{39, -1, -1, -1}, {1, 0, 0, 0}}; });
  add(DH_NOTIFY_VERSION, [&](auto& m) {
    m.payload.codeText.nCode = 2;
    text(m.payload.codeText.szText, "IOS - DIZA 2.14");
  });
  add(DH_NOTIFY_SWITCHES, [](auto& m) {
    for (int i = 0; i < 20; ++i) m.payload.switches.nElements[i] = i < 2 ? 60 + i : -1;
    m.payload.switches.nValues[0] = 1;
  });
  add(DH_NOTIFY_CCUCOMMDOWN, [](auto& m) { m.payload.linkDown = {LINK_READ_FAILED, EIO, 0}; });
  add(DH_NOTIFY_CCUNOTSTARTED, [](auto& m) { m.payload.linkDown = {0, 0, 33003}; });
  add(DH_NOTIFY_DHTHREADCLOSE, [](auto& m) { m.payload.codeText.nCode = 622; });
  add(DH_NOTIFY_RETARECOMPLETE, [](auto& m) { m.payload.retareComplete = {{1, 2, 3, 4}}; });
  for (int nCode : {DH_NOTIFY_SCRIPTCOMPLETE, DH_NOTIFY_REMOTEENTER, DH_NOTIFY_STARTUPCOMPLETE,
                    DH_NOTIFY_FLUSHTRIGGERED, DH_NOTIFY_SAVEDATA, DH_NOTIFY_EMULATIONRESTART, 3001})
    add(nCode, [](auto&) {});

  std::ofstream out(std::string(MVCLI_RECORDS_DIR) + "/NotificationRecords.jsonl",
                    std::ios::binary | std::ios::trunc);
  const Stamp at{1.5, std::chrono::system_clock::now()};
  for (const DH_Windows_Msg_Structure& msg : messages) {
    const std::string sLine = NotificationJson(msg, elements, at);
    out << sLine << "\n";
    nlohmann::ordered_json read;
    ASSERT_NO_THROW(read = nlohmann::ordered_json::parse(sLine)) << sLine;
    EXPECT_EQ(read["name"].get<std::string>(), NotificationName(msg.nMsgCode)) << sLine;
    EXPECT_EQ(read["seq"].get<int>(), msg.nSeqNum) << sLine;
  }
  const std::string sText = NotificationJson(messages[2], elements, at);
  EXPECT_NE(sText.find("\"value\":\"12 \xc2\xb0" "C\""), std::string::npos) << sText;
}

// A result's record names the kind of its failure by the exit status, for scripts that
// tell a typo from a missing unit; the wall clock is UTC with milliseconds.
TEST(ResultRecords, TheErrorKindOfEachExitStatusAndTheWallClock) {
  using namespace std::chrono;
  const Stamp at{12.3456, sys_days{year(2027) / 1 / 4} + hours(21) + minutes(30) + seconds(1) +
                              milliseconds(123) + microseconds(999)};
  EXPECT_EQ(WallTime(at.wall), "2027-01-04T21:30:01.123Z");
  EXPECT_EQ(WallTime(sys_days{year(1999) / 12 / 31} + hours(23) + minutes(59) + seconds(59)),
            "1999-12-31T23:59:59.000Z");
  struct Case {
    int nExit;
    const char* szKind;  // null: none
  };
  const Case cases[] = {{0, nullptr},          {1, "unit"},  {2, "usage"}, {3, "port"},
                        {130, "interrupted"}, {141, "output_closed"}};
  for (const Case& c : cases) {
    Result r{"read", c.nExit == 0 ? Status{} : Failure(c.nExit, "it failed", 612), {}, {}};
    r.fields.Number("mode", 2);
    const nlohmann::ordered_json read = nlohmann::ordered_json::parse(ResultJson(r, at));
    std::vector<std::string> keys;
    for (const auto& item : read.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"record", "time", "wall_time", "command", "ok", "exit",
                                              "error", "error_kind", "code", "code_name", "mode"}));
    EXPECT_EQ(read["time"].get<double>(), 12.346);
    EXPECT_EQ(read["wall_time"].get<std::string>(), "2027-01-04T21:30:01.123Z");
    EXPECT_EQ(read["exit"].get<int>(), c.nExit);
    if (c.szKind)
      EXPECT_EQ(read["error_kind"].get<std::string>(), c.szKind) << c.nExit;
    else
      EXPECT_TRUE(read["error_kind"].is_null()) << c.nExit;
  }
}

TEST(JsonLines, TextsAreValidJsonWhateverBytesTheyHold) {
  // What the line reads back as (strict UTF-8), for texts of every kind of byte.
  struct Case {
    std::string sIn;
    std::string sRead;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"say \"hi\" \\ ok", "say \"hi\" \\ ok"},
      {"a\nb\tc\x7f\x01", "a\nb\tc\x7f\x01"},
      {"12.5 \xc2\xb0" "C \xe2\x82\xac \xf0\x9f\x8c\xbe", "12.5 \xc2\xb0" "C \xe2\x82\xac \xf0\x9f\x8c\xbe"},
      // Bytes that are no UTF-8 (8-bit texts of the unit) stand for the character of
      // their code: 0xB0 is the degree sign, U+00B0.
      {"\xb0" "C", "\xc2\xb0" "C"},
      {"cut \xe2\x82", "cut \xc3\xa2\xc2\x82"},
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                  // an overlong form
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},      // a surrogate
      {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},  // beyond U+10FFFF
      {"\xff\xfe", "\xc3\xbf\xc3\xbe"},
  };
  for (const Case& c : cases) {
    jsonline::Object o;
    const std::string sLine = o.String("text", c.sIn).End();
    EXPECT_EQ(sLine.find('\n'), std::string::npos) << sLine;
    // parse throws on a line that is not valid JSON in valid UTF-8.
    nlohmann::json read;
    ASSERT_NO_THROW(read = nlohmann::json::parse(sLine)) << sLine;
    EXPECT_EQ(read["text"].get<std::string>(), c.sRead) << sLine;
  }
  // The library's own handlers for bytes that are no UTF-8 would lose them: replace gives
  // U+FFFD, ignore drops them, strict throws. The writer keeps them.
  EXPECT_EQ(nlohmann::json("\xb0" "C").dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            "\"\xef\xbf\xbd" "C\"");
  EXPECT_EQ(jsonline::Line(jsonline::Text("\xb0" "C")), "\"\xc2\xb0" "C\"");
}

TEST(JsonLines, KeysInTheirOrderAndNumbersAsPrintfWroteThem) {
  jsonline::Object o;
  o.String("z", "x").Real("nan", std::numeric_limits<double>::quiet_NaN());
  o.Real("r", 12.46f).Real("whole", 100.0f).Real("big", 1e20).OptionalNumber("none", -1);
  o.Number("seconds", std::optional<double>(0.0)).Number("late", std::optional<double>(10.6764));
  jsonline::Object tail;
  tail.Add("list", jsonline::Array().Add(1).Add(jsonline::Text("a")).Value()).Bool("b", false);
  EXPECT_EQ(o.Append(tail).End(),
            "{\"z\":\"x\",\"nan\":null,\"r\":12.46,\"whole\":100,\"big\":1e+20,\"none\":null,"
            "\"seconds\":0.0,\"late\":10.676,\"list\":[1,\"a\"],\"b\":false}");
  for (const char* sz : {"", "abc", "1.2.3", "nan", "null", "\"1\""})
    EXPECT_TRUE(jsonline::NumberText(sz).is_null()) << sz;
  EXPECT_EQ(jsonline::NumberText("-3").get<long long>(), -3);
}

// The port held from its check to the device handler's own open: nothing else can take
// it meanwhile, and the device handler opens it as it always does.
TEST(PortHold, KeepsOthersOutUntilTheDeviceHandlerTakesThePort) {
  int fdMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fdMaster, 0);
  ASSERT_EQ(grantpt(fdMaster), 0);
  ASSERT_EQ(unlockpt(fdMaster), 0);
  const std::string sDevice = ptsname(fdMaster);
  // Another program, or the device handler, opens a port so: exclusive, locked.
  auto take = [&sDevice] {
    int fd = open(sDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0)) {
      close(fd);
      fd = -1;
    }
    return fd;
  };
  {
    PortHold hold;
    ASSERT_TRUE(hold.Open(sDevice).Ok());
    EXPECT_EQ(take(), -1) << "another program took the port under the check";
    hold.Release();
    int fdHandler = take();
    ASSERT_GE(fdHandler, 0) << "the device handler cannot open the port after the hand-over";
    hold.Close();
    termios tio{};
    EXPECT_EQ(tcgetattr(fdHandler, &tio), 0) << "closing the check's descriptor cut the line";
    int nExclusive = 0;
    ASSERT_EQ(ioctl(fdHandler, TIOCGEXCL, &nExclusive), 0);
    EXPECT_EQ(nExclusive, 1) << "the end of the hold took the device handler's exclusive use away";
    ioctl(fdHandler, TIOCNXCL);
    close(fdHandler);
  }
  {
    // A port held so is busy for the check.
    int fdOther = take();
    ASSERT_GE(fdOther, 0);
    PortHold hold;
    Status s = hold.Open(sDevice);
    EXPECT_EQ(s.nExit, kExitPort);
    EXPECT_NE(s.sMessage.find(sDevice + " is busy"), std::string::npos) << s.sMessage;
    ioctl(fdOther, TIOCNXCL);
    close(fdOther);
  }
  close(fdMaster);
  struct Case {
    std::string sPort;
    int nExit;
    std::string sNamed;
  };
  const Case cases[] = {
      {"", kExitOk, ""},  // the simulator: nothing to check
      {"/dev/null", kExitPort, "/dev/null is not a terminal"},
      {"/dev/no-such-tty", kExitPort, "no serial port /dev/no-such-tty: the device does not exist"},
      {"COM0:", kExitBadInput, "the port 'COM0:' is neither COMn: nor a device path"},
      {"/dev/" + std::string(4091, 'x'), kExitBadInput, "longer than the system's limit"},
  };
  for (const Case& c : cases) {
    PortHold hold;
    Status s = hold.Open(c.sPort);
    EXPECT_EQ(s.nExit, c.nExit) << c.sPort << ": " << s.sMessage;
    EXPECT_NE(s.sMessage.find(c.sNamed), std::string::npos) << s.sMessage;
  }
}

// The settings file: `port = DEVICE`, `dir = DIRECTORY`, comments and blank lines.
TEST(Settings, TheFileGivesThePortAndTheDirectory) {
  TestDir dir;
  struct Case {
    std::string sText;
    std::string sPort, sDir;  // what it gives ("-": nothing)
    std::string sRefused;     // empty: taken
  };
  const Case cases[] = {
      {"port = /dev/ttyUSB0\ndir = /srv/plots\n", "/dev/ttyUSB0", "/srv/plots", ""},
      {"# the cab\n\n  port=COM1:  \r\n", "COM1:", "-", ""},
      {"dir = ~/plots\n", "-", "HOME/plots", ""},
      {"dir = /plots/#1\n", "-", "/plots/#1", ""},
      {"dir = /a b/c\n", "-", "/a b/c", ""},
      {"", "-", "-", ""},
      {"port /dev/ttyUSB0\n", "-", "-", ":1: "},
      {"port = /dev/ttyUSB0\nbaud = 9600\n", "-", "-", ":2: 'baud' is no setting (port, dir)"},
      {"port =\n", "-", "-", ":1: port needs a value"},
  };
  const char* szHome = std::getenv("HOME");
  const std::string sHomeBefore = szHome ? szHome : "";
  setenv("HOME", "/home/tester", 1);
  for (const Case& c : cases) {
    dir.Write("config", c.sText);
    Settings settings;
    Status s = ReadSettings(dir.File("config").string(), settings);
    if (!c.sRefused.empty()) {
      EXPECT_EQ(s.nExit, kExitBadInput) << c.sText;
      EXPECT_NE(s.sMessage.find(dir.File("config").string() + c.sRefused), std::string::npos) << s.sMessage;
      continue;
    }
    ASSERT_TRUE(s.Ok()) << s.sMessage;
    EXPECT_EQ(settings.port.value_or("-"), c.sPort) << c.sText;
    std::string sDir = c.sDir;
    if (sDir.rfind("HOME", 0) == 0) sDir = "/home/tester" + sDir.substr(4);
    EXPECT_EQ(settings.dir.value_or("-"), sDir) << c.sText;
  }
  Settings none;
  EXPECT_TRUE(ReadSettings(dir.File("missing").string(), none).Ok());
  EXPECT_FALSE(none.port || none.dir);
  // Where the file stands.
  setenv("XDG_CONFIG_HOME", "/etc/xdg-test", 1);
  EXPECT_EQ(SettingsPath(), "/etc/xdg-test/mvcli/config");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(SettingsPath(), "/home/tester/.config/mvcli/config");
  if (szHome)
    setenv("HOME", sHomeBefore.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace

namespace {

TEST(SerialPortScan, FindsTheSerialPortsOfSysfsWithWhatTellsThemApart) {
  FakeSysfs fake;
  ASSERT_FALSE(fake.Pty().empty());
  const std::string dev = fake.Dev().string();
  struct Expected {
    std::string sDevice, sById, sDriver, sVendor, sProduct, sManufacturer, sProductText, sSerial;
    bool bReadWrite;
    std::string sAccessPart;
  };
  const Expected expected[] = {
      {dev + "/ttyACM0", "", "cdc_acm", "2341", "0043", "Arduino (www.arduino.cc)", "", "", false,
       "the device file " + dev + "/ttyACM0 is missing"},
      {dev + "/ttyS2", "", "serial", "", "", "", "", "", true, ""},
      {dev + "/ttyS10", "", "serial8250", "", "", "", "", "", true, ""},
      {dev + "/ttyUSB0", dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0",
       "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART", "A600XYZ", true, ""},
  };
  const std::vector<SerialPort> ports = FindSerialPorts({fake.Sys().string(), dev});
  ASSERT_EQ(ports.size(), std::size(expected));
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const SerialPort& p = ports[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.sDevice);
    EXPECT_EQ(p.sDevice, e.sDevice);
    EXPECT_EQ(p.sById, e.sById);
    EXPECT_EQ(p.sDriver, e.sDriver);
    EXPECT_EQ(p.sVendorId, e.sVendor);
    EXPECT_EQ(p.sProductId, e.sProduct);
    EXPECT_EQ(p.sManufacturer, e.sManufacturer);
    EXPECT_EQ(p.sProduct, e.sProductText);
    EXPECT_EQ(p.sSerial, e.sSerial);
    EXPECT_EQ(p.bReadWrite, e.bReadWrite);
    EXPECT_EQ(p.sAccess, e.sAccessPart);
  }
}

TEST(SerialPortScan, NoSysfsMeansNoPorts) {
  TestDir empty;
  EXPECT_TRUE(FindSerialPorts({empty.Str(), empty.Str()}).empty());
  EXPECT_TRUE(FindSerialPorts({(empty.Path() / "none").string(), empty.Str()}).empty());
}

TEST(SerialPortScan, AccessAdviceSaysWhatGivesReadAndWrite) {
  struct Case {
    mode_t mode;
    std::string sGroup;
    bool bInGroup;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {S_IFCHR | 0660, "dialout", false,
       {"owned by group dialout, crw-rw----", "sudo usermod -aG dialout $USER, then log in again"}},
      {S_IFCHR | 0660, "uucp", false, {"sudo usermod -aG uucp $USER"}},
      {S_IFCHR | 0600, "root", false, {"crw-------", "60-mvdevicehandler-serial.rules", "dialout"}},
      {S_IFCHR | 0640, "dialout", true, {"crw-r-----", "60-mvdevicehandler-serial.rules"}},
      {S_IFCHR | 0660, "dialout", true, {"though you are in the group"}},
  };
  for (const Case& c : cases) {
    const std::string s = AccessAdvice(c.mode, c.sGroup, c.bInGroup);
    for (const std::string& sPart : c.parts)
      EXPECT_NE(s.find(sPart), std::string::npos) << "'" << sPart << "' not in: " << s;
  }
}

}  // namespace

// The shell's parts: its words split as a shell splits them, the line editor on a
// pseudo-terminal (editing, the history, Tab and Ctrl-C, output while typing), and the
// completion of commands, options, ports and elements.
#include "lineedit.h"
#include "setupnames.h"
#include "shell.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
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

}  // namespace

// The settings file: the port and the application directory it gives.
#include "result.h"
#include "settings.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

using namespace mvdh;

namespace {

using namespace mvcli;

// The settings file: `port = DEVICE`, `dir = DIRECTORY`, comments and blank lines.
TEST(Settings, TheFileGivesThePortAndTheDirectory) {
  TestDir dir;
  struct Case {
    std::string sText;
    std::string sPort, sDir;  // what it gives ("-": nothing)
    std::string sRefused;     // empty: taken
  };
  // An accepted row states both values, with "-" for one the file leaves unset. A refused row
  // gives the part of the message that follows the file's path, starting with the line number: the
  // unknown name on the second line gives ":2: ".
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
  // Copied because setenv may invalidate the text getenv returned; afterwards szHome only tells
  // whether HOME was set at all.
  const std::string sHomeBefore = szHome ? szHome : "";
  // A fixed home makes the expansion of "~" predictable on every machine.
  setenv("HOME", "/home/tester", 1);
  for (const Case& c : cases) {
    dir.Write("config", c.sText);
    // A new object for each row, so that no value of the row before can pass for this one's.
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
    // HOME stands for the folder set above: "HOME/plots" loses its first 4 characters and becomes
    // "/home/tester/plots".
    if (sDir.rfind("HOME", 0) == 0) sDir = "/home/tester" + sDir.substr(4);
    EXPECT_EQ(settings.dir.value_or("-"), sDir) << c.sText;
  }
  Settings none;
  // A file that does not exist is no error and leaves both settings unset.
  EXPECT_TRUE(ReadSettings(dir.File("missing").string(), none).Ok());
  EXPECT_FALSE(none.port || none.dir);
  // Where the file stands.
  setenv("XDG_CONFIG_HOME", "/etc/xdg-test", 1);
  EXPECT_EQ(SettingsPath(), "/etc/xdg-test/mvcli/config");
  unsetenv("XDG_CONFIG_HOME");
  // Without XDG_CONFIG_HOME the path falls back to .config under HOME, which must still be the
  // test's value here.
  EXPECT_EQ(SettingsPath(), "/home/tester/.config/mvcli/config");
  if (szHome)
    setenv("HOME", sHomeBefore.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace

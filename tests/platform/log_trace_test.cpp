#include "CVLog.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvlog.h"
#include "testdir.h"

#include <gtest/gtest.h>

using namespace mvdh;

namespace {

// dir is built before SetUp and destroyed after TearDown, so the log lets go of the file before
// the directory is removed.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CVLog::SetLogFile(dir.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);
  }
  void TearDown() override {
    CVLog::SetLogFile(nullptr);
    MVSetCommTrace(0, 0, nullptr);
  }
  // Reads the file while the log is still set to it, so the tests rely on a line having reached
  // the file when the logging call returns.
  std::string Log() const { return dir.Read("dh.log"); }
  TestDir dir;
};

}  // namespace

TEST_F(LogTest, OneLinePerMessageWithCategoryLevelModuleAndLine) {
  char buf[MV_MSG_LEN];
  MVLogFormat(buf, 1, 5, "mvdevicehandler", 412, "file not found '%s' ", "/x/Default.dhs");
  EXPECT_STREQ(buf, "file not found '/x/Default.dhs' ");
  std::string log = Log();
  EXPECT_NE(log.find(" cat=1 lvl=5 mvdevicehandler:412 file not found '/x/Default.dhs' \n"),
            std::string::npos)
      << log;
}

TEST_F(LogTest, MinimumLevelFiltersButTheBufferAlwaysHoldsTheText) {
  CVLog::SetMinimumLevel(5);
  EXPECT_EQ(CVLog::CheckPriorityLevel(1, 1), 0);
  EXPECT_EQ(CVLog::CheckPriorityLevel(1, 5), 1);
  char buf[MV_MSG_LEN];
  MV_LOG_INFO(buf, "pddinit", "progress %d", 1);
  EXPECT_STREQ(buf, "progress 1");
  MV_LOG_ERROR(buf, "pddinit", "failure %d", 2);
  EXPECT_EQ(Log().find("progress"), std::string::npos);
  EXPECT_NE(Log().find("pddinit:"), std::string::npos);
  CVLog::SetLogFile(nullptr);
  EXPECT_EQ(CVLog::CheckPriorityLevel(1, 5), 0) << "no file, no log";
}

TEST_F(LogTest, LongTextsAreCutToTheBufferAndLineEndsStayOnOneLine) {
  char buf[MV_MSG_LEN];
  MVLogFormat(buf, 1, 5, "m", 1, "%s", std::string(300, 'x').c_str());
  EXPECT_EQ(std::string(buf).size(), MV_MSG_LEN - 1);
  MVLogText(2, 3, "m", 2, "\n[App->Dev](5) Shutdown");
  // The line feed is written as a backslash and an n, which keeps one message on one line of the
  // file.
  EXPECT_NE(Log().find("m:2 \\n[App->Dev](5) Shutdown\n"), std::string::npos);
}

TEST_F(LogTest, TraceModeFourWritesToTheLogCutTo134Characters) {
  MVSetCommTrace(TRACE_APP_REQUEST, TRACE_MODE_LOG, u"/tmp/trace");
  EXPECT_TRUE(MVTraceOn(TRACE_APP_REQUEST));
  EXPECT_FALSE(MVTraceOn(TRACE_APP_REPLY));
  WCHAR buf[TRACE_TEXT_CHARS];
  MVTraceLine(buf, "\n[App->Dev](%d) Shutdown", 77);
  // Two cuts apply: the text has 251 characters, the buffer keeps 199 of them, and the log keeps
  // the first 134, which are the line feed and 133 times y.
  MVTraceLine(buf, "\n%s", std::string(250, 'y').c_str());
  EXPECT_EQ(MVWcsLen(buf), TRACE_TEXT_CHARS - 1) << "the writer's buffer cuts at 199";
  std::string log = Log();
  EXPECT_NE(log.find("cat=2 lvl=3 MVDeviceCommLog:"), std::string::npos);
  EXPECT_NE(log.find(" \\n[App->Dev](77) Shutdown\n"), std::string::npos);
  EXPECT_NE(log.find(" \\n" + std::string(133, 'y') + "\n"), std::string::npos)
      << "134 characters with the line feed";
}

// An 8-bit text in a trace line is widened byte for byte, so the line shows every byte
// the application passed, whether or not it happens to be UTF-8; mode 4 narrows it back
// to the same bytes.
TEST_F(LogTest, EightBitTextsAreWidenedByteForByteAndReachTheLogAsTheyWere) {
  MVSetCommTrace(TRACE_APP_REQUEST, TRACE_MODE_LOG, nullptr);
  struct Case {
    const char* szText;
    std::u16string wide;
  };
  const Case cases[] = {
      {"Caf\xE9", u"Caf\u00E9"},                          // Latin-1
      {"\xC3\xA9t\xE9", u"\u00C3\u00A9t\u00E9"},          // what reads as UTF-8, and not
      {"\x80\xFF\x7F", u"\u0080\u00FF\u007F"},            // the bytes at the edges
      {"\xF0\x9F", u"\u00F0\u009F"},                      // half a UTF-8 character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szText);
    WCHAR buf[TRACE_TEXT_CHARS];
    MVTraceLine(buf, "\n[App->Dev](%d) Print; Element=1; Data=%s", 5, c.szText);
    EXPECT_EQ(std::u16string(buf), u"\n[App->Dev](5) Print; Element=1; Data=" + c.wide);
    EXPECT_NE(Log().find(std::string(" \\n[App->Dev](5) Print; Element=1; Data=") + c.szText + "\n"),
              std::string::npos)
        << Log();
  }
  // A wide line with characters no 8-bit text holds reaches the log with '?' for them.
  MVCommLogWrite(u"\n[App->Dev](6) Load; Filename=\u00E9\u4E2D.dhs");
  EXPECT_NE(Log().find(" \\n[App->Dev](6) Load; Filename=\xE9?.dhs\n"), std::string::npos) << Log();
}

// A wide file name stands in its trace line as it is.
TEST_F(LogTest, AWideNameEndsItsTraceLineAsItIs) {
  WCHAR buf[TRACE_TEXT_CHARS];
  MVTraceLineWithName(buf, u"F\u00E9ld \u4E2D.dhs", "\n[App->Dev](%d) SaveSetupFile; Filename=", 9);
  EXPECT_EQ(std::u16string(buf), u"\n[App->Dev](9) SaveSetupFile; Filename=F\u00E9ld \u4E2D.dhs");
  // The line is cut to its buffer.
  const std::u16string sLong(300, u'n');
  MVTraceLineWithName(buf, sLong.c_str(), "\n[App->Dev](%d) X; Filename=", 1);
  EXPECT_EQ(MVWcsLen(buf), TRACE_TEXT_CHARS - 1);
  EXPECT_EQ(std::u16string(buf).substr(0, 28), u"\n[App->Dev](1) X; Filename=n");
}

TEST_F(LogTest, TraceModesOtherThanOneAndFourDropTheLines) {
  for (int nMode : {0, 2, 3}) {
    MVSetCommTrace(TRACE_DEV_TO_WIN, nMode, u"/kept");
    WCHAR buf[TRACE_TEXT_CHARS];
    MVTraceLine(buf, "\n[Dev->Win](%d) CCUCommDown", nMode);
    EXPECT_EQ(MVWideToUtf8(buf), "\n[Dev->Win](" + std::to_string(nMode) + ") CCUCommDown")
        << "formatted all the same";
  }
  EXPECT_EQ(Log(), "");
  CVLog::SetMinimumLevel(5);
  MVSetCommTrace(TRACE_APP_REQUEST, TRACE_MODE_LOG, nullptr);
  WCHAR buf[TRACE_TEXT_CHARS];
  MVTraceLine(buf, "\n[App->Dev](1) X");
  EXPECT_EQ(Log(), "") << "only if the log accepts category 2, level 3";
}

TEST_F(LogTest, ModeZeroKeepsTheStoredPath) {
  MVSetCommTrace(1, TRACE_MODE_LOG, u"/first");
  // The second call replaces flags and mode, but with mode 0 its path is ignored, so /first
  // remains.
  MVSetCommTrace(3, 0, u"/second");
  WCHAR path[260];
  MVGetTracePath(path, 260);
  EXPECT_EQ(std::u16string(path), u"/first");
  EXPECT_EQ(MVGetTraceFlags(), 3);
  EXPECT_EQ(MVGetTraceMode(), 0);
}

// The setup-file reader's states and line kinds, the writer's layout byte for byte, the
// open modes and failures, and the save that replaces its target only when complete.
#include "config/MVSetupFile.h"
#include "support/testdir.h"
#include "support/unusablefiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace mvdh;

namespace {

// Holds copies of what one ReadLine left in the reader's members. The copies are needed because
// the next ReadLine reuses those buffers, while the tests look at several lines together.
struct Line {
  int nType;
  std::string keyword;
  std::string value;
};

// A single MVSetupFile serves both reading and writing within a test, so the helpers close it
// before they return. The names in.dhs and out.dhs are fixed: a second call to a helper overwrites
// the file of the first.
class SetupFileTest : public ::testing::Test {
 protected:
  // Reads every line of the text up to and including LINE_EOF.
  std::vector<Line> ReadAll(const std::string& text) {
    dir.Write("in.dhs", text);
    // Checked with EXPECT because the ASSERT macros return without a value and so cannot stand in
    // a function that returns one.
    EXPECT_EQ(file.Open(dir.Wide().c_str(), u"in.dhs", MODE_READ), 0);
    return ReadOpened();
  }
  // Taking the front is valid because ReadOpened stores a line before it tests for the end, so the
  // vector holds at least one entry.
  Line ReadOne(const std::string& text) { return ReadAll(text).front(); }
  // The same from the text as bytes in memory.
  std::vector<Line> ReadAllBytes(const std::string& text) {
    // The size is passed along with the pointer, so NUL bytes inside the text count as input and
    // do not end it.
    EXPECT_EQ(file.OpenBytes(text.data(), text.size()), 0);
    return ReadOpened();
  }
  // The lines of the open file up to and including LINE_EOF; the file is closed after.
  std::vector<Line> ReadOpened() {
    std::vector<Line> lines;
    // The bound keeps a reader that never reports LINE_EOF from hanging the test.
    for (int i = 0; i < 100000; ++i) {
      EXPECT_EQ(file.ReadLine(), 0);
      // Stored before the end test, so LINE_EOF itself is the last entry: two items give a vector
      // of three.
      lines.push_back({file.m_nLineType, file.m_szKeyword, file.m_szValue});
      if (file.m_nLineType == LINE_EOF) break;
    }
    file.Close();
    return lines;
  }

  // Writes with the buffers the callback fills and gives the file's bytes.
  template <typename Fn>
  std::string Written(Fn fill) {
    EXPECT_EQ(file.Open(dir.Wide().c_str(), u"out.dhs", MODE_WRITE), 0);
    fill(file);
    // The close must come before the bytes are read, because a save reaches its target name only
    // at Close.
    EXPECT_EQ(file.Close(), 0);
    return dir.Read("out.dhs");
  }

  TestDir dir;
  MVSetupFile file;
};

// The expected words are in the form the reader delivers, upper case and without blanks, not as
// they stand in the text.
struct LineCase {
  const char* szText;
  int nType;
  const char* szKeyword;
  const char* szValue;
};

TEST_F(SetupFileTest, LineKindsAndStates) {
  // The rows fix how a line is split. Blanks vanish even inside a value, so "North field 2"
  // becomes NORTHFIELD2, and only the first colon separates, so "a:b" stays whole. A single slash
  // already starts a comment: after the colon it merely shortens an item's value, but before the
  // colon it turns the line into LINE_NONE. A marker needs a known word, the colon and the closing
  // bracket; without one of them the line is LINE_NONE, though the words read so far remain in the
  // buffers.
  const LineCase cases[] = {
      {"<start : general >\n", LINE_START, "START", "GENERAL"},
      {"<END:General>\n", LINE_END, "END", "GENERAL"},
      {"Number : 1   // first module\n", LINE_ITEM, "NUMBER", "1"},
      {"File Description : North field 2\n", LINE_ITEM, "FILEDESCRIPTION", "NORTHFIELD2"},
      {"// text\n", LINE_NONE, "", ""},
      {"/ text\n", LINE_NONE, "", ""},
      {"   \t \r\n", LINE_NONE, "", ""},
      {"\r\n", LINE_NONE, "", ""},
      {"<Begin:X>\n", LINE_NONE, "BEGIN", "X"},
      {"<Start:General\n", LINE_NONE, "START", "GENERAL"},
      {"<Start/General>\n", LINE_NONE, "START", ""},
      {"<Start:Gen/eral>\n", LINE_NONE, "START", "GEN"},
      {"<Start:General> trailing words\n", LINE_START, "START", "GENERAL"},
      {"<start:x>\n", LINE_START, "START", "X"},
      {"Text: a/b\n", LINE_ITEM, "TEXT", "A"},
      {"Key\n", LINE_ITEM, "KEY", ""},
      {"Key/comment : x\n", LINE_NONE, "KEY", ""},
      {"Key : a:b\n", LINE_ITEM, "KEY", "A:B"},
      {"  indented : value\n", LINE_ITEM, "INDENTED", "VALUE"},
      {"K\xe9y : v\xe4l\n", LINE_ITEM, "K\xe9Y", "V\xe4L"},  // bytes above 127 unchanged
  };
  for (const LineCase& c : cases) {
    Line line = ReadOne(c.szText);
    EXPECT_EQ(line.nType, c.nType) << c.szText;
    EXPECT_EQ(line.keyword, c.szKeyword) << c.szText;
    EXPECT_EQ(line.value, c.szValue) << c.szText;
  }
}

TEST_F(SetupFileTest, EndOfFile) {
  EXPECT_EQ(ReadAll("").size(), 1u) << "an empty file gives LINE_EOF at once";
  // The last line has no LF, so the end of input has to finish the item first; LINE_EOF comes only
  // from the following read.
  auto last = ReadAll("a : 1\nb : 2");
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[1].nType, LINE_ITEM) << "a last line without LF keeps its kind";
  EXPECT_EQ(last[1].keyword, "B");
  EXPECT_EQ(last[2].nType, LINE_EOF);
  auto blanks = ReadAll("a : 1\n  \t ");
  ASSERT_EQ(blanks.size(), 2u) << "blanks after the last LF are the end of the file";
  EXPECT_EQ(blanks[1].nType, LINE_EOF);
}

TEST_F(SetupFileTest, OverlongWordsAreCutAtTheirFields) {
  // Both lengths are far above the 40 characters that a keyword or value keeps, so the cut is
  // tested on each side of the colon.
  std::string longWord(300, 'k'), longValue(5000, 'v');
  Line line = ReadOne(longWord + " : " + longValue + "\n");
  EXPECT_EQ(line.nType, LINE_ITEM);
  EXPECT_EQ(line.keyword, std::string(40, 'K'));
  EXPECT_EQ(line.value, std::string(40, 'V'));
  Line marker = ReadOne("<" + longWord + ":" + longValue + ">\n");
  // The cut word is neither START nor END, so the line is no marker, yet its value is still
  // delivered, cut to 40.
  EXPECT_EQ(marker.nType, LINE_NONE);
  EXPECT_EQ(marker.value, std::string(40, 'V'));
  // The closing bracket stands after 5000 characters. The reader therefore has to go on scanning
  // past the 40 it keeps, or it would miss the bracket and report LINE_NONE.
  Line start = ReadOne("<Start:" + longValue + ">\n");
  EXPECT_EQ(start.nType, LINE_START) << "a long block name is cut, the marker stands";
}

TEST_F(SetupFileTest, BinaryInputStaysInsideTheBuffers) {
  std::string binary;
  // Since 131 is odd, the product runs through all 256 byte values in each 256 steps, so the 20000
  // bytes contain NUL, LF, colons, slashes and brackets about 78 times each, in a fixed order that
  // a failure can be repeated with.
  for (int i = 0; i < 20000; ++i) binary += static_cast<char>((i * 131) & 0xFF);
  // The length 7 is given because the literal starts with NUL; built from the pointer alone, the
  // string would be empty.
  binary += std::string("\0\0: \0x\n", 7);
  auto lines = ReadAll(binary);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().nType, LINE_EOF);
  for (const Line& line : lines) {
    EXPECT_LE(line.keyword.size(), 40u);
    EXPECT_LE(line.value.size(), 40u);
  }
}

TEST_F(SetupFileTest, BlockSearchAndItemWalk) {
  // Places junk, an end marker and a comment before the first start marker, and a comment and a
  // second start marker before the item, so both searches have lines to pass over.
  dir.Write("in.dhs",
            "junk : 1\n<End:X>\n// c\n<Start:A>\n// c\n<Start:B>\n k : v \n<End:A>\n");
  ASSERT_EQ(file.Open(dir.Wide().c_str(), u"in.dhs", MODE_READ), 0);
  ASSERT_EQ(file.FindBlockStart(), 0);
  EXPECT_EQ(file.m_nLineType, LINE_START);
  EXPECT_STREQ(file.m_szValue, "A");
  // The walk reports only items, end markers and the end of file. It does not descend into block
  // B, so the item K counts as the next one of the open block.
  ASSERT_EQ(file.ReadBlockItem(), 0);
  EXPECT_EQ(file.m_nLineType, LINE_ITEM) << "a start marker inside a block is passed over";
  EXPECT_STREQ(file.m_szKeyword, "K");
  ASSERT_EQ(file.ReadBlockItem(), 0);
  EXPECT_EQ(file.m_nLineType, LINE_END);
  // Nothing follows the end marker, and asking again is allowed: the walk then reports LINE_EOF.
  ASSERT_EQ(file.ReadBlockItem(), 0);
  EXPECT_EQ(file.m_nLineType, LINE_EOF);
  // A search that finds nothing still returns 0. Callers have to look at m_nLineType, because the
  // return value reports read errors only.
  ASSERT_EQ(file.FindBlockStart(), 0);
  EXPECT_EQ(file.m_nLineType, LINE_EOF);
  file.Close();
}

TEST_F(SetupFileTest, ManyMegabytesWithoutLineEnds) {
  // More than a file may hold, so read from memory.
  std::string big(8 * 1024 * 1024, 'x');
  ASSERT_EQ(file.OpenBytes(big.data(), big.size()), 0);
  // This one call has to consume the full 8388608 bytes while it keeps 40. If it stopped earlier,
  // the next read would give a second item in place of LINE_EOF.
  ASSERT_EQ(file.ReadLine(), 0);
  EXPECT_EQ(file.m_nLineType, LINE_ITEM);
  EXPECT_EQ(std::string(file.m_szKeyword), std::string(40, 'X'));
  ASSERT_EQ(file.ReadLine(), 0);
  EXPECT_EQ(file.m_nLineType, LINE_EOF);
  file.Close();
}

TEST_F(SetupFileTest, FailedReadGives605) {
  // Reading the process's own memory file from offset 0 fails on Linux (nothing mapped).
  ASSERT_EQ(file.Open(u"/proc/self", u"mem", MODE_READ), 0);
  EXPECT_EQ(file.ReadLine(), 605);
  // A search backwards from position 0 can match only at the start, so this compares the prefix
  // and leaves the error number after it open.
  EXPECT_EQ(std::string(file.m_szError).rfind("Error reading from the setup file = ", 0), 0u)
      << file.m_szError;
  file.Close();
}

TEST_F(SetupFileTest, WriterLayout) {
  // The writer takes its input from the member buffers and does not clear them, so what one call
  // used is still there for the next. The steps below set only what changes.
  std::string text = Written([](MVSetupFile& f) {
    MVStrCopy(f.m_szValue, sizeof f.m_szValue, "General");
    MVStrCopy(f.m_szComment, sizeof f.m_szComment, "General Definitions");
    ASSERT_EQ(f.WriteBlockStart(), 0);
    // Without this the heading text would be appended to the DeviceType line as its comment.
    f.m_szComment[0] = 0;
    MVStrCopy(f.m_szKeyword, sizeof f.m_szKeyword, "DeviceType");
    MVStrCopy(f.m_szValue, sizeof f.m_szValue, "RegularBucket");
    ASSERT_EQ(f.WriteItem(), 0);
    MVStrCopy(f.m_szKeyword, sizeof f.m_szKeyword, "Type");
    MVStrCopy(f.m_szValue, sizeof f.m_szValue, "Analog");
    MVStrCopy(f.m_szComment, sizeof f.m_szComment, "x");
    ASSERT_EQ(f.WriteItem(), 0);
    MVStrCopy(f.m_szValue, sizeof f.m_szValue, "General");
    // The comment "x" is still set here, and the expected text shows that an end marker ignores
    // it.
    ASSERT_EQ(f.WriteBlockEnd(), 0);
    // A start marker with an empty comment still gets its three heading lines, the middle one
    // without words.
    f.m_szComment[0] = 0;
    ASSERT_EQ(f.WriteBlockStart(), 0);
  });
  // "Type : Analog" has 13 characters, and 14 blanks bring it to column 27, where the comment's
  // own two blanks begin. The DeviceType line has no comment and so gets no padding.
  EXPECT_EQ(text,
            "//\r\n//    General Definitions\r\n//\r\n<Start:General>\r\n"
            "DeviceType : RegularBucket\r\n"
            "Type : Analog" + std::string(14, ' ') + "  // x\r\n"
            "<End:General>\r\n"
            "//\r\n//    \r\n//\r\n<Start:General>\r\n");
}

TEST_F(SetupFileTest, ItemCommentsArePaddedAndCut) {
  struct Case {
    std::string keyword, value, comment, line;
  };
  std::string k24(24, 'K');  // "K...K : " + "" is 27 characters
  std::string c81(81, 'c');
  // The comment column is 27 and the line width 80. In the second row 27 characters and the 5 of
  // the comment lead leave room for 48 of the 81. The third row is already 63 long, so it is not
  // padded, and its comment ends at 72. The fourth is 83 long before its comment; with no width
  // left to cut to, the comment is written whole.
  const Case cases[] = {
      {"Type", "Analog", "x", "Type : Analog" + std::string(14, ' ') + "  // x"},
      {k24, "", c81, k24 + " : " + "  // " + std::string(48, 'c')},
      {std::string(30, 'K'), std::string(30, 'V'), "note",
       std::string(30, 'K') + " : " + std::string(30, 'V') + "  // note"},
      {std::string(40, 'K'), std::string(40, 'V'), "whole comment",
       std::string(40, 'K') + " : " + std::string(40, 'V') + "  // whole comment"},
      {"Key", "Value", "", "Key : Value"},
  };
  for (const Case& c : cases) {
    std::string text = Written([&](MVSetupFile& f) {
      MVStrCopy(f.m_szKeyword, sizeof f.m_szKeyword, c.keyword.c_str());
      MVStrCopy(f.m_szValue, sizeof f.m_szValue, c.value.c_str());
      MVStrCopy(f.m_szComment, sizeof f.m_szComment, c.comment.c_str());
      ASSERT_EQ(f.WriteItem(), 0);
    });
    EXPECT_EQ(text, c.line + "\r\n") << c.keyword;
  }
}

TEST_F(SetupFileTest, WrittenFileReadsBack) {
  // The returned text is not needed; the file out.dhs stays in the directory and is read again
  // below.
  Written([](MVSetupFile& f) {
    MVStrCopy(f.m_szValue, sizeof f.m_szValue, "Port");
    f.m_szComment[0] = 0;
    f.WriteBlockStart();
    MVStrCopy(f.m_szKeyword, sizeof f.m_szKeyword, "Function");
    MVStrCopy(f.m_szValue, sizeof f.m_szValue, "Load Cell");
    MVStrCopy(f.m_szComment, sizeof f.m_szComment, "a comment");
    f.WriteItem();
    MVStrCopy(f.m_szValue, sizeof f.m_szValue, "Port");
    f.WriteBlockEnd();
  });
  std::vector<Line> lines = ReadAll(dir.Read("out.dhs"));
  // Three heading lines of kind LINE_NONE come first, then start, item, end and LINE_EOF, which
  // puts the start marker at index 3.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3].nType, LINE_START);
  EXPECT_EQ(lines[4].keyword, "FUNCTION");
  // The read form differs from the written "Load Cell", and the trailing comment is gone, so a
  // round trip is judged by what is read and not by the text.
  EXPECT_EQ(lines[4].value, "LOADCELL");
  EXPECT_EQ(lines[5].nType, LINE_END);
}

// Needed by the vector comparison below. It has to stand in the same namespace as Line, because
// the library code finds it through its argument type.
bool operator==(const Line& a, const Line& b) {
  return a.nType == b.nType && a.keyword == b.keyword && a.value == b.value;
}

// Bytes in memory read line for line as the same bytes in a file, also across the file
// road's buffer refills, and a file opened after them reads from the file again.
TEST_F(SetupFileTest, BytesReadAsTheSameFileReads) {
  // Each keyword carries the offset at which its line starts, Item0 and then Item15, so a piece
  // lost or repeated at a refill shows up as a differing keyword.
  std::string big;
  while (big.size() < 3 * 4096) big += "Item" + std::to_string(big.size()) + " : value\r\n";
  // The rows cover a last line without LF, NUL and high bytes (hence the explicit length), a
  // separator lying across the 4096-byte mark after 4095 characters, and a text of at least 12288
  // bytes.
  const std::string texts[] = {
      "",
      "<Start:General>\r\nType : Analog // c\r\n<End:General>",
      std::string("a\0b : \xff\x01\n<start:x>\n", 18),
      std::string(4095, 'k') + " : v\nnext : w\n",
      big,
  };
  for (const std::string& text : texts) {
    std::vector<Line> fromBytes = ReadAllBytes(text);
    EXPECT_TRUE(fromBytes == ReadAll(text)) << text.substr(0, 40);
  }
  // Leaves the object having read from memory just before. Had that source stayed in effect, the
  // item below would be X and not FROM.
  ReadAllBytes("x : y\n");
  std::vector<Line> lines = ReadAll("from : file\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].keyword, "FROM");
  EXPECT_EQ(lines[1].nType, LINE_EOF);
}

// A text opened for writing gets the bytes a file would, and a file opened after it is
// written again.
TEST_F(SetupFileTest, TextWritesAsTheFileWrites) {
  // One filler serves both targets, so a difference can come only from the writer. The comment is
  // not cleared after the start marker, so the item line carries "Ports" as well, which brings
  // padding into the comparison.
  auto fill = [](MVSetupFile& f) {
    MVStrCopy(f.m_szValue, sizeof f.m_szValue, "Port");
    MVStrCopy(f.m_szComment, sizeof f.m_szComment, "Ports");
    f.WriteBlockStart();
    MVStrCopy(f.m_szKeyword, sizeof f.m_szKeyword, "Function");
    MVStrCopy(f.m_szValue, sizeof f.m_szValue, "Load Cell");
    f.WriteItem();
    MVStrCopy(f.m_szValue, sizeof f.m_szValue, "Port");
    f.WriteBlockEnd();
  };
  std::string text;
  ASSERT_EQ(file.OpenText(&text), 0);
  fill(file);
  ASSERT_EQ(file.Close(), 0);
  // The text is compared only after Close, when nothing can still be waiting in the writer;
  // Written then runs the same filler into a file with the same object.
  EXPECT_EQ(text, Written(fill));
  EXPECT_EQ(dir.Read("out.dhs"), text) << "the file road writes its file";
}

TEST_F(SetupFileTest, OpenFailures) {
  EXPECT_EQ(file.Open(dir.Wide().c_str(), u"missing.dhs", MODE_READ), 604);
  // The full path and the system's error number are part of the message; 2 is ENOENT.
  EXPECT_EQ(std::string(file.m_szError),
            "Error opening setup file '" + dir.Str() + "/missing.dhs' = 2.");
  EXPECT_EQ(file.Open(dir.Wide().c_str(), u"x.dhs", 3), 604) << "unknown mode";
  // A directory under the requested name has to be refused in both modes, not just when it is
  // read.
  std::filesystem::create_directory(dir.File("sub.dhs"));
  EXPECT_EQ(file.Open(dir.Wide().c_str(), u"sub.dhs", MODE_WRITE), 604);
  EXPECT_EQ(file.Open(dir.Wide().c_str(), u"sub.dhs", MODE_READ), 604);
}

TEST_F(SetupFileTest, OnlyARegularFileWithinTheBoundIsOpenedForReading) {
  const UnusableFiles files(dir, ".dhs", "<Start:General>\n");
  for (const UnusableFile& f : files.Refused()) {
    SCOPED_TRACE(f.sName);
    const std::u16string sName = MVUtf8ToWide(f.sName.c_str());
    EXPECT_EQ(file.Open(dir.Wide().c_str(), sName.c_str(), MODE_READ), 604);
    // The number at the end differs with the reason for the refusal, so each file brings its own
    // expected nError.
    EXPECT_EQ(std::string(file.m_szError), "Error opening setup file '" + dir.Str() + "/" +
                                               f.sName + "' = " + std::to_string(f.nError) + ".");
  }
  // The counterpart to the loop: a reader that refused everything would pass above and fail here.
  ASSERT_EQ(file.Open(dir.Wide().c_str(), u"largest.dhs", MODE_READ), 0) << file.m_szError;
  file.Close();
}

TEST_F(SetupFileTest, NamesThatAreNotBareAreRefused) {
  dir.Write("inside.dhs", "x");
  std::filesystem::create_directory(dir.File("sub"));
  dir.Write("sub/inner.dhs", "x");
  // Seen from sub, "../inside.dhs" names a file that does exist, so its 604 comes from the form of
  // the name and not from a missing file. Separators of both kinds are covered.
  const std::u16string names[] = {u"..", u".", u"", u"sub/inner.dhs", u"../inside.dhs",
                                  u"sub\\inner.dhs", u"/etc/passwd"};
  std::u16string sub = dir.Wide() + u"/sub";
  for (const std::u16string& name : names) {
    EXPECT_EQ(file.Open(sub.c_str(), name.c_str(), MODE_READ), 604) << MVWideToUtf8(name.c_str());
    EXPECT_EQ(std::string(file.m_szError).rfind("Error opening setup file '", 0), 0u);
    EXPECT_EQ(file.Open(sub.c_str(), name.c_str(), MODE_WRITE), 604);
  }
  // The write attempts above used the same names, so unchanged bytes show that none of them got
  // through to a file.
  EXPECT_EQ(dir.Read("inside.dhs"), "x");
  EXPECT_EQ(dir.Read("sub/inner.dhs"), "x");
}

TEST_F(SetupFileTest, PathLongerThanTheLimitIsRefused) {
  std::u16string name(300, u'n');
  // The name must be refused and not shortened to fit, since a shortened name would save to a
  // different file.
  EXPECT_EQ(file.Open(dir.Wide().c_str(), name.c_str(), MODE_WRITE), 604);
}

TEST_F(SetupFileTest, ReadOnlyTargetGives644AndKeepsItsBytes) {
  dir.Write("ro.dhs", "old contents");
  ASSERT_TRUE(MVSetFileAttributes(dir.WideFile("ro.dhs").c_str(), MV_FILE_ATTRIBUTE_READONLY));
  // Emptied first, so that the check after the open speaks about this call alone.
  file.m_szError[0] = 0;
  EXPECT_EQ(file.Open(dir.Wide().c_str(), u"ro.dhs", MODE_WRITE), 644);
  EXPECT_STREQ(file.m_szError, "") << "644 is not logged";
  // After a refused open there is nothing to put in place, and Close counts that as success.
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(dir.Read("ro.dhs"), "old contents");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"ro.dhs"}) << "no temporary is left";
  EXPECT_EQ(file.Open(dir.Wide().c_str(), u"ro.dhs", MODE_READ), 0) << "still readable";
  file.Close();
}

TEST_F(SetupFileTest, SaveReplacesTheTargetOnlyAtClose) {
  dir.Write("s.dhs", "old contents");
  ASSERT_EQ(file.Open(dir.Wide().c_str(), u"s.dhs", MODE_WRITE), 0);
  MVStrCopy(file.m_szValue, sizeof file.m_szValue, "General");
  // A successful write says only that the line was taken; the target keeps its old bytes until
  // Close puts the new ones in their place.
  ASSERT_EQ(file.WriteBlockEnd(), 0);
  EXPECT_EQ(dir.Read("s.dhs"), "old contents") << "the target is untouched while writing";
  ASSERT_EQ(file.Close(), 0);
  EXPECT_EQ(dir.Read("s.dhs"), "<End:General>\r\n");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"s.dhs"}) << "no temporary is left";
}

TEST_F(SetupFileTest, AbandonedSaveLeavesTheOldFile) {
  dir.Write("s.dhs", "old contents");
  {
    // A separate object in its own scope, because its destructor has to run before the checks; the
    // fixture's file lives until the test is over.
    MVSetupFile other;
    ASSERT_EQ(other.Open(dir.Wide().c_str(), u"s.dhs", MODE_WRITE), 0);
    MVStrCopy(other.m_szValue, sizeof other.m_szValue, "General");
    ASSERT_EQ(other.WriteBlockEnd(), 0);
  }  // destroyed without Close, as after an interruption
  EXPECT_EQ(dir.Read("s.dhs"), "old contents");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"s.dhs"}) << "no temporary is left";
}

// A save replaces the file as the user keeps it: its permissions, the symbolic link that
// names it, and a file of the user's that happens to be called like a temporary.
TEST_F(SetupFileTest, SaveChangesNothingAboutTheFileButItsBytes) {
  namespace fs = std::filesystem;
  TestDir shared;
  shared.Write("Field.dhs", "old contents");
  fs::permissions(shared.File("Field.dhs"), fs::perms(0640));
  // The link and its target lie in different directories. A save that replaced the name it was
  // given would turn the link into a plain file and leave Field.dhs with its old contents.
  fs::create_symlink(shared.File("Field.dhs"), dir.File("Linked.dhs"));
  dir.Write("Mine.dhs", "old contents");
  // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so permissions
  // that were not carried over become visible.
  fs::permissions(dir.File("Mine.dhs"), fs::perms(0640));
  // Occupies an obvious temporary name, so the save has to choose another one and may neither
  // overwrite nor remove this file.
  dir.Write("Mine.dhs.tmp", "the user's notes");
  for (const char16_t* szName : {u"Linked.dhs", u"Mine.dhs"}) {
    ASSERT_EQ(file.Open(dir.Wide().c_str(), szName, MODE_WRITE), 0);
    MVStrCopy(file.m_szValue, sizeof file.m_szValue, "General");
    ASSERT_EQ(file.WriteBlockEnd(), 0);
    ASSERT_EQ(file.Close(), 0);
  }
  EXPECT_TRUE(fs::is_symlink(dir.File("Linked.dhs")));
  EXPECT_EQ(shared.Read("Field.dhs"), "<End:General>\r\n") << "the link's target is saved";
  EXPECT_EQ(fs::status(shared.File("Field.dhs")).permissions(), fs::perms(0640));
  EXPECT_EQ(dir.Read("Mine.dhs"), "<End:General>\r\n");
  EXPECT_EQ(fs::status(dir.File("Mine.dhs")).permissions(), fs::perms(0640));
  EXPECT_EQ(dir.Read("Mine.dhs.tmp"), "the user's notes");
  // The exact lists also rule out leftovers, both beside the link and beside the file it points
  // to.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"Linked.dhs", "Mine.dhs", "Mine.dhs.tmp"}));
  EXPECT_EQ(shared.Names(), std::vector<std::string>{"Field.dhs"});
}

// Writes beyond a small file-size limit fail (EFBIG), as on a full disk.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because SIGXFSZ by default ends the process;
  // once ignored, the write returns an error. Only the soft limit is lowered, so it can be raised
  // again without privileges. Both settings hold for the whole process, so an object of this class
  // should live only briefly.
  explicit FileSizeLimit(rlim_t nBytes) {
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit limit = m_old;
    limit.rlim_cur = nBytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undone in reverse order: the limit goes first, so the default signal action is never in force
  // together with the small limit.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
  }

 private:
  rlimit m_old{};
  void (*m_oldHandler)(int);
};

TEST_F(SetupFileTest, FailedWriteGives606AndLeavesTheOldFile) {
  std::string old(4000, 'o');
  dir.Write("s.dhs", old);
  int nWrite = 0, nClose = 0;
  {
    // The old file, 4000 bytes long, is written before the limit starts; below, a single item line
    // of 85 bytes already exceeds the 64.
    FileSizeLimit limit(64);
    ASSERT_EQ(file.Open(dir.Wide().c_str(), u"s.dhs", MODE_WRITE), 0);
    MVStrCopy(file.m_szKeyword, sizeof file.m_szKeyword, std::string(40, 'K').c_str());
    MVStrCopy(file.m_szValue, sizeof file.m_szValue, std::string(40, 'V').c_str());
    file.m_szComment[0] = 0;
    // Stops at the first error. Several lines are allowed for, since a writer that buffers may
    // report the failure later than the line that caused it.
    for (int i = 0; i < 10 && nWrite == 0; ++i) nWrite = file.WriteItem();
    // Closed while the limit still holds, with both results kept in variables, so the checks and
    // their output run after the limit is lifted.
    nClose = file.Close();
  }
  EXPECT_EQ(nWrite, 606);
  EXPECT_EQ(std::string(file.m_szError), "Error writing to the setup file = 27.");  // EFBIG
  EXPECT_EQ(nClose, 606) << "the incomplete file did not reach its name";
  EXPECT_EQ(dir.Read("s.dhs"), old);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"s.dhs"}) << "no temporary is left";
}

}  // namespace

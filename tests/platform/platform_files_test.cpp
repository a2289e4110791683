#include "platform/mvplatform.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

using namespace mvdh;

namespace {

// Collects the names that match a pattern. A failed first search gives an empty set, so callers
// that need the reason must ask MVGetLastError. After the loop the error must be
// MV_ERROR_NO_MORE_FILES, which tells a normal end from a search that broke off.
std::set<std::u16string> FindAll(const std::u16string& pattern) {
  std::set<std::u16string> names;
  WCHAR name[83];
  MVHANDLE h = MVFindFirstFile(pattern.c_str(), name, 83);
  if (h == MV_INVALID_HANDLE) return names;
  do names.insert(name);
  while (MVFindNextFile(h, name, 83));
  EXPECT_EQ(MVGetLastError(), MV_ERROR_NO_MORE_FILES);
  EXPECT_TRUE(MVFindClose(h));
  return names;
}

std::string ReadPath(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(Files, CreateWriteReadAndSize) {
  TestDir dir;
  std::u16string path = dir.WideFile("a.bin");
  MVFILE f = MVCreateFile(path.c_str(), MV_GENERIC_WRITE, MV_CREATE_ALWAYS);
  ASSERT_NE(f, MV_INVALID_FILE);
  EXPECT_TRUE(MVWriteFile(f, "hello", 5));
  EXPECT_TRUE(MVFlushFile(f));
  EXPECT_TRUE(MVCloseFile(f));
  f = MVCreateFile(path.c_str(), MV_GENERIC_READ, MV_OPEN_EXISTING);
  std::int64_t nSize = 0;
  EXPECT_TRUE(MVGetFileSize(f, &nSize));
  EXPECT_EQ(nSize, 5);
  char buf[8] = {};
  std::uint32_t n = 0;
  EXPECT_TRUE(MVSeekFile(f, 1));
  // A short read is a success: from offset 1 of the five bytes only four are left, and n says so.
  // At the end of the file the call still returns true with n at 0, so a read loop must stop on
  // the count.
  EXPECT_TRUE(MVReadFile(f, buf, 8, &n));
  EXPECT_EQ(std::string(buf, n), "ello");
  EXPECT_TRUE(MVReadFile(f, buf, 8, &n));
  EXPECT_EQ(n, 0u) << "end of file";
  MVCloseFile(f);
  EXPECT_EQ(MVCreateFile(dir.WideFile("missing").c_str(), MV_GENERIC_READ, MV_OPEN_EXISTING),
            MV_INVALID_FILE);
  EXPECT_EQ(MVGetLastError(), ENOENT);
  // MV_CREATE_NEW refuses a file that already exists, where MV_CREATE_ALWAYS would replace it.
  EXPECT_EQ(MVCreateFile(path.c_str(), MV_GENERIC_WRITE, MV_CREATE_NEW), MV_INVALID_FILE);
}

TEST(Files, ReadOnlyRefusesWritersEvenTheSuperuser) {
  TestDir dir;
  dir.Write("Active.dhs", "old");
  std::u16string path = dir.WideFile("Active.dhs");
  ASSERT_TRUE(MVSetFileAttributes(path.c_str(), MV_FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(MVGetFileAttributes(path.c_str()), MV_FILE_ATTRIBUTE_READONLY);
  // On Linux root is not held back by permission bits, so when the tests run as root this refusal
  // cannot come from opening the file alone.
  EXPECT_EQ(MVCreateFile(path.c_str(), MV_GENERIC_WRITE, MV_CREATE_ALWAYS), MV_INVALID_FILE);
  EXPECT_EQ(MVGetLastError(), EACCES);
  MVFILE f = MVCreateFile(path.c_str(), MV_GENERIC_READ, MV_OPEN_EXISTING);
  EXPECT_NE(f, MV_INVALID_FILE) << "reading stays possible";
  MVCloseFile(f);
  dir.Write("other", "new");
  // Copying onto a read-only target must fail without touching it; the old content is checked
  // next. Once the attribute is cleared, the same copy succeeds.
  EXPECT_FALSE(MVCopyFile(dir.WideFile("other").c_str(), path.c_str(), false));
  EXPECT_EQ(dir.Read("Active.dhs"), "old");
  ASSERT_TRUE(MVSetFileAttributes(path.c_str(), MV_FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(MVGetFileAttributes(path.c_str()), MV_FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(MVCopyFile(dir.WideFile("other").c_str(), path.c_str(), false));
  EXPECT_EQ(dir.Read("Active.dhs"), "new");
}

TEST(Files, CopyKeepsTheSourcePermissionsAndLeavesNoTemporaryFile) {
  TestDir dir;
  dir.Write("Default.dhs", "setup");
  std::u16string src = dir.WideFile("Default.dhs"), dst = dir.WideFile("Active.dhs");
  MVSetFileAttributes(src.c_str(), MV_FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(MVCopyFile(src.c_str(), dst.c_str(), false));
  EXPECT_EQ(MVGetFileAttributes(dst.c_str()), MV_FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(dir.Read("Active.dhs"), "setup");
  // Source and target make two entries; a temporary file matched by the pattern would be a third.
  EXPECT_EQ(FindAll(dir.Wide() + u"/*").size(), 2u);
  EXPECT_FALSE(MVCopyFile(dir.WideFile("none").c_str(), dst.c_str(), false));
  EXPECT_EQ(MVGetLastError(), ENOENT);
}

namespace {

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

bool Replace(const std::u16string& path, const std::string& content) {
  MVReplacement r;
  if (!MVBeginReplacement(path.c_str(), r)) return false;
  EXPECT_TRUE(MVWriteFile(r.hFile, content.data(), static_cast<std::uint32_t>(content.size())));
  return MVCommitReplacement(r);
}

}  // namespace

TEST(Files, ReplacementKeepsTheModeAndFollowsSymbolicLinks) {
  TestDir dir, elsewhere;
  namespace fs = std::filesystem;
  dir.Write("plain", "old");
  fs::permissions(dir.File("plain"), fs::perms(0640));
  elsewhere.Write("real", "old");
  fs::permissions(elsewhere.File("real"), fs::perms(0604));
  fs::create_directory(dir.File("sub"));
  dir.Write("sub/inner", "old");
  fs::create_symlink(elsewhere.File("real"), dir.File("absolute"));
  fs::create_symlink("sub/inner", dir.File("relative"));
  fs::create_symlink("absolute", dir.File("chain"));
  fs::create_symlink("sub/new", dir.File("dangling"));
  struct Case {
    const char* szName;   // the path replaced, in dir
    fs::path target;      // the file that gets the bytes
    mode_t mode;
  };
  const Case cases[] = {
      {"plain", dir.File("plain"), 0640},
      {"absolute", elsewhere.File("real"), 0604},
      {"relative", dir.File("sub/inner"), ModeOf(dir.File("sub/inner"))},
      {"chain", elsewhere.File("real"), 0604},
      {"dangling", dir.File("sub/new"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szName);
    ASSERT_TRUE(Replace(dir.WideFile(c.szName), std::string("new ") + c.szName));
    EXPECT_EQ(ReadPath(c.target), std::string("new ") + c.szName);
    if (c.mode) {
      EXPECT_EQ(ModeOf(c.target), c.mode);
    }
    EXPECT_EQ(fs::is_symlink(dir.File(c.szName)), std::string(c.szName) != "plain");
  }
  // No temporary is left anywhere.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"absolute", "chain", "dangling", "plain",
                                                   "relative", "sub"}));
  EXPECT_EQ(elsewhere.Names(), std::vector<std::string>{"real"});
}

TEST(Files, ReplacementFailsOnALinkLoopAndInAMissingFolder) {
  TestDir dir;
  std::filesystem::create_symlink("b", dir.File("a"));
  std::filesystem::create_symlink("a", dir.File("b"));
  MVReplacement r;
  EXPECT_FALSE(MVBeginReplacement(dir.WideFile("a").c_str(), r));
  EXPECT_EQ(MVGetLastError(), ELOOP);
  EXPECT_FALSE(MVBeginReplacement(dir.WideFile("none/x").c_str(), r));
  EXPECT_EQ(MVGetLastError(), ENOENT);
  EXPECT_EQ(r.hFile, MV_INVALID_FILE);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a", "b"}));
}

TEST(Files, TheTemporaryIsANewHiddenFileThatNoSearchLists) {
  TestDir dir;
  dir.Write("s.dhs", "old");
  dir.Write("s.dhs.tmp", "the user's own");
  std::filesystem::permissions(dir.File("s.dhs"), std::filesystem::perms(0600));
  MVReplacement r, second;
  ASSERT_TRUE(MVBeginReplacement(dir.WideFile("s.dhs").c_str(), r));
  ASSERT_TRUE(MVBeginReplacement(dir.WideFile("s.dhs").c_str(), second));
  EXPECT_NE(r.temp, second.temp) << "each replacement has a temporary of its own";
  std::filesystem::path temp(r.temp);
  EXPECT_EQ(temp.parent_path(), dir.Path());
  std::string name = temp.filename().string();
  EXPECT_EQ(name.rfind(MV_TEMP_PREFIX, 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string(MV_TEMP_PREFIX).size() + 8);
  EXPECT_EQ(ModeOf(temp) & 077, 0u) << "not readable by more users than the target";
  EXPECT_EQ(FindAll(dir.Wide() + u"/*.dhs"), std::set<std::u16string>{u"s.dhs"});
  MVDiscardReplacement(second);
  ASSERT_TRUE(MVWriteFile(r.hFile, "new", 3));
  EXPECT_EQ(dir.Read("s.dhs"), "old") << "the target is untouched until the commit";
  ASSERT_TRUE(MVCommitReplacement(r));
  EXPECT_EQ(dir.Read("s.dhs"), "new");
  EXPECT_EQ(dir.Read("s.dhs.tmp"), "the user's own");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"s.dhs", "s.dhs.tmp"}));
  EXPECT_TRUE(r.temp.empty());
  EXPECT_EQ(r.hFile, MV_INVALID_FILE);
}

// Temporaries that a process killed midway left behind go; everything else stays,
// whatever it looks like, and so does a temporary whose replacement is under way.
TEST(Files, OnlyStaleTemporariesOfTheLibraryAreRemoved) {
  TestDir dir, elsewhere;
  const std::string sPrefix = MV_TEMP_PREFIX;
  dir.Write(sPrefix + "0badf00d", "half a setup");
  dir.Write(sPrefix + "12345678", "");
  const std::vector<std::string> kept = {
      "Active.dhs", sPrefix + "1234567", sPrefix + "123456789", sPrefix + "0BADF00D",
      sPrefix + "0badf00g", "x" + sPrefix + "12345678", sPrefix + "abcdef01.dhs"};
  for (const std::string& s : kept) dir.Write(s, "keep");
  elsewhere.Write("target", "not ours");
  std::filesystem::create_symlink(elsewhere.File("target"), dir.File(sPrefix + "11111111"));
  std::filesystem::create_directory(dir.File(sPrefix + "22222222"));
  std::filesystem::create_directory(dir.File("sub"));
  std::ofstream(dir.File("sub") / (sPrefix + "33333333")) << "in a subfolder";
  MVReplacement live;
  ASSERT_TRUE(MVBeginReplacement(dir.WideFile("s.dhs").c_str(), live));
  const std::string sLive = std::filesystem::path(live.temp).filename().string();

  EXPECT_EQ(MVRemoveStaleTemporaries(dir.Wide().c_str()), 2);
  std::vector<std::string> want = kept;
  for (const std::string& s : {sPrefix + "11111111", sPrefix + "22222222", sLive, std::string("sub")})
    want.push_back(s);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(dir.Names(), want);
  EXPECT_EQ(elsewhere.Read("target"), "not ours");
  EXPECT_TRUE(std::filesystem::exists(dir.File("sub") / (sPrefix + "33333333")));

  // The replacement under way completes; nothing more is left to remove.
  ASSERT_TRUE(MVWriteFile(live.hFile, "new", 3));
  ASSERT_TRUE(MVCommitReplacement(live));
  EXPECT_EQ(dir.Read("s.dhs"), "new");
  EXPECT_EQ(MVRemoveStaleTemporaries(dir.Wide().c_str()), 0);
  EXPECT_EQ(MVRemoveStaleTemporaries(u"/no/such/folder"), 0);
}

TEST(Files, CopyOverASymbolicLinkWritesItsTarget) {
  TestDir dir, elsewhere;
  dir.Write("Default.dhs", "setup");
  elsewhere.Write("Active.dhs", "old");
  std::filesystem::create_symlink(elsewhere.File("Active.dhs"), dir.File("Active.dhs"));
  ASSERT_TRUE(MVCopyFile(dir.WideFile("Default.dhs").c_str(), dir.WideFile("Active.dhs").c_str(),
                         false));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("Active.dhs")));
  EXPECT_EQ(elsewhere.Read("Active.dhs"), "setup");
  EXPECT_EQ(elsewhere.Names(), std::vector<std::string>{"Active.dhs"});
}

TEST(Files, DeleteAndAttributesOfMissingFiles) {
  TestDir dir;
  dir.Write("b", "1");
  EXPECT_TRUE(MVFileExists(dir.WideFile("b").c_str()));
  EXPECT_TRUE(MVDeleteFile(dir.WideFile("b").c_str()));
  EXPECT_FALSE(MVDeleteFile(dir.WideFile("b").c_str()));
  EXPECT_EQ(MVGetLastError(), ENOENT);
  EXPECT_EQ(MVGetFileAttributes(dir.WideFile("b").c_str()), MV_INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(MVGetFileAttributes(dir.Wide().c_str()), MV_FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Files, FindMatchesTheExtensionWithoutRegardToCase) {
  TestDir dir;
  for (const char* name : {"Active.dhs", "Default.DHS", "north.dhs", "curve.dhm", "x.dhs.bak"})
    dir.Write(name, "");
  // A directory with a matching extension must not be listed. Neither must x.dhs.bak, because the
  // extension has to stand at the end of the name.
  std::filesystem::create_directory(dir.File("sub.dhs"));
  EXPECT_EQ(FindAll(dir.Wide() + u"/*.dhs"),
            (std::set<std::u16string>{u"Active.dhs", u"Default.DHS", u"north.dhs"}));
  EXPECT_EQ(FindAll(dir.Wide() + u"/*.dhm"), (std::set<std::u16string>{u"curve.dhm"}));
  WCHAR name[83];
  // A search without a match has no handle to close: it returns MV_INVALID_HANDLE with ENOENT, and
  // passing that handle on to MVFindNextFile merely gives false.
  EXPECT_EQ(MVFindFirstFile((dir.Wide() + u"/*.txt").c_str(), name, 83), MV_INVALID_HANDLE);
  EXPECT_EQ(MVGetLastError(), ENOENT);
  EXPECT_EQ(MVFindFirstFile(u"/no/such/dir/*.dhs", name, 83), MV_INVALID_HANDLE);
  EXPECT_FALSE(MVFindNextFile(MV_INVALID_HANDLE, name, 83));
}

TEST(Files, FindPassesOverNamesThatDoNotFit) {
  TestDir dir;
  // This name has 94 characters and cannot fit the 83 of the buffer. It is skipped rather than
  // cut, since a cut name would not open the file, and the search goes on.
  dir.Write(std::string(90, 'n') + ".dhs", "");
  dir.Write("short.dhs", "");
  EXPECT_EQ(FindAll(dir.Wide() + u"/*.dhs"), (std::set<std::u16string>{u"short.dhs"}));
}

TEST(Files, BareNamesAndJoinedPaths) {
  // Only the exact names "." and ".." are special, so "..x" passes. Both kinds of slash are
  // refused, which keeps a bare name inside the folder it is joined to.
  for (const char16_t* ok : {u"Active.dhs", u"a b.dhm", u"..x", u"Feld-Süd.dhs"})
    EXPECT_TRUE(MVIsBareFileName(ok)) << MVWideToUtf8(ok);
  for (const char16_t* bad : {u"", u".", u"..", u"../x.dhs", u"a/b", u"a\\b", u"/etc/passwd"})
    EXPECT_FALSE(MVIsBareFileName(bad)) << MVWideToUtf8(bad);
  EXPECT_FALSE(MVIsBareFileName(nullptr));
  WCHAR path[16];
  // The joined path has 4 + 1 + 10 = 15 characters and fills the buffer of 16 with its terminator.
  // /application would need 23 and a terminator; the join then fails and leaves an empty string
  // instead of a cut path.
  EXPECT_TRUE(MVJoinPath(path, 16, u"/app", u"Active.dhs"));
  EXPECT_EQ(std::u16string(path), u"/app/Active.dhs");
  EXPECT_TRUE(MVJoinPath(path, 16, u"/app/", u"x"));
  EXPECT_EQ(std::u16string(path), u"/app/x");
  EXPECT_FALSE(MVJoinPath(path, 16, u"/application", u"Active.dhs"));
  EXPECT_EQ(path[0], 0);
}

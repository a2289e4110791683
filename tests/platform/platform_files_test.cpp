/*
 * Checks the file functions of the platform layer against real files, with a fresh TestDir for
 * each test that touches the disk. Failures are read in two steps, first the return value and then
 * MVGetLastError, which holds errno values such as ENOENT and EACCES. The tests pin down what
 * callers build on: a read-only file cannot be overwritten, a copy leaves no extra file behind,
 * and a search returns only regular names that fit the buffer.
 */
#include "platform/mvplatform.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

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

TEST(Files, DeleteMoveAndAttributesOfMissingFiles) {
  TestDir dir;
  dir.Write("a", "1");
  EXPECT_TRUE(MVMoveFileReplace(dir.WideFile("a").c_str(), dir.WideFile("b").c_str()));
  EXPECT_TRUE(MVFileExists(dir.WideFile("b").c_str()));
  EXPECT_TRUE(MVDeleteFile(dir.WideFile("b").c_str()));
  EXPECT_FALSE(MVDeleteFile(dir.WideFile("b").c_str()));
  EXPECT_EQ(MVGetLastError(), ENOENT);
  // A missing file gives a value of its own, so the result must be compared with
  // MV_INVALID_FILE_ATTRIBUTES before it is used as attributes.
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

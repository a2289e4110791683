// File services with the semantics the device handler was written for: a read-only file
// (no owner write permission) refuses to be opened for writing or copied over, even for
// the superuser, and a copy keeps its source's permissions.
#include "platform/mvhandles_internal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvdh {

namespace {

// Puts wide-character paths and a stored last error on top of the POSIX file calls. Paths are
// converted by PathOf, and failures of the system calls are recorded through Fail, whose false
// result lets callers write "call succeeded || Fail(errno)". Open files are plain descriptors,
// while directory searches are objects in the handle table. Read-only files are recognised by
// their mode bits before an open or a copy, because the kernel's own permission check lets the
// superuser through.
bool Fail(int nError) {
  MVSetLastError(nError);
  return false;
}

// A null or empty path fails with ENOENT and leaves the output string untouched.
bool PathOf(const WCHAR* szPath, std::string& path) {
  if (!szPath || !*szPath) return Fail(ENOENT);
  path = MVWideToUtf8(szPath);
  return true;
}

// Only the owner's bit counts: a file with mode 0464 is read-only here although its group may
// write.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// An existing regular file without write permission refuses writers.
bool RefusesWriting(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IsReadOnly(st);
}

// Opens the path and keeps it open only when it is a regular file. The open itself never
// waits: a FIFO opened without O_NONBLOCK would wait for its writer.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0) {
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    Fail(errno);
    return -1;
  }
  struct stat st {};
  int nError = 0;
  if (fstat(fd, &st) != 0)
    nError = errno;
  else if (!S_ISREG(st.st_mode))
    nError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    nError = errno;
  if (nError == 0) return fd;
  close(fd);
  Fail(nError);
  return -1;
}

}  // namespace

MVFILE MVCreateFile(const WCHAR* szPath, std::uint32_t dwAccess, MVCreateDisposition disposition) {
  std::string path;
  if (!PathOf(szPath, path)) return MV_INVALID_FILE;
  int flags = 0;
  bool bWrite = (dwAccess & MV_GENERIC_WRITE) != 0;
  if (bWrite && (dwAccess & MV_GENERIC_READ))
    flags |= O_RDWR;
  else if (bWrite)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  switch (disposition) {
    case MV_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case MV_CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case MV_OPEN_ALWAYS: flags |= O_CREAT; break;
    case MV_OPEN_EXISTING: break;
    default: Fail(EINVAL); return MV_INVALID_FILE;
  }
  if ((bWrite || disposition == MV_CREATE_ALWAYS) && RefusesWriting(path)) {
    Fail(EACCES);
    return MV_INVALID_FILE;
  }
  int fd = OpenRegular(path, flags, 0666);
  return fd < 0 ? MV_INVALID_FILE : fd;
}

MVFILE MVOpenTextFile(const WCHAR* szPath) {
  MVFILE f = MVCreateFile(szPath, MV_GENERIC_READ, MV_OPEN_EXISTING);
  std::int64_t nSize = 0;
  if (f == MV_INVALID_FILE || (MVGetFileSize(f, &nSize) && nSize <= MV_MAX_TEXT_FILE_BYTES))
    return f;
  int nError = nSize > MV_MAX_TEXT_FILE_BYTES ? EFBIG : MVGetLastError();
  MVCloseFile(f);
  MVSetLastError(nError);
  return MV_INVALID_FILE;
}

// True with a count of 0 means end of file when bytes were asked for. A read may return fewer
// bytes than asked; only an interrupted call is repeated.
bool MVReadFile(MVFILE f, void* pBuffer, std::uint32_t dwToRead, std::uint32_t* pdwRead) {
  if (pdwRead) *pdwRead = 0;
  for (;;) {
    ssize_t n = read(f, pBuffer, dwToRead);
    if (n >= 0) {
      if (pdwRead) *pdwRead = static_cast<std::uint32_t>(n);
      return true;
    }
    if (errno != EINTR) return Fail(errno);
  }
}

// Continues after short writes until everything is written. On failure, part of the data may
// already be in the file.
bool MVWriteFile(MVFILE f, const void* pBuffer, std::uint32_t dwToWrite) {
  const auto* p = static_cast<const unsigned char*>(pBuffer);
  while (dwToWrite > 0) {
    ssize_t n = write(f, p, dwToWrite);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    // A write of nothing sets no errno and would repeat forever, so it is reported as a full disk.
    if (n == 0) return Fail(ENOSPC);
    p += n;
    dwToWrite -= static_cast<std::uint32_t>(n);
  }
  return true;
}

bool MVSeekFile(MVFILE f, std::int64_t nOffset) {
  return lseek(f, static_cast<off_t>(nOffset), SEEK_SET) >= 0 || Fail(errno);
}

bool MVGetFileSize(MVFILE f, std::int64_t* pnSize) {
  struct stat st {};
  if (fstat(f, &st) != 0) return Fail(errno);
  *pnSize = st.st_size;
  return true;
}

bool MVFlushFile(MVFILE f) { return fsync(f) == 0 || Fail(errno); }

bool MVCloseFile(MVFILE f) { return close(f) == 0 || Fail(errno); }

namespace {

constexpr int MAX_LINKS = 40;  // as the kernel follows at most

// The file a path finally names: symbolic links followed, a relative link from the
// directory that holds it. A path naming nothing (or a dangling link's target) is itself
// the file, to be created.
bool FinalTarget(std::string path, std::string& target) {
  for (int i = 0; i <= MAX_LINKS; ++i) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 && errno != ENOENT) return Fail(errno);
    if (!S_ISLNK(st.st_mode)) {
      target = path;
      return true;
    }
    char szLink[PATH_MAX];
    ssize_t n = readlink(path.c_str(), szLink, sizeof szLink);
    if (n < 0) return Fail(errno);
    if (n == static_cast<ssize_t>(sizeof szLink)) return Fail(ENAMETOOLONG);
    std::string link(szLink, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
  }
  return Fail(ELOOP);
}

// Eight hexadecimal digits that differ from call to call and from process to process.
std::string TempSuffix() {
  static std::atomic<std::uint64_t> s_nCount{0};
  std::uint64_t x = s_nCount.fetch_add(1) * 0x9E3779B97F4A7C15ull ^
                    (static_cast<std::uint64_t>(getpid()) << 32) ^
                    static_cast<std::uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count());
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;  // splitmix64's finaliser
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  char sz[9];
  std::snprintf(sz, sizeof sz, "%08x", static_cast<unsigned>(x));
  return sz;
}

constexpr std::size_t TEMP_DIGITS = 8;

// A name of the library's temporaries: MV_TEMP_PREFIX and eight lower-case hexadecimal
// digits, as TempSuffix makes them.
bool IsTempName(const char* szName) {
  const std::size_t nPrefix = sizeof MV_TEMP_PREFIX - 1;
  if (std::strncmp(szName, MV_TEMP_PREFIX, nPrefix) != 0 ||
      std::strlen(szName) != nPrefix + TEMP_DIGITS)
    return false;
  for (const char* p = szName + nPrefix; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p)) && (*p < 'a' || *p > 'f')) return false;
  return true;
}

// Creates the temporary exclusively beside the target, with no more permissions than the
// target has, so its bytes are never readable by more users than the target's. Its writer
// holds a lock on it until the rename, so that the start-up sweep of another process
// (MVRemoveStaleTemporaries) leaves it alone; one swept before the lock was taken has no
// name any more, and another name is tried.
bool CreateTemp(MVReplacement& r) {
  struct stat st {};
  mode_t mode = stat(r.target.c_str(), &st) == 0 ? (st.st_mode & 0666) : 0666;
  std::size_t slash = r.target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : r.target.substr(0, slash + 1);
  constexpr int ATTEMPTS = 100;  // a name taken meanwhile is tried again with another
  for (int i = 0; i < ATTEMPTS; ++i) {
    r.temp = dir + MV_TEMP_PREFIX + TempSuffix();
    r.hFile = open(r.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (r.hFile < 0 && errno == EEXIST) continue;
    if (r.hFile < 0) break;
    // A file system without locks: the sweep cannot take the lock either and keeps it.
    flock(r.hFile, LOCK_EX);
    if (fstat(r.hFile, &st) == 0 && st.st_nlink > 0) return true;
    close(r.hFile);
  }
  int nError = errno;
  r.hFile = MV_INVALID_FILE;
  r.temp.clear();
  return Fail(nError);
}

// Completes a replacement; pMode gives the permissions, else those of the replaced file.
bool CommitWithMode(MVReplacement& r, const mode_t* pMode) {
  int nError = 0;
  struct stat st {};
  if (!pMode && stat(r.target.c_str(), &st) == 0) pMode = &st.st_mode;
  if (pMode && fchmod(r.hFile, *pMode & 07777) != 0) nError = errno;
  if (nError == 0 && fsync(r.hFile) != 0) nError = errno;
  // Renamed while still open and locked (see CreateTemp). The bytes are on storage by now,
  // so closing has nothing left to fail on.
  if (nError == 0 && rename(r.temp.c_str(), r.target.c_str()) != 0) nError = errno;
  if (nError != 0) unlink(r.temp.c_str());
  close(r.hFile);
  r.hFile = MV_INVALID_FILE;
  r.temp.clear();
  r.target.clear();
  return nError == 0 || Fail(nError);
}

}  // namespace

bool MVBeginReplacement(const WCHAR* szPath, MVReplacement& r) {
  std::string path;
  if (!PathOf(szPath, path) || !FinalTarget(path, r.target)) return false;
  return CreateTemp(r);
}

bool MVCommitReplacement(MVReplacement& r) { return CommitWithMode(r, nullptr); }

void MVDiscardReplacement(MVReplacement& r) {
  if (r.hFile != MV_INVALID_FILE) close(r.hFile);
  if (!r.temp.empty()) unlink(r.temp.c_str());
  r.hFile = MV_INVALID_FILE;
  r.temp.clear();
  r.target.clear();
}

int MVRemoveStaleTemporaries(const WCHAR* szDir) {
  std::string dir;
  if (!PathOf(szDir, dir)) return 0;
  DIR* pDir = opendir(dir.c_str());
  if (!pDir) return 0;
  int nRemoved = 0;
  while (dirent* entry = readdir(pDir)) {
    if (!IsTempName(entry->d_name)) continue;
    const std::string path = dir + "/" + entry->d_name;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // a symbolic link, or not ours to read: not touched
    // Only a regular file that no writer holds, and still the one the name gives.
    struct stat st {}, now {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
        unlink(path.c_str()) == 0)
      ++nRemoved;
    close(fd);
  }
  closedir(pDir);
  return nRemoved;
}

bool MVCopyFile(const WCHAR* szSource, const WCHAR* szDest, bool bFailIfExists) {
  std::string src, dst;
  if (!PathOf(szSource, src) || !PathOf(szDest, dst)) return false;
  struct stat st {};
  int in = OpenRegular(src, O_RDONLY);
  if (in < 0) return false;
  if (fstat(in, &st) != 0) {
    int nError = errno;
    close(in);
    return Fail(nError);
  }
  if (bFailIfExists ? MVFileExists(szDest) : RefusesWriting(dst)) {
    close(in);
    return Fail(bFailIfExists ? EEXIST : EACCES);
  }
  MVReplacement out;
  if (!MVBeginReplacement(szDest, out)) {
    int nError = MVGetLastError();
    close(in);
    return Fail(nError);
  }
  char buffer[8192];
  int nError = 0;
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) nError = errno;
    if (n <= 0) break;
    if (!MVWriteFile(out.hFile, buffer, static_cast<std::uint32_t>(n))) {
      nError = MVGetLastError();
      break;
    }
  }
  close(in);
  if (nError != 0) {
    MVDiscardReplacement(out);
    return Fail(nError);
  }
  return CommitWithMode(out, &st.st_mode);
}

bool MVDeleteFile(const WCHAR* szPath) {
  std::string path;
  if (!PathOf(szPath, path)) return false;
  return unlink(path.c_str()) == 0 || Fail(errno);
}

// A directory counts as existing, a link to a missing target does not. When stat fails, the last
// error is left unchanged.
bool MVFileExists(const WCHAR* szPath) {
  std::string path;
  struct stat st {};
  return PathOf(szPath, path) && stat(path.c_str(), &st) == 0;
}

std::uint32_t MVGetFileAttributes(const WCHAR* szPath) {
  std::string path;
  struct stat st {};
  if (!PathOf(szPath, path)) return MV_INVALID_FILE_ATTRIBUTES;
  if (stat(path.c_str(), &st) != 0) {
    Fail(errno);
    return MV_INVALID_FILE_ATTRIBUTES;
  }
  std::uint32_t attrs = 0;
  if (S_ISDIR(st.st_mode)) attrs |= MV_FILE_ATTRIBUTE_DIRECTORY;
  if (IsReadOnly(st)) attrs |= MV_FILE_ATTRIBUTE_READONLY;
  // A writable regular file has gathered no bits and is reported as normal, so 0 is not returned.
  return attrs ? attrs : MV_FILE_ATTRIBUTE_NORMAL;
}

bool MVSetFileAttributes(const WCHAR* szPath, std::uint32_t dwAttributes) {
  std::string path;
  struct stat st {};
  if (!PathOf(szPath, path)) return false;
  if (stat(path.c_str(), &st) != 0) return Fail(errno);
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears all three write bits, but removing it gives back only the owner's:
  // 0664 becomes 0444 and then 0644. Other attribute bits are ignored.
  if (dwAttributes & MV_FILE_ATTRIBUTE_READONLY)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  return chmod(path.c_str(), mode) == 0 || Fail(errno);
}

namespace {

// Owns the open directory stream, which is closed when the last reference to the object goes.
struct MVFindObject : MVObject {
  DIR* pDir = nullptr;
  std::string dir;
  std::string suffix;  // empty: any name
  ~MVFindObject() override {
    if (pDir) closedir(pDir);
  }
};

// Compares the end of the name without regard to case, so ".txt" matches "A.TXT". Only regular
// files pass, and links are followed to their target.
bool Matches(const MVFindObject& find, const char* szName) {
  std::size_t nName = std::strlen(szName), nSuffix = find.suffix.size();
  // Keeps the pointer below from starting before the name.
  if (nName < nSuffix) return false;
  if (strcasecmp(szName + nName - nSuffix, find.suffix.c_str()) != 0) return false;
  std::string path = find.dir + "/" + szName;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads entries until one matches and fits szFound.
bool NextMatch(MVFindObject& find, WCHAR* szFound, std::size_t nCap) {
  while (dirent* entry = readdir(find.pDir)) {
    if (!Matches(find, entry->d_name)) continue;
    std::u16string name = MVUtf8ToWide(entry->d_name);
    // A name that does not fit is skipped, since a cut name would not lead to the file.
    if (name.size() + 1 > nCap) continue;
    MVWcsCopy(szFound, nCap, name.c_str());
    return true;
  }
  return Fail(MV_ERROR_NO_MORE_FILES);
}

}  // namespace

MVHANDLE MVFindFirstFile(const WCHAR* szPattern, WCHAR* szFound, std::size_t nCap) {
  std::string pattern;
  if (!szFound || nCap == 0 || !PathOf(szPattern, pattern)) return MV_INVALID_HANDLE;
  auto find = std::make_shared<MVFindObject>();
  std::size_t slash = pattern.rfind('/');
  std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  find->dir = slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
  if (name.empty() || name[0] != '*' || name.find('*', 1) != std::string::npos) {
    Fail(EINVAL);
    return MV_INVALID_HANDLE;
  }
  find->suffix = name.substr(1);
  find->pDir = opendir(find->dir.c_str());
  if (!find->pDir) {
    Fail(errno);
    return MV_INVALID_HANDLE;
  }
  if (!NextMatch(*find, szFound, nCap)) {
    // Replaces the "no more files" error from NextMatch, so an empty search differs from a
    // finished one.
    Fail(ENOENT);  // no file of the kind
    return MV_INVALID_HANDLE;
  }
  return MVAddHandle(find);
}

bool MVFindNextFile(MVHANDLE hFind, WCHAR* szFound, std::size_t nCap) {
  auto find = MVFindHandle<MVFindObject>(hFind);
  if (!find || !szFound || nCap == 0) return Fail(EBADF);
  return NextMatch(*find, szFound, nCap);
}

bool MVFindClose(MVHANDLE hFind) {
  // Looked up as a search first, so that a handle of another kind is not closed here.
  if (!MVFindHandle<MVFindObject>(hFind)) return Fail(EBADF);
  return MVCloseHandle(hFind);
}

// Both kinds of slash are refused, as are "." and "..", so a name that passes stays within the
// directory it is joined to.
bool MVIsBareFileName(const WCHAR* szName) {
  if (!szName || !*szName) return false;
  for (const WCHAR* p = szName; *p; ++p)
    if (*p == u'/' || *p == u'\\') return false;
  return MVWcsCmp(szName, u".") != 0 && MVWcsCmp(szName, u"..") != 0;
}

bool MVJoinPath(WCHAR* szOut, std::size_t nCap, const WCHAR* szDir, const WCHAR* szName) {
  std::size_t nDir = MVWcsLen(szDir), nName = MVWcsLen(szName);
  bool bSlash = nDir > 0 && szDir[nDir - 1] != u'/';
  // Counts the slash if needed and the final zero: "/tmp" and "x" need 4 + 1 + 1 + 1 = 7
  // characters. A path that is too long gives an empty string instead of a cut path.
  if (!szOut || nDir + (bSlash ? 1 : 0) + nName + 1 > nCap) {
    if (szOut && nCap) szOut[0] = 0;
    return Fail(ENAMETOOLONG);
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < nDir; ++i) szOut[n++] = szDir[i];
  if (bSlash) szOut[n++] = u'/';
  for (std::size_t i = 0; i < nName; ++i) szOut[n++] = szName[i];
  szOut[n] = 0;
  return true;
}

}  // namespace mvdh

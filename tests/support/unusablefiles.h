// Names under which a text file of the application (a script, a setup, a moisture curve)
// is no file that can be read through: a FIFO, links to a FIFO and to an endless device,
// a directory, and a regular file larger than any such file can be. Each is made in a
// test directory under the caller's file name extension.
//
// A reader that still opened the FIFO would wait for a writer for good; while the set
// lives, a helper thread plays a writer that opens the FIFO and closes it at once, so such
// a reader gets an empty file and the test fails instead of hanging.
#pragma once

#include "support/testdir.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mvdh {

struct UnusableFile {
  std::string sName;
  int nError;  // the system error the open failure reports
};

class UnusableFiles {
 public:
  // sFirstLine is written at the start of the large file, so that a reader that read it
  // anyway would find something to take.
  UnusableFiles(const TestDir& dir, const std::string& sExt, const std::string& sFirstLine)
      : m_fifo(dir.File("pipe" + sExt)) {
    mkfifo(m_fifo.c_str(), 0600);
    std::filesystem::create_symlink(m_fifo, dir.File("to-pipe" + sExt));
    std::filesystem::create_symlink("/dev/zero", dir.File("zero" + sExt));
    std::filesystem::create_directory(dir.File("folder" + sExt));
    dir.Write("large" + sExt, sFirstLine);
    std::filesystem::resize_file(dir.File("large" + sExt), MV_MAX_TEXT_FILE_BYTES + 1);
    dir.Write("largest" + sExt, sFirstLine);
    std::filesystem::resize_file(dir.File("largest" + sExt), MV_MAX_TEXT_FILE_BYTES);
    m_files = {{"pipe" + sExt, EINVAL},
               {"to-pipe" + sExt, EINVAL},
               {"zero" + sExt, EINVAL},
               {"folder" + sExt, EISDIR},
               {"large" + sExt, EFBIG}};
    m_writer = std::thread([this] {
      while (!m_bStop) {
        int fd = open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~UnusableFiles() {
    m_bStop = true;
    m_writer.join();
  }
  UnusableFiles(const UnusableFiles&) = delete;
  UnusableFiles& operator=(const UnusableFiles&) = delete;

  // The names that must be refused, each with its error.
  const std::vector<UnusableFile>& Refused() const { return m_files; }

 private:
  std::filesystem::path m_fifo;
  std::vector<UnusableFile> m_files;
  std::atomic<bool> m_bStop{false};
  std::thread m_writer;
};

}  // namespace mvdh

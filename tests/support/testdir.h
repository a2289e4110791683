// A fresh directory under the system's temporary folder, removed with the fixture.
#pragma once

#include "platform/mvplatform.h"

#include <filesystem>
#include <string>
#include <vector>

namespace mvdh {

class TestDir {
 public:
  TestDir();
  ~TestDir();
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  std::string Str() const { return m_path.string(); }
  std::u16string Wide() const;
  // Only joins the names and creates nothing. An absolute name would replace the directory, so
  // pass relative ones.
  std::filesystem::path File(const std::string& name) const { return m_path / name; }
  std::u16string WideFile(const std::string& name) const;

  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  // The names the folder holds, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path m_path;
};

}  // namespace mvdh

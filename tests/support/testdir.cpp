#include "testdir.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

namespace mvdh {

TestDir::TestDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "mvdh-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the writable buffer, and tmpl
  // afterwards holds the real path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

TestDir::~TestDir() {
  std::error_code ec;
  // Read-only files left by a test must not keep the folder. A symbolic link is left as
  // it is: its target may be anything, /dev/null or a system file included.
  for (auto& entry : std::filesystem::recursive_directory_iterator(m_path, ec))
    if (!entry.is_symlink(ec))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(m_path, ec);
}

std::u16string TestDir::Wide() const { return MVUtf8ToWide(Str().c_str()); }

std::u16string TestDir::WideFile(const std::string& name) const {
  return MVUtf8ToWide(File(name).string().c_str());
}

void TestDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(File(name), std::ios::binary);
  out << content;
}

// A missing file reads as an empty string, the same as an empty one; use Exists to tell them
// apart.
std::string TestDir::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TestDir::Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

std::vector<std::string> TestDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace mvdh

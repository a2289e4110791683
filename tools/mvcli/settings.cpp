#include "settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace mvcli {

namespace {

std::string Trimmed(const std::string& s) {
  const std::size_t nStart = s.find_first_not_of(" \t\r");
  if (nStart == std::string::npos) return "";
  return s.substr(nStart, s.find_last_not_of(" \t\r") - nStart + 1);
}

std::string Environment(const char* szName) {
  const char* sz = std::getenv(szName);
  return sz ? sz : "";
}

std::string HomeExpanded(const std::string& s) {
  const std::string sHome = Environment("HOME");
  return s.rfind("~/", 0) == 0 && !sHome.empty() ? sHome + s.substr(1) : s;
}

}  // namespace

std::string SettingsPath() {
  const std::string sConfig = Environment("XDG_CONFIG_HOME");
  if (!sConfig.empty()) return sConfig + "/mvcli/config";
  const std::string sHome = Environment("HOME");
  return sHome.empty() ? "" : sHome + "/.config/mvcli/config";
}

Status ReadSettings(const std::string& sPath, Settings& settings) {
  settings = {};
  std::ifstream in(sPath);
  if (!in) {
    // A file that cannot be seen (none, or a folder this user may not search, as after
    // sudo -u) gives no settings; one that is there must be readable.
    struct stat st {};
    if (stat(sPath.c_str(), &st) != 0) return {};
    return Failure(kExitBadInput, "cannot read the settings file " + sPath + ": " +
                                      std::strerror(errno));
  }
  int nLine = 0;
  for (std::string sRaw; std::getline(in, sRaw);) {
    ++nLine;
    const std::string sLine = Trimmed(sRaw);
    if (sLine.empty() || sLine[0] == '#') continue;
    const std::string sWhere = sPath + ":" + std::to_string(nLine) + ": ";
    const std::size_t nEqual = sLine.find('=');
    if (nEqual == std::string::npos)
      return Failure(kExitBadInput, sWhere + "'" + sLine +
                                        "' is not NAME = VALUE (the settings: port, dir)");
    const std::string sName = Trimmed(sLine.substr(0, nEqual));
    const std::string sValue = Trimmed(sLine.substr(nEqual + 1));
    std::optional<std::string>* pSetting = sName == "port" ? &settings.port
                                           : sName == "dir" ? &settings.dir
                                                            : nullptr;
    if (!pSetting)
      return Failure(kExitBadInput, sWhere + "'" + sName + "' is no setting (port, dir)");
    if (sValue.empty()) return Failure(kExitBadInput, sWhere + sName + " needs a value");
    *pSetting = sName == "dir" ? HomeExpanded(sValue) : sValue;
  }
  return {};
}

Status ApplySettings(bool bPortGiven, std::string& sPort, bool bDirGiven, std::string& sDir) {
  const std::string sEnvPort = Environment("MVCLI_PORT"), sEnvDir = Environment("MVCLI_DIR");
  Settings file;
  // The file is read only when something is still open, so a broken file does not
  // stand in the way of a command line that gives everything.
  if ((!bPortGiven && sEnvPort.empty()) || (!bDirGiven && sEnvDir.empty())) {
    const std::string sPath = SettingsPath();
    if (!sPath.empty())
      if (Status s = ReadSettings(sPath, file); !s.Ok()) return s;
  }
  if (!bPortGiven) sPort = !sEnvPort.empty() ? sEnvPort : file.port.value_or(sPort);
  if (!bDirGiven) sDir = !sEnvDir.empty() ? sEnvDir : file.dir.value_or(sDir);
  return {};
}

}  // namespace mvcli

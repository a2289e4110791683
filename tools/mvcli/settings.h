// The settings of a machine that always drives the same unit: the port and the
// application directory, from the settings file or the environment, so that they need
// not be given each time. The command line comes first, then the environment
// (MVCLI_PORT, MVCLI_DIR), then the file, then the built-in default (the simulator, the
// bundled sample).
#pragma once

#include "result.h"

#include <optional>
#include <string>

namespace mvcli {

struct Settings {
  std::optional<std::string> port;
  std::optional<std::string> dir;
};

// The settings file: $XDG_CONFIG_HOME/mvcli/config, else $HOME/.config/mvcli/config;
// empty when neither variable is set.
std::string SettingsPath();
// Reads the file: lines "port = DEVICE" and "dir = DIRECTORY" (a leading ~/ is the home
// folder), comments from a '#' at the start of a line, blank lines. A missing file holds
// no settings; a line of any other form is a usage error naming the file and the line.
Status ReadSettings(const std::string& sPath, Settings& settings);
// Fills in what the command line did not give: from MVCLI_PORT and MVCLI_DIR, else from
// the settings file.
Status ApplySettings(bool bPortGiven, std::string& sPort, bool bDirGiven, std::string& sDir);

}  // namespace mvcli

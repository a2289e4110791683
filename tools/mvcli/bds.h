// The bulk density cup from the command line: "mvcli bds ACTION". Each action is one call
// of the device handler; the cup's readings and setup come back as the device handler's
// window messages to a window of this program's own (not the notification window), and
// are shown field by field in the layout the unit uses.
#pragma once

#include "session.h"

#include <string>
#include <vector>

namespace mvcli {

// The actions, in the order the help lists them.
const std::vector<std::string>& BdsActions();

// The FIELD=VALUE items of put-setup, checked before anything starts: the fields are f1
// to f5 (floats) and n1 to n7 (16-bit integers, 0 to 65535).
Status CheckSetupFields(const std::vector<std::string>& items);

// Runs one action (the fields only for put-setup) and shuts the session down.
int RunBds(Session& session, const std::string& sAction, const std::vector<std::string>& items);

}  // namespace mvcli

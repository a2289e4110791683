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

// The FIELD=VALUE items of an action, checked before anything starts: only put-setup
// takes them, the fields f1 to f5 (floats) and n1 to n7 (16-bit integers, 0 to 65535).
Status CheckBdsItems(const std::string& sAction, const std::vector<std::string>& items);

// Runs one action (the fields only for put-setup) on a started session.
Status BulkDensity(Session& session, const std::string& sAction,
                   const std::vector<std::string>& items, Result& r);

}  // namespace mvcli

// The ports and elements a setup file declares, read from the file itself, so that names
// can be checked before the device handler starts (a typo then costs milliseconds, not a
// start-up). The file is read as the device handler reads it: blanks dropped, upper case,
// a slash starts a comment; every item of a PORT block is an element, except the port's
// own attributes, with the data type the setup's vocabulary gives it.
#pragma once

#include "elements.h"

#include <string>

namespace mvcli {

// The elements of the setup the device handler will load from sAppDir: Active.dhs, or
// Default.dhs when there is none (start-up copies it). Empty when neither can be read or
// the file declares no elements; then nothing can be checked beforehand.
ElementTable SetupNamesOf(const std::string& sAppDir);
// Prints the elements of SetupNamesOf(sAppDir) as PORT/ELEMENT, one a line; the exit
// status 0.
int PrintSetupNames(const std::string& sAppDir);
// The elements of one setup file's text.
ElementTable SetupNamesIn(const std::string& sText);

}  // namespace mvcli

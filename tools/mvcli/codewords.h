// The library's codes in words, from its table of codes (mvdevicehandler_codes.h).
#pragma once

#include <string>

namespace mvcli {

// A code an operation returned or DHThreadClose carried, with its meaning:
// "612 (a value out of range: ...)". The device handler's and the router's codes first,
// then the driver's (a command base combined with a send code included).
std::string CodeWords(long nCode);
// The same code's name ("DH_OUT_OF_RANGE"), or empty for a code of no name.
std::string CodeName(long nCode);
// A code of the control-unit driver with its meaning, as the log reports them.
std::string DriverCodeWords(long nCode);
// An error line of the log with the meaning of the code it carries added: a driver's
// code, or the system's error number where the port could not be opened (the line of
// the port's step, and the line after it, sPrevious being the port's).
std::string ExplainedError(const std::string& sText, const std::string& sPrevious);
// The notification's name ("AnalogData"); "Notification<N>" for an unknown code.
std::string NotificationName(int nCode);

}  // namespace mvcli

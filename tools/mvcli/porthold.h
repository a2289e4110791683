// The serial port of a real unit, checked before anything starts and held until the
// device handler opens it itself. The check opens the device as the device handler will
// (read and write, a terminal, exclusive: flock and TIOCEXCL), so that every fault shows
// at once, with what to do about it, instead of after the start-up's first steps; and
// keeps it so that no other program takes the port in between. Just before the device
// handler starts, the hold gives up its exclusive use (the device handler's own open
// would be refused otherwise) but keeps its descriptor until the device handler has the
// port: the line is not hung up between the two opens.
#pragma once

#include "result.h"

#include <string>

namespace mvcli {

class PortHold {
 public:
  PortHold() = default;
  ~PortHold() { Close(); }
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;

  // Checks the port given with --port and holds it; an empty name (the simulator) needs
  // nothing. A name that is no port is a usage error; a device that is missing, may not
  // be opened for read and write, is busy or is no terminal is a port error.
  Status Open(const std::string& sPort);
  // Gives up the exclusive use, keeping the descriptor.
  void Release();
  void Close();

 private:
  int m_fd = -1;
  bool m_bExclusive = false;  // TIOCEXCL and the lock are this hold's (until Release)
};

// The port error of a failed open of the port with that system error, in a line that
// says what to do (EACCES: how to get read and write access).
Status PortOpenFailure(const std::string& sPort, int nError);

}  // namespace mvcli

/*
 * Claims a serial port for this program and puts a failed claim into one line of advice. Open
 * turns the port name into a device path, opens it and takes the lock and the exclusive flag; a
 * failure from the open on reaches PortOpenFailure as an errno value. The session calls Release
 * just before the device handler's Init and Close once the start-up wait is over, and also uses
 * PortOpenFailure for the error number the device handler logs.
 */
#include "porthold.h"

#include "session.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvcli {

namespace {

// The udev rule that gives the dialout group read and write on USB serial adapters.
const char* const kUdevRule = "share/mvdevicehandler/udev/60-mvdevicehandler-serial.rules";

// The group that owns the device (none for root's).
std::string DeviceGroup(const std::string& sDevice) {
  struct stat st {};
  // A failed stat and group 0 both give "", and the message then names no group.
  if (stat(sDevice.c_str(), &st) != 0 || st.st_gid == 0) return "";
  const group* pGroup = getgrgid(st.st_gid);
  return pGroup ? pGroup->gr_name : "";
}

}  // namespace

Status PortOpenFailure(const std::string& sPort, int nError) {
  const std::string sLabel = PortLabel(sPort);
  switch (nError) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ENODEV:
    case ENXIO:
      return Failure(kExitPort, "no serial port " + sLabel + ": the device does not exist" +
                                    (nError == ENODEV || nError == ENXIO
                                         ? " (" + std::string(std::strerror(nError)) + ")"
                                         : "") +
                                    "; check --port (mvcli scan lists the serial ports)");
    case EACCES:
    case EPERM: {
      const std::string sGroup = DeviceGroup(PortDevice(sPort));
      return Failure(kExitPort,
                     "no read and write access to " + sLabel +
                         (sGroup.empty() ? "" : " (group " + sGroup + ")") +
                         ": mvcli needs both; join the serial ports' group dialout (sudo usermod "
                         "-aG dialout $USER, then log in again), or for a USB serial adapter "
                         "install the udev rule " + kUdevRule + " into /etc/udev/rules.d/");
    }
    case EBUSY:
      return Failure(kExitPort, sLabel + " is busy: another program holds it (fuser -v " +
                                    PortDevice(sPort) +
                                    " names it); end that program or choose another port");
    case ENOTTY:
      return Failure(kExitPort, sLabel + " is not a terminal, so not a serial port; check --port "
                                         "(mvcli scan lists the serial ports)");
    default:
      return Failure(kExitPort, sLabel + " cannot be opened: " + std::strerror(nError) +
                                    "; check --port");
  }
}

Status PortHold::Open(const std::string& sPort) {
  // A second Open starts afresh; otherwise the old descriptor would be overwritten and stay open
  // with its lock.
  Close();
  if (sPort.empty()) return {};
  const std::string sDevice = PortDevice(sPort);
  if (sDevice.empty())
    return Failure(kExitBadInput, "the port '" + sPort +
                                      "' is neither COMn: nor a device path (--port "
                                      "/dev/ttyUSB0, --port COM1:)");
  if (Status s = CheckPortLength(sPort); !s.Ok()) return s;
  // As the device handler opens it: read and write, never the controlling terminal, and
  // no wait for a modem line.
  int fd = open(sDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return PortOpenFailure(sPort, errno);
  int nError = 0;
  // The terminal test comes first because an ordinary file can be opened and locked too. The lock
  // stops only programs that also use flock; TIOCEXCL makes later opens by ordinary users fail
  // with EBUSY.
  if (!isatty(fd))
    nError = ENOTTY;
  else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    nError = errno == EWOULDBLOCK ? EBUSY : errno;
  else if (ioctl(fd, TIOCEXCL) != 0)
    nError = errno;
  if (nError != 0) {
    // Closing drops the lock as well. The exclusive flag is the last step, so no failure leaves it
    // set.
    close(fd);
    return PortOpenFailure(sPort, nError);
  }
  m_fd = fd;
  m_bExclusive = true;
  return {};
}

void PortHold::Release() {
  // After the release the exclusive flag of the terminal is the device handler's: it is
  // left alone from here on.
  if (!m_bExclusive) return;
  // Cleared first, so that a later Release or Close skips the ioctl: the flag belongs to the
  // terminal, not to this descriptor, and TIOCNXCL would take it from its new holder.
  m_bExclusive = false;
  ioctl(m_fd, TIOCNXCL);
  flock(m_fd, LOCK_UN);
}

void PortHold::Close() {
  if (m_fd < 0) return;
  Release();
  close(m_fd);
  m_fd = -1;
}

}  // namespace mvcli

// mvcli scan: the machine's serial ports, with what a technician needs to choose one: the
// device, its stable name under /dev/serial/by-id, the USB adapter behind it (vendor and
// product ids, texts, serial number) and whether this user may open it for read and
// write. Read from sysfs and /dev; it needs no device handler and no unit.
#pragma once

#include "console.h"

#include <CLI/CLI.hpp>

#include <sys/types.h>

#include <string>
#include <vector>

namespace mvcli {

struct SerialPort {
  std::string sDevice;  // "/dev/ttyUSB0"
  std::string sById;    // "/dev/serial/by-id/usb-...", or "" when there is none
  std::string sDriver;  // the kernel driver ("ftdi_sio", "cdc_acm", "serial8250"), or ""
  // The USB device's attributes; all "" for a port that is no USB adapter's.
  std::string sVendorId, sProductId, sManufacturer, sProduct, sSerial;
  bool bReadWrite = false;  // this user may open it for read and write
  std::string sAccess;      // when not: why, and what to do about it
};

// Where sysfs and /dev are: /sys and /dev, or the folders that MVCLI_SYS_ROOT and
// MVCLI_DEV_ROOT name (a made-up tree, for the tests).
struct ScanRoots {
  std::string sSys = "/sys";
  std::string sDev = "/dev";
};
ScanRoots ScanRootsFromEnvironment();

// The serial ports: every tty of sysfs with a device behind it, except the UART slots of
// the legacy serial driver that hold no UART; in the order of their names (ttyS2 before
// ttyS10).
std::vector<SerialPort> FindSerialPorts(const ScanRoots& roots);

// What keeps a user from a device that the mode, group and membership describe, and
// how to get read and write access.
std::string AccessAdvice(mode_t mode, const std::string& sGroup, bool bInGroup);

// Adds the scan command to the program's commands.
void AddScanCommand(CLI::App& app);
// Lists the ports: a block of lines each (with --quiet a line each: the device path and
// its by-id name, if any, after a blank); under
// --json one record each, shown at once, and the count in the result's keys.
Status ScanPorts(Console& console, Result& result);

}  // namespace mvcli

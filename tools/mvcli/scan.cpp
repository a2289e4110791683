/*
 * Finds the serial ports in sysfs and reports each with its driver, USB details, stable name and
 * access. FindSerialPorts sorts the tty names, drops those without hardware, fills a SerialPort
 * for each and matches the by-id links last, once the list is complete. ScanPorts then gives each
 * port out as a JSON record, a short line or a block of lines. Missing attributes and links become
 * empty strings rather than errors, so a scan goes on past them.
 */
#include "scan.h"

#include "jsonline.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

namespace mvcli {

namespace {

// The udev rule that gives the dialout group read and write on USB serial adapters.
constexpr const char* kUdevRule = "60-mvdevicehandler-serial.rules";

// The first line of a sysfs attribute, or "" when there is none.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string s;
  // A file that is missing, unreadable or empty gives "", so callers cannot tell these apart.
  if (!std::getline(in, s)) return {};
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// ttyS2 before ttyS10: the names' ends of digits compare as numbers.
bool NameBefore(const std::string& a, const std::string& b) {
  // The key is the text before the digits, the count of digits, then the digits: ttyS2 gives
  // ("ttyS", 1, "2") and ttyS10 gives ("ttyS", 2, "10"). Comparing the count first orders numbers
  // of any length without converting them.
  auto key = [](const std::string& s) {
    const std::size_t nDigits = s.size() - (s.find_last_not_of("0123456789") + 1);
    std::string sNumber = s.substr(s.size() - nDigits);
    // Leading zeros would spoil the count. For "0" the search finds nothing, min limits the erase
    // to the whole text, and the empty number sorts before 1.
    sNumber.erase(0, std::min(sNumber.find_first_not_of('0'), sNumber.size()));
    return std::make_tuple(s.substr(0, s.size() - nDigits), sNumber.size(), sNumber);
  };
  return key(a) < key(b);
}

// The USB device above a tty's device in the tree (the folder with idVendor and
// idProduct), if there is one below the root.
void ReadUsbAttributes(const fs::path& device, const fs::path& sysRoot, SerialPort& port) {
  // The closing slash keeps a root /sys from matching a path such as /sys2, and ends the climb at
  // the root itself.
  const std::string sRoot = sysRoot.string() + "/";
  for (fs::path p = device; p.string().rfind(sRoot, 0) == 0; p = p.parent_path()) {
    std::error_code ec;
    if (!fs::exists(p / "idVendor", ec) || !fs::exists(p / "idProduct", ec)) continue;
    port.sVendorId = Attribute(p / "idVendor");
    port.sProductId = Attribute(p / "idProduct");
    port.sManufacturer = Attribute(p / "manufacturer");
    port.sProduct = Attribute(p / "product");
    port.sSerial = Attribute(p / "serial");
    // The nearest match wins. Climbing on would reach the hub the adapter is plugged into, which
    // has ids of its own.
    return;
  }
}

// The driver of the device; past the serial core's own devices (the bus "serial-base"
// of newer kernels, drivers "port" and "ctrl") to the driver of the hardware.
std::string DriverOf(fs::path device) {
  for (;;) {
    std::error_code ec;
    // The link resolves to a path such as /sys/bus/usb/drivers/cdc_acm: the last part is the
    // driver, and two folders up is the bus. A device with no driver link ends the search with "".
    const fs::path driver = fs::canonical(device / "driver", ec);
    if (ec) return {};
    if (driver.parent_path().parent_path().filename() != "serial-base")
      return driver.filename().string();
    device = device.parent_path();
  }
}

// The stable names of the devices, by the device each names.
void ReadByIdLinks(const fs::path& devRoot, std::vector<SerialPort>& ports) {
  std::error_code ec;
  const fs::path byId = devRoot / "serial" / "by-id";
  std::vector<fs::path> links;
  // Without a by-id folder ec is set and the loop does not run; the ports then simply have no
  // stable name.
  for (fs::directory_iterator it(byId, ec), end; !ec && it != end; it.increment(ec))
    links.push_back(it->path());
  // A device can have several links. The first in sorted order is kept, so the choice does not
  // depend on the order of the directory.
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    // Both sides are resolved before they are compared, since the links are usually relative and
    // the device root may itself lead through a link.
    const fs::path target = fs::weakly_canonical(link, ec);
    if (ec) continue;
    for (SerialPort& port : ports)
      if (port.sById.empty() && fs::weakly_canonical(port.sDevice, ec) == target && !ec)
        port.sById = link.string();
  }
}

bool InGroup(gid_t gid) {
  // The effective group is tested on its own because getgroups need not include it.
  if (getegid() == gid) return true;
  // The first call only asks for the count. The second returns how many it filled in, or -1 if the
  // list no longer fits, which counts as not in the group.
  int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  n = getgroups(n, groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

// Whether this user may open the device for read and write, and if not, why not. The
// device is not opened: opening a serial port raises its modem lines, which some
// equipment takes as a reset.
void CheckAccess(SerialPort& port) {
  if (access(port.sDevice.c_str(), R_OK | W_OK) == 0) {
    port.bReadWrite = true;
    return;
  }
  // Saved at once, because the stat below may overwrite errno.
  const int nError = errno;
  struct stat st {};
  // Only a refusal for lack of permission, on a device whose mode can be read, gets advice about
  // groups; anything else shows the system's own reason.
  if (nError != EACCES || stat(port.sDevice.c_str(), &st) != 0) {
    port.sAccess = nError == ENOENT ? "the device file " + port.sDevice + " is missing"
                                    : port.sDevice + ": " + std::strerror(nError);
    return;
  }
  const group* pGroup = getgrgid(st.st_gid);
  // A group id without a name is shown as its number.
  const std::string sGroup = pGroup ? pGroup->gr_name : std::to_string(st.st_gid);
  port.sAccess = AccessAdvice(st.st_mode, sGroup, InGroup(st.st_gid));
}

// "crw-rw----"
std::string ModeText(mode_t mode) {
  std::string s = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : "-";
  const char* const kBits = "rwxrwxrwx";
  // The mask moves from the owner's read bit down to the others' execute bit, so 0660 gives
  // "rw-rw----".
  for (int i = 0; i < 9; ++i) s += (mode & (0400 >> i)) ? kBits[i] : '-';
  return s;
}

std::string PortJson(const SerialPort& p, const Stamp& at) {
  // An empty field goes into the record as null, so the key is still there.
  auto text = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
  jsonline::Object o = RecordHead("port", at);
  o.String("device", p.sDevice);
  o.OptionalString("by_id", text(p.sById)).OptionalString("driver", text(p.sDriver));
  o.OptionalString("vendor_id", text(p.sVendorId)).OptionalString("product_id", text(p.sProductId));
  o.OptionalString("manufacturer", text(p.sManufacturer)).OptionalString("product", text(p.sProduct));
  o.OptionalString("serial", text(p.sSerial)).Bool("read_write", p.bReadWrite);
  return o.OptionalString("access", text(p.sAccess)).End();
}

std::vector<std::string> PortLines(const SerialPort& p) {
  std::vector<std::string> lines;
  lines.push_back(p.sDevice + (p.bReadWrite ? "  (read and write: yes)" : "  (read and write: no)"));
  if (!p.sById.empty()) lines.push_back("  by-id   " + p.sById);
  // The vendor id decides whether there is a USB line, as ReadUsbAttributes fills the USB fields
  // together.
  if (!p.sVendorId.empty()) {
    std::string s = "  USB     " + p.sVendorId + ":" + p.sProductId;
    for (const std::string* pText : {&p.sManufacturer, &p.sProduct})
      if (!pText->empty()) s += " " + *pText;
    if (!p.sSerial.empty()) s += ", serial " + p.sSerial;
    lines.push_back(s);
  }
  if (!p.sDriver.empty()) lines.push_back("  driver  " + p.sDriver);
  if (!p.bReadWrite) lines.push_back("  access  " + p.sAccess);
  return lines;
}

}  // namespace

ScanRoots ScanRootsFromEnvironment() {
  ScanRoots roots;
  // A variable that is set but empty counts as unset and leaves the default.
  if (const char* sz = std::getenv("MVCLI_SYS_ROOT"); sz && *sz) roots.sSys = sz;
  if (const char* sz = std::getenv("MVCLI_DEV_ROOT"); sz && *sz) roots.sDev = sz;
  return roots;
}

std::vector<SerialPort> FindSerialPorts(const ScanRoots& roots) {
  std::error_code ec;
  // The root is resolved because device paths are resolved too, and ReadUsbAttributes compares
  // them by prefix; a root reached through a link would match none.
  const fs::path sysRoot = fs::weakly_canonical(roots.sSys, ec);
  std::vector<std::string> names;
  // If the folder cannot be read, the list stays empty and the scan reports no ports instead of
  // failing.
  for (fs::directory_iterator it(sysRoot / "class" / "tty", ec), end; !ec && it != end;
       it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(), NameBefore);

  std::vector<SerialPort> ports;
  for (const std::string& sName : names) {
    const fs::path tty = sysRoot / "class" / "tty" / sName;
    // Consoles and pseudo-terminals have no device behind them.
    const fs::path device = fs::canonical(tty / "device", ec);
    if (ec) continue;
    // The legacy serial driver has a slot for each possible UART; type 0 holds none.
    if (Attribute(tty / "type") == "0") continue;
    SerialPort port;
    // The path is only put together from the name here; CheckAccess finds out whether the file
    // exists.
    port.sDevice = (fs::path(roots.sDev) / sName).string();
    port.sDriver = DriverOf(device);
    ReadUsbAttributes(device, sysRoot, port);
    CheckAccess(port);
    ports.push_back(port);
  }
  ReadByIdLinks(roots.sDev, ports);
  return ports;
}

std::string AccessAdvice(mode_t mode, const std::string& sGroup, bool bInGroup) {
  const std::string sWho = "owned by group " + sGroup + ", " + ModeText(mode);
  // Both bits are needed: 0640 leaves only the group's read bit and fails, 0660 passes. This is
  // tested before membership, since joining a group that lacks the rights would not help.
  const bool bGroupReadWrite = (mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (!bGroupReadWrite)
    return "no read and write access (" + sWho + "): the group may not read and write; " +
           "the udev rule " + kUdevRule + " gives the dialout group read and write on USB " +
           "serial adapters (README: permissions)";
  if (!bInGroup)
    return "no read and write access (" + sWho + "): join the group (sudo usermod -aG " +
           sGroup + " $USER, then log in again)";
  return "no read and write access (" + sWho + "), though you are in the group: an access "
         "control list or a security module refuses it";
}

void AddScanCommand(CLI::App& app) {
  app.add_subcommand("scan",
                     "list the serial ports: device, /dev/serial/by-id name, USB vendor and "
                     "product, serial number, and whether you may open it for read and "
                     "write; needs no unit (scan)");
}

Status ScanPorts(Console& console, Result& result) {
  const ScanRoots roots = ScanRootsFromEnvironment();
  const std::vector<SerialPort> ports = FindSerialPorts(roots);
  for (const SerialPort& p : ports) {
    // JSON is tested first, so it wins when quiet is set too. Records go out at once, while the
    // other forms gather in the result's lines.
    if (console.Mode().bJson) {
      console.Record(PortJson(p, console.Now()));
    } else if (console.Mode().bQuiet) {
      result.lines.push_back(p.sById.empty() ? p.sDevice : p.sDevice + " " + p.sById);
    } else {
      std::vector<std::string> lines = PortLines(p);
      result.lines.insert(result.lines.end(), lines.begin(), lines.end());
    }
  }
  // With quiet the closing count is left out, so that each line stands for a port.
  if (!console.Mode().bQuiet && !console.Mode().bJson)
    result.lines.push_back(ports.empty() ? "no serial ports (none in " + roots.sSys +
                                               "/class/tty has a device behind it)"
                                         : Format("%zu serial port%s", ports.size(),
                                                  ports.size() == 1 ? "" : "s"));
  result.fields.Number("ports", static_cast<long long>(ports.size()));
  // Finding no port is a success as well; the count of 0 tells the caller.
  return {};
}

}  // namespace mvcli

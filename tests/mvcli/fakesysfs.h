// A made-up sysfs and /dev for mvcli scan: a USB serial adapter (FTDI, with a stable
// name in /dev/serial/by-id) whose device file is a real pseudo-terminal, a USB modem
// (CDC ACM) without a serial number whose device file is missing, two UARTs of the
// legacy serial driver (one of them behind the serial core's own devices), an empty
// UART slot of that driver, and the consoles and the pseudo-terminal master, which have
// no device behind them.
#pragma once

#include "testdir.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace mvdh {

class FakeSysfs {
 public:
  FakeSysfs() {
    namespace fs = std::filesystem;
    m_nMaster = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_nMaster >= 0 && grantpt(m_nMaster) == 0 && unlockpt(m_nMaster) == 0)
      m_sPty = ptsname(m_nMaster);
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
    Write(usb + "/1-2/idVendor", "0403\n");
    Write(usb + "/1-2/idProduct", "6001\n");
    Write(usb + "/1-2/manufacturer", "FTDI\n");
    Write(usb + "/1-2/product", "FT232R USB UART\n");
    Write(usb + "/1-2/serial", "A600XYZ\n");
    Link(usb + "/1-2/1-2:1.0/ttyUSB0/driver", "bus/usb-serial/drivers/ftdi_sio");
    Link("class/tty/ttyUSB0/device", usb + "/1-2/1-2:1.0/ttyUSB0");
    Write(usb + "/1-3/idVendor", "2341\n");
    Write(usb + "/1-3/idProduct", "0043\n");
    Write(usb + "/1-3/manufacturer", "Arduino (www.arduino.cc)\n");
    Link(usb + "/1-3/1-3:1.0/driver", "bus/usb/drivers/cdc_acm");
    Link("class/tty/ttyACM0/device", usb + "/1-3/1-3:1.0");
    // Newer kernels put the serial core's port and controller between the tty and the
    // hardware's device.
    const std::string pnp = "devices/pnp0/00:00";
    Link(pnp + "/00:00:0/00:00:0.0/driver", "bus/serial-base/drivers/port");
    Link(pnp + "/00:00:0/driver", "bus/serial-base/drivers/ctrl");
    Link(pnp + "/driver", "bus/pnp/drivers/serial");
    Link("class/tty/ttyS2/device", pnp + "/00:00:0/00:00:0.0");
    Write("class/tty/ttyS2/type", "4\n");
    Link("devices/platform/serial8250/driver", "bus/platform/drivers/serial8250");
    Link("class/tty/ttyS1/device", "devices/platform/serial8250");
    Write("class/tty/ttyS1/type", "0\n");
    Link("class/tty/ttyS10/device", "devices/platform/serial8250");
    Write("class/tty/ttyS10/type", "4\n");
    for (const char* szVirtual : {"tty0", "console", "ptmx"})
      Write(std::string("class/tty/") + szVirtual + "/dev", "4:0\n");

    fs::create_directories(Dev());
    fs::create_symlink(m_sPty, Dev() / "ttyUSB0");
    std::ofstream(Dev() / "ttyS2");
    std::ofstream(Dev() / "ttyS10");
    fs::create_directories(Dev() / "serial/by-id");
    fs::create_symlink("../../ttyUSB0", Dev() / "serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0");
  }
  ~FakeSysfs() {
    if (m_nMaster >= 0) close(m_nMaster);
  }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  std::filesystem::path Sys() const { return m_dir.Path() / "sys"; }
  std::filesystem::path Dev() const { return m_dir.Path() / "dev"; }
  // The pseudo-terminal that dev/ttyUSB0 stands for.
  const std::string& Pty() const { return m_sPty; }

 private:
  void Write(const std::string& sFile, const std::string& sText) {
    std::filesystem::create_directories((Sys() / sFile).parent_path());
    std::ofstream(Sys() / sFile) << sText;
  }
  // A link at sFile to sTarget, both under sys/; the link is relative, as sysfs's are.
  void Link(const std::string& sFile, const std::string& sTarget) {
    namespace fs = std::filesystem;
    const fs::path link = Sys() / sFile;
    fs::create_directories(link.parent_path());
    fs::create_directories(Sys() / sTarget);
    fs::create_symlink(fs::relative(Sys() / sTarget, link.parent_path()), link);
  }

  TestDir m_dir;
  int m_nMaster = -1;
  std::string m_sPty;
};

}  // namespace mvdh

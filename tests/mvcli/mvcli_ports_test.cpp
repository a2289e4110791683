// The serial ports: a COM name and the device it means, the hold that keeps others out of
// the port, and the ports a scan of sysfs finds.
#include "fakesysfs.h"
#include "porthold.h"
#include "result.h"
#include "scan.h"
#include "session.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace mvdh;

namespace {

using namespace mvcli;

// The table runs from a name's form to what opening it reports. PortLabel and PortDevice work on
// the text alone, while PortHold::Open also looks at the device.
TEST(PortNames, ACOMNameShowsTheDeviceItMeans) {
  // COM numbers count from one and ttyS numbers from zero, so COM12: means ttyS11. A device path
  // is its own label.
  EXPECT_EQ(PortLabel("COM1:"), "COM1: (/dev/ttyS0)");
  EXPECT_EQ(PortLabel("COM12:"), "COM12: (/dev/ttyS11)");
  EXPECT_EQ(PortLabel("/dev/ttyUSB0"), "/dev/ttyUSB0");
  // An empty device is the answer to a malformed name: number zero, no number, no colon, lower
  // case, a letter for the number, or a device without its directory.
  for (const char* sz : {"COM0:", "COM:", "COM1", "com1:", "COMx:", "ttyUSB0", ""})
    EXPECT_EQ(PortDevice(sz), "") << sz;
  // The PortHold is a temporary that ends with the return statement, so only the Status outlives a
  // check and the same port can be checked again.
  auto check = [](const std::string& sPort) { return PortHold().Open(sPort); };
  EXPECT_EQ(check("ttyUSB0").nExit, kExitBadInput);
  EXPECT_NE(check("COM99:").sMessage.find("COM99: (/dev/ttyS98)"), std::string::npos);
  // A stable name of a USB adapter is a path like any other; only the system's limit for
  // a path (4095 bytes) binds.
  int fdMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fdMaster, 0);
  // The terminal's other side cannot be opened before grantpt and unlockpt, and the master must
  // stay open while the link to it is checked.
  ASSERT_EQ(grantpt(fdMaster), 0);
  ASSERT_EQ(unlockpt(fdMaster), 0);
  TestDir dir;
  const std::string sById = dir.Str() + "/usb-FTDI_FT232R_USB_UART_A6008isP-if00-port0";
  std::filesystem::create_symlink(ptsname(fdMaster), sById);
  EXPECT_TRUE(check(sById).Ok()) << check(sById).sMessage;
  close(fdMaster);
  EXPECT_NE(check(sById + "-gone").sMessage.find("the device does not exist"), std::string::npos);
  // "/dev/" is 5 bytes, so 5 + 4091 = 4096, one over the limit. Cut to 4095 bytes, the name passes
  // the length check and fails only because no such device exists.
  const std::string sLong = "/dev/" + std::string(4091, 'p');
  EXPECT_EQ(check(sLong).nExit, kExitBadInput);
  EXPECT_NE(check(sLong).sMessage.find("port name of 4096 bytes is longer than the system's limit"),
            std::string::npos);
  EXPECT_NE(check(sLong.substr(0, 4095)).sMessage.find("the device does not exist"),
            std::string::npos)
      << "4095 bytes fit";
}


// The port held from its check to the device handler's own open: nothing else can take
// it meanwhile, and the device handler opens it as it always does.
TEST(PortHold, KeepsOthersOutUntilTheDeviceHandlerTakesThePort) {
  int fdMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fdMaster, 0);
  ASSERT_EQ(grantpt(fdMaster), 0);
  ASSERT_EQ(unlockpt(fdMaster), 0);
  const std::string sDevice = ptsname(fdMaster);
  // Another program, or the device handler, opens a port so: exclusive, locked.
  auto take = [&sDevice] {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the port from
    // becoming the test's controlling terminal.
    int fd = open(sDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A flock belongs to the open file description, so two opens within this one process conflict
    // as two programs would. TIOCEXCL alone would not stop a privileged process, whose opens the
    // kernel still admits.
    if (fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0)) {
      close(fd);
      fd = -1;
    }
    return fd;
  };
  {
    PortHold hold;
    ASSERT_TRUE(hold.Open(sDevice).Ok());
    EXPECT_EQ(take(), -1) << "another program took the port under the check";
    // The order matters: Release lets others in while the hold's own descriptor stays open, the
    // handler opens the port, and only then does Close drop that descriptor. The port is thus
    // never without an opener in between.
    hold.Release();
    int fdHandler = take();
    ASSERT_GE(fdHandler, 0) << "the device handler cannot open the port after the hand-over";
    hold.Close();
    termios tio{};
    EXPECT_EQ(tcgetattr(fdHandler, &tio), 0) << "closing the check's descriptor cut the line";
    // Exclusive use is a flag of the terminal, not of a descriptor, so clearing it during Close
    // would also strip the handler's claim.
    int nExclusive = 0;
    ASSERT_EQ(ioctl(fdHandler, TIOCGEXCL, &nExclusive), 0);
    EXPECT_EQ(nExclusive, 1) << "the end of the hold took the device handler's exclusive use away";
    // The same terminal is opened again in the next block, so its exclusive flag is cleared
    // explicitly before the close.
    ioctl(fdHandler, TIOCNXCL);
    close(fdHandler);
  }
  {
    // A port held so is busy for the check.
    int fdOther = take();
    ASSERT_GE(fdOther, 0);
    PortHold hold;
    Status s = hold.Open(sDevice);
    EXPECT_EQ(s.nExit, kExitPort);
    EXPECT_NE(s.sMessage.find(sDevice + " is busy"), std::string::npos) << s.sMessage;
    ioctl(fdOther, TIOCNXCL);
    close(fdOther);
  }
  close(fdMaster);
  struct Case {
    std::string sPort;
    int nExit;
    // Text the message must contain. An empty string is found in any message, so the first row
    // tests the exit status alone.
    std::string sNamed;
  };
  const Case cases[] = {
      {"", kExitOk, ""},  // the simulator: nothing to check
      {"/dev/null", kExitPort, "/dev/null is not a terminal"},
      {"/dev/no-such-tty", kExitPort, "no serial port /dev/no-such-tty: the device does not exist"},
      {"COM0:", kExitBadInput, "the port 'COM0:' is neither COMn: nor a device path"},
      {"/dev/" + std::string(4091, 'x'), kExitBadInput, "longer than the system's limit"},
  };
  for (const Case& c : cases) {
    PortHold hold;
    Status s = hold.Open(c.sPort);
    EXPECT_EQ(s.nExit, c.nExit) << c.sPort << ": " << s.sMessage;
    EXPECT_NE(s.sMessage.find(c.sNamed), std::string::npos) << s.sMessage;
  }
}


TEST(SerialPortScan, FindsTheSerialPortsOfSysfsWithWhatTellsThemApart) {
  FakeSysfs fake;
  ASSERT_FALSE(fake.Pty().empty());
  const std::string dev = fake.Dev().string();
  struct Expected {
    std::string sDevice, sById, sDriver, sVendor, sProduct, sManufacturer, sProductText, sSerial;
    bool bReadWrite;
    // Compared as the whole access text, not as a part of it; empty for a port that can be read
    // and written.
    std::string sAccessPart;
  };
  // The rows stand in the order the scan must return: by name, with numbers compared as numbers,
  // so ttyS2 comes before ttyS10.
  const Expected expected[] = {
      {dev + "/ttyACM0", "", "cdc_acm", "2341", "0043", "Arduino (www.arduino.cc)", "", "", false,
       "the device file " + dev + "/ttyACM0 is missing"},
      {dev + "/ttyS2", "", "serial", "", "", "", "", "", true, ""},
      {dev + "/ttyS10", "", "serial8250", "", "", "", "", "", true, ""},
      {dev + "/ttyUSB0", dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0",
       "ftdi_sio", "0403", "6001", "FTDI", "FT232R USB UART", "A600XYZ", true, ""},
  };
  const std::vector<SerialPort> ports = FindSerialPorts({fake.Sys().string(), dev});
  // This must stop the test on a mismatch, because the loop indexes expected by the position in
  // ports and a surplus port would read past the array.
  ASSERT_EQ(ports.size(), std::size(expected));
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const SerialPort& p = ports[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.sDevice);
    EXPECT_EQ(p.sDevice, e.sDevice);
    EXPECT_EQ(p.sById, e.sById);
    EXPECT_EQ(p.sDriver, e.sDriver);
    EXPECT_EQ(p.sVendorId, e.sVendor);
    EXPECT_EQ(p.sProductId, e.sProduct);
    EXPECT_EQ(p.sManufacturer, e.sManufacturer);
    EXPECT_EQ(p.sProduct, e.sProductText);
    EXPECT_EQ(p.sSerial, e.sSerial);
    EXPECT_EQ(p.bReadWrite, e.bReadWrite);
    EXPECT_EQ(p.sAccess, e.sAccessPart);
  }
}

TEST(SerialPortScan, NoSysfsMeansNoPorts) {
  TestDir empty;
  // An existing but empty tree and, below, a root that does not exist both give an empty list.
  EXPECT_TRUE(FindSerialPorts({empty.Str(), empty.Str()}).empty());
  EXPECT_TRUE(FindSerialPorts({(empty.Path() / "none").string(), empty.Str()}).empty());
}

TEST(SerialPortScan, AccessAdviceSaysWhatGivesReadAndWrite) {
  struct Case {
    mode_t mode;
    std::string sGroup;
    bool bInGroup;
    std::vector<std::string> parts;
  };
  // Joining the group helps only where the group has read and write and the user is outside it
  // (0660). With 0600 or 0640 membership is not enough, so the advice names the rules file. The
  // last row has both the mode and the membership, and the advice must say that the user is
  // already in the group.
  const Case cases[] = {
      {S_IFCHR | 0660, "dialout", false,
       {"owned by group dialout, crw-rw----", "sudo usermod -aG dialout $USER, then log in again"}},
      {S_IFCHR | 0660, "uucp", false, {"sudo usermod -aG uucp $USER"}},
      {S_IFCHR | 0600, "root", false, {"crw-------", "60-mvdevicehandler-serial.rules", "dialout"}},
      {S_IFCHR | 0640, "dialout", true, {"crw-r-----", "60-mvdevicehandler-serial.rules"}},
      {S_IFCHR | 0660, "dialout", true, {"though you are in the group"}},
  };
  for (const Case& c : cases) {
    const std::string s = AccessAdvice(c.mode, c.sGroup, c.bInGroup);
    for (const std::string& sPart : c.parts)
      EXPECT_NE(s.find(sPart), std::string::npos) << "'" << sPart << "' not in: " << s;
  }
}

}  // namespace

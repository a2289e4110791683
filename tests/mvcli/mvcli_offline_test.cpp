// The mvcli commands that need no device handler: the help, the port scan and the decoding
// of a line capture.
#include "mvcli_run.h"
#include "fakesysfs.h"

#include <cstdlib>

using namespace mvdh;

namespace {

TEST(MvcliHelp, DocumentsEveryOptionAndCommandWithAnExample) {
  TestDir tmp;
  Outcome o = RunMvcli({"--help"}, tmp, 10000);
  EXPECT_EQ(o.nExit, 0);
  // Each option must also occur right after an opening parenthesis, as in "(--port", which is how
  // the help begins its example.
  for (const char* szOption :
       {"--port", "--dir", "--trace", "--log", "--verbose", "--startup-timeout", "--wait",
        "--keep", "--simulator", "--weight", "--moisture", "--gate", "--json", "--quiet",
        "--log-level"})
    EXPECT_TRUE(Has(o.sOut, {szOption, "(" + std::string(szOption)})) << szOption;
  // The exit statuses, one row each with its error kind; and where the settings come from.
  for (const auto& row : std::vector<std::vector<std::string>>{
           {"  0  ", "success"}, {"  1  unit ", "failure"}, {"  2  usage ", "usage error"},
           {"  3  port ", "device or port error"}, {"130  interrupted ", "SIGHUP"},
           {"141  output_closed ", "standard output closed"}})
    EXPECT_TRUE(Has(o.sOut, row)) << row[0] << "\n" << o.sOut;
  for (const char* szSetting : {"MVCLI_PORT", "MVCLI_DIR", "$XDG_CONFIG_HOME/mvcli/config",
                                "port = DEVICE", "dir = DIRECTORY", "MVDH_LOG_LEVEL"})
    EXPECT_TRUE(Has(o.sOut, {szSetting})) << szSetting;
  // The space after the name keeps a longer command from standing in for a shorter one:
  // "print-calibrations" does not count as "print".
  for (const char* szCommand : {"read", "open", "close", "retare", "check-tare", "set-tare",
                                "setups", "activate", "elements", "bds", "run-script",
                                "watch", "write", "print", "display", "print-calibrations",
                                "restart", "shell", "monitor", "scan"})
    EXPECT_TRUE(Has(o.sOut, {"mvcli ", std::string(szCommand) + " "})) << szCommand;
}

TEST(MvcliScan, ListsThePortsInWordsOneALineAndAsJsonRecords) {
  FakeSysfs fake;
  TestDir tmp;
  // Both roots are set before the first run, so the scan sees the fake tree and the ports of the
  // machine running the test cannot change the result.
  setenv("MVCLI_SYS_ROOT", fake.Sys().c_str(), 1);
  setenv("MVCLI_DEV_ROOT", fake.Dev().c_str(), 1);
  const std::string dev = fake.Dev().string();
  // This looks for a block with its line breaks, so the lines of a port must follow each other in
  // this order with nothing between them.
  auto contains = [](const std::string& sText, const std::string& sPart) {
    return sText.find(sPart) != std::string::npos;
  };
  // It needs no unit: a port that names no device does not stand in its way.
  Outcome o = RunMvcli({"--port", "/dev/no-such-port", "scan"}, tmp, 10000);
  EXPECT_EQ(o.nExit, 0) << o.sOut << o.sErr;
  EXPECT_TRUE(contains(o.sOut, dev + "/ttyUSB0  (read and write: yes)\n"
                           "  by-id   " + dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0\n"
                           "  USB     0403:6001 FTDI FT232R USB UART, serial A600XYZ\n"
                           "  driver  ftdi_sio\n"))
      << o.sOut;
  // This port has no by-id line because it has no such link, and it gains an access line that says
  // why it cannot be used. It is still listed and counted among the four.
  EXPECT_TRUE(contains(o.sOut, dev + "/ttyACM0  (read and write: no)\n"
                              "  USB     2341:0043 Arduino (www.arduino.cc)\n"
                              "  driver  cdc_acm\n"
                              "  access  the device file " + dev + "/ttyACM0 is missing\n"))
      << o.sOut;
  EXPECT_TRUE(contains(o.sOut, "\n4 serial ports\n")) << o.sOut;

  // In quiet mode a port is one line, with the by-id path after a space where there is one. The
  // ports are sorted by name and then by number: ttyS2 comes before ttyS10, which plain text order
  // would reverse.
  o = RunMvcli({"--quiet", "scan"}, tmp, 10000);
  EXPECT_EQ(o.sOut, dev + "/ttyACM0\n" + dev + "/ttyS2\n" + dev + "/ttyS10\n" + dev + "/ttyUSB0 " + dev +
                        "/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0\n");

  o = RunMvcli({"--json", "scan"}, tmp, 10000);
  EXPECT_EQ(o.nExit, 0) << o.sErr;
  // The records keep the order of the quiet list, so index 0 is ttyACM0 and index 3 is ttyUSB0.
  std::vector<std::string> ports = LinesWith(o.sOut, {"{\"record\":\"port\""});
  ASSERT_EQ(ports.size(), 4u) << o.sOut;
  EXPECT_TRUE(Has(ports[3], {"\"device\":\"" + dev + "/ttyUSB0\",\"by_id\":\"" + dev +
                                 "/serial/by-id/usb-FTDI_FT232R_USB_UART_A600XYZ-if00-port0\",\"driver\":\"ftdi_sio\","
                                 "\"vendor_id\":\"0403\",\"product_id\":\"6001\",\"manufacturer\":\"FTDI\","
                                 "\"product\":\"FT232R USB UART\",\"serial\":\"A600XYZ\",\"read_write\":true,\"access\":null}"}))
      << ports[3];
  // A detail that is not known stays in the record as null, so a reader of the JSON finds the same
  // keys for each port.
  EXPECT_TRUE(Has(ports[0], {"\"by_id\":null", "\"serial\":null,\"read_write\":false,\"access\":\"the device file"}))
      << ports[0];
  std::vector<std::string> results = LinesWith(o.sOut, {"{\"record\":\"result\""});
  ASSERT_EQ(results.size(), 1u) << o.sOut;
  EXPECT_TRUE(Has(results[0], {"\"command\":\"scan\",\"ok\":true", "\"ports\":4}"})) << results[0];
  // The result closes the output: it comes after the last port's record.
  EXPECT_GT(o.sOut.find(results[0]), o.sOut.find(ports[3]));

  // A machine without serial ports says so.
  TestDir empty;
  // Only the sys root is emptied. The fake device files are still in place, so this also shows
  // that they alone do not make a port.
  setenv("MVCLI_SYS_ROOT", empty.Str().c_str(), 1);
  o = RunMvcli({"scan"}, tmp, 10000);
  EXPECT_EQ(o.nExit, 0);
  EXPECT_TRUE(Has(o.sOut, {"no serial ports"})) << o.sOut;
  // The environment belongs to the whole test process, and a later test that scans would otherwise
  // still look in these directories.
  unsetenv("MVCLI_SYS_ROOT");
  unsetenv("MVCLI_DEV_ROOT");
}

TEST(MvcliDecode, ACaptureInWordsAndAsJsonLines) {
  TestDir tmp;
  tmp.Write("line.cap", kCapture);
  Outcome o = RunMvcli({"decode", "--raw", tmp.File("line.cap").string()}, tmp, 10000);
  ASSERT_EQ(o.nExit, 0) << o.sOut << o.sErr;
  EXPECT_TRUE(Has(o.sOut, {"time", "dir", "id", "type", "check", "answer", "payload"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"0.000 ->", "QueryVersion(11)", "good", "ACK", "which=FOS"})) << o.sOut;
  EXPECT_TRUE(Has(o.sOut, {"0.000 <-", "Version(19)", "good", "ACK", "fos=\"FOS - CCUSIM 1.00\""}))
      << o.sOut;
  // The capture holds one exchange, a version query and its reply. The ACK of each is shown in its
  // frame's answer column and is not counted as a frame.
  EXPECT_TRUE(Has(o.sOut, {"frames   1 to the unit (0 sent again), 1 from the unit"})) << o.sOut;
  EXPECT_EQ(o.sErr, "");

  o = RunMvcli({"decode", "--raw", "--json", tmp.File("line.cap").string()}, tmp, 10000);
  ASSERT_EQ(o.nExit, 0) << o.sErr;
  std::vector<std::string> lines = LinesWith(o.sOut, {"{\"record\":"});
  // The four records are the stream's head, the two frames and the summary, so index 2 is the
  // unit's reply.
  ASSERT_EQ(lines.size(), 4u) << o.sOut;
  // An empty part matches every line, so this counts all the output. Equal counts mean that no
  // line lies outside the records.
  EXPECT_EQ(LinesWith(o.sOut, {""}).size(), 4u) << "nothing but JSON lines";
  EXPECT_TRUE(Has(lines[0], {"{\"record\":\"stream\",", "\"schema_version\":1"}));
  EXPECT_TRUE(Has(lines[2], {"\"name\":\"Version\"", "\"fields\":{\"fos\":\"FOS - CCUSIM 1.00\"}"}));
  EXPECT_TRUE(Has(lines[3], {"{\"record\":\"summary\"", "\"ack\":2"}));
}

TEST(MvcliDecode, AFileOfTheWrongKindOrNoneIsBadInput) {
  TestDir tmp;
  tmp.Write("line.cap", kCapture);
  tmp.Write("notes.txt", "plot 12 was wet\n");
  struct Case {
    std::vector<std::string> args;
    std::string sNamed;
  };
  // The first file is a good capture and fails only for want of --raw; the second has the option
  // but no capture in it; the third does not exist. The file is the last argument in each case,
  // which is what the failure messages print.
  const Case cases[] = {
      {{"decode", tmp.File("line.cap").string()}, "a byte capture needs --raw"},
      {{"decode", "--raw", tmp.File("notes.txt").string()}, "holds no capture lines"},
      {{"decode", tmp.File("missing.log").string()}, "cannot open"},
  };
  for (const Case& c : cases) {
    Outcome o = RunMvcli(c.args, tmp, 10000);
    // Status 2 is the one that the help lists as a usage error, and the reason goes to standard
    // error.
    EXPECT_EQ(o.nExit, 2) << c.args.back() << "\n" << o.sOut << o.sErr;
    EXPECT_NE(o.sErr.find(c.sNamed), std::string::npos) << c.args.back() << "\n" << o.sErr;
  }
}

}  // namespace

// The configuration's own lookups, read straight from a loaded setup: the driver's device
// code, the bucket letter of a port, the check of an element number, an element's data
// value, and the values found by name on a port or on the ports of a type, each with the
// cases at its edges.
#include "config_fixture.h"

using namespace mvdh;

namespace {

// Gives a configuration text of one block whose only keyword is DeviceType, so the device name is
// the one thing that differs between loads.
std::string General(const char* szDevice) {
  return std::string("<Start:General>\nDeviceType : ") + szDevice + "\n<End:General>\n";
}

// Builds an Actuator port named P plus its number, which is the name the expected messages quote.
// The extra lines follow CCUName inside the same block text, so each keyword among them becomes an
// element of this port. An empty szCCUName still writes the keyword, with nothing after the colon.
std::string Port(int nNumber, const std::string& szCCUName, const std::string& lines) {
  return PortBlock("PortNumber : " + std::to_string(nNumber) + "\nType : Actuator\nName : P" +
                   std::to_string(nNumber) + "\nCCUName : " + szCCUName + "\n" + lines);
}

TEST_F(ConfigTest, TheDriverNumbersTheTwoHCapMachinesTheOtherWayRound) {
  struct Case {
    const char* szDevice;
    std::uint32_t dwMode;
  };
  // The two HCap names are the pair to watch: TwinHCap gives 2 and SingleHCap gives 1, while the
  // other five run from 3 to 7.
  const Case cases[] = {{"TwinHCap", 2}, {"SingleHCap", 1}, {"Bintrak", 3},      {"RegularBucket", 4},
                        {"Forage", 5},   {"3Cell", 6},      {"TwinSingleBDS", 7}};
  for (const Case& c : cases) {
    // Each device is loaded into a reset configuration, so the mode read back comes from this pass
    // and not from the one before.
    config.ResetConfiguration();
    ASSERT_EQ(LoadText(General(c.szDevice)), 0) << Msg();
    EXPECT_EQ(config.DriverDeviceMode(), c.dwMode) << c.szDevice;
  }
}

TEST_F(ConfigTest, ABucketLetterIsTheFirstLetterOfTheControlUnitsName) {
  ASSERT_EQ(LoadText(Port(1, "A1", "") + Port(2, "Hopper", "") + Port(3, "Plot", "") +
                     Port(4, "Test", "") + Port(5, "Xtra", "") + Port(6, "", "") +
                     Port(7, "1H", "")),
            0)
      << Msg();
  struct Case {
    int nPort;
    int nResult;
    char cLetter;  // given on 0
    const char* szMsg;  // logged otherwise
  };
  // A1 gives 'A', so what follows the first letter does not matter, but 1H is refused because its
  // first character is the digit. The refused name is quoted in upper case: Xtra is logged as
  // XTRA. Port 8 is inside the range but not configured, while -1 and MAX_PORTS lie just outside
  // it; for these the name and port are both logged as empty.
  const Case cases[] = {
      {1, 0, 'A', nullptr},
      {2, 0, 'H', nullptr},
      {3, 0, 'P', nullptr},
      {4, 0, 'T', nullptr},
      {5, 621, 0, "Unrecognized bucket name 'XTRA' for port 'P5'."},
      {6, 621, 0, "Unrecognized bucket name '' for port 'P6'."},
      {7, 621, 0, "Unrecognized bucket name '1H' for port 'P7'."},
      {8, 621, 0, "Unrecognized bucket name '' for port ''."},  // no such port
      {-1, 621, 0, "Unrecognized bucket name '' for port ''."},
      {MAX_PORTS, 621, 0, "Unrecognized bucket name '' for port ''."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nPort);
    // The question mark is none of the expected letters, so a refused call that wrote to the
    // output would show.
    char cLetter = '?';
    // Emptied on each pass, so that text logged for the preceding port cannot satisfy the
    // comparison below.
    Edit().Msg()[0] = 0;
    EXPECT_EQ(config.BucketLetter(c.nPort, &cLetter), c.nResult);
    if (c.nResult == 0) {
      EXPECT_EQ(cLetter, c.cLetter);
    } else {
      EXPECT_EQ(cLetter, '?') << "a refused port gives no letter";
      EXPECT_EQ(Msg(), c.szMsg);
    }
  }
}

TEST_F(ConfigTest, OnlyAnElementInUseWithItsDataValuePassesTheCheck) {
  // Elements are numbered through the ports in load order: OPENSTATETIMER is element 0 and
  // CURWEIGHT element 1 on port 1, and the CURWEIGHT of port 2 is element 2.
  ASSERT_EQ(LoadText(Port(1, "Hopper", "OPENSTATETIMER : 1.5\nCURWEIGHT : 0\n") +
                     Port(2, "Xtra", "CURWEIGHT : 0\n")),
            0)
      << Msg();
  // Element 1 loses its data value, element 5 was never in use.
  Edit().Elements()[1].nValueIndex = MAX_DATA_VALUES;
  struct Case {
    int nElement;
    int nCheck;     // CheckElement
    int nActuator;  // CheckActuator
    bool bValue;    // ValueOf gives one
  };
  // Element 2 separates the three calls: it is in use and has its value, so CheckElement gives 0
  // and ValueOf a record, but its port is named Xtra, which has no bucket letter, so CheckActuator
  // gives 621.
  const Case cases[] = {
      {0, 0, 0, true},        {1, 612, 612, false},  {2, 0, 621, true},
      {5, 612, 612, false},   {-1, 612, 612, false}, {MAX_ELEMENTS, 612, 612, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nElement);
    EXPECT_EQ(config.CheckElement(c.nElement), c.nCheck);
    if (c.nCheck != 0) {
      // Compared before CheckActuator runs, so the text is the one CheckElement left.
      EXPECT_EQ(Msg(), "Value '" + std::to_string(c.nElement) +
                           "' is out of range for 'Element Number'.");
    }
    EXPECT_EQ(config.CheckActuator(c.nElement), c.nActuator);
    EXPECT_EQ(config.ValueOf(c.nElement) != nullptr, c.bValue);
  }
  EXPECT_DOUBLE_EQ(config.ValueOf(0)->dValue, 1.5);
}

TEST_F(ConfigTest, ValuesByNameOnAPortTakeTheFirstAndOnAPortTypeTheLast) {
  // Like Port, but with the type chosen by the caller and no CCUName line.
  auto typed = [](int nNumber, const char* szType, const std::string& lines) {
    return PortBlock("PortNumber : " + std::to_string(nNumber) + "\nType : " + szType +
                     "\nName : P" + std::to_string(nNumber) + "\n" + lines);
  };
  // Elements 0 to 2 belong to port 1, element 3 to port 2 and element 4 to port 3. Ports 1 and 3
  // share the General type.
  ASSERT_EQ(LoadText(typed(1, "General", "TAREFREQ : 1\nTAREFREQ : 2\nTAREVOLTS : 7\n") +
                     typed(2, "EM Sensor", "TAREFREQ : 4\n") +
                     typed(3, "General", "TAREFREQ : 3\n")),
            0)
      << Msg();
  // The second TAREFREQ of port 1 (element 1) taken out of use.
  Edit().Elements()[1].nInUse = NOT_IN_USE;
  struct PortCase {
    int nPort;
    const char* szName;
    double dValue;  // -1: no value
  };
  // No value loaded here is -1, so that number can stand for a null result. Port 4 is not
  // configured, and EMZCOEF is on none of the ports.
  const PortCase ports[] = {{1, "TAREFREQ", 1.0}, {1, "TAREVOLTS", 7.0}, {2, "TAREFREQ", 4.0},
                            {1, "EMZCOEF", -1},   {4, "TAREFREQ", -1},   {-1, "TAREFREQ", -1},
                            {MAX_PORTS, "TAREFREQ", -1}};
  for (const PortCase& c : ports) {
    SCOPED_TRACE(std::to_string(c.nPort) + " " + c.szName);
    const DataValueRecord* pValue = config.PortValue(c.nPort, c.szName);
    // This has to stop the test on a mismatch: the record is read only where one was expected and
    // found.
    ASSERT_EQ(pValue != nullptr, c.dValue != -1);
    if (pValue) {
      EXPECT_DOUBLE_EQ(pValue->dValue, c.dValue);
    }
  }
  struct TypeCase {
    int nPortType;
    const char* szName;
    double dValue;
  };
  // TAREFREQ on the General ports is 1 on port 1 and 3 on port 3, so the last one gives 3.0; the 4
  // on port 2 is of another type and does not count. A name or type without a match gives 0.0,
  // which a caller cannot tell from a stored zero.
  const TypeCase types[] = {{PORT_GENERAL, "TAREFREQ", 3.0},   {PORT_EMSENSOR, "TAREFREQ", 4.0},
                            {PORT_GENERAL, "TAREVOLTS", 7.0},  {PORT_ANALOG, "TAREFREQ", 0.0},
                            {PORT_GENERAL, "EMZCOEF", 0.0}};
  for (const TypeCase& c : types) {
    EXPECT_DOUBLE_EQ(config.LastValueOnPortType(c.nPortType, c.szName), c.dValue)
        << c.nPortType << " " << c.szName;
  }
}

}  // namespace

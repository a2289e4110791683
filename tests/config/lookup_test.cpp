// The configuration's own lookups, read straight from a loaded setup: the driver's device
// code, the bucket letter of a port, the check of an element number, and an element's
// data value, each with the cases at its edges.
#include "config_fixture.h"

using namespace mvdh;

namespace {

std::string General(const char* szDevice) {
  return std::string("<Start:General>\nDeviceType : ") + szDevice + "\n<End:General>\n";
}

std::string Port(int nNumber, const std::string& szCCUName, const std::string& lines) {
  return PortBlock("PortNumber : " + std::to_string(nNumber) + "\nType : Actuator\nName : P" +
                   std::to_string(nNumber) + "\nCCUName : " + szCCUName + "\n" + lines);
}

TEST_F(ConfigTest, TheDriverNumbersTheTwoHCapMachinesTheOtherWayRound) {
  struct Case {
    const char* szDevice;
    std::uint32_t dwMode;
  };
  const Case cases[] = {{"TwinHCap", 2}, {"SingleHCap", 1}, {"Bintrak", 3},      {"RegularBucket", 4},
                        {"Forage", 5},   {"3Cell", 6},      {"TwinSingleBDS", 7}};
  for (const Case& c : cases) {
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
    char cLetter = '?';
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
  const Case cases[] = {
      {0, 0, 0, true},        {1, 612, 612, false},  {2, 0, 621, true},
      {5, 612, 612, false},   {-1, 612, 612, false}, {MAX_ELEMENTS, 612, 612, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nElement);
    EXPECT_EQ(config.CheckElement(c.nElement), c.nCheck);
    if (c.nCheck != 0) {
      EXPECT_EQ(Msg(), "Value '" + std::to_string(c.nElement) +
                           "' is out of range for 'Element Number'.");
    }
    EXPECT_EQ(config.CheckActuator(c.nElement), c.nActuator);
    EXPECT_EQ(config.ValueOf(c.nElement) != nullptr, c.bValue);
  }
  EXPECT_DOUBLE_EQ(config.ValueOf(0)->dValue, 1.5);
}

}  // namespace

// Writing configured values, print and display texts, the calibration sheet, the
// slope-and-motion calibration and a driver restart that cannot reach the unit.
#include "config/dhconfigedit.h"
#include "ops_fixture.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

using namespace mvdh;

namespace {

// The fixture builds a command block for each worker and calls the worker directly on the test's
// thread, so a failed write or print shows at once in the return code and in the request queue,
// before anything is dispatched.
class WritePrintTest : public OpsTest {
 protected:
  // The block starts zeroed and then carries all three kinds of value side by side. The data type
  // decides which of them the worker stores, so a test can hand over a text with an integer type
  // and check that the text is ignored.
  int Write(int nElement, int nDataType, int nValue, double dValue, const char* szText) {
    DHCommand cmd{};
    DH_Message_Data_Structure& d = cmd.Params.data;
    d.nElement = nElement;
    d.nDataType = nDataType;
    d.nValue = nValue;
    d.dValue = dValue;
    MVStrCopy(d.szValue, sizeof d.szValue, szText);
    return dh.Worker_WriteData(cmd);
  }
  int WriteText(int nElement, const char* szText) { return Write(nElement, DT_TEXT, 0, 0.0, szText); }

  // The texts of the print requests waiting, in queue order.
  std::vector<std::string> Printed() {
    // A request holds only the index of its text, and the text itself lies in a data value that is
    // given back when the request is sent. The texts must therefore be read while the requests
    // still wait, before any dispatch.
    std::vector<std::string> v;
    for (int i : Requests()) {
      const RequestRecord& r = dh.m_Requests[i];
      EXPECT_EQ(r.nRType, RT_PRINT);
      // A request without a data value yields an empty string instead of being skipped, so the
      // positions in the result stay those of the queue.
      v.push_back(r.nValueIndex >= 0 ? dh.m_Config.DataValues()[r.nValueIndex].szValue : "");
    }
    return v;
  }
  // The number 4 is the caller's value that each request of the sheet must carry as its element;
  // the sheet test checks for it.
  int PrintSheet(const char* szText = "PLOT 7") {
    DHCommand cmd{};
    cmd.Params.data.nValue = 4;
    MVStrCopy(cmd.Params.data.szValue, sizeof cmd.Params.data.szValue, szText);
    return dh.Worker_PrintCalibrations(cmd);
  }
  // Replaces the fixture's sample setup with the given text. Waiting requests refer to
  // configuration data by index, so the request table is emptied along with the configuration
  // before the new setup is loaded.
  void LoadSetupText(const std::string& sText) {
    app.Write("Sheet.dhs", sText);
    ASSERT_EQ(dh.m_Config.ResetConfiguration(), 0);
    ASSERT_EQ(dh.ResetRequestTable(), 0);
    ASSERT_EQ(dh.m_Config.LoadSetup(*dh.m_pSetupFile, app.Wide().c_str(), u"Sheet.dhs"), 0);
  }
  // Takes request records without queueing them until nLeaveFree remain, or until none can be had.
  // The taken records stay lent but never show up in Requests(), so a sheet printed afterwards is
  // the sole content of the queue. Returns how many were taken.
  int FillRequestTable(int nLeaveFree) {
    int nTaken = 0, i = -1;
    while (dh.m_SetTareHandOff.nFreeRecords > nLeaveFree && dh.AllocRequest(&i) == 0) ++nTaken;
    return nTaken;
  }
};

std::string Chars(std::size_t n) { return std::string(n, 'x'); }

// A setup with two actuators (CCU names HOPPER and TEST), their toggle switches (only the
// test's checks auto/manual), a general port and the two load cells.
const char* const kTwoActuators = R"(<Start:General>
DeviceType : TwinDIza
<End:General>
<Start:Module>
Type : PLMX
Number : 0
<End:Module>
<Start:Port>
Type : General
Function : Standard
Name : GENERAL
PortNumber : 0
ModuleNumber : 0
Index : 1
CCUName : GENERAL
WGTRETAREWARN : 0.250000
UNITOFMEASURE : METRIC
TESTDELAY : 2.500000
TESTSUSPENDED : SUSPENDED
TESTCONVERSION : NONE
TESTVOLUME : 100.000000
<End:Port>
<Start:Port>
Type : Actuator
Function : Standard
Name : HOPPERGATE
PortNumber : 1
ModuleNumber : 0
Index : 1
CCUName : HOPPER
ACTTYPE : WIPERMOTOR
OPENLSENABLED : YES
CLOSELSENABLED : NO
OPENTRANTIMER : 1.500000
CLOSETRANTIMER : 1.250000
OPENSTATETIMER : 2.000000
<End:Port>
<Start:Port>
Type : Actuator
Function : Standard
Name : TESTGATE
PortNumber : 2
ModuleNumber : 0
Index : 2
CCUName : TEST
ACTTYPE : HYDRAULIC
OPENLSENABLED : NO
CLOSELSENABLED : YES
OPENTRANTIMER : 3.000000
CLOSETRANTIMER : 3.500000
OPENSTATETIMER : 4.000000
<End:Port>
<Start:Port>
Type : Analog
Function : Load Cell
Name : PLOTWEIGHT
PortNumber : 5
ModuleNumber : 0
Index : 1
CCUName : PLOT
WEIGHTCOEF : 11.260000
WEIGHTOFFSET : 0.125000
TAREVOLTS : 0.500000
CALIBVOLTS : 1.250000
CALIBWEIGHT : 10.000000
<End:Port>
<Start:Port>
Type : Analog
Function : Load Cell
Name : TESTWEIGHT
PortNumber : 6
ModuleNumber : 0
Index : 2
CCUName : TEST
WEIGHTCOEF : 9.500000
WEIGHTOFFSET : 0.250000
TAREVOLTS : 0.750000
CALIBVOLTS : 1.100000
CALIBWEIGHT : 5.000000
<End:Port>
<Start:Port>
Type : Switch
Function : Toggle
Name : HOPPERSWITCH
PortNumber : 10
ModuleNumber : 0
Index : 1
CCUName : HOPPER
LASTVALUE : CLOSED
<End:Port>
<Start:Port>
Type : Switch
Function : Toggle
Name : TESTSWITCH
PortNumber : 11
ModuleNumber : 0
Index : 2
CCUName : TEST
LASTVALUE : CLOSED
CHECKAUTOMANUAL : YES
<End:Port>
)";

// The sheet's date line at a moment.
std::string DateLine(std::time_t t) {
  // The month names come from this table, so the expected line does not depend on the locale;
  // tm_mon runs from 0 to 11 and indexes it directly.
  static const char* const kMonths[] = {"January",   "February", "March",   "April",
                                        "May",       "June",     "July",    "August",
                                        "September", "October",  "November", "December"};
  std::tm local{};
  localtime_r(&t, &local);
  char sz[80];
  // The hour is printed without padding and the minute with two digits, so five past nine in the
  // morning reads "Time: 9:05". tm_year counts from 1900, hence the addition.
  std::snprintf(sz, sizeof sz, "Date: %s %d, %d\nTime: %d:%02d", kMonths[local.tm_mon], local.tm_mday,
                local.tm_year + 1900, local.tm_hour, local.tm_min);
  return sz;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Write
// ---------------------------------------------------------------------------------------

// The values of the sample setup held in harvest units, in element order: the test
// volume, the two calibration weights, the reference weight and the full-scale load.
struct HarvestValues {
  // Element numbers, not values. The volume is kept apart by name because it converts by the cubic
  // inch factor, while the other four are weights and convert by the pound factor.
  int nVolume, nPlotCal, nTestCal, nRef, nFull;
  std::vector<int> Elements() const { return {nVolume, nPlotCal, nTestCal, nRef, nFull}; }
};

// 1 in3 = 16.387064 cm3 and 1 lb = 0.45359237 kg exactly.
constexpr double kCubicInch = 16.387064;
// Both factors multiply on the way from English to metric and divide on the way back.
constexpr double kPound = 0.45359237;

TEST_F(WritePrintTest, TheUnitOfMeasureConvertsEveryHarvestValueThereAndBack) {
  const int nUnits = E("GENERAL", "UNITOFMEASURE");
  const HarvestValues h{E("GENERAL", "TESTVOLUME"), E("PLOTWEIGHT", "CALIBWEIGHT"),
                        E("TESTWEIGHT", "CALIBWEIGHT"), E("SLOPESENSOR", "SMREFWEIGHT"),
                        E("SLOPESENSOR", "FULLSCALELOAD")};
  // The first write must be a real change of unit, so the starting unit is checked before anything
  // else; writing METRIC over a metric setup would convert nothing.
  ASSERT_STREQ(V(nUnits).szValue, "ENGLISH");
  ASSERT_EQ(V(h.nVolume).dValue, 2150.42) << "one bushel";
  ASSERT_EQ(V(h.nFull).dValue, 11.0231);
  std::vector<double> english;
  // The English values are copied out before the first write, since the conversion overwrites them
  // in place.
  for (int e : h.Elements()) english.push_back(V(e).dValue);

  ASSERT_EQ(WriteText(nUnits, "METRIC"), 0);
  // Worked through: 2150.42 in3 * 16.387064 = 35239.07 cm3, and for the full-scale load 11.0231 lb
  // * 0.45359237 = 4.99999 kg.
  EXPECT_NEAR(V(h.nVolume).dValue, 35239.07, 0.01) << "one bushel in cubic centimetres";
  EXPECT_NEAR(V(h.nFull).dValue, 5.0, 0.0001) << "the fifth value is converted too";
  for (std::size_t i = 0; i < english.size(); ++i) {
    const double dFactor = h.Elements()[i] == h.nVolume ? kCubicInch : kPound;
    EXPECT_DOUBLE_EQ(V(h.Elements()[i]).dValue, english[i] * dFactor) << "value " << i;
  }
  EXPECT_STREQ(V(nUnits).szValue, "METRIC");
  // This line is logged when a kind of harvest value is missing from the setup, so its absence
  // shows that all the kinds were found.
  EXPECT_FALSE(Logged("Unable to modify Harvest Units"));

  // Back to English: every value is what it was, to the precision of a double, also
  // after many changes to and fro.
  ASSERT_EQ(WriteText(nUnits, "ENGLISH"), 0);
  for (std::size_t i = 0; i < english.size(); ++i)
    EXPECT_DOUBLE_EQ(V(h.Elements()[i]).dValue, english[i]) << "value " << i;
  // Two hundred conversions in a row let rounding errors add up, so the comparison afterwards
  // allows a relative error of 1e-12 instead of the few last-place units of EXPECT_DOUBLE_EQ. That
  // is still far too tight for a rounded conversion factor to pass.
  for (int n = 0; n < 100; ++n) {
    ASSERT_EQ(WriteText(nUnits, "M"), 0);
    ASSERT_EQ(WriteText(nUnits, "E"), 0);
  }
  for (std::size_t i = 0; i < english.size(); ++i)
    EXPECT_NEAR(V(h.Elements()[i]).dValue, english[i], 1e-12 * english[i]) << "value " << i;
}

TEST_F(WritePrintTest, OnlyAChangeBetweenEnglishAndMetricConvertsWhateverTheCase) {
  const int nUnits = E("GENERAL", "UNITOFMEASURE"), nVolume = E("GENERAL", "TESTVOLUME");
  struct Case {
    const char* szFrom;
    const char* szTo;
    double dFactor;  // on the test volume
  };
  // A factor of 1.0 means both texts name the same system. A text such as "E" or "Eng" counts as
  // English, and moving from METRIC to SI converts nothing because both are on the metric side.
  const Case cases[] = {
      {"ENGLISH", "english", 1.0},        {"ENGLISH", "E", 1.0},
      {"ENGLISH", "English", 1.0},        {"ENGLISH", "metric", kCubicInch},
      {"ENGLISH", "Metric", kCubicInch},  {"english", "ENGLISH", 1.0},
      {"METRIC", "m", 1.0},               {"METRIC", "metric", 1.0},
      {"METRIC", "english", 1 / kCubicInch}, {"metric", "ENGLISH", 1 / kCubicInch},
      {"METRIC", "Eng", 1 / kCubicInch},  {"Metric", "M", 1.0},
      // Any unit that is not English is metric.
      {"METRIC", "SI", 1.0},              {"SI", "English", 1 / kCubicInch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.szFrom) + " -> " + c.szTo);
    // The old unit and the volume are put in place directly, not through a write, so that setting
    // up a case converts nothing itself. From 1000, a change to metric must give 16387.064 and a
    // change to English about 61.02.
    MVStrCopy(V(nUnits).szValue, VALUE_TEXT_BYTES, c.szFrom);
    V(nVolume).dValue = 1000.0;
    ASSERT_EQ(WriteText(nUnits, c.szTo), 0);
    EXPECT_DOUBLE_EQ(V(nVolume).dValue, 1000.0 * c.dFactor);
    EXPECT_STREQ(V(nUnits).szValue, c.szTo) << "the text is kept as written";
  }
}

TEST_F(WritePrintTest, AUnitWrittenInSmallLettersIsTheUnitTheControlUnitGets) {
  // The twin HCAP layout tells the unit metric from English.
  const int nUnits = E("GENERAL", "UNITOFMEASURE");
  ASSERT_EQ(WriteText(nUnits, "metric"), 0);
  // The control unit's values are derived from the configuration by this call, so it is repeated
  // after each write before the metric flag is read.
  ASSERT_EQ(dh.m_Config.DeriveControlUnitSetup(), 0);
  EXPECT_EQ(dh.m_Config.SetupValues().standard.wMetricUnits, 1);
  ASSERT_EQ(WriteText(nUnits, "english"), 0);
  ASSERT_EQ(dh.m_Config.DeriveControlUnitSetup(), 0);
  EXPECT_EQ(dh.m_Config.SetupValues().standard.wMetricUnits, 0);
  // The calibration sheet names it the same way.
  ASSERT_EQ(PrintSheet(), 0);
  // The unit was written as "english" and stays stored that way, yet the sheet prints ENGLISH: the
  // sheet names the recognised unit and does not copy the stored text.
  const std::vector<std::string> texts = Printed();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "\nUnits: ENGLISH\nRetare Margin: 0.30"),
            texts.end());
}

TEST_F(WritePrintTest, ASetupLackingAKindOfHarvestValueConvertsTheRestAndSaysSo) {
  const int nUnits = E("GENERAL", "UNITOFMEASURE"), nVolume = E("GENERAL", "TESTVOLUME"),
            nPlotCal = E("PLOTWEIGHT", "CALIBWEIGHT"), nFull = E("SLOPESENSOR", "FULLSCALELOAD");
  const double dPlotCal = V(nPlotCal).dValue, dFull = V(nFull).dValue;
  // Without a test volume; the other values are all there.
  CConfigurationEdit(dh.m_Config).Elements()[nVolume].nInUse = NOT_IN_USE;
  // The write succeeds although the test volume is gone. A missing kind of value is logged, the
  // weights are still converted and the new unit is stored, so the units and the remaining values
  // agree.
  ASSERT_EQ(WriteText(nUnits, "M"), 0);
  EXPECT_TRUE(Logged("Unable to modify Harvest Units"));
  EXPECT_DOUBLE_EQ(V(nPlotCal).dValue, dPlotCal * kPound);
  EXPECT_DOUBLE_EQ(V(nFull).dValue, dFull * kPound);
  EXPECT_STREQ(V(nUnits).szValue, "M");
}

TEST_F(WritePrintTest, AChangeOfUnitThatWouldTakeAValueBeyondADoubleIsRefused) {
  const int nUnits = E("GENERAL", "UNITOFMEASURE"), nVolume = E("GENERAL", "TESTVOLUME"),
            nTestCal = E("TESTWEIGHT", "CALIBWEIGHT");
  const double dVolume = V(nVolume).dValue;
  // Pounds to kilograms makes a value smaller, kilograms to pounds larger.
  V(nTestCal).dValue = 1e308;
  ASSERT_EQ(WriteText(nUnits, "METRIC"), 0);
  const double dMetricVolume = V(nVolume).dValue;
  const double dMetricCal = V(nTestCal).dValue;
  // The largest double divided by 0.45359237 is more than twice what a double can hold, so the
  // result is infinite and the whole change must be refused.
  V(nTestCal).dValue = std::numeric_limits<double>::max();
  EXPECT_EQ(WriteText(nUnits, "ENGLISH"), DH_OUT_OF_RANGE);
  EXPECT_TRUE(Logged("Value 'inf' is out of range for 'CALIBWEIGHT'."));
  EXPECT_STREQ(V(nUnits).szValue, "METRIC") << "nothing changed";
  // The volume alone would have converted without trouble. That it keeps its metric value shows
  // that a refusal leaves no half-converted setup, in which some values would be English under a
  // METRIC label.
  EXPECT_EQ(V(nVolume).dValue, dMetricVolume);
  EXPECT_EQ(V(nTestCal).dValue, std::numeric_limits<double>::max());
  // With the earlier metric weight put back, the same change fits again and returns both values to
  // where they began, so the refusal left nothing behind that blocks a later write.
  V(nTestCal).dValue = dMetricCal;
  ASSERT_EQ(WriteText(nUnits, "ENGLISH"), 0);
  EXPECT_DOUBLE_EQ(V(nVolume).dValue, dVolume);
  EXPECT_DOUBLE_EQ(V(nTestCal).dValue, 1e308);
}

// Some texts are stored with a number that stands for them. Case does not matter when they are
// matched. An unknown text is accepted with a fallback code: 0 for ACTTYPE, SMSTATUS and
// CURRENTVALUE, but 5 for LASTVALUE.
TEST_F(WritePrintTest, CodedTextsGetTheirCodes) {
  struct Case {
    const char* szPort;
    const char* szName;
    const char* szWritten;
    const char* szStored;
    int nCode;
  };
  // A recognised CURRENTVALUE is also rewritten, so " Auto" loses its blank and is stored as
  // "AUTO"; the other texts here are kept as written, and so is the unknown "half".
  const Case cases[] = {
      {"HOPPERGATE", "ACTTYPE", "Wiper Motor", "Wiper Motor", 6},
      {"HOPPERGATE", "ACTTYPE", "hydraulic", "hydraulic", 4},
      {"HOPPERGATE", "ACTTYPE", "Steam", "Steam", 0},
      {"SLOPESENSOR", "SMSTATUS", "off", "off", 2},
      {"SLOPESENSOR", "SMSTATUS", "maybe", "maybe", 0},
      {"HOPPERSWITCH", "CURRENTVALUE", "manual", "MANUAL", 2},
      {"HOPPERSWITCH", "CURRENTVALUE", " Auto", "AUTO", 1},
      {"HOPPERSWITCH", "CURRENTVALUE", "half", "half", 0},
      {"HOPPERSWITCH", "LASTVALUE", "open", "open", 3},
      {"HOPPERSWITCH", "LASTVALUE", "Closed", "Closed", 4},
      {"HOPPERSWITCH", "LASTVALUE", "ajar", "ajar", 5},
  };
  // Cases for the same element run one after another on the same value. "Steam" follows
  // "hydraulic", so its code must be reset to 0 and not stay at the 4 left by the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.szName) + " " + c.szWritten);
    const int e = E(c.szPort, c.szName);
    ASSERT_EQ(WriteText(e, c.szWritten), 0);
    EXPECT_STREQ(V(e).szValue, c.szStored);
    EXPECT_EQ(V(e).nValue, c.nCode);
  }
  // Other texts keep their code.
  const int nSuspended = E("GENERAL", "TESTSUSPENDED");
  // A code planted by hand: if the write touched the code of a text that has none, the 9 would be
  // gone.
  V(nSuspended).nValue = 9;
  ASSERT_EQ(WriteText(nSuspended, "SUSPENDED"), 0);
  EXPECT_EQ(V(nSuspended).nValue, 9);
}

TEST_F(WritePrintTest, AWriteTakesTheGivenTypeAndNothingIsSentOrSaved) {
  const int nSampler = E("GENERAL", "SAMPLETAKER");
  ASSERT_EQ(dh.m_Config.Elements()[nSampler].nDataType, DT_TEXT);
  // The setup file is read before the writes and compared at the end, which shows that a write
  // changes the configuration in memory and leaves the file alone.
  const std::string before = app.Read("Active.dhs");
  ASSERT_EQ(Write(nSampler, DT_REAL, 0, 2.75, ""), 0);
  EXPECT_EQ(dh.m_Config.Elements()[nSampler].nDataType, DT_REAL);
  EXPECT_EQ(V(nSampler).dValue, 2.75);
  ASSERT_EQ(Write(nSampler, DT_INTEGER, -12, 0.0, ""), 0);
  EXPECT_EQ(dh.m_Config.Elements()[nSampler].nDataType, DT_INTEGER);
  EXPECT_EQ(V(nSampler).nValue, -12);
  EXPECT_EQ(V(nSampler).dValue, 2.75) << "only the given type's value is stored";
  // Only a text names a unit: another type written to the units converts nothing.
  const int nUnits = E("GENERAL", "UNITOFMEASURE"), nVolume = E("GENERAL", "TESTVOLUME");
  const double dVolume = V(nVolume).dValue;
  // The block also carries the text "METRIC", which would convert the volume if the type were
  // text. With the integer type the 7 is stored and the text has no effect.
  ASSERT_EQ(Write(nUnits, DT_INTEGER, 7, 0.0, "METRIC"), 0);
  EXPECT_EQ(V(nVolume).dValue, dVolume);
  EXPECT_EQ(V(nUnits).nValue, 7);
  EXPECT_TRUE(comms.Packets().empty());
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(app.Read("Active.dhs"), before);
}

TEST_F(WritePrintTest, ABadWriteIsRefusedAndChangesNothing) {
  const int nUnits = E("GENERAL", "UNITOFMEASURE"), nVolume = E("GENERAL", "TESTVOLUME");
  const double dVolume = V(nVolume).dValue;
  // The last slot of the element table is a valid number but not in use, so this case reaches the
  // check on use and not the one on range.
  const int nUnused = MAX_ELEMENTS - 1;
  ASSERT_NE(dh.m_Config.Elements()[nUnused].nInUse, IN_USE);
  struct Case {
    const char* szWhat;
    int nElement, nDataType;
    double dValue;
    std::string sText;
    const char* szLogged;
  };
  // Most of the bad text writes aim at the units with a text starting with M. Had one been
  // accepted, the test volume would have been converted, so the unchanged volume below is a sign
  // that nothing was applied.
  const Case cases[] = {
      {"element 250", 250, DT_TEXT, 0.0, "M", "Value '250' is out of range for 'Element Number'."},
      {"element -1", -1, DT_TEXT, 0.0, "M", "Value '-1' is out of range for 'Element Number'."},
      {"an element not in use", nUnused, DT_INTEGER, 0.0, "", "for 'Element Number'."},
      {"data type 0", nUnits, 0, 0.0, "M", "Value '0' is out of range for 'Data Type'."},
      {"data type 4", nUnits, 4, 0.0, "M", "Value '4' is out of range for 'Data Type'."},
      {"a text over 87 characters", nUnits, DT_TEXT, 0.0, "M" + Chars(87),
       "Value '88' is out of range for 'Text Length'."},
      {"empty units", nUnits, DT_TEXT, 0.0, "", "Value '0' is out of range for 'Harvest Units'."},
      {"a real that is no number", nVolume, DT_REAL, std::nan(""), "", "for 'TESTVOLUME'."},
      {"an infinite real", nVolume, DT_REAL, std::numeric_limits<double>::infinity(), "",
       "for 'TESTVOLUME'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    EXPECT_EQ(Write(c.nElement, c.nDataType, 0, c.dValue, c.sText.c_str()), DH_OUT_OF_RANGE);
    EXPECT_TRUE(Logged(c.szLogged));
    // The unit, the volume and both data types are checked after each case, because a refused
    // write must not even leave the new type behind.
    EXPECT_STREQ(V(nUnits).szValue, "ENGLISH");
    EXPECT_EQ(dh.m_Config.Elements()[nUnits].nDataType, DT_TEXT);
    EXPECT_EQ(V(nVolume).dValue, dVolume);
    EXPECT_EQ(dh.m_Config.Elements()[nVolume].nDataType, DT_REAL);
  }
  // 87 characters fit; a text field without its terminator does not.
  EXPECT_EQ(WriteText(nUnits, ("E" + Chars(86)).c_str()), 0);
  // One E and 86 further characters make 87, the longest text that is stored. It still counts as
  // English, so the volume is not converted by this write.
  EXPECT_EQ(V(nUnits).szValue, "E" + Chars(86));
  DHCommand cmd{};
  cmd.Params.data.nElement = nUnits;
  cmd.Params.data.nDataType = DT_TEXT;
  // The whole field is filled, so there is no terminator to find. The length check must stop at
  // the end of the field and refuse the text.
  std::memset(cmd.Params.data.szValue, 'M', sizeof cmd.Params.data.szValue);
  EXPECT_EQ(dh.Worker_WriteData(cmd), DH_OUT_OF_RANGE);
  EXPECT_EQ(V(nVolume).dValue, dVolume);
}

// ---------------------------------------------------------------------------------------
// Print and display
// ---------------------------------------------------------------------------------------

TEST_F(WritePrintTest, PrintAndDisplayLendTheirTextToTheRequestUntilItIsSent) {
  DHCommand print{};
  // A print takes its element from the caller's value, here 17, while a display message has no
  // element and is queued with -1.
  print.Params.data.nValue = 17;
  MVStrCopy(print.Params.data.szValue, sizeof print.Params.data.szValue, "PLOT 17 12.5 kg");
  ASSERT_EQ(dh.Worker_Print(print), 0);
  DHCommand display{};
  MVStrCopy(display.Params.data.szValue, sizeof display.Params.data.szValue, "WAIT");
  ASSERT_EQ(dh.Worker_DisplayMsg(display), 0);
  ASSERT_EQ(Requests().size(), 2u);
  const RequestRecord& p = dh.m_Requests[Requests()[0]];
  const RequestRecord& d = dh.m_Requests[Requests()[1]];
  EXPECT_EQ(p.nRType, RT_PRINT);
  EXPECT_EQ(p.nElement, 17);
  EXPECT_EQ(p.nRSource, RSRC_APPLICATION);
  EXPECT_EQ(d.nRType, RT_DISPLAY_MESSAGE);
  EXPECT_EQ(d.nElement, -1);
  // The indexes are copied out now because the records are given back once they are sent, and the
  // state of the data values is checked after that.
  const int nPrintValue = p.nValueIndex, nDisplayValue = d.nValueIndex;
  ASSERT_GE(nPrintValue, 0);
  ASSERT_GE(nDisplayValue, 0);
  EXPECT_STREQ(dh.m_Config.DataValues()[nPrintValue].szValue, "PLOT 17 12.5 kg");
  EXPECT_EQ(dh.m_Config.DataValues()[nPrintValue].nInUse, IN_USE);

  // Both are sent one pass after the other, and their data values come back.
  OutgoingPacket sent = Dispatch();
  // The text has 15 characters and goes out with a line feed added, which makes the 16 bytes
  // compared here.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent.byFrame + FRAME_PAYLOAD), 16),
            "PLOT 17 12.5 kg\n");
  Dispatch();
  EXPECT_TRUE(Requests().empty());
  // Neither a print nor a display message waits for an answer, so the reply queue stays empty and
  // the text is released as soon as it is sent.
  EXPECT_TRUE(Replies().empty());
  EXPECT_EQ(dh.m_Config.DataValues()[nPrintValue].nInUse, NOT_IN_USE);
  EXPECT_EQ(dh.m_Config.DataValues()[nDisplayValue].nInUse, NOT_IN_USE);
}

TEST_F(WritePrintTest, ATextThatDoesNotFitIsRefused) {
  // 87 characters is the limit for both kinds of text, and 88 is refused with the length in the
  // log.
  EXPECT_EQ(dh.QueuePrint(1, Chars(87).c_str()), 0);
  EXPECT_EQ(dh.QueueDisplay(Chars(87).c_str()), 0);
  EXPECT_EQ(dh.QueuePrint(1, Chars(88).c_str()), DH_OUT_OF_RANGE);
  EXPECT_TRUE(Logged("Value '88' is out of range for 'Print Text'."));
  EXPECT_EQ(dh.QueueDisplay(Chars(300).c_str()), DH_OUT_OF_RANGE);
  EXPECT_TRUE(Logged("Value '300' is out of range for 'Display Text'."));
  // The block's text field without a terminator is read no further than the field.
  DHCommand cmd{};
  std::memset(cmd.Params.data.szValue, 'P', sizeof cmd.Params.data.szValue);
  EXPECT_EQ(dh.Worker_Print(cmd), DH_OUT_OF_RANGE);
  // Just the two accepted texts are queued; the refused ones leave no request behind.
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(WritePrintTest, NoFreeDataValueGivesTheRequestRecordBack) {
  int nValue = -1;
  // Uses up the data values while the request records stay free, so queueing a text fails for want
  // of a place for the text and not for want of a record.
  while (dh.m_Config.AllocDataValue(&nValue) == 0) {
  }
  const int nFreeHead = dh.m_General.nFreeHead;
  EXPECT_EQ(dh.QueuePrint(1, "A"), DH_TABLE_FULL);
  EXPECT_EQ(dh.QueueDisplay("B"), DH_TABLE_FULL);
  EXPECT_TRUE(Logged("All of the 'Data Value' tracking structures are in use."));
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(dh.m_General.nFreeHead, nFreeHead) << "the record is the next one lent again";
  // Checked after two failures in a row: a record lost on either one would leave the count below
  // MAX_REQUESTS.
  EXPECT_EQ(dh.m_SetTareHandOff.nFreeRecords, MAX_REQUESTS);
}

// ---------------------------------------------------------------------------------------
// The calibration sheet
// ---------------------------------------------------------------------------------------

TEST_F(WritePrintTest, TheSheetOfATwoActuatorSetupPrintsEveryTextInItsOrder) {
  LoadSetupText(kTwoActuators);
  MVStrCopy(dh.m_szFOSVersion, sizeof dh.m_szFOSVersion, "FOS 3.2");
  MVStrCopy(dh.m_szIOSVersion, sizeof dh.m_szIOSVersion, "IOS - DIZA 2.14");
  // The clock is read on both sides of the print, because the minute may change in between; the
  // printed date must match one of the two readings.
  const std::time_t tBefore = std::time(nullptr);
  ASSERT_EQ(PrintSheet("RESEARCH FARM NORTH FIELD 7"), 0);
  const std::time_t tAfter = std::time(nullptr);
  std::vector<std::string> texts = Printed();
  // In order of the sum: the heading texts, the hopper gate, the test gate with its delay and
  // volume texts, the auto/manual line, the units and the load cells, 18 in all.
  ASSERT_EQ(texts.size(), 3u + 3u + 5u + 1u + 1u + 5u);
  const std::string sDate = texts[1];
  EXPECT_TRUE(sDate == DateLine(tBefore) || sDate == DateLine(tAfter)) << sDate;
  // The date has been checked on its own, so a fixed word takes its place and the whole list can
  // be compared at once.
  texts[1] = "(date)";
  const std::vector<std::string> expected = {
      "Morvane System\nSETUP",
      "(date)",
      "\nRESEARCH FARM NORTH FIEL\nFOS 3.2\nIOS - DIZA 2.14",  // the caller's first 24
      "\nHOPPERGATE-\nWiper Motor",
      "  ost: 2.00\n  ott: 1.50\n  ctt: 1.25",
      "  limit switches-\n    open: yes\n    close: no",
      "\nTESTGATE-\nHydraulic",
      "  ost: 4.00\n  ott: 3.00\n  ctt: 3.50",
      "  limit switches-\n    open: no\n    close: yes",
      "CheckAutoManual: yes",
      "test delay: 2.50\nTest suspended: yes",
      "No conversion\nTest volume: 100.00",
      "\nUnits: METRIC\nRetare Margin: 0.25",
      "Plot Slope: 11.26\nPlot Offset: 0.12",
      "Plot Empty: 0.50\nPlot Full: 1.25",
      "Known Plot: 10.00\nTest Slope: 9.50",
      "Test Offset: 0.25\nTest Empty: 0.75",
      "Test Full: 1.10\nKnown Test: 5.00",
  };
  // Numbers are printed with two decimals. The plot offset of 0.125 is exactly halfway and a
  // double holds it exactly, so it rounds to the even digit and prints as 0.12, not 0.13.
  EXPECT_EQ(texts, expected);
  for (int i : Requests()) EXPECT_EQ(dh.m_Requests[i].nElement, 4) << "the caller's value";
}

TEST_F(WritePrintTest, TheSheetPrintsDefaultsForWhatTheSetupLacks) {
  // The hopper gate without its timers and kind, no general port, no load cells.
  const int nHopperPort = dh.m_Config.Elements()[E("HOPPERGATE", "ACTSTATUS")].nPortNumber;
  for (const char* szName : {"ACTTYPE", "OPENSTATETIMER", "OPENLSENABLED"})
    CConfigurationEdit(dh.m_Config).Elements()[E("HOPPERGATE", szName)].nInUse = NOT_IN_USE;
  // Taking the ports out of use is enough to hide their elements from the sheet: the units, the
  // margin and the load cell values fall back to their defaults although those elements are still
  // marked in use.
  for (PortRecord& port : CConfigurationEdit(dh.m_Config).Ports())
    if (port.nType == PORT_GENERAL || port.nFunction == FUNC_LOADCELL) port.nInUse = NOT_IN_USE;
  ASSERT_EQ(PrintSheet(), 0);
  const std::vector<std::string> texts = Printed();
  // 3 heading texts, 4 actuators of 3 texts, the test gate's 2, units, 5 load-cell texts.
  ASSERT_EQ(texts.size(), 3u + 12u + 2u + 1u + 5u);
  EXPECT_EQ(texts[3], "\n" + std::string(dh.m_Config.Ports()[nHopperPort].szName) + "-\n??????");
  // Defaults apply value by value. The missing open-state time prints as 0.00 while the two
  // transition times on the same text keep the setup's values.
  EXPECT_EQ(texts[4], "  ost: 0.00\n  ott: 1.50\n  ctt: 1.50");
  EXPECT_EQ(texts[5], "  limit switches-\n    open: no\n    close: yes");
  EXPECT_EQ(texts[9], "test delay: 0.00\nTest suspended: no");
  EXPECT_EQ(texts[10], "??????\nTest volume: 0.00");
  EXPECT_EQ(texts[17], "\nUnits: ??????\nRetare Margin: 0.00");
  EXPECT_EQ(texts[18], "Plot Slope: 0.00\nPlot Offset: 0.00");
}

TEST_F(WritePrintTest, WhenTwoPortsQualifyTheLastOnePrints) {
  // Both load cells named PLOT: the test bucket's (the later port) prints as the plot's,
  // and no port is left for the test role.
  const int nTestPort = dh.m_Config.Elements()[E("TESTWEIGHT", "CALIBWEIGHT")].nPortNumber;
  MVStrCopy(CConfigurationEdit(dh.m_Config).Ports()[nTestPort].szCCUName, sizeof dh.m_Config.Ports()[nTestPort].szCCUName, "PLOT");
  ASSERT_EQ(PrintSheet(), 0);
  const std::vector<std::string> texts = Printed();
  // Guards the iterator arithmetic below, which steps back five texts from the end to reach the
  // load cell block that closes the sheet.
  ASSERT_GE(texts.size(), 5u);
  const std::vector<std::string> loadCells(texts.end() - 5, texts.end());
  EXPECT_EQ(loadCells, (std::vector<std::string>{
                           "Plot Slope: 11.26\nPlot Offset: 0.00",
                           "Plot Empty: 0.00\nPlot Full: 1.10",
                           "Known Plot: 5.00\nTest Slope: 0.00",
                           "Test Offset: 0.00\nTest Empty: 0.00",
                           "Test Full: 0.00\nKnown Test: 0.00",
                       }));
}

TEST_F(WritePrintTest, ASheetStopsAtTheFirstTextThatCannotBeQueued) {
  // Room for five requests: the first five texts are queued, then 601.
  FillRequestTable(5);
  EXPECT_EQ(PrintSheet(), DH_TABLE_FULL);
  std::vector<std::string> texts = Printed();
  // The texts queued before the failure are not withdrawn. The three heading texts and the first
  // two of the hopper gate stay in the queue, and the sheet ends before its limit switches.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "Morvane System\nSETUP");
  EXPECT_EQ(texts[3], "\nHOPPERGATE-\nHCBT Pneumatic");
  EXPECT_EQ(texts[4], "  ost: 2.00\n  ott: 1.50\n  ctt: 1.50");
}

TEST_F(WritePrintTest, ALineTooWideForAPrintTextIsPrintedCutAndThePrintOutGoesOn) {
  // The comma runs the print first, drops its result and then collects the texts, giving an
  // ordinary sheet to compare with.
  const std::vector<std::string> whole = (PrintSheet(), Printed());
  // Without this the second sheet would be queued behind the first, and Printed() would return
  // both.
  ASSERT_EQ(dh.ResetRequestTable(), 0);
  // Printed with two decimals, 1e100 takes 101 digits before the point and 1e300 takes 301, so
  // each makes its text too long by itself.
  V(E("HOPPERGATE", "OPENTRANTIMER")).dValue = 1e100;
  V(E("GENERAL", "TESTVOLUME")).dValue = 1e300;
  ASSERT_EQ(PrintSheet(), 0);
  const std::vector<std::string> texts = Printed();
  ASSERT_EQ(texts.size(), whole.size()) << "every line is printed";
  // A line is cut to the widest text a print request carries; the lines around it are
  // as they always are.
  char szTimers[400];
  std::snprintf(szTimers, sizeof szTimers, "  ost: 2.00\n  ott: %.2f\n  ctt: 1.50", 1e100);
  EXPECT_EQ(texts[4], std::string(szTimers).substr(0, VALUE_TEXT_BYTES - 1));
  EXPECT_EQ(texts[3], whole[3]);
  EXPECT_EQ(texts[5], whole[5]);
  int nCut = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == whole[i]) continue;
    ++nCut;
    EXPECT_EQ(texts[i].size(), VALUE_TEXT_BYTES - 1) << texts[i];
  }
  EXPECT_EQ(nCut, 2) << "the timers and the test volume";
  // The end of the number is cut off, so the search is for its first digits.
  EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                         [](const std::string& t) { return t.find("\nTest volume: 1000") != std::string::npos; }),
            texts.end());
  // A text over the limit would be refused by QueuePrint with this message, so the sheet must
  // shorten its lines before it queues them.
  EXPECT_FALSE(Logged("out of range"));
}

// ---------------------------------------------------------------------------------------
// Slope-and-motion calibration, driver restart
// ---------------------------------------------------------------------------------------

TEST_F(WritePrintTest, ASlopeAndMotionCalibrationIsFollowedByARetareAndTakesTheNextSlope) {
  // Set beforehand so that the 0 checked below can only come from the calibration command.
  dh.m_bSMRetareDone = 1;
  DHCommand cmd{};
  ASSERT_EQ(dh.Worker_CalibrateSANDM(cmd), 0);
  ASSERT_EQ(Requests().size(), 2u);
  EXPECT_EQ(dh.m_Requests[Requests()[0]].nRType, RT_SM_CALIBRATION);
  EXPECT_EQ(dh.m_Requests[Requests()[1]].nRType, RT_RETARE);
  EXPECT_EQ(dh.m_Requests[Requests()[1]].dwActionValue, 0xF7u) << "as DoRetare(1)";
  EXPECT_EQ(dh.m_bSMRetareDone, 0);

  // A retare already waiting is not doubled.
  ASSERT_EQ(dh.Worker_CalibrateSANDM(cmd), 0);
  // The second calibration is still queued; just its retare is left out, because the first one has
  // not been sent yet. The count goes from two to three, not four.
  ASSERT_EQ(Requests().size(), 3u);
  EXPECT_EQ(dh.m_Requests[Requests()[2]].nRType, RT_SM_CALIBRATION);

  // The unit's next NOVRAM packet brings the new slope.
  ASSERT_EQ(dh.SendVirtualNovram(), 0);
  // The packet is the letter D followed by four values, each an F and the four raw bytes of a
  // float, 21 bytes in all. The fourth value is the one that ends up in NOVRAMSLOPE, and 4.25 is
  // exact in a float, so it can be compared for equality.
  std::string novram = "D";
  for (float f : {1.0f, 2.0f, 3.0f, 4.25f}) {
    novram += 'F';
    novram.append(reinterpret_cast<const char*>(&f), 4);
  }
  EXPECT_EQ(Receive(PTYPE_NOVRAM, novram), 0);
  EXPECT_EQ(V(E("GENERAL", "NOVRAMSLOPE")).dValue, 4.25);
}

TEST_F(WritePrintTest, ARestartThatCannotReachTheUnitReportsItAndDoesNothingElse) {
  // There is no device under this name, so opening the port fails and each restart below ends with
  // the link down.
  MVWcsCopy(dh.m_szPortName, DH_PORTNAME_CHARS, u"/dev/mvdh-none");
  // A read sent on the old link goes back to the head of the queue, before the handler's
  // own version query.
  const int nRead = Queue(RT_READ_ANALOG, 0x1);
  Dispatch();
  ASSERT_EQ(Replies(), std::vector<int>{nRead});
  struct Case {
    int nMode;
    const char* szWhat;
  };
  // The request table is not emptied between the modes. Each pass starts with the read and the
  // version query left by the one before, so the count of two also shows that a repeated restart
  // does not queue a second query.
  for (const Case& c : {Case{2, "emulation"}, Case{1, "normal"}, Case{3, "any other mode"}}) {
    SCOPED_TRACE(c.szWhat);
    dms.InitDMS(0, WM_DH_NOTIFY);
    // Emulation is switched on before each pass, so the zero checked for the modes other than 2
    // must come from the restart itself.
    pdd.PDD_SetEmulationMode(true);
    DHCommand cmd{};
    cmd.Params.data.nValue = c.nMode;
    // The worker returns 0 although the unit was not reached; the failure is told through the
    // state and the notification.
    EXPECT_EQ(dh.Worker_RestartDeviceComms(cmd), 0);
    EXPECT_EQ(dh.m_nState, COMM_DOWN);
    EXPECT_EQ(NoteCodes(), std::vector<int>{DH_NOTIFY_CCUCOMMDOWN}) << "no 3085, no StartupComplete";
    EXPECT_TRUE(Replies().empty());
    ASSERT_EQ(Requests().size(), 2u) << "no switch read";
    EXPECT_EQ(Requests()[0], nRead);
    EXPECT_EQ(dh.m_Requests[Requests()[1]].nRType, RT_QUERY_VERSION);
    // The read keeps its action value when it moves from the reply queue back to the request
    // queue, so it can be sent again unchanged.
    EXPECT_EQ(dh.m_Requests[nRead].dwActionValue, 0x1u);
    if (c.nMode != 2) {
      EXPECT_EQ(pdd.m_byEmulation, 0) << "the bring-up talks to the unit";
    }
  }
}

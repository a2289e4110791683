// The control unit's setup records: defaults and rules of the standard, 3CELL and Bintrak
// layouts, and the moisture record.
#include "config_fixture.h"

#include <cmath>
#include <cstring>

using namespace mvdh;

namespace {

// Builds the start of a setup: the device type and one PLMX module numbered 0. The ports written
// by Port below name module 0, so without this module block they would have no slots to be placed
// in and their lines would not reach the derived record.
std::string General(const char* szDevice) {
  return std::string("<Start:General>\nDeviceType : ") + szDevice +
         "\n<End:General>\n<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n";
}

// A port of module 0 with its attributes and data lines.
std::string Port(int nNumber, const char* szType, const char* szFunction, int nIndex,
                 const char* szCCU, const std::string& lines, const char* szName = "P") {
  // The attributes stand ahead of the data lines because the loader needs them in that order: a
  // data line read before PortNumber fails with 612, and the data masks use the names read so far.
  // Index counts from 1 within the port's type.
  return PortBlock("PortNumber : " + std::to_string(nNumber) + "\nType : " + szType +
                   "\nFunction : " + szFunction + "\nName : " + szName + "\nModuleNumber : 0" +
                   "\nIndex : " + std::to_string(nIndex) + "\nCCUName : " + szCCU + "\n" + lines);
}

// Loads a text, derives the record and reads it through one of two layouts of the same
// SetupValues. Bintrak() fits a Bintrak device; the standard and the 3CELL setups are read through
// Standard(). The layout read must match the device type last derived.
class DeriveTest : public ConfigTest {
 protected:
  const PLMXStandardSetup& Standard() const { return config.SetupValues().standard; }
  const PLMXBintrakSetup& Bintrak() const { return config.SetupValues().bintrak; }
  // An ASSERT in this helper ends only the helper, so after a failed load the calling test still
  // runs its own checks. The tables are not reset here: a test that derives twice calls
  // ResetConfiguration in between, or entries of the first text would still be in the tables.
  void Derive(const std::string& text) {
    ASSERT_EQ(LoadText(text), 0) << Msg();
    ASSERT_EQ(config.DeriveControlUnitSetup(), 0);
  }
};

// The timers are whole tenths of a second, so a setup line of 1.5 is expected as 15. The flags are
// compared as a whole byte, so a bit set by mistake fails as well as a missing one.
void ExpectGroup(const PLMXActuatorGroup& g, int nOpenState, int nOpenTran, int nCloseTran,
                 int nFlags) {
  EXPECT_EQ(g.wOpenStateTimer, nOpenState);
  EXPECT_EQ(g.wOpenTranTimer, nOpenTran);
  EXPECT_EQ(g.wCloseTranTimer, nCloseTran);
  EXPECT_EQ(g.byFlags, nFlags);
}

TEST_F(DeriveTest, StandardDefaults) {
  // The pattern makes a field that the derivation fails to write show up as garbage instead of
  // passing as a zero left from before.
  std::memset(&Edit().SetupValues(), 0x5A, sizeof config.SetupValues());
  Derive(General("RegularBucket"));
  const PLMXStandardSetup& s = Standard();
  ExpectGroup(s.groups[GROUP_H], 10, 20, 20, 0x80);
  ExpectGroup(s.groups[GROUP_T], 10, 20, 20, 0x80);
  ExpectGroup(s.groups[GROUP_P], 10, 20, 20, 0x80);
  ExpectGroup(s.groups[GROUP_A], 40, 20, 20, 0x80);
  EXPECT_EQ(s.wMetricUnits, 0);
  EXPECT_EQ(s.wTempProbeL, 1);
  EXPECT_FLOAT_EQ(s.fTempOffset, 0.0f);
  EXPECT_FLOAT_EQ(s.fRetareWarnWeight, 0.3f);
  EXPECT_EQ(s.wMoistureFix + s.wTestDelay + s.wTestSuspended + s.wTestConversion, 0);
  EXPECT_FLOAT_EQ(s.fTestVolume, 0.0f);
  EXPECT_FLOAT_EQ(s.fTestWeightCoef, 11.26f);
  EXPECT_FLOAT_EQ(s.fPlotWeightCoef, 11.26f);
  for (float f : {s.fTestWeightOffset, s.fPlotWeightOffset, s.fTestTareVolts, s.fTestCalibVolts,
                  s.fPlotTareVolts, s.fPlotCalibVolts, s.fPlotCalibWeight, s.fTestCalibWeight})
    EXPECT_FLOAT_EQ(f, 0.0f);
  EXPECT_FLOAT_EQ(s.fFullScaleLoad, 11.0231f);
  EXPECT_FLOAT_EQ(s.fMVPerVolt, 2.0f);
  EXPECT_FLOAT_EQ(s.fSMRefWeight, -999.0f);
  EXPECT_EQ(s.nSettleTime, 0);
  EXPECT_EQ(s.nWeighTime, 8);
}

TEST_F(DeriveTest, ActuatorGroupsByTheirCCULetters) {
  // The first letter of the CCU name picks the group: HopperGate goes to H, TestGate to T, Plot to
  // P, and Zebra to none. The three ACTTYPE lines of Plot apply in file order; the first gives
  // PNEUMATIC a kind to clear, and the last is a word outside the vocabulary, which is accepted.
  Derive(General("TwinHCap") +
         Port(1, "Actuator", "Standard", 1, "HopperGate",
              "OPENSTATETIMER : 1.5\nOPENLSENABLED : Yes\nACTTYPE : Hydraulic\n") +
         Port(2, "Actuator", "Standard", 2, "TestGate",
              "OPENTRANTIMER : 0.25\nCLOSETRANTIMER : 3.99\nACTTYPE : Wiper Motor\n"
              "CLOSELSENABLED : Y\nOPENLSENABLED : No\n") +
         Port(3, "Actuator", "Standard", 3, "Plot",
              "ACTTYPE : HCBT Pneumatic\nACTTYPE : Pneumatic\nACTTYPE : Steam\n") +
         Port(4, "Actuator", "Standard", 4, "Zebra", "OPENSTATETIMER : 9\n"));
  const PLMXStandardSetup& s = Standard();
  // 1.5 seconds become 15 tenths. The flags are the default 0x80, 0x01 for the open limit switch
  // and 0x04 for the hydraulic kind: 0x85. The two timers the port does not give keep their
  // default of 20.
  ExpectGroup(s.groups[GROUP_H], 15, 20, 20, 0x85);
  // Tenths are cut off, not rounded: 0.25 gives 2.5 and so 2, and 3.99 gives 39.9 and so 39. 0x0C
  // is the wiper motor and 0x02 the close limit switch; bit 0x01 stays clear because the open
  // switch is given as No.
  ExpectGroup(s.groups[GROUP_T], 10, 2, 39, 0x80 | 0x0C | 0x02);
  // PNEUMATIC clears the kind, an unknown kind leaves it.
  ExpectGroup(s.groups[GROUP_P], 10, 20, 20, 0x80);
  // A port of another letter is ignored.
  ExpectGroup(s.groups[GROUP_A], 40, 20, 20, 0x80);
}

TEST_F(DeriveTest, TwoPortsOfOneGroupBuildOnEachOther) {
  Derive(General("TwinHCap") +
         Port(1, "Actuator", "Standard", 1, "A1", "OPENSTATETIMER : 2\nACTTYPE : Bintrak\n") +
         Port(2, "Actuator", "Standard", 2, "A2",
              "OPENTRANTIMER : 4\nACTTYPE : Electro Mechanical\n"));
  // A keyword that the second port lacks does not fall back to its default: 20 is still from A1,
  // 40 is from A2, and only the closing time, given by neither, is the default. The kind is the
  // exception, since both give it and the later one stands: 0x80 | 0x08.
  ExpectGroup(Standard().groups[GROUP_A], 20, 40, 20, 0x88);
}

TEST_F(DeriveTest, LoadCellAndSlopeAndMotionPorts) {
  // The CCU name sends a load cell's values to the test or the plot fields. Each of the first
  // three ports also carries a keyword that does not count for its function: MVPERVOLT 7,
  // FULLSCALELOAD 99 and WEIGHTCOEF 77 must not appear in the record.
  Derive(General("RegularBucket") +
         Port(5, "Analog", "Load Cell", 1, "TEST",
              "WEIGHTCOEF : 12.5\nWEIGHTOFFSET : 0.5\nTAREVOLTS : 1.25\nCALIBVOLTS : 2.5\n"
              "CALIBWEIGHT : 10\nMVPERVOLT : 7\n") +
         Port(6, "Analog", "Load Cell", 2, "Plot",
              "WEIGHTCOEF : 13.5\nWEIGHTOFFSET : 1.5\nTAREVOLTS : 3.25\nCALIBVOLTS : 4.5\n"
              "CALIBWEIGHT : 20\nFULLSCALELOAD : 99\n") +
         Port(7, "Analog", "SlopeAndMotion", 3, "SM",
              "FULLSCALELOAD : 22\nMVPERVOLT : 3\nSMREFWEIGHT : 50\nSMREFWEIGHT : 51\n"
              "WEIGHTCOEF : 77\n") +
         Port(8, "Analog", "SlopeAndMotion", 4, "SM2", "SMREFWEIGHT : 60\n"));
  const PLMXStandardSetup& s = Standard();
  EXPECT_FLOAT_EQ(s.fTestWeightCoef, 12.5f);
  EXPECT_FLOAT_EQ(s.fTestWeightOffset, 0.5f);
  EXPECT_FLOAT_EQ(s.fTestTareVolts, 1.25f);
  EXPECT_FLOAT_EQ(s.fTestCalibVolts, 2.5f);
  EXPECT_FLOAT_EQ(s.fTestCalibWeight, 10.0f);
  EXPECT_FLOAT_EQ(s.fPlotWeightCoef, 13.5f);
  EXPECT_FLOAT_EQ(s.fPlotWeightOffset, 1.5f);
  EXPECT_FLOAT_EQ(s.fPlotTareVolts, 3.25f);
  EXPECT_FLOAT_EQ(s.fPlotCalibVolts, 4.5f);
  EXPECT_FLOAT_EQ(s.fPlotCalibWeight, 20.0f);
  EXPECT_FLOAT_EQ(s.fFullScaleLoad, 22.0f) << "only the slope-and-motion port's counts";
  EXPECT_FLOAT_EQ(s.fMVPerVolt, 3.0f);
  EXPECT_FLOAT_EQ(s.fSMRefWeight, 50.0f) << "the first reference weight wins";
}

// Off has to win whichever line comes first. With the weight ahead of it, it must replace the 50
// already taken; with the weight behind it, the later 50 must not bring the reference back.
TEST_F(DeriveTest, SlopeAndMotionOffSetsTheReferenceToZero) {
  for (const char* szLines :
       {"SMREFWEIGHT : 50\nSMSTATUS : Off\n", "SMSTATUS : Off\nSMREFWEIGHT : 50\n"}) {
    // Without the reset the elements of the previous pass would still be in the tables and could
    // decide the result, as the first reference weight found is the one that counts.
    config.ResetConfiguration();
    Derive(General("RegularBucket") + Port(7, "Analog", "SlopeAndMotion", 1, "SM", szLines));
    EXPECT_FLOAT_EQ(Standard().fSMRefWeight, 0.0f) << szLines;
  }
  config.ResetConfiguration();
  Derive(General("RegularBucket") +
         Port(7, "Analog", "SlopeAndMotion", 1, "SM", "SMSTATUS : On\nSMREFWEIGHT : 50\n"));
  EXPECT_FLOAT_EQ(Standard().fSMRefWeight, 50.0f);
}

TEST_F(DeriveTest, GeneralPortFields) {
  // Every value here differs from its default, so a keyword that is ignored shows. Moisture fix
  // and weighing time are sent in tenths, cut off: 1.25 gives 12.5 and so 12. The test delay of 2
  // becomes 20.
  Derive(General("Forage") +
         Port(0, "General", "Standard", 1, "GEN",
              "UNITOFMEASURE : Metric\nTEMPPROBETYPE : Other\nTEMPOFFSET : -1.5\n"
              "WGTRETAREWARN : 0.75\nMOISTUREFIX : 1.25\nTESTDELAY : 2\nTESTSUSPENDED : Suspended\n"
              "TESTCONVERSION : Volume\nTESTVOLUME : 2150.42\nWEIGHTIME : 1.25\n"));
  const PLMXStandardSetup& s = Standard();
  EXPECT_EQ(s.wMetricUnits, 1);
  EXPECT_EQ(s.wTempProbeL, 0);
  EXPECT_FLOAT_EQ(s.fTempOffset, -1.5f);
  EXPECT_FLOAT_EQ(s.fRetareWarnWeight, 0.75f);
  EXPECT_EQ(s.wMoistureFix, 12);
  EXPECT_EQ(s.wTestDelay, 20);
  EXPECT_EQ(s.wTestSuspended, 1);
  EXPECT_EQ(s.wTestConversion, 1);
  EXPECT_FLOAT_EQ(s.fTestVolume, 2150.42f) << "the standard layout sends the volume as it is";
  EXPECT_EQ(s.nSettleTime, 0) << "SETTLETIME is no setting: the default";
  EXPECT_EQ(s.nWeighTime, 12);
}

// Port 0 names module 1 while the setup has only module 0, so module 0 ends up without a general
// port and the offset of 5 must not reach the record.
TEST_F(DeriveTest, ModuleWithoutGeneralPortKeepsTheGeneralDefaults) {
  Derive(General("RegularBucket") +
         PortBlock("PortNumber : 0\nType : General\nModuleNumber : 1\nTEMPOFFSET : 5\n"));
  EXPECT_FLOAT_EQ(Standard().fTempOffset, 0.0f);
  EXPECT_EQ(Standard().wTempProbeL, 1);
}

TEST_F(DeriveTest, OutOfRangeTimersStayDefined) {
  Derive(General("RegularBucket") +
         Port(1, "Actuator", "Standard", 1, "H", "OPENSTATETIMER : -1.5\nOPENTRANTIMER : 1E300\n"
                                                 "CLOSETRANTIMER : 8000\n") +
         Port(0, "General", "Standard", 1, "G", "WEIGHTIME : -1E300\nTEMPOFFSET : 1E300\n"));
  // The results match a product held to the range of int and then cut to 16 bits. -1.5 gives -15,
  // which is 65521 unsigned; 1E300 gives 0x7FFFFFFF, whose low half is 0xFFFF; -1E300 gives
  // 0x80000000, whose low half is 0. The temperature offset is a float, where 1E300 becomes
  // infinity.
  const PLMXStandardSetup& s = Standard();
  EXPECT_EQ(s.groups[GROUP_H].wOpenStateTimer, static_cast<std::uint16_t>(-15));
  EXPECT_EQ(s.groups[GROUP_H].wOpenTranTimer, 0xFFFF);
  EXPECT_EQ(s.groups[GROUP_H].wCloseTranTimer, 80000 - 65536) << "the low 16 bits";
  EXPECT_EQ(s.nWeighTime, 0);
  EXPECT_TRUE(std::isinf(s.fTempOffset));
}

TEST_F(DeriveTest, UnknownDeviceTypeLeavesTheRecord) {
  ASSERT_EQ(LoadText(General("RegularBucket")), 0);
  // The loader gives only the codes 1 to 7 and fails on other words, so a type of 9 has to be
  // written straight into the table. The derivation then still returns 0 but writes no byte of the
  // record.
  Edit().General().nDeviceType = 9;
  std::memset(&Edit().SetupValues(), 0x5A, sizeof config.SetupValues());
  PLMXSetupValues before = config.SetupValues();
  ASSERT_EQ(config.DeriveControlUnitSetup(), 0);
  EXPECT_EQ(std::memcmp(&before, &config.SetupValues(), sizeof before), 0);
}

TEST_F(DeriveTest, NoModuleGivesTheDefaults) {
  // Nothing is loaded here, so the device type is the one set by the reset, TWINHCAP, and the
  // standard layout is filled from defaults alone.
  ASSERT_EQ(config.DeriveControlUnitSetup(), 0);
  EXPECT_FLOAT_EQ(Standard().fMVPerVolt, 2.0f);
  EXPECT_EQ(config.DeriveMoistureSetup(), 0);
  EXPECT_STREQ(config.MoistureSetup().szName, "Default");
}

TEST_F(DeriveTest, ThreeCellDefaultsAndCoefficients) {
  Derive(General("3Cell"));
  // In a 3CELL setup fMVPerVolt carries the weight coefficient of the third load cell, so its
  // default is the 11.26 of the other two coefficients and not the 2.0 of the other standard
  // devices.
  EXPECT_FLOAT_EQ(Standard().fMVPerVolt, 11.26f);
  EXPECT_FLOAT_EQ(Standard().fFullScaleLoad, 0.0f);
  EXPECT_FLOAT_EQ(Standard().fSMRefWeight, 0.0f);
  EXPECT_EQ(Standard().nWeighTime, 30);
  EXPECT_FLOAT_EQ(Standard().fTestWeightCoef, 11.26f);
  EXPECT_FLOAT_EQ(Standard().fRetareWarnWeight, 0.3f);

  config.ResetConfiguration();
  Derive(General("3Cell") + Port(5, "Analog", "Load Cell", 1, "TEST", "WEIGHTCOEF : 1\n") +
         Port(6, "Analog", "Load Cell", 2, "PLOT", "WEIGHTCOEF : 2\n") +
         Port(7, "Analog", "Load Cell", 3, "CELL3", "WEIGHTCOEF : 3\n") +
         Port(8, "Analog", "SlopeAndMotion", 4, "SM", "SMREFWEIGHT : 50\nFULLSCALELOAD : 4\n"));
  EXPECT_FLOAT_EQ(Standard().fTestWeightCoef, 1.0f);
  EXPECT_FLOAT_EQ(Standard().fPlotWeightCoef, 2.0f);
  EXPECT_FLOAT_EQ(Standard().fMVPerVolt, 3.0f) << "the third cell's coefficient";
  EXPECT_FLOAT_EQ(Standard().fSMRefWeight, 0.0f) << "SMREFWEIGHT never changes it";
  EXPECT_FLOAT_EQ(Standard().fFullScaleLoad, 4.0f);
}

TEST_F(DeriveTest, ThreeCellLoadCellsEnabledAndTestVolume) {
  struct Case {
    const char* szLoadC;
    const char* szUnit;
    float fFullScale;
    float fVolume;
  };
  // LOADCENABLED takes over fFullScaleLoad: No sends 1 and Yes sends 0, and the 4 given by the
  // slope-and-motion port is lost in both cases. The volume is scaled by unit: 2150.42 *
  // 0.00046503 is about 1.00001 for English, and 2150.42 * 0.00001 is about 0.0215 for Metric.
  const Case cases[] = {{"No", "English", 1.0f, 2150.42f * 0.00046503f},
                        {"Yes", "Metric", 0.0f, 2150.42f * 0.00001f}};
  for (const Case& c : cases) {
    config.ResetConfiguration();
    Derive(General("3Cell") + Port(8, "Analog", "SlopeAndMotion", 1, "SM", "FULLSCALELOAD : 4\n") +
           Port(0, "General", "Standard", 1, "G",
                std::string("LOADCENABLED : ") + c.szLoadC + "\nTESTVOLUME : 2150.42\n"
                "UNITOFMEASURE : " + c.szUnit + "\n"));
    EXPECT_FLOAT_EQ(Standard().fFullScaleLoad, c.fFullScale) << c.szLoadC;
    EXPECT_NEAR(Standard().fTestVolume, c.fVolume, 1e-6) << c.szUnit;
  }
}

TEST_F(DeriveTest, UnitLetterComesFromTheFirstUnitElementAnywhere) {
  // The first UNITOFMEASURE element is on another port, ahead of the general port's.
  Derive(General("3Cell") + Port(9, "Input", "Standard", 1, "X", "UNITOFMEASURE : English\n") +
         Port(0, "General", "Standard", 1, "G", "TESTVOLUME : 1000\nUNITOFMEASURE : Metric\n"));
  // The factor and the flag come from different elements. The English of port 9 stands first in
  // the file and gives 0.46503, although port 0 has the lower number; wMetricUnits follows the
  // general port's own Metric and is 1.
  EXPECT_NEAR(Standard().fTestVolume, 1000 * 0.00046503f, 1e-6);
  EXPECT_EQ(Standard().wMetricUnits, 1);
  config.ResetConfiguration();
  Derive(General("3Cell") + Port(0, "General", "Standard", 1, "G", "TESTVOLUME : 1000\n"));
  EXPECT_NEAR(Standard().fTestVolume, 1000 * 0.00001f, 1e-7) << "no unit element: not E";
}

TEST_F(DeriveTest, BintrakDefaults) {
  Derive(General("Bintrak"));
  const PLMXBintrakSetup& b = Bintrak();
  // Listed in the order of the record's floats from fClearDelay on. A float added, removed or
  // moved in that run needs the same change here and in the loop's count of 21.
  const float expected[] = {1.0f, 3.0f, 3.0f, 3.0f, 209.0f, 11.0231f, 2.0f, 0.5f, 0.8f, -999.0f,
                            0, 0, 0, 0, 10.0f, 6.0f, 60.0f, 0, 0, 0, 0};
  const float* pFloats = &b.fClearDelay;
  for (int i = 0; i < 21; ++i) EXPECT_FLOAT_EQ(pFloats[i], expected[i]) << i;
  EXPECT_EQ(b.wModeFlags, 2);
  for (int g = 0; g < GROUP_COUNT; ++g) {
    EXPECT_EQ(b.wTimers[g][0], 6);
    EXPECT_EQ(b.wTimers[g][1], 3);
    EXPECT_EQ(b.wTimers[g][2], 3);
    EXPECT_EQ(b.byFlags[g], g == GROUP_A ? 0x80 : 0x93);
  }
}

TEST_F(DeriveTest, BintrakRules) {
  Derive(General("Bintrak") +
         Port(1, "Actuator", "Standard", 1, "Hopper",
              "OPENSTATETIMER : 1\nOPENTRANTIMER : 2\nCLOSETRANTIMER : 3\nOPENLSENABLED : No\n"
              "ACTTYPE : Hydraulic\n") +
         Port(5, "Analog", "Load Cell", 1, "Bin", "WEIGHTCOEF : 4.5\nMVPERVOLT : 9\n") +
         Port(6, "Analog", "SlopeAndMotion", 2, "SM",
              "FULLSCALELOAD : 15\nMVPERVOLT : 9\nSMREFWEIGHT : 30\n") +
         Port(10, "DigitalIn", "RangeDetect", 1, "Lvl", "OPENMARGIN : 1.5\nCLOSEMARGIN : 2.5\n") +
         Port(11, "DigitalIn", "RangeDetect", 2, "Lvl2", "OPENMARGIN : 7\n") +
         Port(0, "General", "Standard", 1, "G",
              "CLEARDELAY : 1.75\nHOPPEROPENDELAY : 4\nTESTVOLUME : 2150.42\nSETTLETIME : 2\n"
              "WEIGHTIME : 1.2\nUNITOFMEASURE : English\nTESTCONVERSION : No\n"));
  const PLMXBintrakSetup& b = Bintrak();
  EXPECT_FLOAT_EQ(b.fClearDelay, 1.75f);
  EXPECT_FLOAT_EQ(b.fOpenMargin, 1.5f) << "only the first digital input counts";
  EXPECT_FLOAT_EQ(b.fCloseMargin, 2.5f);
  EXPECT_FLOAT_EQ(b.fHopperOpenDelay, 4.0f);
  // The volume is scaled here as for 3CELL: with English units 2150.42 * 0.00046503 is about 1,
  // where the standard layout would send 2150.42 itself.
  EXPECT_NEAR(b.fTestVolume, 1.0f, 0.001f);
  EXPECT_FLOAT_EQ(b.fFullScaleLoad, 15.0f);
  EXPECT_FLOAT_EQ(b.fWeightCoef, 4.5f);
  EXPECT_FLOAT_EQ(b.fSettleTime, 0.5f) << "SETTLETIME is no setting: the default";
  EXPECT_FLOAT_EQ(b.fWeighTime, 1.2f) << "seconds, not tenths";
  EXPECT_FLOAT_EQ(b.fSMRefWeight, 30.0f);
  EXPECT_EQ(b.wModeFlags, 0) << "English clears bit 0, a conversion of N clears bit 1";
  EXPECT_EQ(b.wTimers[GROUP_H][0], 10);
  EXPECT_EQ(b.wTimers[GROUP_H][1], 20);
  EXPECT_EQ(b.wTimers[GROUP_H][2], 30);
  // The default 0x93 loses bit 0 for the open switch given as No, which leaves 0x92. Clearing the
  // kind bits 0x1C gives 0x82, and the hydraulic kind 0x04 makes it 0x86.
  EXPECT_EQ(b.byFlags[GROUP_H], (0x93 & ~0x01 & ~0x1C) | 0x04);

  config.ResetConfiguration();
  Derive(General("Bintrak") + Port(0, "General", "Standard", 1, "G",
                                   "UNITOFMEASURE : Metric\nTESTCONVERSION : Yes\n"));
  // The default is 2: Metric adds bit 0, and a conversion of Yes keeps bit 1.
  EXPECT_EQ(Bintrak().wModeFlags, 3);
}

// The settle time a setup's SETTLETIME line would give is never saved, so the control unit
// must get the same settle time before and after the setup is saved and loaded again, and
// whatever a write put into the element.
TEST_F(DeriveTest, SettleTimeIsTheSameBeforeAndAfterASaveAndReload) {
  struct Case {
    const char* szDevice;
    double dSettleTime;  // what the unit gets, in seconds
  };
  const Case cases[] = {{"Bintrak", 0.5}, {"RegularBucket", 0.0}, {"3Cell", 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szDevice);
    config.ResetConfiguration();
    std::memset(&Edit().SetupValues(), 0, sizeof config.SetupValues());  // padding as in a new configuration
    Derive(General(c.szDevice) + Port(0, "General", "Standard", 1, "G", "SETTLETIME : 2\n"));
    bool bBintrak = std::string(c.szDevice) == "Bintrak";
    // Only the bytes of the layout in use are compared, as the derivation for one device type says
    // nothing about bytes beyond its own layout.
    std::size_t nBytes = bBintrak ? sizeof(PLMXBintrakSetup) : sizeof(PLMXStandardSetup);
    // A copy, because the second derivation at the end of the loop writes into the same record and
    // a reference would then compare it with itself.
    const PLMXSetupValues before = config.SetupValues();
    ASSERT_EQ(StoreAs(u"saved.dhs"), 0);
    CConfiguration& reloaded = Reload(u"saved.dhs");
    ASSERT_EQ(reloaded.DeriveControlUnitSetup(), 0);
    EXPECT_EQ(std::memcmp(&before, &reloaded.SetupValues(), nBytes), 0);
    const PLMXSetupValues& sent = reloaded.SetupValues();
    // The Bintrak layout holds seconds and the standard one tenths of a second, hence the division
    // before both are compared with one expected value in seconds.
    EXPECT_DOUBLE_EQ(bBintrak ? sent.bintrak.fSettleTime : sent.standard.nSettleTime / 10.0,
                     c.dSettleTime);
    // A value written into the element changes nothing the unit gets either.
    Edit().DataValues()[config.Elements()[ElementOf(0, "SETTLETIME")].nValueIndex].dValue = 3.0;
    ASSERT_EQ(config.DeriveControlUnitSetup(), 0);
    EXPECT_EQ(std::memcmp(&before, &config.SetupValues(), nBytes), 0);
  }
}

TEST_F(DeriveTest, MoistureSetup) {
  // The curve is read before the setup is loaded, and the checks below show that loading keeps it.
  // The EM sensor port then supplies the name and the correction, and the curve supplies the
  // temperature and the points.
  ASSERT_EQ(ReadCurveText("<Start:Temperature>\nEMCalTemp : 23.5\n<End:Temperature>\n"
                          "<Start:Moisture>\nMoisture : 10\nVolts : 1\n<End:Moisture>\n"
                          "<Start:Moisture>\nMoisture : 20\nVolts : 2\n<End:Moisture>\n"
                          "<Start:Moisture>\nMoisture : 30\nVolts : 3\n<End:Moisture>\n"),
            0);
  Derive(General("RegularBucket") +
         Port(12, "EM Sensor", "Standard", 1, "EM",
              "MOISTNAME : Barley Winter Six Row\nEMCORRECTION : 0.5\n"));
  ASSERT_EQ(config.DeriveMoistureSetup(), 0);
  const PLMXMoistureSetup& m = config.MoistureSetup();
  EXPECT_STREQ(m.szName, "BARLEYWINTER") << "the first 12 characters";
  EXPECT_EQ(m.dwReserved, 0u);
  EXPECT_FLOAT_EQ(m.fEMCalTemp, 23.5f);
  EXPECT_FLOAT_EQ(m.fEMCorrection, 0.5f);
  // Three points were read, but the temperature entry goes ahead of them with -1 for both values,
  // so four are counted and the last one read sits at index 3.
  EXPECT_EQ(m.wPoints, 4);
  EXPECT_EQ(m.points[0].wIndex, 0);
  EXPECT_FLOAT_EQ(m.points[0].fMoisture, -1.0f);
  EXPECT_FLOAT_EQ(m.points[0].fVolts, -1.0f);
  EXPECT_EQ(m.points[3].wIndex, 3);
  EXPECT_FLOAT_EQ(m.points[3].fMoisture, 30.0f);
  EXPECT_FLOAT_EQ(m.points[3].fVolts, 3.0f);
  // Entries past wPoints are filled too: they carry their own index and zero values.
  EXPECT_EQ(m.points[20].wIndex, 20);
  EXPECT_FLOAT_EQ(m.points[20].fMoisture, 0.0f);
}

TEST_F(DeriveTest, MoistureSetupWithoutEMSensorSendsNoPoints) {
  ASSERT_EQ(ReadCurveText("<Start:Temperature>\nEMCalTemp : 23.5\n<End:Temperature>\n"), 0);
  Derive(General("RegularBucket"));
  // Without the pattern, a name, count or index that is never written could pass by chance. The
  // 23.5 read above must not be sent either, since no EM sensor port asks for a curve.
  std::memset(&Edit().MoistureSetup(), 0x5A, sizeof config.MoistureSetup());
  ASSERT_EQ(config.DeriveMoistureSetup(), 0);
  EXPECT_STREQ(config.MoistureSetup().szName, "Default");
  EXPECT_EQ(config.MoistureSetup().wPoints, 0);
  EXPECT_FLOAT_EQ(config.MoistureSetup().fEMCalTemp, 0.0f);
  EXPECT_EQ(config.MoistureSetup().points[7].wIndex, 7);
}

}  // namespace

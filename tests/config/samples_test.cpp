// The sample application directories: every sample setup and curve loads, saves and loads
// again into the same tables, and saving reproduces the sample byte for byte.
#include "config_fixture.h"

#include <filesystem>

using namespace mvdh;

namespace {

// Pairs a sample directory with the device type its setup must load as, so the device check is
// made against the table below and not against the file itself.
struct Sample {
  const char* szFolder;  // below the data directory
  int nDeviceType;
};

const Sample SAMPLES[] = {
    {"", DEV_TWINHCAP},
    {"setups/TWINHCAP", DEV_TWINHCAP},
    {"setups/REGULARBUCKET", DEV_REGULARBUCKET},
    {"setups/BINTRAK", DEV_BINTRAK},
    {"setups/3CELL", DEV_3CELL},
};

std::filesystem::path SampleDir(const Sample& sample) {
  return std::filesystem::path(MVDH_DATA_DIR) / sample.szFolder;
}

// Adds each comparison as 0 or 1. The in-use test comes first because a row that is not in use may
// still hold a type, which must not count.
int Count(const CConfiguration& config, int nType) {
  int n = 0;
  for (const PortRecord& port : config.Ports()) n += port.nInUse == IN_USE && port.nType == nType;
  return n;
}

TEST_F(ConfigTest, EverySampleSetupLoadsSavesAndLoadsAgain) {
  for (const Sample& sample : SAMPLES) {
    SCOPED_TRACE(SampleDir(sample).string());
    std::string original = TestDirRead(SampleDir(sample) / "Default.dhs");
    // An empty text could not prove anything in the byte comparison below, so the test ends here
    // instead of going on.
    ASSERT_FALSE(original.empty());
    // One config object serves the whole loop; the reset keeps the ports of the previous sample
    // out of the counts below.
    config.ResetConfiguration();
    ASSERT_EQ(LoadText(original, u"Default.dhs"), 0) << Msg();
    EXPECT_EQ(config.General().nDeviceType, sample.nDeviceType);
    EXPECT_EQ(config.Modules()[config.CurrentModule()].nType, MOD_PLMX);
    EXPECT_GE(config.Modules()[config.CurrentModule()].nGeneralPort, 0);
    EXPECT_GE(config.Modules()[config.CurrentModule()].nEMSensorPort, 0);
    // These are lower bounds, so a sample may gain ports without a change here, but may not lose
    // its basic set.
    EXPECT_GE(Count(config, PORT_ACTUATOR), 2);
    EXPECT_GE(Count(config, PORT_ANALOG), 2);
    EXPECT_GE(Count(config, PORT_SWITCH), 2);
    EXPECT_GE(Count(config, PORT_DIGITALIN), 1);
    ASSERT_EQ(StoreAs(u"Saved.dhs"), 0);
    // Equality holds only while the samples are kept in the writer's own form. A sample edited by
    // hand, with other spacing or line ends, may load and still fail here.
    EXPECT_EQ(dir.Read("Saved.dhs"), original) << "the sample is in saved form";
    config.ResetConfiguration();
    ASSERT_EQ(config.LoadSetup(file, dir.Wide().c_str(), u"Saved.dhs"), 0) << Msg();
    EXPECT_EQ(config.General().nDeviceType, sample.nDeviceType);
    // Runs on the tables loaded from the saved copy, so it also shows that the save kept what the
    // derivation needs.
    EXPECT_EQ(config.DeriveControlUnitSetup(), 0);
  }
}

TEST_F(ConfigTest, EverySampleCurveLoadsAndSavesUnchanged) {
  for (const Sample& sample : SAMPLES) {
    SCOPED_TRACE(SampleDir(sample).string());
    std::string original = TestDirRead(SampleDir(sample) / "Default.dhm");
    ASSERT_EQ(ReadCurveText(original, u"Default.dhm"), 0) << Msg();
    EXPECT_EQ(dir.Read("Default.dhm"), original) << "not rewritten: it has its temperature";
    int nEntries = 0;
    // The entries form a list linked by table index: nNext gives the next row and a negative index
    // ends the walk. A negative head leaves nEntries at 0, which the next check rejects.
    for (int i = config.General().nMoistureHead; i >= 0; i = config.Moisture()[i].nNext) ++nEntries;
    EXPECT_GE(nEntries, 5);
    EXPECT_GT(config.EMCalTemp(), 0.0);
    ASSERT_EQ(config.SaveMoistureCurves(file, dir.Wide().c_str(), u"Saved.dhm"), 0);
    EXPECT_EQ(dir.Read("Saved.dhm"), original);
  }
}

TEST_F(ConfigTest, TwinHCapSampleDerivesItsControlUnitSetup) {
  ASSERT_EQ(LoadText(TestDirRead(std::filesystem::path(MVDH_DATA_DIR) / "Default.dhs")), 0);
  ASSERT_EQ(ReadCurveText(TestDirRead(std::filesystem::path(MVDH_DATA_DIR) / "Default.dhm")), 0);
  ASSERT_EQ(config.DeriveControlUnitSetup(), 0);
  ASSERT_EQ(config.DeriveMoistureSetup(), 0);
  const PLMXStandardSetup& s = config.SetupValues().standard;
  // The flags are compared as a whole byte, 0x93 here and 0x88 for group A, so an extra bit fails
  // just as a missing one does.
  EXPECT_EQ(s.groups[GROUP_H].byFlags, 0x80 | 0x03 | 0x10);
  EXPECT_EQ(s.groups[GROUP_H].wOpenStateTimer, 20);
  EXPECT_EQ(s.groups[GROUP_A].byFlags, 0x80 | 0x08);
  EXPECT_FLOAT_EQ(s.fPlotCalibWeight, 10.0f);
  EXPECT_FLOAT_EQ(s.fTestCalibWeight, 5.0f);
  EXPECT_FLOAT_EQ(s.fSMRefWeight, 10.0f);
  EXPECT_STREQ(config.MoistureSetup().szName, "WHEAT");
  EXPECT_EQ(config.MoistureSetup().wPoints, 8);
  EXPECT_FLOAT_EQ(config.MoistureSetup().fEMCalTemp, 22.0f);
}

}  // namespace

// Generated setups and curves: each loads as the vocabulary says, saves, loads back into
// the same tables, saves again into the same bytes, and gives the control unit the same
// setup before and after; each curve read and saved through the application's structure
// keeps every point.
#include "config_fixture.h"
#include "support/setupgen.h"

#include <cstdio>

using namespace mvdh;

namespace {

// Seeds run from 1 up to this count. The seed is the only argument the generator gets, so a seed
// named in a failure is enough to ask for the same case again.
constexpr int kSetups = 40;
constexpr int kCurves = 200;

int DataTypeOf(char cType) {
  return cType == 'I' ? DT_INTEGER : cType == 'R' ? DT_REAL : DT_TEXT;
}

class GeneratedTest : public ConfigTest {
 protected:
  // Compares the tables with the generator's own record of what it wrote, not with a second
  // reading of the text. Ports are matched by port number, modules and elements by their order in
  // the file. The device type and the description are checked first.
  void ExpectLoadedAsGenerated(const setupgen::Setup& g) const {
    EXPECT_EQ(config.General().nDeviceType, g.nDeviceType);
    EXPECT_EQ(config.General().szFileDescription, g.description);
    for (int i = 0; i < MAX_MODULES; ++i) {
      const ModuleRecord& m = config.Modules()[i];
      // Module entries past the generated list must still be free, so an extra entry made by the
      // loader fails too.
      if (i >= static_cast<int>(g.modules.size())) {
        EXPECT_EQ(m.nInUse, NOT_IN_USE) << "module " << i;
        continue;
      }
      EXPECT_EQ(m.nType, g.modules[i].nType) << "module " << i;
      EXPECT_EQ(m.nNumber, g.modules[i].nNumber) << "module " << i;
    }
    for (int i = 0; i < MAX_PORTS; ++i) {
      SCOPED_TRACE("port " + std::to_string(i));
      const PortRecord& p = config.Ports()[i];
      const setupgen::Port& e = g.ports[i];
      EXPECT_EQ(p.nInUse, e.bInUse ? IN_USE : NOT_IN_USE);
      EXPECT_EQ(p.nType, e.nType);
      EXPECT_EQ(p.nFunction, e.nFunction);
      EXPECT_EQ(p.nModuleNumber, e.nModule);
      EXPECT_EQ(p.nIndex, e.nIndex);
      EXPECT_EQ(p.szName, e.name);
      EXPECT_EQ(p.szCCUName, e.ccuName);
    }
    // Each generated setup fills the element table to its last entry. This must stop the check on
    // a mismatch, because the loop below indexes g.elements up to MAX_ELEMENTS.
    ASSERT_EQ(g.elements.size(), static_cast<std::size_t>(MAX_ELEMENTS));
    for (int i = 0; i < MAX_ELEMENTS; ++i) {
      const setupgen::Element& e = g.elements[i];
      const ElementRecord& x = config.Elements()[i];
      SCOPED_TRACE("element " + std::to_string(i) + " " + e.name);
      ASSERT_EQ(x.nInUse, IN_USE);
      EXPECT_EQ(x.szName, e.name);
      EXPECT_EQ(x.nPortNumber, e.nPort);
      EXPECT_EQ(x.nDataType, DataTypeOf(e.cType));
      const DataValueRecord& v = ValueOf(i);
      switch (e.cType) {
        case 'I': EXPECT_EQ(v.nValue, e.nValue); break;
        case 'R': EXPECT_DOUBLE_EQ(v.dValue, e.dValue); break;
        default: EXPECT_EQ(v.szValue, e.text); break;
      }
    }
  }

  // The control unit's setup record, derived afresh (the padding zeroed as in a new
  // configuration), in the layout of the device type.
  static std::string Derived(CConfiguration& config) {
    std::memset(&CConfigurationEdit(config).SetupValues(), 0, sizeof(PLMXSetupValues));
    EXPECT_EQ(config.DeriveControlUnitSetup(), 0);
    std::size_t nBytes = config.DeviceType() == DEV_BINTRAK ? sizeof(PLMXBintrakSetup)
                                                            : sizeof(PLMXStandardSetup);
    // The length is given, so zero bytes inside the record do not end the string and the
    // comparison covers the whole layout.
    return std::string(reinterpret_cast<const char*>(&config.SetupValues()), nBytes);
  }
};

TEST_F(GeneratedTest, SetupsLoadSaveAndLoadBackUnchanged) {
  for (int nSeed = 1; nSeed <= kSetups; ++nSeed) {
    SCOPED_TRACE("setup seed " + std::to_string(nSeed));
    setupgen::Setup g = setupgen::Generator(static_cast<std::uint32_t>(nSeed)).MakeSetup();
    config.ResetConfiguration();
    ASSERT_EQ(LoadText(g.text, u"generated.dhs"), 0) << Msg();
    ExpectLoadedAsGenerated(g);
    ASSERT_EQ(StoreAs(u"saved.dhs"), 0);
    CConfiguration& reloaded = Reload(u"saved.dhs");
    ExpectSameTablesAsSaved(config, reloaded);
    // The first save may renumber elements by grouping the blocks, so the tables are compared by
    // port. After the reload that order is settled, and a second save has to repeat the first byte
    // for byte.
    ASSERT_EQ(reloaded.StoreSetup(reloadFile, dir.Wide().c_str(), u"again.dhs"), 0);
    EXPECT_EQ(dir.Read("again.dhs"), dir.Read("saved.dhs"));
    EXPECT_EQ(Derived(reloaded), Derived(config)) << "the unit gets the same setup";
    // Stops at the first seed that fails and prints its text, which is needed to see what was
    // loaded; later seeds would only bury it.
    if (HasFailure()) {
      std::printf("The generated setup of seed %d:\n%s\n", nSeed, g.text.c_str());
      return;
    }
  }
}

TEST_F(GeneratedTest, CurvesReadAndSavedThroughTheStructureKeepEveryPoint) {
  for (int nSeed = 1; nSeed <= kCurves; ++nSeed) {
    SCOPED_TRACE("curve seed " + std::to_string(nSeed));
    setupgen::Curve c = setupgen::Generator(static_cast<std::uint32_t>(nSeed)).MakeCurve();
    bool bTemperature = c.HasTemperatureEntry();
    // Taken before the read, which may change the configuration's temperature. A curve that gives
    // none is expected to keep the value in force, and since nothing is reset between seeds that
    // can be the value of an earlier curve.
    double dTemperature = c.temperature == setupgen::Curve::TEMPERATURE_GIVEN ? c.dTemperature
                                                                              : config.EMCalTemp();
    dir.Write("generated.dhm", c.text);
    DH_Message_Moisture_Array_Structure data{};
    MVWcsCopy(data.szFileName, 84, u"generated.dhm");
    ASSERT_EQ(config.MoistureToArray(file, dir.Wide().c_str(), data), 0) << Msg();
    // The array: the temperature entry in element 0, then the list's points.
    std::vector<std::pair<double, double>> array;
    for (int i = 0; i < DH_MOISTURE_ENTRIES; ++i)
      if (data.nPositions[i] != -1) array.emplace_back(data.dMoisture[i], data.dVolts[i]);
    EXPECT_EQ(array, setupgen::ExpectedArray(c));
    // Position 0 belongs to the temperature entry alone: it is 1 when the curve has one, and -1,
    // the mark of an unused entry, when it has not.
    EXPECT_EQ(data.nPositions[0], bTemperature ? 1 : -1);
    if (bTemperature) {
      EXPECT_DOUBLE_EQ(data.dEMCalTemp, dTemperature);
    }
    // Only the file name changes; the structure filled by the read goes straight back, so whatever
    // the read dropped would be missing from the saved file.
    MVWcsCopy(data.szFileName, 84, u"saved.dhm");
    ASSERT_EQ(config.ArrayToMoisture(file, dir.Wide().c_str(), data), 0) << Msg();
    EXPECT_EQ(dir.Read("saved.dhm"), setupgen::ExpectedSave(c, dTemperature));
    if (HasFailure()) {
      std::printf("The generated curve of seed %d:\n%s\n", nSeed, c.text.c_str());
      return;
    }
  }
}

}  // namespace

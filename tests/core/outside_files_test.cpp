// Generated setups and curves through the exported interface, as an application handles
// them: a setup made the active one, saved, made active again from the saved file and
// saved again gives the same bytes and the same elements; a curve read and saved back
// keeps every point.
#include "outside_app.h"
#include "support/setupgen.h"

#include <algorithm>
#include <utility>

namespace {

// Each routed call of the element walk takes a pass of the device handler's loop, so a
// walk over 250 elements takes seconds: a few setups here, many in the configuration tests.
constexpr int kSetups = 3;
constexpr int kCurves = 30;

// One element as the application's walk sees it: its port's name and its name.
using Seen = std::pair<std::string, std::string>;

class OutsideFiles : public OutsideProgram {
 protected:
  // Starts the device handler on an empty setup and curve.
  void Start() {
    dir.Write("Default.dhs", "");
    dir.Write("Default.dhm", "");
    ASSERT_EQ(app.dh.VQMVH_Init(nConn, dir.Wide().c_str(), app.hWnd, u"COM1:"), 0);
    ASSERT_TRUE(app.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr));
  }

  // Makes the named setup the active one and waits for the start-up on it.
  void Activate(const char16_t* szName) {
    app.Forget();
    int nResult = app.dh.VQMVH_LoadSetupFile(szName);
    ASSERT_EQ(nResult, 0);
    DH_Windows_Msg_Structure msg{};
    ASSERT_TRUE(app.WaitForAny({DH_NOTIFY_STARTUPCOMPLETE, DH_NOTIFY_DHTHREADCLOSE}, &msg));
    ASSERT_EQ(msg.nMsgCode, DH_NOTIFY_STARTUPCOMPLETE) << "the start-up ended with "
                                                       << msg.payload.codeText.nCode;
  }

  // Every element in use, by number.
  std::vector<std::pair<int, Seen>> Walk() {
    std::vector<std::pair<int, Seen>> elements;
    int nElement = -1;
    char szName[262], szPort[DH_TEXT_SIZE];  // the sizes the operations fill
    for (int nResult = app.dh.VQMVH_GetFirstDataElement(&nElement, szName, szPort);
         nResult == 0 && elements.size() <= setupgen::kElements;
         nResult = app.dh.VQMVH_GetNextDataElement(&nElement, szName, szPort))
      elements.push_back({nElement, {szPort, szName}});
    return elements;
  }

  AppDir dir;
  App app;
};

TEST_F(OutsideFiles, GeneratedSetupsSaveAndLoadBackUnchanged) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (int nSeed = 1; nSeed <= kSetups; ++nSeed) {
    SCOPED_TRACE("setup seed " + std::to_string(nSeed));
    setupgen::Setup g = setupgen::Generator(static_cast<std::uint32_t>(nSeed)).MakeSetup();
    dir.Write("Generated.dhs", g.text);
    ASSERT_NO_FATAL_FAILURE(Activate(u"Generated.dhs"));
    // The elements as the vocabulary makes them, and what a save keeps of them.
    std::vector<Seen> kept;
    for (const auto& [nElement, seen] : Walk()) {
      const setupgen::Element& e = g.elements.at(static_cast<std::size_t>(nElement));
      const setupgen::Port& port = g.ports[e.nPort];
      EXPECT_EQ(seen, Seen(port.name, e.name));
      if (port.nType != setupgen::kLEDPort && e.name != "SETTLETIME") kept.push_back(seen);
    }
    ASSERT_EQ(app.dh.VQMVH_SaveSetupFile(u"Saved.dhs"), 0);
    ASSERT_NO_FATAL_FAILURE(Activate(u"Saved.dhs"));
    std::vector<Seen> reloaded;
    for (const auto& [nElement, seen] : Walk()) reloaded.push_back(seen);
    // Saving groups the ports by type, which renumbers the elements.
    std::sort(kept.begin(), kept.end());
    std::sort(reloaded.begin(), reloaded.end());
    EXPECT_EQ(reloaded, kept);
    ASSERT_EQ(app.dh.VQMVH_SaveSetupFile(u"Again.dhs"), 0);
    EXPECT_EQ(dir.Read("Again.dhs"), dir.Read("Saved.dhs"));
    if (HasFailure()) break;
  }
  EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
}

TEST_F(OutsideFiles, GeneratedCurvesReadAndSavedBackKeepEveryPoint) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (int nSeed = 1; nSeed <= kCurves; ++nSeed) {
    SCOPED_TRACE("curve seed " + std::to_string(nSeed));
    setupgen::Curve c = setupgen::Generator(static_cast<std::uint32_t>(nSeed)).MakeCurve();
    dir.Write("Generated.dhm", c.text);
    DH_Message_Moisture_Array_Structure data{};
    ASSERT_EQ(app.dh.VQMVH_ReadMoistureCurveData(u"Generated.dhm", &data), 0);
    std::vector<std::pair<double, double>> array;
    for (int i = 0; i < DH_MOISTURE_ENTRIES; ++i)
      if (data.nPositions[i] != -1) array.emplace_back(data.dMoisture[i], data.dVolts[i]);
    EXPECT_EQ(array, setupgen::ExpectedArray(c));
    // A default temperature entry carries the device handler's temperature of the moment.
    if (c.temperature == setupgen::Curve::TEMPERATURE_GIVEN) {
      EXPECT_DOUBLE_EQ(data.dEMCalTemp, c.dTemperature);
    }
    ASSERT_EQ(app.dh.VQMVH_SaveMoistureCurveData(u"Saved.dhm", &data), 0);
    EXPECT_EQ(dir.Read("Saved.dhm"), setupgen::ExpectedSave(c, data.dEMCalTemp));
    if (HasFailure()) break;
  }
  EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
}

}  // namespace

// The two records the control unit gets instead of a setup file: PLMXSetupValues (its
// layout depends on the device type) and PLMXMoistureSetup. The configuration derives
// them; the driver packs them into the unit's setup file.
#pragma once

#include <cstdint>

namespace mvdh {

// Timers (tenths of a second) and flags of one actuator group.
struct PLMXActuatorGroup {
  std::uint16_t wOpenStateTimer;
  std::uint16_t wOpenTranTimer;
  std::uint16_t wCloseTranTimer;
  std::uint8_t byFlags;  // bit 0 open limit switch, bit 1 close limit switch, bits 2-4 kind
};

// Group order in both layouts.
enum PLMXGroup { GROUP_H = 0, GROUP_T = 1, GROUP_P = 2, GROUP_A = 3, GROUP_COUNT = 4 };

// Standard layout (device types 1, 2, 4, 5, 7) and 3CELL layout (device type 6).
struct PLMXStandardSetup {
  PLMXActuatorGroup groups[GROUP_COUNT];
  std::uint16_t wMetricUnits;
  std::uint16_t wTempProbeL;
  float fTempOffset;
  float fRetareWarnWeight;
  std::uint16_t wMoistureFix;
  std::uint16_t wTestDelay;
  std::uint16_t wTestSuspended;
  std::uint16_t wTestConversion;
  float fTestVolume;
  float fTestWeightCoef;
  float fTestWeightOffset;
  float fPlotWeightCoef;
  float fPlotWeightOffset;
  float fTestTareVolts;
  float fTestCalibVolts;
  float fPlotTareVolts;
  float fPlotCalibVolts;
  float fPlotCalibWeight;
  float fTestCalibWeight;
  float fFullScaleLoad;
  float fMVPerVolt;
  float fSMRefWeight;
  std::int16_t nSettleTime;  // tenths of a second
  std::int16_t nWeighTime;   // tenths of a second
};

// Bintrak layout (device type 3): 21 floats, 13 16-bit values, 4 bytes.
struct PLMXBintrakSetup {
  float fClearDelay;
  float fOpenMargin;
  float fCloseMargin;
  float fHopperOpenDelay;
  float fTestVolume;
  float fFullScaleLoad;
  float fWeightCoef;
  float fSettleTime;  // seconds
  float fWeighTime;   // seconds
  float fSMRefWeight;
  float fFixed[11];   // 0, 0, 0, 0, 10.0, 6.0, 60.0, 0, 0, 0, 0
  std::uint16_t wModeFlags;
  std::uint16_t wTimers[GROUP_COUNT][3];  // open-state, open transition, close transition
  std::uint8_t byFlags[GROUP_COUNT];
};

union PLMXSetupValues {
  PLMXStandardSetup standard;
  PLMXBintrakSetup bintrak;
};

constexpr int PLMX_MOISTURE_POINTS = 21;
constexpr int PLMX_CURVE_NAME_CHARS = 12;

struct PLMXMoisturePoint {
  std::uint16_t wIndex;
  float fMoisture;
  float fVolts;
};

struct PLMXMoistureSetup {
  char szName[PLMX_CURVE_NAME_CHARS + 1];
  std::uint32_t dwReserved;
  float fEMCalTemp;
  float fEMCorrection;
  std::uint16_t wPoints;
  PLMXMoisturePoint points[PLMX_MOISTURE_POINTS];
};

}  // namespace mvdh

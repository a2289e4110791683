// The control unit's setup, condensed from the configuration: PLMXSetupValues in the
// standard, 3CELL or Bintrak layout, and PLMXMoistureSetup from the EM sensor and the
// moisture list. Values come from the elements of the current module's ports, visited in
// element-number order, so the last matching element wins unless a rule says otherwise.
#include "config/dhconfig.h"
#include "config/dhconfiguration.h"
#include "config/mvdevicehandler_vocabulary.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace mvdh {

namespace {

// Actuator kinds (ACTTYPE codes) and the flag bits they set.
constexpr std::uint8_t FLAG_OPEN_LS = 0x01;
constexpr std::uint8_t FLAG_CLOSE_LS = 0x02;
// Bits 2 to 4 form one field that holds a single kind, so a new kind has to replace the whole
// field.
constexpr std::uint8_t FLAG_KIND_BITS = 0x1C;

constexpr float TEST_VOLUME_ENGLISH = 0.00046503f;
constexpr float TEST_VOLUME_METRIC = 0.00001f;
// The default of -999 lies below this limit, which is how a reference weight counts as not yet
// given.
constexpr float SMREF_NOT_SET_BELOW = -900.0f;
constexpr int SMSTATUS_OFF = 2;

// Truncates toward zero into the 32-bit range; the 16-bit fields then take the low bits,
// so no value from a setup file can make the conversion undefined.
std::int32_t Truncate(double d) {
  // NaN fails both comparisons below and would reach the cast, so it is caught first.
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (d <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(d);
}

// Seconds as a count of tenths.
std::uint16_t Tenths(double dSeconds) {
  // The fraction beyond a tenth is dropped: 2.59 s gives 25. Values outside 16 bits wrap: 7000 s
  // is 70000 tenths and is stored as 4464.
  return static_cast<std::uint16_t>(Truncate(dSeconds * 10.0));
}
std::int16_t SignedTenths(double dSeconds) {
  // The signed field keeps a negative time negative: -1.5 s gives -15.
  return static_cast<std::int16_t>(Truncate(dSeconds * 10.0));
}

// Converting a double beyond float's range is undefined, so such values become an infinity of the
// same sign. NaN fails both comparisons and stays NaN through the cast.
float Narrow(double d) {
  constexpr double dMax = std::numeric_limits<float>::max();
  if (d > dMax) return std::numeric_limits<float>::infinity();
  if (d < -dMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// One element of a port as the derivation sees it.
struct ElementView {
  const char* szName;
  // Refers straight into the configuration's table, so a callback sees the stored record and not a
  // copy.
  const DataValueRecord& value;
  bool Is(const char* sz) const { return std::strcmp(szName, sz) == 0; }
  char Letter() const { return FirstLetter(value.szValue); }
  double Real() const { return value.dValue; }
};

// Calls fn for each element of the port, in element-number order.
template <typename Fn>
void ForEachElement(const CConfiguration& config, int nPort, Fn fn) {
  for (const ElementRecord& element : config.Elements()) {
    if (element.nInUse != IN_USE || element.nPortNumber != nPort) continue;
    // An element without a usable value record is passed over silently, so the field it would have
    // set keeps its default or earlier value.
    if (element.nValueIndex < 0 || element.nValueIndex >= MAX_DATA_VALUES) continue;
    fn(ElementView{element.szName, config.DataValues()[element.nValueIndex]});
  }
}

// Module records hold -1 in slots without a port; this check has to come before such a slot
// indexes the port table.
bool ValidPort(int nPort) { return nPort >= 0 && nPort < MAX_PORTS; }

// Only these four upper-case letters name a group; for -1 the caller ignores the port and its
// elements.
int GroupOfLetter(char c) {
  switch (c) {
    case 'H': return GROUP_H;
    case 'T': return GROUP_T;
    case 'P': return GROUP_P;
    case 'A': return GROUP_A;
    default: return -1;
  }
}

void SetFlag(std::uint8_t& byFlags, std::uint8_t byBit, bool bOn) {
  byFlags = static_cast<std::uint8_t>(bOn ? byFlags | byBit : byFlags & ~byBit);
}

// Maps the numeric code of ACTTYPE to the kind field and leaves the other flag bits alone.
void ApplyActuatorKind(std::uint8_t& byFlags, int nCode) {
  std::uint8_t byKind;
  switch (nCode) {
    case 1:  // HCBTPNEUMATIC
    case 2:  // BINTRAK
      byKind = 0x10;
      break;
    case 3: byKind = 0x00; break;  // PNEUMATIC
    case 4: byKind = 0x04; break;  // HYDRAULIC
    case 5: byKind = 0x08; break;  // ELECTROMECHANICAL
    case 6: byKind = 0x0C; break;  // WIPERMOTOR
    default: return;               // unknown kinds leave the flags as they are
  }
  // The old kind is cleared before the new one goes in. Flags 0x93 with code 4 become 0x83 and
  // then 0x87; without the clearing, bit 0x10 of the old kind would remain.
  byFlags = static_cast<std::uint8_t>((byFlags & ~FLAG_KIND_BITS) | byKind);
}

// Changes only the fields whose elements exist on the port, so the group must already hold its
// layout's defaults. For the two enable keywords, a letter other than Y clears a bit that a
// default may have set.
void ApplyActuatorPort(const CConfiguration& config, int nPort, PLMXActuatorGroup& group) {
  ForEachElement(config, nPort, [&](const ElementView& e) {
    if (e.Is("ACTTYPE"))
      ApplyActuatorKind(group.byFlags, e.value.nValue);
    else if (e.Is("OPENLSENABLED"))
      SetFlag(group.byFlags, FLAG_OPEN_LS, e.Letter() == 'Y');
    else if (e.Is("CLOSELSENABLED"))
      SetFlag(group.byFlags, FLAG_CLOSE_LS, e.Letter() == 'Y');
    else if (e.Is("OPENTRANTIMER"))
      group.wOpenTranTimer = Tenths(e.Real());
    else if (e.Is("CLOSETRANTIMER"))
      group.wCloseTranTimer = Tenths(e.Real());
    else if (e.Is("OPENSTATETIMER"))
      group.wOpenStateTimer = Tenths(e.Real());
  });
}

// The module's actuator ports applied to the four groups, by their CCU names' letters.
void ApplyActuatorPorts(const CConfiguration& config, const ModuleRecord& module,
                        PLMXActuatorGroup (&groups)[GROUP_COUNT]) {
  // Ports are applied in slot order. Two ports with the same letter write to the same group, and
  // the later slot wins for each element both of them have.
  for (int nPort : module.nActuatorPort) {
    if (!ValidPort(nPort)) continue;
    int nGroup = GroupOfLetter(config.Ports()[nPort].szCCUName[0]);
    if (nGroup >= 0) ApplyActuatorPort(config, nPort, groups[nGroup]);
  }
}

// The slope-and-motion reference weight: the first SMREFWEIGHT while it is still unset,
// and 0 once SMSTATUS is OFF.
void ApplySMReference(const ElementView& e, float& fSMRefWeight) {
  if (e.Is("SMREFWEIGHT") && fSMRefWeight < SMREF_NOT_SET_BELOW)
    fSMRefWeight = Narrow(e.Real());
  else if (e.Is("SMSTATUS") && e.value.nValue == SMSTATUS_OFF)
    fSMRefWeight = 0.0f;
}

// The letter of the first element named UNITOFMEASURE in the whole table; 0 for none.
char UnitLetter(const CConfiguration& config) {
  // The search is not limited to the current module or its general port. An element whose value
  // index is out of range is skipped and the search goes on.
  for (const ElementRecord& element : config.Elements())
    if (element.nInUse == IN_USE && std::strcmp(element.szName, "UNITOFMEASURE") == 0 &&
        element.nValueIndex >= 0 && element.nValueIndex < MAX_DATA_VALUES)
      return FirstLetter(config.DataValues()[element.nValueIndex].szValue);
  return 0;
}

// A letter other than E, including the 0 of a setup without a unit, takes the metric factor. A
// volume of 200 gives about 0.093 with E and 0.002 otherwise.
float TestVolumeFactor(char cUnitLetter) {
  return cUnitLetter == 'E' ? TEST_VOLUME_ENGLISH : TEST_VOLUME_METRIC;
}

// Null when no module has been loaded; the callers then leave their defaults in place.
const ModuleRecord* TheCurrentModule(const CConfiguration& config) {
  if (config.CurrentModule() < 0 || config.CurrentModule() >= MAX_MODULES) return nullptr;
  return &config.Modules()[config.CurrentModule()];
}

// ---- Standard and 3CELL layouts ----------------------------------------------------------

void StandardDefaults(PLMXStandardSetup& s, bool b3Cell) {
  // Timers count tenths of a second, so 40 is 4.0 s and 10 is 1.0 s. Flag bit 0x80 lies outside
  // the bits that actuator elements change, so it stays set.
  for (int g = 0; g < GROUP_COUNT; ++g)
    s.groups[g] = PLMXActuatorGroup{static_cast<std::uint16_t>(g == GROUP_A ? 40 : 10), 20, 20,
                                    0x80};
  s.wMetricUnits = 0;
  s.wTempProbeL = 1;
  s.fTempOffset = 0.0f;
  s.fRetareWarnWeight = 0.3f;
  s.wMoistureFix = 0;
  s.wTestDelay = 0;
  s.wTestSuspended = 0;
  s.wTestConversion = 0;
  s.fTestVolume = 0.0f;
  s.fTestWeightCoef = 11.26f;
  s.fTestWeightOffset = 0.0f;
  s.fPlotWeightCoef = 11.26f;
  s.fPlotWeightOffset = 0.0f;
  s.fTestTareVolts = 0.0f;
  s.fTestCalibVolts = 0.0f;
  s.fPlotTareVolts = 0.0f;
  s.fPlotCalibVolts = 0.0f;
  s.fPlotCalibWeight = 0.0f;
  s.fTestCalibWeight = 0.0f;
  // The 3CELL layout gives the next two fields another use: the first carries the LOADCENABLED
  // setting, the second the third cell's coefficient, hence the same 11.26 default as the other
  // two coefficients.
  s.fFullScaleLoad = b3Cell ? 0.0f : 11.0231f;
  s.fMVPerVolt = b3Cell ? 11.26f : 2.0f;
  s.fSMRefWeight = b3Cell ? 0.0f : -999.0f;
  s.nSettleTime = 0;  // always: see SETTLETIME_KEYWORD
  // In tenths of a second: 3.0 s for 3CELL, 0.8 s for the others.
  s.nWeighTime = b3Cell ? 30 : 8;
}

// The port's control-unit name decides the target fields and must match exactly. Outside the 3CELL
// layout, a port not named TEST counts as the plot cell.
void StandardLoadCell(const CConfiguration& config, int nPort, PLMXStandardSetup& s, bool b3Cell) {
  const char* szCCU = config.Ports()[nPort].szCCUName;
  bool bTest = std::strcmp(szCCU, "TEST") == 0;
  ForEachElement(config, nPort, [&](const ElementView& e) {
    if (e.Is("WEIGHTCOEF")) {
      float fCoef = Narrow(e.Real());
      if (bTest)
        s.fTestWeightCoef = fCoef;
      else if (!b3Cell || std::strcmp(szCCU, "PLOT") == 0)
        s.fPlotWeightCoef = fCoef;
      else
        s.fMVPerVolt = fCoef;  // the third cell's coefficient
    } else if (e.Is("WEIGHTOFFSET")) {
      (bTest ? s.fTestWeightOffset : s.fPlotWeightOffset) = Narrow(e.Real());
    } else if (e.Is("TAREVOLTS")) {
      (bTest ? s.fTestTareVolts : s.fPlotTareVolts) = Narrow(e.Real());
    } else if (e.Is("CALIBVOLTS")) {
      (bTest ? s.fTestCalibVolts : s.fPlotCalibVolts) = Narrow(e.Real());
    } else if (e.Is("CALIBWEIGHT")) {
      (bTest ? s.fTestCalibWeight : s.fPlotCalibWeight) = Narrow(e.Real());
    }
  });
}

// Elements other than the two named here go on to the reference weight rule, which ignores names
// it does not know.
void StandardSlopeAndMotion(const CConfiguration& config, int nPort, PLMXStandardSetup& s) {
  ForEachElement(config, nPort, [&](const ElementView& e) {
    if (e.Is("FULLSCALELOAD"))
      s.fFullScaleLoad = Narrow(e.Real());
    else if (e.Is("MVPERVOLT"))
      s.fMVPerVolt = Narrow(e.Real());
    else
      ApplySMReference(e, s.fSMRefWeight);
  });
}

// Runs after the analog ports, so in the 3CELL layout LOADCENABLED overrides a full-scale load
// they stored. N gives 1.0 and another letter 0.0. TESTVOLUME is scaled by the unit only for
// 3CELL; the other devices get it as entered.
void StandardGeneral(const CConfiguration& config, int nPort, PLMXStandardSetup& s, bool b3Cell,
                     char cUnitLetter) {
  ForEachElement(config, nPort, [&](const ElementView& e) {
    if (e.Is("UNITOFMEASURE"))
      s.wMetricUnits = e.Letter() == 'M' ? 1 : 0;
    else if (e.Is("TEMPPROBETYPE"))
      s.wTempProbeL = e.Letter() == 'L' ? 1 : 0;
    else if (e.Is("TEMPOFFSET"))
      s.fTempOffset = Narrow(e.Real());
    else if (e.Is("WGTRETAREWARN"))
      s.fRetareWarnWeight = Narrow(e.Real());
    else if (e.Is("MOISTUREFIX"))
      s.wMoistureFix = Tenths(e.Real());
    else if (e.Is("TESTDELAY"))
      s.wTestDelay = Tenths(e.Real());
    else if (e.Is("TESTSUSPENDED"))
      s.wTestSuspended = e.Letter() == 'S' ? 1 : 0;
    else if (e.Is("TESTCONVERSION"))
      s.wTestConversion = e.Letter() == 'V' ? 1 : 0;
    else if (e.Is("TESTVOLUME"))
      s.fTestVolume = b3Cell ? Narrow(e.Real() * TestVolumeFactor(cUnitLetter)) : Narrow(e.Real());
    else if (e.Is("WEIGHTIME"))
      s.nWeighTime = SignedTenths(e.Real());
    else if (b3Cell && e.Is("LOADCENABLED"))
      s.fFullScaleLoad = e.Letter() == 'N' ? 1.0f : 0.0f;
  });
}

void DeriveStandard(const CConfiguration& config, PLMXStandardSetup& s, bool b3Cell) {
  // Defaults go in before the module is looked up, so without a current module the record holds
  // defaults and no values from an earlier derivation.
  StandardDefaults(s, b3Cell);
  // Found before the general port is walked, so scaling TESTVOLUME does not depend on
  // UNITOFMEASURE having a lower element number.
  char cUnitLetter = b3Cell ? UnitLetter(config) : 0;
  const ModuleRecord* pModule = TheCurrentModule(config);
  if (!pModule) return;
  ApplyActuatorPorts(config, *pModule, s.groups);
  for (int nPort : pModule->nAnalogPort) {
    if (!ValidPort(nPort)) continue;
    // The port's function selects the rule; each function other than slope and motion is read as a
    // load cell.
    if (config.Ports()[nPort].nFunction == FUNC_SLOPEANDMOTION)
      StandardSlopeAndMotion(config, nPort, s);
    else
      StandardLoadCell(config, nPort, s, b3Cell);
  }
  if (ValidPort(pModule->nGeneralPort))
    StandardGeneral(config, pModule->nGeneralPort, s, b3Cell, cUnitLetter);
}

// ---- Bintrak layout -------------------------------------------------------------------------

void BintrakDefaults(PLMXBintrakSetup& b) {
  b.fClearDelay = 1.0f;
  b.fOpenMargin = 3.0f;
  b.fCloseMargin = 3.0f;
  b.fHopperOpenDelay = 3.0f;
  b.fTestVolume = 209.0f;
  b.fFullScaleLoad = 11.0231f;
  b.fWeightCoef = 2.0f;
  b.fSettleTime = 0.5f;  // always: see SETTLETIME_KEYWORD
  b.fWeighTime = 0.8f;
  b.fSMRefWeight = -999.0f;
  // Fixed values of the control unit, sent as they stand.
  constexpr float FIXED[11] = {0.0f, 0.0f, 0.0f, 0.0f, 10.0f, 6.0f, 60.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  // The size comes from the destination, so FIXED must have at least as many entries as fFixed.
  std::memcpy(b.fFixed, FIXED, sizeof b.fFixed);
  // Bit 0x2 is the test conversion, on by default; bit 0x1 is the unit, here clear as for E.
  b.wModeFlags = 2;
}

// Both mode bits are set unless the letter is the one that clears them: E for the unit, N for the
// conversion. Starting from 2, unit M gives 3, and conversion N then gives 1. The standard layout
// differs in that only M counts as metric there.
void BintrakGeneral(const CConfiguration& config, int nPort, PLMXBintrakSetup& b, char cUnitLetter) {
  ForEachElement(config, nPort, [&](const ElementView& e) {
    if (e.Is("CLEARDELAY"))
      b.fClearDelay = Narrow(e.Real());
    else if (e.Is("HOPPEROPENDELAY"))
      b.fHopperOpenDelay = Narrow(e.Real());
    else if (e.Is("TESTVOLUME"))
      b.fTestVolume = Narrow(e.Real() * TestVolumeFactor(cUnitLetter));
    else if (e.Is("WEIGHTIME"))
      b.fWeighTime = Narrow(e.Real());
    else if (e.Is("UNITOFMEASURE"))
      b.wModeFlags = static_cast<std::uint16_t>(e.Letter() != 'E' ? b.wModeFlags | 0x1
                                                                  : b.wModeFlags & ~0x1);
    else if (e.Is("TESTCONVERSION"))
      b.wModeFlags = static_cast<std::uint16_t>(e.Letter() != 'N' ? b.wModeFlags | 0x2
                                                                  : b.wModeFlags & ~0x2);
  });
}

void DeriveBintrak(const CConfiguration& config, PLMXBintrakSetup& b) {
  BintrakDefaults(b);
  // A scratch copy in the standard layout's group form lets both layouts share the actuator code;
  // the loop at the end spreads it over the Bintrak fields.
  PLMXActuatorGroup groups[GROUP_COUNT];
  // Timers are again tenths: 0.6 s and 0.3 s. 0x93 is bit 0x80, the kind 0x10 of codes 1 and 2,
  // and both enable bits; group A starts with 0x80 alone.
  for (int g = 0; g < GROUP_COUNT; ++g)
    groups[g] = PLMXActuatorGroup{6, 3, 3, static_cast<std::uint8_t>(g == GROUP_A ? 0x80 : 0x93)};
  char cUnitLetter = UnitLetter(config);
  const ModuleRecord* pModule = TheCurrentModule(config);
  if (pModule) {
    ApplyActuatorPorts(config, *pModule, groups);
    for (int nPort : pModule->nAnalogPort) {
      if (!ValidPort(nPort)) continue;
      bool bSlopeAndMotion = config.Ports()[nPort].nFunction == FUNC_SLOPEANDMOTION;
      ForEachElement(config, nPort, [&](const ElementView& e) {
        // A slope-and-motion port never supplies the weight coefficient, and another port supplies
        // nothing else. With several load-cell ports the last slot that has the element wins.
        if (bSlopeAndMotion && e.Is("FULLSCALELOAD"))
          b.fFullScaleLoad = Narrow(e.Real());
        else if (bSlopeAndMotion)
          ApplySMReference(e, b.fSMRefWeight);
        else if (e.Is("WEIGHTCOEF"))
          b.fWeightCoef = Narrow(e.Real());
      });
    }
    // Only the port with index 1 carries the margins; the other digital inputs are not consulted.
    if (ValidPort(pModule->nDigitalInPort[0])) {
      ForEachElement(config, pModule->nDigitalInPort[0], [&](const ElementView& e) {
        if (e.Is("OPENMARGIN"))
          b.fOpenMargin = Narrow(e.Real());
        else if (e.Is("CLOSEMARGIN"))
          b.fCloseMargin = Narrow(e.Real());
      });
    }
    if (ValidPort(pModule->nGeneralPort)) BintrakGeneral(config, pModule->nGeneralPort, b, cUnitLetter);
  }
  // Stands outside the module test so that the default timers and flags reach the record even when
  // no module is loaded.
  for (int g = 0; g < GROUP_COUNT; ++g) {
    b.wTimers[g][0] = groups[g].wOpenStateTimer;
    b.wTimers[g][1] = groups[g].wOpenTranTimer;
    b.wTimers[g][2] = groups[g].wCloseTranTimer;
    b.byFlags[g] = groups[g].byFlags;
  }
}

}  // namespace

int CConfiguration::DeriveControlUnitSetup() {
  // The device type selects both the rules and the member of the setup record that is filled, so a
  // reader of the record must go by the same type.
  switch (m_General.nDeviceType) {
    case DEV_BINTRAK:
      DeriveBintrak(*this, m_SetupValues.bintrak);
      break;
    case DEV_3CELL:
      DeriveStandard(*this, m_SetupValues.standard, true);
      break;
    case DEV_TWINHCAP:
    case DEV_SINGLEHCAP:
    case DEV_REGULARBUCKET:
    case DEV_FORAGE:
    case DEV_TWINSINGLEBDS:
      DeriveStandard(*this, m_SetupValues.standard, false);
      break;
    default:
      break;  // an unknown harvester keeps the record as it was
  }
  return 0;
}

int CConfiguration::DeriveMoistureSetup() {
  PLMXMoistureSetup& m = m_MoistureSetup;
  // Clears the whole field first, so no characters of a longer earlier name remain behind a
  // shorter one.
  std::memset(m.szName, 0, sizeof m.szName);
  MVStrCopy(m.szName, sizeof m.szName, "Default");
  m.dwReserved = 0;
  m.fEMCalTemp = 0.0f;
  m.fEMCorrection = 0.0f;
  m.wPoints = 0;
  // Each point gets its number, used or not, so the unused tail holds numbered zero points.
  for (int i = 0; i < PLMX_MOISTURE_POINTS; ++i)
    m.points[i] = PLMXMoisturePoint{static_cast<std::uint16_t>(i), 0.0f, 0.0f};
  const ModuleRecord* pModule = TheCurrentModule(*this);
  // Without an EM sensor port the defaults stand, with a point count of 0, even when the moisture
  // list has entries.
  if (!pModule || !ValidPort(pModule->nEMSensorPort)) return 0;
  ForEachElement(*this, pModule->nEMSensorPort, [&](const ElementView& e) {
    if (e.Is("MOISTNAME")) {
      std::memset(m.szName, 0, sizeof m.szName);
      MVStrCopy(m.szName, sizeof m.szName, e.value.szValue);
    } else if (e.Is("EMCORRECTION")) {
      m.fEMCorrection = Narrow(e.Real());
    }
  });
  int n = 0;
  // Follows the active list by its links until -1. The count also bounds the walk, so a list
  // longer than the record, or one linked into a loop, still ends.
  for (int i = m_General.nMoistureHead; i >= 0 && n < PLMX_MOISTURE_POINTS;
       i = m_Moisture[i].nNext, ++n) {
    const MoistureRecord& entry = m_Moisture[i];
    // The temperature entry takes up a point of its own, marked with -1 in both values and
    // included in the count. A list of one temperature and two curve entries therefore gives
    // wPoints 3.
    if (entry.nIsTemperature == 1) {
      m.fEMCalTemp = Narrow(entry.dEMCalTemp);
      m.points[n] = PLMXMoisturePoint{static_cast<std::uint16_t>(n), -1.0f, -1.0f};
    } else {
      m.points[n] = PLMXMoisturePoint{static_cast<std::uint16_t>(n), Narrow(entry.dMoisture),
                                      Narrow(entry.dVolts)};
    }
  }
  m.wPoints = static_cast<std::uint16_t>(n);
  return 0;
}

}  // namespace mvdh

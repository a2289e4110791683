// The calibration sheet: the setup's actuator timers, limit switches, units and load-cell
// calibrations printed on the front panel's printer, one print request per text. A value
// whose element the setup lacks prints as 0.00, a yes/no as "no" and a named choice as
// "??????". A line too wide for a print text is cut to it. The print-out stops at the
// first text that cannot be queued; the texts queued before it are printed.
#include "config/mvdevicehandler_vocabulary.h"
#include "core/dhcontext.h"
#include "operations/mvdevicehandler_ops.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace mvdh {

namespace {

constexpr const char* UNKNOWN_TEXT = "??????";

// Actuator kinds by their ACTTYPE code, 1 to 6.
const char* const kActuatorTypes[] = {"HCBT Pneumatic",     "Bintrak",    "Pneumatic", "Hydraulic",
                                      "Electro Mechanical", "Wiper Motor"};

const char* const kMonths[] = {"January ", "February ", "March ",     "April ",
                               "May ",     "June ",     "July ",      "August ",
                               "September ", "October ", "November ", "December "};

// The values of one port's elements (port -1: a port the setup lacks).
class PortValues {
 public:
  PortValues(CDHContext& dh, int nPort) : m_dh(dh), m_nPort(nPort) {}

  double Number(const char* szName) const {
    const DataValueRecord* pValue = Find(szName);
    return pValue ? pValue->dValue : 0.0;
  }
  int Code(const char* szName) const {
    const DataValueRecord* pValue = Find(szName);
    return pValue ? pValue->nValue : 0;
  }
  bool Has(const char* szName) const { return Find(szName) != nullptr; }
  // "yes" when the text begins with the letter (in either case), else "no".
  const char* YesNo(const char* szName, char cYes) const {
    const DataValueRecord* pValue = Find(szName);
    return pValue && FirstLetter(pValue->szValue) == cYes ? "yes" : "no";
  }
  // szFirst when the text begins with the letter (in either case), szOther when it does not.
  const char* Choice(const char* szName, char cFirst, const char* szFirst, const char* szOther) const {
    const DataValueRecord* pValue = Find(szName);
    if (!pValue) return UNKNOWN_TEXT;
    return FirstLetter(pValue->szValue) == cFirst ? szFirst : szOther;
  }

 private:
  // The port's first element of that name.
  const DataValueRecord* Find(const char* szName) const {
    return m_dh.m_Config.PortValue(m_nPort, szName);
  }

  CDHContext& m_dh;
  int m_nPort;
};

class CalibrationSheet {
 public:
  CalibrationSheet(CDHContext& dh, int nValue) : m_dh(dh), m_nValue(nValue) {}

  int Print(const char* szText);

 private:
  // One print request; after the first failure nothing more is queued.
  void Line(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
  void Actuator(const PortRecord& port, const PortValues& general);
  void LoadCells();
  bool InUse(const PortRecord& port, int nType) const {
    return port.nInUse == IN_USE && port.nType == nType;
  }
  int LastPort(int nType, int nFunction, const char* szCCUName) const;

  CDHContext& m_dh;
  int m_nValue;
  int m_nResult = 0;
};

void CalibrationSheet::Line(const char* szFormat, ...) {
  if (m_nResult != 0) return;
  // As wide as the widest text a print request carries: a line with a value too wide for
  // it is printed cut, and the sheet goes on.
  char szLine[VALUE_TEXT_BYTES];
  va_list args;
  va_start(args, szFormat);
  std::vsnprintf(szLine, sizeof szLine, szFormat, args);
  va_end(args);
  m_nResult = m_dh.QueuePrint(m_nValue, szLine);
}

int CalibrationSheet::LastPort(int nType, int nFunction, const char* szCCUName) const {
  int nFound = -1;
  for (const PortRecord& port : m_dh.m_Config.Ports())
    if (InUse(port, nType) && (nFunction < 0 || port.nFunction == nFunction) &&
        (!szCCUName || NameIs(port.szCCUName, szCCUName)))
      nFound = port.nPortNumber;
  return nFound;
}

void CalibrationSheet::Actuator(const PortRecord& port, const PortValues& general) {
  const PortValues values(m_dh, port.nPortNumber);
  const int nType = values.Code("ACTTYPE");
  Line("\n%s-\n%s", port.szName, nType >= 1 && nType <= 6 ? kActuatorTypes[nType - 1] : UNKNOWN_TEXT);
  Line("  ost: %.2f\n  ott: %.2f\n  ctt: %.2f", values.Number("OPENSTATETIMER"),
       values.Number("OPENTRANTIMER"), values.Number("CLOSETRANTIMER"));
  Line("  limit switches-\n    open: %s\n    close: %s", values.YesNo("OPENLSENABLED", 'Y'),
       values.YesNo("CLOSELSENABLED", 'Y'));
  // The toggle switch that goes with this gate, when it checks auto/manual.
  for (const PortRecord& toggle : m_dh.m_Config.Ports()) {
    if (!InUse(toggle, PORT_SWITCH) || toggle.nFunction != FUNC_TOGGLE ||
        !NameIs(toggle.szCCUName, port.szCCUName))
      continue;
    const PortValues toggleValues(m_dh, toggle.nPortNumber);
    if (toggleValues.Has("CHECKAUTOMANUAL"))
      Line("CheckAutoManual: %s", toggleValues.YesNo("CHECKAUTOMANUAL", 'Y'));
    break;
  }
  if (!NameIs(port.szCCUName, "TEST")) return;
  Line("test delay: %.2f\nTest suspended: %s", general.Number("TESTDELAY"),
       general.YesNo("TESTSUSPENDED", 'S'));
  Line("%s\nTest volume: %.2f", general.Choice("TESTCONVERSION", 'N', "No conversion", "Volumetric"),
       general.Number("TESTVOLUME"));
}

void CalibrationSheet::LoadCells() {
  const PortValues plot(m_dh, LastPort(PORT_ANALOG, FUNC_LOADCELL, "PLOT"));
  const PortValues test(m_dh, LastPort(PORT_ANALOG, FUNC_LOADCELL, "TEST"));
  Line("Plot Slope: %.2f\nPlot Offset: %.2f", plot.Number("WEIGHTCOEF"), plot.Number("WEIGHTOFFSET"));
  Line("Plot Empty: %.2f\nPlot Full: %.2f", plot.Number("TAREVOLTS"), plot.Number("CALIBVOLTS"));
  Line("Known Plot: %.2f\nTest Slope: %.2f", plot.Number("CALIBWEIGHT"), test.Number("WEIGHTCOEF"));
  Line("Test Offset: %.2f\nTest Empty: %.2f", test.Number("WEIGHTOFFSET"), test.Number("TAREVOLTS"));
  Line("Test Full: %.2f\nKnown Test: %.2f", test.Number("CALIBVOLTS"), test.Number("CALIBWEIGHT"));
}

int CalibrationSheet::Print(const char* szText) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const bool bMonth = local.tm_mon >= 0 && local.tm_mon < 12;

  Line("Morvane System\nSETUP");
  Line("Date: %s%d, %d\nTime: %d:%02d", bMonth ? kMonths[local.tm_mon] : "?????? ", local.tm_mday,
       local.tm_year + 1900, local.tm_hour, local.tm_min);
  Line("\n%.*s\n%s\n%s", DH_CALSHEET_CHARS, szText, m_dh.m_szFOSVersion, m_dh.m_szIOSVersion);
  const PortValues general(m_dh, LastPort(PORT_GENERAL, -1, nullptr));
  for (const PortRecord& port : m_dh.m_Config.Ports())
    if (InUse(port, PORT_ACTUATOR)) Actuator(port, general);
  Line("\nUnits: %s\nRetare Margin: %.2f", general.Choice("UNITOFMEASURE", 'E', "ENGLISH", "METRIC"),
       general.Number("WGTRETAREWARN"));
  LoadCells();
  return m_nResult;
}

}  // namespace

int CDHContext::Worker_PrintCalibrations(DHCommand& cmd) {
  return PrintCalibrations(cmd.Params.data.nValue, FieldText(cmd.Params.data.szValue).sz);
}

int CDHContext::PrintCalibrations(int nValue, const char* szText) {
  return CalibrationSheet(*this, nValue).Print(szText);
}

}  // namespace mvdh

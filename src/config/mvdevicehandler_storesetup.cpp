// Setup saving: the configuration tables as a setup file laid out for people (commented
// sections, mixed-case keywords) that LoadSetup reads back into the same tables.
#include "config/MVSetupFile.h"
#include "config/dhconfig.h"
#include "config/dhconfiguration.h"
#include "config/mvdevicehandler_blocks.h"
#include "config/mvdevicehandler_vocabulary.h"

#include <cstring>

namespace mvdh {

namespace {

// Writes the configuration tables out block by block: the general record, the modules in use, then
// the ports in use by group, each with the elements that carry its number. SaveNameOfCode turns
// codes into names, and an element's value is found through its index into m_DataValues.
// StoreSetup fixes the order and passes one BlockWriter through the steps, asking for its result
// only at the end.
constexpr const char* UNKNOWN_VALUE = "??????";

// A module's type or number, a port's type or function that its block did not give: the
// field keeps -1 from the reset.
constexpr int NOT_GIVEN = -1;

// The port groups in the order they are written, each with its section heading.
struct PortGroup {
  int nType;
  const char* szHeading;
};
constexpr PortGroup PORT_GROUPS[] = {
    {PORT_GENERAL, "General Port Definition"},
    {PORT_ACTUATOR, "Actuator Port Definitions"},
    {PORT_ANALOG, "Analog Port Definitions"},
    {PORT_SWITCH, "Switch Port Definitions"},
    {PORT_DIGITALIN, "Digital Input Port Definitions"},
    {PORT_EMSENSOR, "EM Sensor Port Definition"},
    {PORT_INPUT, "Input Port Definition"},
    {PORT_OUTPUT, "Output Port Definition"},
    {NOT_GIVEN, "Port Definitions Without a Type"},
};

// A fixed value by its saved name. A value the block did not give is left out, so that
// the file loads back into the same tables: its "??????" would be refused.
void FixedItem(BlockWriter& out, const char* szKey, const NamedCodeTable& table, int nCode) {
  if (nCode != NOT_GIVEN) out.Item(szKey, SaveNameOfCode(table, nCode));
}

void WriteGeneral(BlockWriter& out, const GeneralRecord& general) {
  out.Begin("General", "General Definitions");
  out.Item("DeviceType", SaveNameOfCode(g_DeviceTypes, general.nDeviceType));
  out.Item("File Description", general.szFileDescription);
  out.End("General");
}

void WriteModules(BlockWriter& out, const CConfiguration& config) {
  const char* szHeading = "Module Definitions";
  for (const ModuleRecord& module : config.Modules()) {
    if (module.nInUse != IN_USE) continue;
    out.Begin("Module", szHeading);
    szHeading = "";
    FixedItem(out, "Type", g_ModuleTypes, module.nType);
    // The loader refuses a number outside 0-1: one the block did not give is left out.
    if (module.nNumber != NOT_GIVEN) out.Item("Number", static_cast<int>(module.nNumber));
    out.End("Module");
  }
}

// One element line, in the form its keyword has; SETTLETIME is never written.
void WriteElement(BlockWriter& out, const CConfiguration& config, const ElementRecord& element) {
  if (std::strcmp(element.szName, SETTLETIME_KEYWORD) == 0) return;
  const DataKeyword* pKeyword = FindDataKeyword(element.szName);
  if (!pKeyword) {
    out.Item(element.szName, UNKNOWN_VALUE);
    return;
  }
  const DataValueRecord& value = config.DataValues()[element.nValueIndex];
  switch (pKeyword->nDataType) {
    case DT_INTEGER: out.Item(element.szName, static_cast<int>(value.nValue)); break;
    case DT_TEXT: out.Item(element.szName, value.szValue); break;
    default: out.Item(element.szName, value.dValue); break;
  }
}

void WritePort(BlockWriter& out, const CConfiguration& config, const PortRecord& port,
               const char* szHeading) {
  out.Begin("Port", szHeading);
  FixedItem(out, "Type", g_PortTypes, port.nType);
  FixedItem(out, "Function", g_PortFunctions, port.nFunction);
  out.Item("Name", port.szName);
  out.Item("PortNumber", static_cast<int>(port.nPortNumber));
  out.Item("ModuleNumber", static_cast<int>(port.nModuleNumber));
  out.Item("Index", static_cast<int>(port.nIndex));
  out.Item("CCUName", port.szCCUName);
  for (const ElementRecord& element : config.Elements())
    if (element.nInUse == IN_USE && element.nPortNumber == port.nPortNumber &&
        element.nValueIndex >= 0 && element.nValueIndex < MAX_DATA_VALUES)
      WriteElement(out, config, element);
  out.End("Port");
}

void WritePortGroups(BlockWriter& out, const CConfiguration& config) {
  for (const PortGroup& group : PORT_GROUPS) {
    const char* szHeading = group.szHeading;
    for (const PortRecord& port : config.Ports()) {
      if (port.nInUse != IN_USE || port.nType != group.nType) continue;
      WritePort(out, config, port, szHeading);
      szHeading = "";
    }
  }
}

}  // namespace

int CConfiguration::StoreSetup(MVSetupFile& file, const WCHAR* szDirectory,
                               const WCHAR* szFileName) {
  int nResult = file.Open(szDirectory, szFileName, MODE_WRITE);
  if (nResult != 0) return nResult;
  return WriteSetup(file);
}

int CConfiguration::WriteSetup(MVSetupFile& file) {
  BlockWriter out(file);
  WriteGeneral(out, m_General);
  WriteModules(out, *this);
  WritePortGroups(out, *this);
  int nClose = file.Close();
  return out.Result() != 0 ? out.Result() : nClose;
}

}  // namespace mvdh

// The harvester's configuration in memory: one general record and fixed tables of
// modules, ports, elements and data values, plus the moisture curve table. Entries begin
// with nInUse (-1 free, 1 in use); port slots and list links hold -1 for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mvdh {

constexpr int MAX_MODULES = 2;
constexpr int MAX_PORTS = 30;
constexpr int MAX_ELEMENTS = 250;
constexpr int MAX_DATA_VALUES = 250;
constexpr int MAX_MOISTURE = 21;

constexpr int IN_USE = 1;
constexpr int NOT_IN_USE = -1;

constexpr int NAME_CHARS = 20;  // port and CCU names, file description: characters kept

// Device types (nDeviceType).
enum DeviceType : int {
  DEV_TWINHCAP = 1,
  DEV_SINGLEHCAP = 2,
  DEV_BINTRAK = 3,
  DEV_REGULARBUCKET = 4,
  DEV_FORAGE = 5,
  DEV_3CELL = 6,
  DEV_TWINSINGLEBDS = 7,
};

// Module types (ModuleRecord::nType).
enum ModuleType : int {
  MOD_PLMX = 1,
  MOD_ACTUATOR = 2,
  MOD_ANALOG = 3,
  MOD_FRONTPANEL = 4,
};

// Port types (PortRecord::nType).
enum PortType : int {
  PORT_ACTUATOR = 1,
  PORT_ANALOG = 2,
  PORT_SWITCH = 3,
  PORT_DIGITALIN = 4,
  PORT_EMSENSOR = 5,
  PORT_INPUT = 6,
  PORT_LED = 7,
  PORT_OUTPUT = 8,
  PORT_GENERAL = 9,
};

// Port functions (PortRecord::nFunction).
enum PortFunction : int {
  FUNC_STANDARD = 1,
  FUNC_LOADCELL = 2,
  FUNC_SLOPEANDMOTION = 3,
  FUNC_AUTOMANUAL = 4,
  FUNC_TOGGLE = 5,
  FUNC_RANGEDETECT = 6,
  FUNC_LIMITDETECT = 7,
};

// Where an element's value comes from (ElementRecord::nSource).
constexpr int SRC_DEVICE = 1;  // measured by the control unit: reading it sends a request
constexpr int SRC_SETUP = 2;   // held in the configuration: reading it answers at once

struct GeneralRecord {
  std::int32_t nDeviceType;
  // Heads and counts of the request table's lists.
  std::int32_t nFreeHead;
  std::int32_t nRequestHead;
  std::int32_t nRequestCount;
  std::int32_t nContinuousHead;
  std::int32_t nContinuousCount;
  std::int32_t nReplyHead;
  std::int32_t nReplyCount;
  // Heads of the moisture table's free and active lists.
  std::int32_t nMoistureFreeHead;
  std::int32_t nMoistureHead;
  char szFileDescription[NAME_CHARS + 1];
};

struct ModuleRecord {
  std::int32_t nInUse;
  std::int32_t nType;
  std::int32_t nNumber;  // 0 or 1; ports name their module by it
  std::int32_t nGeneralPort;
  std::int32_t nAutoManualPort;
  std::int32_t nSwitchPort[4];     // by port index 1-4
  std::int32_t nInputPort;
  std::int32_t nOutputPort;
  std::int32_t nAnalogPort[4];     // by port index 1-4
  std::int32_t nActuatorPort[4];   // by port index 1-4
  std::int32_t nDigitalInPort[8];  // by port index 1-8
  std::int32_t nEMSensorPort;
};

struct PortRecord {
  std::int32_t nInUse;
  std::int32_t nType;
  std::int32_t nFunction;
  std::int32_t nPortNumber;  // 0-29, the entry's slot
  std::int32_t nModuleNumber;
  std::int32_t nIndex;
  char szName[NAME_CHARS + 1];     // upper-case, without blanks
  char szCCUName[NAME_CHARS + 1];  // the control unit's name for the port
};

constexpr int ELEMENT_NAME_BYTES = 24;

struct ElementRecord {
  std::int32_t nInUse;
  std::int32_t nPortNumber;
  std::int32_t nDataType;   // DT_INTEGER, DT_REAL, DT_TEXT
  std::int32_t nValueIndex;  // its DataValueRecord
  std::int32_t nSource;     // SRC_DEVICE or SRC_SETUP
  std::uint32_t dwDataMask;  // the control unit's data-selection bit; 0 = none
  char szName[ELEMENT_NAME_BYTES];  // the keyword of its setup line, upper-case
};

constexpr int VALUE_TEXT_BYTES = 88;

struct DataValueRecord {
  std::int32_t nInUse;
  std::int32_t nValue;  // DT_INTEGER value, or the code of a DT_TEXT value
  double dValue;        // DT_REAL value
  char szValue[VALUE_TEXT_BYTES];
};

// One entry of the moisture curve.
struct MoistureRecord {
  std::int32_t nPosition;  // 1-based position in the active list; -1 after a reset
  std::int32_t nPrev;
  std::int32_t nNext;
  double dMoisture;        // -1.0 = not given
  double dVolts;           // -1.0 = not given
  double dEMCalTemp;       // temperature entry only; -1.0 = not given
  std::int32_t nIsTemperature;
};

// Table indices that come from records or from the unit may name nothing.
inline bool ValidElementNumber(int n) { return n >= 0 && n < MAX_ELEMENTS; }
inline bool ValidPortNumber(int n) { return n >= 0 && n < MAX_PORTS; }
inline bool NameIs(const char* szName, const char* szWanted) {
  return std::strcmp(szName, szWanted) == 0;
}

// The form configuration names are compared in: blanks and tabs removed, upper-cased, at
// most NAME_CHARS characters.
struct NormalName {
  char sz[NAME_CHARS + 1] = {};
  explicit NormalName(const char* szName) {
    std::size_t n = 0;
    for (std::size_t i = 0; szName[i] && n < NAME_CHARS; ++i) {
      char c = szName[i];
      if (c == ' ' || c == '\t') continue;
      sz[n++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
};

}  // namespace mvdh

// The configuration tables: resets, first-fit allocation, and the return of data values
// lent to requests. Every table is fixed in size; an entry is free when nInUse is -1.
#include "config/dhconfig.h"
#include "config/dhconfiguration.h"
#include "platform/mvcodes.h"

#include <cstring>
#include <utility>

namespace mvdh {

namespace {

constexpr const char* MODULE = "mvdevicehandler";

// After a reset the device type is already a real one, DEV_TWINHCAP, while the types of ports and
// modules go back to -1, which saving takes as not given.
void ResetGeneral(GeneralRecord& general) {
  // The request table's heads are its own reset's business.
  general.nDeviceType = DEV_TWINHCAP;
  general.nMoistureFreeHead = -1;
  general.nMoistureHead = -1;
  std::memset(general.szFileDescription, 0, sizeof general.szFileDescription);
}

// Also how FreeDataValue returns an entry, so a value taken again later carries no number or text
// of its previous user.
void ResetDataValue(DataValueRecord& value) {
  value.nInUse = NOT_IN_USE;
  value.nValue = 0;
  value.dValue = 0.0;
  std::memset(value.szValue, 0, sizeof value.szValue);
}

// With nValueIndex at -1, ValueOf gives null for the element until a data value is assigned to it.
void ResetElement(ElementRecord& element) {
  element.nInUse = NOT_IN_USE;
  element.nPortNumber = -1;
  element.nDataType = -1;
  element.nValueIndex = -1;
  element.nSource = -1;
  element.dwDataMask = 0;
  std::memset(element.szName, 0, sizeof element.szName);
}

void ResetPort(PortRecord& port) {
  port.nInUse = NOT_IN_USE;
  port.nType = -1;
  port.nFunction = -1;
  port.nPortNumber = -1;
  port.nModuleNumber = -1;
  port.nIndex = -1;
  std::memset(port.szName, 0, sizeof port.szName);
  std::memset(port.szCCUName, 0, sizeof port.szCCUName);
}

void ResetModule(ModuleRecord& module) {
  module.nInUse = NOT_IN_USE;
  module.nType = -1;
  module.nNumber = -1;
  module.nGeneralPort = -1;
  module.nAutoManualPort = -1;
  for (auto& nPort : module.nSwitchPort) nPort = -1;
  module.nInputPort = -1;
  module.nOutputPort = -1;
  for (auto& nPort : module.nAnalogPort) nPort = -1;
  for (auto& nPort : module.nActuatorPort) nPort = -1;
  for (auto& nPort : module.nDigitalInPort) nPort = -1;
  module.nEMSensorPort = -1;
}

// First-fit: the lowest free entry is taken, so a returned entry is reused first.
template <typename Record, int N>
int TakeFirstFree(Record (&table)[N], int* pnIndex, const char* szTableWord, char* szMsg) {
  for (int i = 0; i < N; ++i) {
    // The entry is marked before its index goes out, so the next call cannot take it again.
    // Nothing else in it is set here; the caller fills the remaining fields.
    if (table[i].nInUse == NOT_IN_USE) {
      table[i].nInUse = IN_USE;
      *pnIndex = i;
      return 0;
    }
  }
  // A full table leaves *pnIndex as it was, so callers must test the result before using the
  // index.
  MV_LOG_ERROR(szMsg, MODULE, "All of the '%s' tracking structures are in use.", szTableWord);
  return DH_TABLE_FULL;
}

}  // namespace

// Elements and data values are cleared together because elements refer to values by index;
// clearing the values alone would leave elements pointing at free entries.
int CConfiguration::ResetConfiguration() {
  ResetGeneral(m_General);
  for (auto& value : m_DataValues) ResetDataValue(value);
  for (auto& element : m_Elements) ResetElement(element);
  for (auto& port : m_Ports) ResetPort(port);
  for (auto& module : m_Modules) ResetModule(module);
  m_nCurrentModule = -1;
  return 0;
}

int CConfiguration::AllocDataValue(int* pnIndex) {
  return TakeFirstFree(m_DataValues, pnIndex, "Data Value", m_szMsg);
}

int CConfiguration::AllocElement(int* pnIndex) {
  return TakeFirstFree(m_Elements, pnIndex, "Element", m_szMsg);
}

int CConfiguration::AllocModule(int* pnIndex) {
  return TakeFirstFree(m_Modules, pnIndex, "Module", m_szMsg);
}

// Only the value entry is reset; an element that still holds the index keeps it. Returning an
// entry that is already free does no harm and gives 0.
int CConfiguration::FreeDataValue(int nIndex) {
  if (nIndex < 0 || nIndex >= MAX_DATA_VALUES) {
    MV_LOG_ERROR(m_szMsg, MODULE, "Bad offset (%d) for the '%s' structure array.", nIndex,
                 "Data Value");
    return DH_BAD_OFFSET;
  }
  ResetDataValue(m_DataValues[nIndex]);
  return 0;
}

DataValueRecord* CConfiguration::ValueOf(int nElement) {
  // std::as_const selects the const overload, without which this would call itself forever.
  // Casting const away is legitimate because the object is not const here.
  return const_cast<DataValueRecord*>(std::as_const(*this).ValueOf(nElement));
}

const DataValueRecord* CConfiguration::ValueOf(int nElement) const {
  if (!ValidElementNumber(nElement)) return nullptr;
  // The index is checked as well as the element number: an element with nValueIndex -1 gives null,
  // so callers must test the pointer.
  int v = m_Elements[nElement].nValueIndex;
  return v >= 0 && v < MAX_DATA_VALUES ? &m_DataValues[v] : nullptr;
}

}  // namespace mvdh

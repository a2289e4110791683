// Setup loading: GENERAL, MODULE and PORT blocks of a setup file into the configuration
// tables, one element with its data value per data line, then the ports placed into the
// slots of their control-unit module.
#include "config/MVSetupFile.h"
#include "config/dhconfig.h"
#include "config/dhconfiguration.h"
#include "config/mvdevicehandler_blocks.h"
#include "config/mvdevicehandler_vocabulary.h"
#include "platform/mvcodes.h"

#include <cstring>

namespace mvdh {

namespace {

// The value a SETTLETIME line loads, whatever the file says.
constexpr const char* SETTLETIME_VALUE = "0.0";

// The reader of one kind of block, with the words its messages use.
struct BlockKind {
  const char* szBlock;    // the block name, as the reader gives it
  const char* szMsgWord;  // the word of its "Unrecognized data type" message
};
constexpr BlockKind GENERAL_BLOCK = {"GENERAL", "General"};
constexpr BlockKind MODULE_BLOCK = {"MODULE", "Module"};
constexpr BlockKind PORT_BLOCK = {"PORT", "Port"};

// A PORT block's attributes, kept until its end marker.
struct PortAttributes {
  // -1 stands for "not given" in each of these numbers. PORTNUMBER must replace it before a data
  // line or the end marker is accepted; the others may stay -1 and are stored that way.
  int nPortNumber = -1;
  int nType = -1;
  int nFunction = -1;
  int nModuleNumber = -1;
  int nIndex = -1;
  char szName[NAME_CHARS + 1] = {};
  char szCCUName[NAME_CHARS + 1] = {};
};

}  // namespace

// Outside the unnamed namespace: the configuration lets it fill the tables in place.
class SetupLoader : public BlockReader {
 public:
  using BlockReader::BlockReader;

  // Reads block after block until the end of the file or the first non-zero result, which ends the
  // load. Blocks write into the configuration as they are read and nothing is rolled back here, so
  // what came before a bad line stays in the tables. A file with no blocks gives 0.
  int ReadBlocks() {
    for (;;) {
      int nResult = m_file.FindBlockStart();
      if (nResult != 0) return nResult;
      if (m_file.m_nLineType == LINE_EOF) return 0;
      if (IsBlock(PORT_BLOCK.szBlock))
        nResult = ReadPortBlock();
      else if (IsBlock(MODULE_BLOCK.szBlock))
        nResult = ReadModuleBlock();
      else if (IsBlock(GENERAL_BLOCK.szBlock))
        nResult = ReadGeneralBlock();
      else
        nResult = UnknownBlock();
      if (nResult != 0) return nResult;
    }
  }

 private:
  int OutOfRange(int nValue, const char* szWhat) {
    return BLOCK_FAIL(DH_OUT_OF_RANGE, "Value '%d' is out of range for '%s'.", nValue, szWhat);
  }

  // The code of a fixed-value word, or 611 for a word the table lacks.
  int FixedValue(const NamedCodeTable& table, int* pnCode) {
    // A negative code means the word is not in the table; *pnCode is then left as it was.
    int nCode = CodeOfWord(table, m_file.m_szValue);
    if (nCode < 0)
      return BLOCK_FAIL(DH_BAD_VALUE, "Bad data value '%s' for data type '%s'.", m_file.m_szValue,
                  m_file.m_szKeyword);
    *pnCode = nCode;
    return 0;
  }

  int ReadGeneralBlock() {
    for (;;) {
      int nResult = NextItem(GENERAL_BLOCK.szBlock);
      // One exit for two cases: a failure returns its code, while the end marker is reached with
      // nResult at 0.
      if (nResult != 0 || m_file.m_nLineType == LINE_END) return nResult;
      if (IsKeyword("DEVICETYPE"))
        nResult = FixedValue(g_DeviceTypes, &m_config.m_General.nDeviceType);
      else if (IsKeyword("FILEDESCRIPTION"))
        MVStrCopy(m_config.m_General.szFileDescription, sizeof m_config.m_General.szFileDescription,
                  m_file.m_szValue);
      else
        nResult = UnknownKeyword(GENERAL_BLOCK.szMsgWord);
      if (nResult != 0) return nResult;
    }
  }

  // Takes a table entry as soon as the block opens and fills it line by line, unlike a PORT block,
  // whose attributes wait for the end marker.
  int ReadModuleBlock() {
    int nModule = -1;
    int nResult = m_config.AllocModule(&nModule);
    if (nResult != 0) return nResult;
    // nModule is only the place in the table. The number ports refer to is nNumber, from the
    // NUMBER line, and the two need not be equal.
    ModuleRecord& module = m_config.m_Modules[nModule];
    for (;;) {
      nResult = NextItem(MODULE_BLOCK.szBlock);
      if (nResult != 0) return nResult;
      if (m_file.m_nLineType == LINE_END) {
        // Set only at the end marker, so a block that fails midway does not become the current
        // module.
        m_config.m_nCurrentModule = nModule;
        return 0;
      }
      if (IsKeyword("TYPE")) {
        nResult = FixedValue(g_ModuleTypes, &module.nType);
      } else if (IsKeyword("NUMBER")) {
        module.nNumber = ReadDecimalInteger(m_file.m_szValue);
        if (module.nNumber < 0 || module.nNumber >= MAX_MODULES)
          nResult = OutOfRange(module.nNumber, "Module Number");
      } else {
        nResult = UnknownKeyword(MODULE_BLOCK.szMsgWord);
      }
      if (nResult != 0) return nResult;
    }
  }

  // Attributes gather in a local record, but each data line creates its element at once. When a
  // later line fails, the elements already made remain although EndPortBlock never marked the port
  // as in use.
  int ReadPortBlock() {
    PortAttributes port;
    for (;;) {
      int nResult = NextItem(PORT_BLOCK.szBlock);
      if (nResult != 0) return nResult;
      if (m_file.m_nLineType == LINE_END) return EndPortBlock(port);
      nResult = ReadPortItem(port);
      if (nResult != 0) return nResult;
    }
  }

  int ReadPortItem(PortAttributes& port) {
    if (IsKeyword("PORTNUMBER")) {
      int nNumber = ReadDecimalInteger(m_file.m_szValue);
      // The check must come before the store, because the number is the index into m_Ports here
      // and in EndPortBlock.
      if (nNumber < 0 || nNumber >= MAX_PORTS) return OutOfRange(nNumber, "Port Number");
      port.nPortNumber = nNumber;
      m_config.m_Ports[nNumber].nPortNumber = nNumber;
      return 0;
    }
    if (IsKeyword("TYPE")) return FixedValue(g_PortTypes, &port.nType);
    if (IsKeyword("FUNCTION")) return FixedValue(g_PortFunctions, &port.nFunction);
    if (IsKeyword("NAME")) {
      MVStrCopy(port.szName, sizeof port.szName, m_file.m_szValue);
      return 0;
    }
    if (IsKeyword("CCUNAME")) {
      MVStrCopy(port.szCCUName, sizeof port.szCCUName, m_file.m_szValue);
      return 0;
    }
    if (IsKeyword("MODULENUMBER")) {
      // Not range-checked: the number is never an index, only compared with module numbers in
      // PlacePorts. One that no module carries leaves the port without a slot.
      port.nModuleNumber = ReadDecimalInteger(m_file.m_szValue);
      return 0;
    }
    if (IsKeyword("INDEX")) {
      // Counts from 1. SlotFor checks the range, since the limit depends on the port's type.
      port.nIndex = ReadDecimalInteger(m_file.m_szValue);
      return 0;
    }
    // Belongs to the whole configuration, not to the port: it creates no element, needs no port
    // number before it, and the last one in the file wins. The moisture curve takes its default
    // temperature from here.
    if (IsKeyword(EMCALTEMP_KEYWORD)) {
      m_config.m_dEMCalTemp = ReadDecimalReal(m_file.m_szValue);
      return 0;
    }
    const DataKeyword* pKeyword = FindDataKeyword(m_file.m_szKeyword);
    if (!pKeyword) return UnknownKeyword(PORT_BLOCK.szMsgWord);
    // A data line needs the port it belongs to; saved files give the number first.
    if (port.nPortNumber < 0) return OutOfRange(port.nPortNumber, "Port Number");
    const char* szValue = IsKeyword(SETTLETIME_KEYWORD) ? SETTLETIME_VALUE : m_file.m_szValue;
    // The mask is worked out now, from what has been read so far. NAME, CCUNAME and the GENERAL
    // block's DEVICETYPE therefore have to stand before the data lines whose mask depends on them.
    return m_config.CreateElement(
        pKeyword->nDataType, pKeyword->nSource, port.nPortNumber, m_file.m_szKeyword, szValue,
        DataMaskOf(*pKeyword, port.szName, port.szCCUName, m_config.m_General.nDeviceType));
  }

  int EndPortBlock(const PortAttributes& port) {
    // Catches a block that had no PORTNUMBER line at all; its -1 would otherwise index the table.
    if (port.nPortNumber < 0) return OutOfRange(port.nPortNumber, "Port Number");
    PortRecord& entry = m_config.m_Ports[port.nPortNumber];
    // The entry is overwritten as a whole. If two blocks give the same port number, the later
    // one's attributes stand, including any it left at -1, while the elements of both remain.
    entry.nInUse = IN_USE;
    entry.nType = port.nType;
    entry.nFunction = port.nFunction;
    entry.nPortNumber = port.nPortNumber;
    entry.nModuleNumber = port.nModuleNumber;
    entry.nIndex = port.nIndex;
    // The length is that of the destination, so the buffers in PortAttributes must never be
    // smaller than those of PortRecord.
    std::memcpy(entry.szName, port.szName, sizeof entry.szName);
    std::memcpy(entry.szCCUName, port.szCCUName, sizeof entry.szCCUName);
    return 0;
  }
};

namespace {

// The module slot a port of this type, function and index fills, or null for none.
std::int32_t* SlotFor(ModuleRecord& module, const PortRecord& port) {
  // Turns the 1-based index into an array place: with 4 slots, index 3 gives pSlots[2], while -1,
  // 0 and 5 give null.
  auto indexed = [&](std::int32_t* pSlots, int nSlots) -> std::int32_t* {
    return port.nIndex >= 1 && port.nIndex <= nSlots ? &pSlots[port.nIndex - 1] : nullptr;
  };
  switch (port.nType) {
    case PORT_ACTUATOR: return indexed(module.nActuatorPort, 4);
    case PORT_ANALOG: return indexed(module.nAnalogPort, 4);
    // An auto/manual switch has a slot of its own and ignores its index; other switches go by
    // index.
    case PORT_SWITCH:
      return port.nFunction == FUNC_AUTOMANUAL ? &module.nAutoManualPort
                                               : indexed(module.nSwitchPort, 4);
    case PORT_DIGITALIN: return indexed(module.nDigitalInPort, 8);
    // This type and the three below have one slot per module, so the index plays no part.
    case PORT_EMSENSOR: return &module.nEMSensorPort;
    case PORT_INPUT: return &module.nInputPort;
    case PORT_OUTPUT: return &module.nOutputPort;
    case PORT_GENERAL: return &module.nGeneralPort;
    default: return nullptr;  // LED ports and unknown types have no slot
  }
}

}  // namespace

int CConfiguration::LoadSetup(MVSetupFile& file, const WCHAR* szDirectory,
                              const WCHAR* szFileName) {
  int nResult = file.Open(szDirectory, szFileName, MODE_READ);
  if (nResult != 0) return nResult;
  return ReadSetup(file);
}

int CConfiguration::ReadSetup(MVSetupFile& file) {
  // The file must already be open. It is closed whether or not the read succeeded, before the
  // result is looked at.
  int nResult = SetupLoader(*this, file).ReadBlocks();
  file.Close();
  if (nResult != 0) return nResult;
  // Placing waits until every block is read, so a PORT block may come before the MODULE block it
  // names.
  return PlacePorts();
}

// Builds an element from two table entries, the element itself and its data value, joined by
// nValueIndex. Both are allocated before any field is filled.
int CConfiguration::CreateElement(int nDataType, int nSource, int nPortNumber,
                              const char* szKeyword, const char* szValue,
                              std::uint32_t dwDataMask) {
  int nElement = -1, nValue = -1;
  int nResult = AllocElement(&nElement);
  if (nResult != 0) return nResult;
  nResult = AllocDataValue(&nValue);
  if (nResult != 0) return nResult;
  ElementRecord& element = m_Elements[nElement];
  MVStrCopy(element.szName, sizeof element.szName, szKeyword);
  element.nPortNumber = nPortNumber;
  element.nDataType = nDataType;
  element.nSource = nSource;
  element.dwDataMask = dwDataMask;
  element.nValueIndex = nValue;
  DataValueRecord& value = m_DataValues[nValue];
  // Only the member that fits the data type is written. A type outside these three still gets its
  // element and value entry, with no value stored.
  switch (nDataType) {
    case DT_INTEGER:
      value.nValue = ReadDecimalInteger(szValue);
      break;
    case DT_REAL:
      value.dValue = ReadDecimalReal(szValue);
      break;
    case DT_TEXT: {
      MVStrCopy(value.szValue, sizeof value.szValue, szValue);
      const DataKeyword* pKeyword = FindDataKeyword(szKeyword);
      // Text is kept both as written and as a code; a keyword missing from the vocabulary gives
      // code 0.
      value.nValue = pKeyword ? TextCodeOf(*pKeyword, szValue) : 0;
      break;
    }
    default:
      break;
  }
  return 0;
}

// Joins ports to modules by module number. For example, an actuator port 7 with module number 2
// and index 3 puts 7 into nActuatorPort[2] of the module numbered 2. Modules of types other than
// MOD_PLMX are passed over.
int CConfiguration::PlacePorts() {
  for (ModuleRecord& module : m_Modules) {
    if (module.nInUse != IN_USE || module.nType != MOD_PLMX) continue;
    // Ports in ascending number, so of two ports claiming one slot the higher one stays.
    for (const PortRecord& port : m_Ports) {
      if (port.nInUse != IN_USE || port.nModuleNumber != module.nNumber) continue;
      // A port without a slot is skipped silently: it stays in use and the load still succeeds.
      if (std::int32_t* pSlot = SlotFor(module, port)) *pSlot = port.nPortNumber;
    }
  }
  return 0;
}

}  // namespace mvdh

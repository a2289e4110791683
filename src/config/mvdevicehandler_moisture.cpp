// The moisture curve: a table of 21 entries on two index-linked lists (free and active),
// the active list kept in ascending order of voltage, so the temperature entry (voltage
// -1.0) leads it. Curve files hold one TEMPERATURE block and one MOISTURE block per point.
#include "config/MVSetupFile.h"
#include "config/dhconfig.h"
#include "config/dhconfiguration.h"
#include "config/mvdevicehandler_blocks.h"
#include "config/mvdevicehandler_vocabulary.h"
#include "platform/mvcodes.h"

namespace mvdh {

namespace {

constexpr const char* MODULE = "mvdevicehandler";

constexpr double NOT_GIVEN = -1.0;

// Position kinds of InsertMoisture.
constexpr int MOIST_FRONT = 1;
constexpr int MOIST_END = 2;
constexpr int MOIST_BY_MOISTURE = 3;
constexpr int MOIST_BY_VOLTS = 4;

constexpr const char* TEMPERATURE_BLOCK = "TEMPERATURE";
constexpr const char* MOISTURE_BLOCK = "MOISTURE";
constexpr const char* CURVE_MSG_WORD = "Moisture";  // both blocks' word in messages

void SetEntry(MoistureRecord& entry, double dMoisture, double dVolts, double dEMCalTemp,
              int nIsTemperature) {
  entry.dMoisture = dMoisture;
  entry.dVolts = dVolts;
  entry.dEMCalTemp = dEMCalTemp;
  entry.nIsTemperature = nIsTemperature;
}

}  // namespace

// Outside the unnamed namespace: the configuration lets it fill the tables in place.
class CurveReader : public BlockReader {
 public:
  using BlockReader::BlockReader;

  // Steps 2 and 3 of reading a curve file; bDefaultTemperature tells whether the list
  // got the default temperature entry because the file has no TEMPERATURE block.
  int ReadBlocks(bool* pbDefaultTemperature) {
    int nResult = m_file.FindBlockStart();
    if (nResult != 0 || m_file.m_nLineType == LINE_EOF) return nResult;
    if (IsBlock(TEMPERATURE_BLOCK)) {
      nResult = ReadTemperatureBlock();
      if (nResult != 0) return nResult;
      nResult = m_file.FindBlockStart();
      if (nResult != 0) return nResult;
    } else {
      nResult = AddDefaultTemperature();
      if (nResult != 0) return nResult;
      *pbDefaultTemperature = true;
    }
    while (m_file.m_nLineType != LINE_EOF) {
      nResult = IsBlock(MOISTURE_BLOCK) ? ReadMoistureBlock() : UnknownBlock();
      if (nResult != 0) return nResult;
      nResult = m_file.FindBlockStart();
      if (nResult != 0) return nResult;
    }
    return 0;
  }

 private:
  int AddDefaultTemperature() {
    int nIndex = -1;
    int nResult = m_config.AllocMoisture(&nIndex);
    if (nResult != 0) return nResult;
    SetEntry(m_config.m_Moisture[nIndex], NOT_GIVEN, NOT_GIVEN, m_config.m_dEMCalTemp, 1);
    return m_config.InsertMoisture(nIndex, MOIST_BY_VOLTS);
  }

  // A new entry for the block, every value not given yet.
  int AllocBlank(int* pnIndex) {
    int nResult = m_config.AllocMoisture(pnIndex);
    if (nResult == 0) SetEntry(m_config.m_Moisture[*pnIndex], NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, 0);
    return nResult;
  }

  int ReadTemperatureBlock() {
    int nIndex = -1;
    int nResult = AllocBlank(&nIndex);
    if (nResult != 0) return nResult;
    MoistureRecord& entry = m_config.m_Moisture[nIndex];
    for (;;) {
      nResult = NextItem(TEMPERATURE_BLOCK);
      if (nResult != 0) return nResult;
      if (m_file.m_nLineType == LINE_END) break;
      if (!IsKeyword(EMCALTEMP_KEYWORD)) return UnknownKeyword(CURVE_MSG_WORD);
      entry.dEMCalTemp = ReadDecimalReal(m_file.m_szValue);
      entry.nIsTemperature = 1;
      m_config.m_dEMCalTemp = entry.dEMCalTemp;
    }
    // A block without a temperature leaves the list without a temperature entry.
    return entry.dEMCalTemp != NOT_GIVEN ? m_config.InsertMoisture(nIndex, MOIST_BY_VOLTS) : 0;
  }

  int ReadMoistureBlock() {
    int nIndex = -1;
    int nResult = AllocBlank(&nIndex);
    if (nResult != 0) return nResult;
    MoistureRecord& entry = m_config.m_Moisture[nIndex];
    for (;;) {
      nResult = NextItem(MOISTURE_BLOCK);
      if (nResult != 0) return nResult;
      if (m_file.m_nLineType == LINE_END) break;
      if (IsKeyword("MOISTURE"))
        entry.dMoisture = ReadDecimalReal(m_file.m_szValue);
      else if (IsKeyword("VOLTS"))
        entry.dVolts = ReadDecimalReal(m_file.m_szValue);
      else
        return UnknownKeyword(CURVE_MSG_WORD);
    }
    // A point lacking its moisture or its voltage is dropped.
    if (entry.dMoisture == NOT_GIVEN || entry.dVolts == NOT_GIVEN) return 0;
    return m_config.InsertMoisture(nIndex, MOIST_BY_VOLTS);
  }
};

int CConfiguration::ResetMoistureTable() {
  m_General.nMoistureFreeHead = -1;
  for (int i = 0; i < MAX_MOISTURE; ++i) {
    MoistureRecord& entry = m_Moisture[i];
    entry.nPosition = -1;
    SetEntry(entry, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, 0);
    // Pushed in turn, so the free list starts with the last entry.
    entry.nPrev = -1;
    entry.nNext = m_General.nMoistureFreeHead;
    if (entry.nNext >= 0) m_Moisture[entry.nNext].nPrev = i;
    m_General.nMoistureFreeHead = i;
  }
  return 0;
}

int CConfiguration::AllocMoisture(int* pnIndex) {
  int nIndex = m_General.nMoistureFreeHead;
  if (nIndex < 0) {
    MV_LOG_ERROR(m_szMsg, MODULE, "All of the '%s' tracking structures are in use.",
                 "Moisture");
    return DH_TABLE_FULL;
  }
  MoistureRecord& entry = m_Moisture[nIndex];
  m_General.nMoistureFreeHead = entry.nNext;
  if (entry.nNext >= 0) m_Moisture[entry.nNext].nPrev = -1;
  entry.nPrev = entry.nNext = -1;
  *pnIndex = nIndex;
  return 0;
}

namespace {

void RenumberMoisture(const GeneralRecord& general, MoistureRecord (&table)[MAX_MOISTURE]) {
  int nPosition = 1;
  for (int i = general.nMoistureHead; i >= 0; i = table[i].nNext)
    table[i].nPosition = nPosition++;
}

// The first entry of the active list that is a temperature entry, or -1.
int FirstTemperatureEntry(const CConfiguration& config) {
  int n = 0;
  for (int i = config.General().nMoistureHead; i >= 0 && n < MAX_MOISTURE;
       i = config.Moisture()[i].nNext, ++n)
    if (config.Moisture()[i].nIsTemperature == 1) return i;
  return -1;
}

int BadMoistureOffset(char* szMsg, int nIndex) {
  MV_LOG_ERROR(szMsg, MODULE, "Bad offset (%d) for the '%s' structure array.", nIndex,
               "Moisture");
  return DH_BAD_OFFSET;
}

}  // namespace

int CConfiguration::InsertMoisture(int nIndex, int nPositionKind) {
  if (nPositionKind < MOIST_FRONT || nPositionKind > MOIST_BY_VOLTS) {
    MV_LOG_ERROR(m_szMsg, MODULE, "Request to insert at an unknown position (%d) in the queue.",
                 nPositionKind);
    return DH_BAD_POSITION;
  }
  if (nIndex < 0 || nIndex >= MAX_MOISTURE) return BadMoistureOffset(m_szMsg, nIndex);
  MoistureRecord& entry = m_Moisture[nIndex];
  auto key = [nPositionKind](const MoistureRecord& r) {
    return nPositionKind == MOIST_BY_MOISTURE ? r.dMoisture : r.dVolts;
  };
  // Find the entry to link before (-1: append) and the last entry walked.
  int nBefore = -1, nLast = -1;
  if (nPositionKind == MOIST_FRONT) {
    nBefore = m_General.nMoistureHead;
  } else {
    for (int i = m_General.nMoistureHead; i >= 0; i = m_Moisture[i].nNext) {
      if (nPositionKind != MOIST_END && key(m_Moisture[i]) >= key(entry)) {
        nBefore = i;
        break;
      }
      nLast = i;
    }
  }
  if (nBefore >= 0) {
    entry.nPrev = m_Moisture[nBefore].nPrev;
    entry.nNext = nBefore;
    m_Moisture[nBefore].nPrev = nIndex;
  } else {
    entry.nPrev = nLast;
    entry.nNext = -1;
  }
  if (entry.nPrev >= 0)
    m_Moisture[entry.nPrev].nNext = nIndex;
  else
    m_General.nMoistureHead = nIndex;
  RenumberMoisture(m_General, m_Moisture);
  return 0;
}

int CConfiguration::RemoveMoisture(int nIndex) {
  if (nIndex < 0 || nIndex >= MAX_MOISTURE) return BadMoistureOffset(m_szMsg, nIndex);
  MoistureRecord& entry = m_Moisture[nIndex];
  if (entry.nPrev >= 0)
    m_Moisture[entry.nPrev].nNext = entry.nNext;
  else if (m_General.nMoistureHead == nIndex)
    m_General.nMoistureHead = entry.nNext;
  if (entry.nNext >= 0) m_Moisture[entry.nNext].nPrev = entry.nPrev;
  entry.nPrev = -1;
  entry.nNext = m_General.nMoistureFreeHead;
  if (entry.nNext >= 0) m_Moisture[entry.nNext].nPrev = nIndex;
  m_General.nMoistureFreeHead = nIndex;
  entry.nPosition = -1;
  RenumberMoisture(m_General, m_Moisture);
  return 0;
}

// The active list into the structure. Element 0 stands for the temperature entry, as
// ArrayToCurves takes it, wherever the list holds it: a point below its -1.0 volts stands
// before it. Elements 1 to 20 get the other entries in list order, element i position
// i + 1. The elements left over, and element 0 of a list without a temperature entry, are
// marked empty and keep their values.
void CConfiguration::CurvesToArray(DH_Message_Moisture_Array_Structure& data) const {
  for (int& nPosition : data.nPositions) nPosition = -1;
  auto put = [&data](int n, const MoistureRecord& entry) {
    data.nPositions[n] = n + 1;
    data.dMoisture[n] = entry.dMoisture;
    data.dVolts[n] = entry.dVolts;
  };
  int nTemperature = FirstTemperatureEntry(*this);
  if (nTemperature >= 0) {
    put(0, m_Moisture[nTemperature]);
    data.dEMCalTemp = m_Moisture[nTemperature].dEMCalTemp;
  }
  int n = 1, nWalked = 0;
  for (int i = m_General.nMoistureHead;
       i >= 0 && nWalked < MAX_MOISTURE && n < DH_MOISTURE_ENTRIES;
       i = m_Moisture[i].nNext, ++nWalked)
    if (i != nTemperature) put(n++, m_Moisture[i]);
}

// The active list from the structure: element 0 stands for the temperature entry (with
// the configuration's temperature), elements 1 to 20 for the points.
int CConfiguration::ArrayToCurves(const DH_Message_Moisture_Array_Structure& data) {
  for (int n = 0; n < MAX_MOISTURE && m_General.nMoistureHead >= 0; ++n) {
    int nResult = RemoveMoisture(m_General.nMoistureHead);
    if (nResult != 0) return nResult;
  }
  for (int n = 0; n < DH_MOISTURE_ENTRIES; ++n) {
    if (data.nPositions[n] == -1) continue;
    int nIndex = -1;
    int nResult = AllocMoisture(&nIndex);
    if (nResult != 0) return nResult;
    if (n == 0)
      SetEntry(m_Moisture[nIndex], NOT_GIVEN, NOT_GIVEN, m_dEMCalTemp, 1);
    else
      SetEntry(m_Moisture[nIndex], data.dMoisture[n], data.dVolts[n], NOT_GIVEN, 0);
    nResult = InsertMoisture(nIndex, MOIST_BY_VOLTS);
    if (nResult != 0) return nResult;
  }
  return 0;
}

int CConfiguration::ReadMoistureCurves(MVSetupFile& file, const WCHAR* szDirectory,
                                       const WCHAR* szFileName) {
  int nOpen = file.Open(szDirectory, szFileName, MODE_READ);
  if (nOpen != 0) {
    ResetMoistureTable();
    m_General.nMoistureHead = -1;
    return nOpen;
  }
  bool bDefaultTemperature = false;
  int nResult = ReadCurves(file, &bDefaultTemperature);
  // A file without its temperature is written back in full form, the temperature first,
  // straight from the list. The load stands whatever the rewrite gives.
  if (nResult == 0 && bDefaultTemperature) SaveMoistureCurves(file, szDirectory, szFileName);
  return nResult;
}

int CConfiguration::ReadCurves(MVSetupFile& file, bool* pbDefaultTemperature) {
  ResetMoistureTable();
  m_General.nMoistureHead = -1;
  int nResult = CurveReader(*this, file).ReadBlocks(pbDefaultTemperature);
  file.Close();
  return nResult;
}

int CConfiguration::SaveMoistureCurves(MVSetupFile& file, const WCHAR* szDirectory,
                                       const WCHAR* szFileName) {
  int nResult = file.Open(szDirectory, szFileName, MODE_WRITE);
  if (nResult != 0) return nResult;
  return WriteCurves(file);
}

int CConfiguration::WriteCurves(MVSetupFile& file) {
  BlockWriter out(file);
  // The first temperature entry is written first even when a point's voltage is below
  // its -1.0: a curve file must open with its Temperature block to load again.
  int nTemperature = FirstTemperatureEntry(*this);
  int n = 0;
  if (nTemperature >= 0) {
    out.Begin("Temperature", "");
    out.Item("EMCalTemp", m_Moisture[nTemperature].dEMCalTemp);
    out.End("Temperature");
  }
  n = 0;
  for (int i = m_General.nMoistureHead; i >= 0 && n < MAX_MOISTURE && out.Result() == 0;
       i = m_Moisture[i].nNext, ++n) {
    if (i == nTemperature) continue;
    // Any further temperature entry is written as a point.
    out.Begin("Moisture", "");
    out.Item("Moisture", m_Moisture[i].dMoisture);
    out.Item("Volts", m_Moisture[i].dVolts);
    out.End("Moisture");
  }
  int nClose = file.Close();
  return out.Result() != 0 ? out.Result() : nClose;
}

namespace {

// The structure's file name as a terminated text, read within its field.
struct CurveFileName {
  static constexpr std::size_t FIELD_CHARS =
      sizeof(DH_Message_Moisture_Array_Structure::szFileName) / sizeof(WCHAR);
  WCHAR sz[FIELD_CHARS + 1] = {};
  explicit CurveFileName(const DH_Message_Moisture_Array_Structure& data) {
    for (std::size_t i = 0; i < FIELD_CHARS && data.szFileName[i]; ++i)
      sz[i] = data.szFileName[i];
  }
};

}  // namespace

int CConfiguration::MoistureToArray(MVSetupFile& file, const WCHAR* szAppDir,
                                    DH_Message_Moisture_Array_Structure& data) {
  int nResult = ReadMoistureCurves(file, szAppDir, CurveFileName(data).sz);
  if (nResult != 0) return nResult;
  CurvesToArray(data);
  return 0;
}

int CConfiguration::ArrayToMoisture(MVSetupFile& file, const WCHAR* szAppDir,
                                    const DH_Message_Moisture_Array_Structure& data) {
  int nResult = ArrayToCurves(data);
  if (nResult != 0) return nResult;
  return SaveMoistureCurves(file, szAppDir, CurveFileName(data).sz);
}

}  // namespace mvdh

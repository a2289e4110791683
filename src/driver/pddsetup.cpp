// The unit's setup file: the device handler's two setup records packed by their field
// templates, written in the driver directory, and downloaded to the unit.
//
// File layout (all numbers little-endian):
//   "SETP" or "STBT", section length (16-bit), template letters, packed record,
//   then, when the moisture curve has points, "MCAL", section length, template, curve
//   name (13 bytes), reserved word, calibration temperature, correction, point count and
//   per point its index, moisture and volts.
// Template letters: 'I' a 16-bit integer, 'C' a byte, 'F' a 32-bit float.
#include "driver/pdd.h"

#include "platform/mvlog.h"

#include <cstring>

namespace mvdh {

namespace {

constexpr const char* kModule = "pddsetup";

constexpr const char kStandardTemplate[] = "IIICIIICIIICIIICIIFFIIIIFFFFFFFFFFFFFFII";
constexpr const char kBintrakTemplate[] = "FFFFFFFFFFFFFFFFFFFFFIIIIIIIIIIIIICCCC";
// Regular-bucket and forage units: no setup file is built for them.
constexpr const char kBucketTemplate[] = "IIICIIICIIICIIICIFIIIIFFFFFFFFFFF";

constexpr int PackedBytes(const char* szTemplate) {
  int n = 0;
  for (; *szTemplate; ++szTemplate) n += *szTemplate == 'F' ? 4 : *szTemplate == 'I' ? 2 : 1;
  return n;
}
constexpr int kStandardBytes = PackedBytes(kStandardTemplate);
constexpr int kBintrakBytes = PackedBytes(kBintrakTemplate);
static_assert(kStandardBytes == 108 && kBintrakBytes == 114);
static_assert(sizeof kStandardTemplate - 1 == 40 && sizeof kBintrakTemplate - 1 == 38);
static_assert(sizeof kStandardTemplate <= SETUP_TEMPLATE_CHARS);

constexpr std::uint32_t kDownloadPauseMs = 200;

// The copy that a failed rewrite is restored from: "SETUP", the byte 0x80, ".TMP". File
// names reach the system as UTF-8, so the byte is stored as the character U+0080.
constexpr const char kSetupCopyName[] = "SETUP\xC2\x80.TMP";

constexpr int kNameBytes = PLMX_CURVE_NAME_CHARS + 1;

// Little-endian fields appended to a fixed buffer.
class Packer {
 public:
  explicit Packer(std::uint8_t* pbyOut) : m_p(pbyOut) {}
  void I(std::uint16_t w) {
    C(static_cast<std::uint8_t>(w));
    C(static_cast<std::uint8_t>(w >> 8));
  }
  void C(std::uint8_t by) { m_p[m_n++] = by; }
  void F(float f) {
    std::uint32_t dw;
    std::memcpy(&dw, &f, 4);
    I(static_cast<std::uint16_t>(dw));
    I(static_cast<std::uint16_t>(dw >> 16));
  }
  void Bytes(const void* p, int n) {
    std::memcpy(m_p + m_n, p, n);
    m_n += n;
  }
  int Size() const { return m_n; }

 private:
  std::uint8_t* m_p;
  int m_n = 0;
};

// Field for field in the order of kStandardTemplate.
void PackStandard(Packer& out, const PLMXStandardSetup& s) {
  for (const PLMXActuatorGroup& group : s.groups) {
    out.I(group.wOpenStateTimer);
    out.I(group.wOpenTranTimer);
    out.I(group.wCloseTranTimer);
    out.C(group.byFlags);
  }
  out.I(s.wMetricUnits);
  out.I(s.wTempProbeL);
  out.F(s.fTempOffset);
  out.F(s.fRetareWarnWeight);
  out.I(s.wMoistureFix);
  out.I(s.wTestDelay);
  out.I(s.wTestSuspended);
  out.I(s.wTestConversion);
  for (float f : {s.fTestVolume, s.fTestWeightCoef, s.fTestWeightOffset, s.fPlotWeightCoef,
                  s.fPlotWeightOffset, s.fTestTareVolts, s.fTestCalibVolts, s.fPlotTareVolts,
                  s.fPlotCalibVolts, s.fPlotCalibWeight, s.fTestCalibWeight, s.fFullScaleLoad,
                  s.fMVPerVolt, s.fSMRefWeight})
    out.F(f);
  out.I(static_cast<std::uint16_t>(s.nSettleTime));
  out.I(static_cast<std::uint16_t>(s.nWeighTime));
}

// Field for field in the order of kBintrakTemplate.
void PackBintrak(Packer& out, const PLMXBintrakSetup& s) {
  for (float f : {s.fClearDelay, s.fOpenMargin, s.fCloseMargin, s.fHopperOpenDelay, s.fTestVolume,
                  s.fFullScaleLoad, s.fWeightCoef, s.fSettleTime, s.fWeighTime, s.fSMRefWeight})
    out.F(f);
  for (float f : s.fFixed) out.F(f);
  out.I(s.wModeFlags);
  for (const auto& timers : s.wTimers)
    for (std::uint16_t w : timers) out.I(w);
  for (std::uint8_t by : s.byFlags) out.C(by);
}

// Modes 1, 2, 6 and 7 share the standard unit's file; mode 3 is the Bintrak unit's.
bool HasStandardSetup(std::uint32_t dwMode) {
  return dwMode == 1 || dwMode == 2 || dwMode == 6 || dwMode == 7;
}

bool Put(MVFILE hFile, const void* p, std::uint32_t n) { return MVWriteFile(hFile, p, n); }

bool PutU16(MVFILE hFile, std::uint16_t w) {
  std::uint8_t by[2];
  Packer(by).I(w);
  return Put(hFile, by, 2);
}

bool PutU32(MVFILE hFile, std::uint32_t dw) {
  std::uint8_t by[4];
  Packer out(by);
  out.I(static_cast<std::uint16_t>(dw));
  out.I(static_cast<std::uint16_t>(dw >> 16));
  return Put(hFile, by, 4);
}

bool PutF32(MVFILE hFile, float f) {
  std::uint8_t by[4];
  Packer(by).F(f);
  return Put(hFile, by, 4);
}

}  // namespace

const char* SetupFileName(std::uint32_t dwDeviceMode) {
  return dwDeviceMode == PDD_MODE_BINTRAK ? "SETUPBT.Z" : "SETUP1.Z";
}

int CPDD::TakeSetupValues(std::uint32_t dwDeviceMode, char* szTemplate, PLMXSetupValues& copy,
                          const PLMXSetupValues& setup) {
  if (dwDeviceMode < 1 || dwDeviceMode > 7) return PDD_ERR_MODE;
  const char* szMode = dwDeviceMode == PDD_MODE_BINTRAK ? kBintrakTemplate
                       : HasStandardSetup(dwDeviceMode) ? kStandardTemplate
                                                        : kBucketTemplate;
  MVStrCopy(szTemplate, SETUP_TEMPLATE_CHARS, szMode);
  copy = setup;
  return 0;
}

int CPDD::TakeMoistureSetup(PLMXMoistureSetup& copy, const PLMXMoistureSetup& moisture) {
  if (moisture.wPoints > PLMX_MOISTURE_POINTS) return PDD_ERR_MOISTURE_POINTS;
  // Zero-filled first, so the name's field and the unused points are the same on every run.
  std::memset(&copy, 0, sizeof copy);
  char szName[kNameBytes];
  std::memcpy(szName, moisture.szName, kNameBytes);
  szName[PLMX_CURVE_NAME_CHARS] = 0;
  MVStrCopy(copy.szName, kNameBytes, szName);
  copy.dwReserved = moisture.dwReserved;
  copy.fEMCalTemp = moisture.fEMCalTemp;
  copy.fEMCorrection = moisture.fEMCorrection;
  copy.wPoints = moisture.wPoints;
  for (int i = 0; i < moisture.wPoints; ++i) copy.points[i] = moisture.points[i];
  return 0;
}

int CPDD::CopySetupFile(const WCHAR* szFrom, const WCHAR* szTo) {
  MVFILE hFrom = MVCreateFile(szFrom, MV_GENERIC_READ, MV_OPEN_EXISTING);
  if (hFrom == MV_INVALID_FILE) return PDD_ERR_NO_SETUP_FILE;
  MVFILE hTo = MVCreateFile(szTo, MV_GENERIC_WRITE, MV_CREATE_ALWAYS);
  if (hTo == MV_INVALID_FILE) {
    MVCloseFile(hFrom);
    return PDD_ERR_NO_SETUP_FILE;
  }
  int nResult = 0;
  std::uint8_t byBuffer[512];
  for (;;) {
    std::uint32_t nRead = 0;
    if (!MVReadFile(hFrom, byBuffer, sizeof byBuffer, &nRead)) {
      nResult = PDD_ERR_SHORT_READ;
      break;
    }
    if (nRead == 0) break;
    if (!MVWriteFile(hTo, byBuffer, nRead)) {
      nResult = PDD_ERR_SHORT_WRITE;
      break;
    }
  }
  MVCloseFile(hFrom);
  MVCloseFile(hTo);
  return nResult;
}

int CPDD::WriteSetupSections(MVFILE hFile, std::uint32_t dwDeviceMode, const char* szTemplate,
                             const PLMXSetupValues& setup, const PLMXMoistureSetup& moisture) {
  bool bBintrak = dwDeviceMode == PDD_MODE_BINTRAK;
  std::uint16_t wTemplate = static_cast<std::uint16_t>(std::strlen(szTemplate));
  std::uint8_t byRecord[kBintrakBytes];
  Packer record(byRecord);
  if (bBintrak)
    PackBintrak(record, setup.bintrak);
  else
    PackStandard(record, setup.standard);

  if (!Put(hFile, bBintrak ? "STBT" : "SETP", 4)) return PDD_ERR_SETUP_TAG;
  if (!PutU16(hFile, static_cast<std::uint16_t>(4 + 2 + wTemplate))) return PDD_ERR_SETUP_LENGTH;
  if (!Put(hFile, szTemplate, wTemplate)) return PDD_ERR_SETUP_TEMPLATE;
  if (!Put(hFile, byRecord, record.Size())) return PDD_ERR_SETUP_RECORD;

  int nPoints = moisture.wPoints;
  if (nPoints == 0) return 0;
  // 'S' and 13: the name field of 13 bytes; then the reserved word, the temperature, the
  // correction and the count; then index, moisture and volts of each point.
  std::uint8_t byTemplate[6 + 3 * PLMX_MOISTURE_POINTS];
  Packer moistureTemplate(byTemplate);
  moistureTemplate.Bytes("S\x0D" "FFFI", 6);
  for (int i = 0; i < nPoints; ++i) moistureTemplate.Bytes("IFF", 3);
  if (!Put(hFile, "MCAL", 4) || !PutU16(hFile, static_cast<std::uint16_t>(12 + 3 * nPoints)))
    return PDD_ERR_MCAL_TAG;
  if (!Put(hFile, byTemplate, moistureTemplate.Size())) return PDD_ERR_MCAL_TEMPLATE;
  if (!Put(hFile, moisture.szName, kNameBytes)) return PDD_ERR_MCAL_NAME;
  if (!PutU32(hFile, moisture.dwReserved)) return PDD_ERR_MCAL_RESERVED;
  if (!PutF32(hFile, moisture.fEMCalTemp)) return PDD_ERR_MCAL_TEMPERATURE;
  if (!PutF32(hFile, moisture.fEMCorrection)) return PDD_ERR_MCAL_CORRECTION;
  if (!PutU16(hFile, moisture.wPoints)) return PDD_ERR_MCAL_COUNT;
  for (int i = 0; i < nPoints; ++i) {
    std::uint8_t byPoint[10];
    Packer point(byPoint);
    point.I(moisture.points[i].wIndex);
    point.F(moisture.points[i].fMoisture);
    point.F(moisture.points[i].fVolts);
    if (!Put(hFile, byPoint, point.Size())) return PDD_ERR_MCAL_POINT;
  }
  return 0;
}

int CPDD::WriteSetupFile(std::uint32_t dwDeviceMode, const char* szTemplate,
                         const PLMXSetupValues& setup, const PLMXMoistureSetup& moisture) {
  if (dwDeviceMode == 4 || dwDeviceMode == 5) {
    MV_LOG_ERROR(m_szMsg, kModule, "NOT SETUP TO COPY THIS TYPE OF SETUP FILE.");
    return PDD_ERR_NO_SETUP_FILE;
  }
  if (!HasStandardSetup(dwDeviceMode) && dwDeviceMode != PDD_MODE_BINTRAK)
    return PDD_ERR_NO_SETUP_FILE;
  if (moisture.wPoints > PLMX_MOISTURE_POINTS) return PDD_ERR_MOISTURE_POINTS;

  WCHAR szSetup[PDD_PATH_CHARS], szCopy[PDD_PATH_CHARS];
  if (!DriverPath(szSetup, SetupFileName(dwDeviceMode)) || !DriverPath(szCopy, kSetupCopyName))
    return PDD_ERR_NO_SETUP_FILE;
  int nResult = CopySetupFile(szSetup, szCopy);
  if (nResult != 0) return nResult;

  MVFILE hFile = MVCreateFile(szSetup, MV_GENERIC_READ | MV_GENERIC_WRITE, MV_CREATE_ALWAYS);
  if (hFile == MV_INVALID_FILE)
    hFile = MVCreateFile(szSetup, MV_GENERIC_WRITE, MV_CREATE_ALWAYS);
  if (hFile == MV_INVALID_FILE) return PDD_ERR_NO_SETUP_FILE;
  nResult = WriteSetupSections(hFile, dwDeviceMode, szTemplate, setup, moisture);
  MVCloseFile(hFile);
  if (nResult != 0) {
    // The unit must never be sent half a file: put the previous one back.
    if (!MVCopyFile(szCopy, szSetup, false))
      MV_LOG_ERROR(m_szMsg, kModule, "Cannot restore '%s':%d", SetupFileName(dwDeviceMode),
                   MVGetLastError());
    return nResult;
  }
  MVStrCopy(m_szSetupCurveName, sizeof m_szSetupCurveName, moisture.szName);
  return 0;
}

int CPDD::DownloadSetup(std::uint8_t /*byPacketId*/) {
  // Every packet takes the driver's own next id, so the argument is not needed here.
  const char* szName = SetupFileName(m_dwDeviceMode);
  int nResult = DownloadFile("R:", szName, 'D');
  if (nResult != 0) return nResult;
  MVPause(kDownloadPauseMs);
  std::uint8_t byHeader[FILE_HEADER_BYTES];
  BuildFileHeader(byHeader, "R:", szName, 'D', 0);
  nResult = PLMX_SetupHeader(byHeader, FILE_HEADER_BYTES, NextPacketId());
  if (nResult != 0) return nResult;
  MVPause(kDownloadPauseMs);
  if (m_szSetupCurveName[0] != 0)
    return PLMX_SetupText(m_szSetupCurveName, static_cast<int>(std::strlen(m_szSetupCurveName)),
                          NextPacketId());
  MVPause(kDownloadPauseMs);
  return 0;
}

int CPDD::PLMX_UpdatePLMXSetup(std::uint32_t dwDeviceMode, const PLMXSetupValues& setup,
                               const PLMXMoistureSetup& moisture) {
  int nResult = TakeSetupValues(dwDeviceMode, m_szTemplate, m_SetupCopy, setup);
  if (nResult != 0) return nResult;
  m_dwDeviceMode = dwDeviceMode;
  nResult = TakeMoistureSetup(m_MoistureCopy, moisture);
  if (nResult != 0) return nResult;
  nResult = WriteSetupFile(dwDeviceMode, m_szTemplate, m_SetupCopy, m_MoistureCopy);
  if (nResult != 0) return nResult;
  return DownloadSetup(NextPacketId());
}

}  // namespace mvdh

// Moisture-curve reading from arbitrary bytes, through the application's structure and
// back, and the curve as saved: no input may overrun a buffer or break the table's two
// lists, and a curve that loaded saves and loads again.
#include "fuzz_config_context.h"

#include <cstdlib>
#include <string>

using namespace mvdh;

namespace {

// Both lists are well linked, disjoint, and the active one is in voltage order.
void CheckLists(const CConfiguration& config) {
  bool bSeen[MAX_MOISTURE] = {};
  int nPrev = -1, nCount = 0;
  for (int i = config.General().nMoistureHead; i >= 0; i = config.Moisture()[i].nNext) {
    if (i >= MAX_MOISTURE || bSeen[i] || config.Moisture()[i].nPrev != nPrev) std::abort();
    if (nPrev >= 0 && config.Moisture()[nPrev].dVolts > config.Moisture()[i].dVolts) std::abort();
    bSeen[i] = true;
    if (config.Moisture()[i].nPosition != ++nCount) std::abort();
    nPrev = i;
  }
  nPrev = -1;
  for (int i = config.General().nMoistureFreeHead; i >= 0; i = config.Moisture()[i].nNext) {
    if (i >= MAX_MOISTURE || bSeen[i] || config.Moisture()[i].nPrev != nPrev) std::abort();
    bSeen[i] = true;
    nPrev = i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  FuzzConfig& fuzz = TheFuzzConfig();
  CConfiguration& config = fuzz.config;
  fuzz.Reset();
  fuzz.file.OpenBytes(pData, nSize);
  bool bDefaultTemperature = false;
  int nResult = config.ReadCurves(fuzz.file, &bDefaultTemperature);
  CheckLists(config);
  if (nResult != 0) return 0;
  DH_Message_Moisture_Array_Structure data{};
  config.CurvesToArray(data);
  config.DeriveMoistureSetup();
  if (config.ArrayToCurves(data) != 0) std::abort();
  CheckLists(config);
  // The curve as saved loads again.
  std::string saved;
  fuzz.file.OpenText(&saved);
  if (config.WriteCurves(fuzz.file) != 0) std::abort();
  fuzz.file.OpenBytes(saved.data(), saved.size());
  if (config.ReadCurves(fuzz.file, &bDefaultTemperature) != 0) std::abort();
  CheckLists(config);
  return 0;
}

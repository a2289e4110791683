// Moisture-curve reading from arbitrary bytes, through the application's structure and
// back, and the curve as saved: no input may overrun a buffer or break the table's two
// lists, and a curve that loaded saves and loads again.
#include "fuzz_config_context.h"

#include <cstdlib>
#include <string>

using namespace mvdh;

namespace {

// Both lists are well linked, disjoint, and the active one is in voltage order.
void CheckLists(const CDHContext& dh) {
  bool bSeen[MAX_MOISTURE] = {};
  int nPrev = -1, nCount = 0;
  for (int i = dh.m_General.nMoistureHead; i >= 0; i = dh.m_Moisture[i].nNext) {
    if (i >= MAX_MOISTURE || bSeen[i] || dh.m_Moisture[i].nPrev != nPrev) std::abort();
    if (nPrev >= 0 && dh.m_Moisture[nPrev].dVolts > dh.m_Moisture[i].dVolts) std::abort();
    bSeen[i] = true;
    if (dh.m_Moisture[i].nPosition != ++nCount) std::abort();
    nPrev = i;
  }
  nPrev = -1;
  for (int i = dh.m_General.nMoistureFreeHead; i >= 0; i = dh.m_Moisture[i].nNext) {
    if (i >= MAX_MOISTURE || bSeen[i] || dh.m_Moisture[i].nPrev != nPrev) std::abort();
    bSeen[i] = true;
    nPrev = i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  FuzzConfig& config = TheFuzzConfig();
  config.Reset();
  config.file.OpenBytes(pData, nSize);
  bool bDefaultTemperature = false;
  int nResult = config.dh.ReadCurves(&bDefaultTemperature);
  CheckLists(config.dh);
  if (nResult != 0) return 0;
  DH_Message_Moisture_Array_Structure data{};
  config.dh.CurvesToArray(data);
  config.dh.DeriveMoistureSetup();
  if (config.dh.ArrayToCurves(data) != 0) std::abort();
  CheckLists(config.dh);
  // The curve as saved loads again.
  std::string saved;
  config.file.OpenText(&saved);
  if (config.dh.WriteCurves() != 0) std::abort();
  config.file.OpenBytes(saved.data(), saved.size());
  if (config.dh.ReadCurves(&bDefaultTemperature) != 0) std::abort();
  CheckLists(config.dh);
  return 0;
}

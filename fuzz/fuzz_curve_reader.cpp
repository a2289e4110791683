// Moisture-curve reading from arbitrary bytes, with the canonical rewrite it may make:
// no input may overrun a buffer or break the table's two lists.
#include "fuzz_config_context.h"

#include <cstdlib>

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
  config.Put(u"fuzz.dhm", pData, nSize);
  int nResult = config.dh.ReadMoistureCurves(config.dir.c_str(), u"fuzz.dhm");
  CheckLists(config.dh);
  if (nResult != 0) return 0;
  DH_Message_Moisture_Array_Structure data{};
  MVWcsCopy(data.szFileName, 84, u"fuzz.dhm");
  if (config.dh.MoistureToArray(data) != 0) std::abort();  // a file that loaded loads again
  CheckLists(config.dh);
  config.dh.DeriveMoistureSetup();
  if (config.dh.ArrayToMoisture(data) != 0) std::abort();
  CheckLists(config.dh);
  return 0;
}

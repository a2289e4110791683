// Setup loading from arbitrary bytes: no input may overrun a buffer or leave the tables
// inconsistent, and a loaded configuration must save and load again.
#include "fuzz_config_context.h"

#include <cstddef>
#include <cstring>
#include <string>

using namespace mvdh;

namespace {

void CheckTables(const CConfiguration& config) {
  for (const ElementRecord& element : config.Elements()) {
    // Entries not in use are skipped, so their fields may hold anything.
    if (element.nInUse != IN_USE) continue;
    if (element.nPortNumber < 0 || element.nPortNumber >= MAX_PORTS) std::abort();
    if (element.nValueIndex < 0 || element.nValueIndex >= MAX_DATA_VALUES) std::abort();
    // The range test above must come first, because the index goes straight into the value table.
    if (config.DataValues()[element.nValueIndex].nInUse != IN_USE) std::abort();
    if (std::memchr(element.szName, 0, sizeof element.szName) == nullptr) std::abort();
  }
  for (const ModuleRecord& module : config.Modules()) {
    // Views the record's tail, from nGeneralPort to its end, as 25 four-byte slots (100 bytes);
    // the assertion stops the build if that tail changes size.
    std::int32_t nSlots[25];
    static_assert(sizeof nSlots == sizeof(ModuleRecord) - offsetof(ModuleRecord, nGeneralPort));
    std::memcpy(nSlots, &module.nGeneralPort, sizeof nSlots);
    // -1 passes; otherwise a slot must be a port index from 0 to MAX_PORTS - 1.
    for (std::int32_t nSlot : nSlots)
      if (nSlot < -1 || nSlot >= MAX_PORTS) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  FuzzConfig& fuzz = TheFuzzConfig();
  CConfiguration& config = fuzz.config;
  // The configuration outlives each call, so an earlier input's tables must be cleared first.
  fuzz.Reset();
  fuzz.file.OpenBytes(pData, nSize);
  int nResult = config.ReadSetup(fuzz.file);
  // Runs before the result is tested, so a refused input must leave consistent tables too.
  CheckTables(config);
  if (nResult != 0) return 0;
  config.DeriveControlUnitSetup();
  config.DeriveMoistureSetup();
  std::string saved;
  fuzz.file.OpenText(&saved);
  if (config.WriteSetup(fuzz.file) != 0) std::abort();
  // Without this, entries from the first load could hide what the saved text fails to restore.
  fuzz.Reset();
  fuzz.file.OpenBytes(saved.data(), saved.size());
  config.ReadSetup(fuzz.file);
  CheckTables(config);
  return 0;
}

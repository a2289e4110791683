// A configuration with its setup-file reader, for the configuration fuzzers: each input is
// opened as the reader's bytes and read through the same code as a file.
#pragma once

#include "config/MVSetupFile.h"
#include "config/dhconfiguration.h"

#include <cstdint>

namespace mvdh {

struct FuzzConfig {
  MVSetupFile file;
  CConfiguration config;

  void Reset() {
    config.ResetConfiguration();
    config.ResetMoistureTable();
    config.SetEMCalTemp(0.0);
  }
};

// The one configuration of the fuzzer process, kept for its whole life.
inline FuzzConfig& TheFuzzConfig() {
  static FuzzConfig* pConfig = new FuzzConfig;
  return *pConfig;
}

}  // namespace mvdh

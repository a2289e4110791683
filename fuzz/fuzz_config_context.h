// A device-handler context with its setup-file reader, for the configuration fuzzers: each
// input is opened as the reader's bytes and read through the same code as a file.
#pragma once

#include "config/MVSetupFile.h"
#include "core/dhcontext.h"

#include <cstdint>

namespace mvdh {

struct FuzzConfig {
  MVSetupFile file;
  CDHContext dh;

  FuzzConfig() { dh.m_pSetupFile = &file; }

  void Reset() {
    dh.ResetConfiguration();
    dh.ResetMoistureTable();
    dh.m_dEMCalTemp = 0.0;
  }
};

// The one context of the fuzzer process, kept for its whole life.
inline FuzzConfig& TheFuzzConfig() {
  static FuzzConfig* pConfig = new FuzzConfig;
  return *pConfig;
}

}  // namespace mvdh

// A device-handler context with its setup-file reader over a private directory, for the
// configuration fuzzers: each input is written as a file there and read back through the
// library.
#pragma once

#include "config/MVSetupFile.h"
#include "core/dhcontext.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace mvdh {

struct FuzzConfig {
  MVSetupFile file;
  CDHContext dh;
  std::u16string dir;

  FuzzConfig() {
    char szTemplate[] = "/tmp/mvdh-fuzz-XXXXXX";
    if (!mkdtemp(szTemplate)) std::abort();
    dir = MVUtf8ToWide(szTemplate);
    dh.m_pSetupFile = &file;
    MVWcsCopy(dh.m_szAppDir, DH_APPDIR_CHARS, dir.c_str());
  }

  void Reset() {
    dh.ResetConfiguration();
    dh.ResetMoistureTable();
    dh.m_dEMCalTemp = 0.0;
  }

  // Writes the input as the named file of the directory.
  void Put(const char16_t* szName, const std::uint8_t* pData, std::size_t nSize) {
    std::string path = MVWideToUtf8(dir.c_str()) + "/" + MVWideToUtf8(szName);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (nSize && std::fwrite(pData, 1, nSize, f) != nSize) std::abort();
    std::fclose(f);
  }
};

// The one context of the fuzzer process, kept for its whole life.
inline FuzzConfig& TheFuzzConfig() {
  static FuzzConfig* pConfig = new FuzzConfig;
  return *pConfig;
}

}  // namespace mvdh

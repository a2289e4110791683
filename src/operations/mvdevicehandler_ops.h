// Small checks shared by the device operations: table indices that come from records or
// from the unit may name nothing.
#pragma once

#include "config/dhconfig.h"

#include <cstring>

inline bool ValidElementNumber(int n) { return n >= 0 && n < MAX_ELEMENTS; }
inline bool ValidPortNumber(int n) { return n >= 0 && n < MAX_PORTS; }
inline bool NameIs(const char* szName, const char* szWanted) {
  return std::strcmp(szName, szWanted) == 0;
}

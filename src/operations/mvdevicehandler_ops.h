// Small checks shared by the device operations: table indices that come from records or
// from the unit may name nothing; texts from the application's block need not end inside
// their field.
#pragma once

#include "config/dhconfig.h"

#include <cstddef>
#include <cstring>

namespace mvdh {

inline bool ValidElementNumber(int n) { return n >= 0 && n < MAX_ELEMENTS; }
inline bool ValidPortNumber(int n) { return n >= 0 && n < MAX_PORTS; }
inline bool NameIs(const char* szName, const char* szWanted) {
  return std::strcmp(szName, szWanted) == 0;
}

// The form configuration names are compared in: blanks and tabs removed, upper-cased, at
// most NAME_CHARS characters.
struct NormalName {
  char sz[NAME_CHARS + 1] = {};
  explicit NormalName(const char* szName) {
    std::size_t n = 0;
    for (std::size_t i = 0; szName[i] && n < NAME_CHARS; ++i) {
      char c = szName[i];
      if (c == ' ' || c == '\t') continue;
      sz[n++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
};

// A text field of the application's block as a terminated copy.
template <std::size_t N>
struct FieldText {
  char sz[N + 1] = {};
  explicit FieldText(const char (&szField)[N]) {
    for (std::size_t n = 0; n < N && szField[n]; ++n) sz[n] = szField[n];
  }
};

}  // namespace mvdh

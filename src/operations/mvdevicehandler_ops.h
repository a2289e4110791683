// Small checks shared by the device operations: texts from the application's block need
// not end inside their field. The checks of table indices and names live with the tables.
#pragma once

#include "config/dhconfig.h"

#include <cstddef>
#include <cstring>

namespace mvdh {

// A text field of the application's block as a terminated copy.
template <std::size_t N>
struct FieldText {
  char sz[N + 1] = {};
  explicit FieldText(const char (&szField)[N]) {
    for (std::size_t n = 0; n < N && szField[n]; ++n) sz[n] = szField[n];
  }
};

}  // namespace mvdh

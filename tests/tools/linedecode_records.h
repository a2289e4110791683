// What the line decoder's tests look at in a decoding.
#pragma once

#include "linedecode.h"

#include <vector>

// The frames of a decoding, in order.
inline std::vector<linedecode::Record> Frames(const linedecode::Decoding& d) {
  std::vector<linedecode::Record> v;
  for (const linedecode::Record& r : d.records)
    if (r.kind == linedecode::Record::Kind::Frame) v.push_back(r);
  return v;
}

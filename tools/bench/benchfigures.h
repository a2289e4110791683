// The figures a benchmark prints for a series of measurements.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

struct Figures {
  double dMedian, dMin, dMax;
};

inline Figures Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  double dMedian = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
  return {dMedian, v.front(), v.back()};
}

// The figures a benchmark prints: a series of measurements in short, and the table of
// goals at the end of a run, one line per figure, so that runs can be compared.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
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

// A figure held against its goal: at most (or at least) dGoal. A value that was not
// measured is NAN. szFormat prints value and goal alike ("%.2f", "%.0f ms").
struct GoalRow {
  std::string sFigure;
  double dValue;
  const char* szFormat;
  bool bAtMost;
  double dGoal;
};

inline void PrintGoalTable(const std::vector<GoalRow>& rows) {
  auto format = [](const char* szFormat, double d) {
    char sz[64];
    std::snprintf(sz, sizeof sz, szFormat, d);
    return std::string(sz);
  };
  std::printf("\n%-60s %12s %12s  %s\n", "Figure", "Measured", "Goal", "Met");
  for (const GoalRow& row : rows) {
    bool bMeasured = !std::isnan(row.dValue);
    bool bMet = row.bAtMost ? row.dValue <= row.dGoal : row.dValue >= row.dGoal;
    std::string sGoal = (row.bAtMost ? "<= " : ">= ") + format(row.szFormat, row.dGoal);
    std::printf("%-60s %12s %12s  %s\n", row.sFigure.c_str(),
                bMeasured ? format(row.szFormat, row.dValue).c_str() : "-", sGoal.c_str(),
                !bMeasured ? "not measured"
                : bMet     ? "yes"
                           : "no");
  }
}

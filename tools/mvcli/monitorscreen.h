// The monitor's screen: a buffer of fixed size that the model is drawn into, and what
// brings a terminal from one buffer to the next with plain ANSI escapes. Nothing here
// touches a terminal.
#pragma once

#include "monitormodel.h"

#include <string>
#include <string_view>
#include <vector>

namespace mvcli {

// The smallest terminal the monitor draws on; a smaller one is told so.
constexpr int kMonitorMinRows = 24;
constexpr int kMonitorMinCols = 80;

class ScreenBuffer {
 public:
  ScreenBuffer(int nRows, int nCols);
  int Rows() const { return m_nRows; }
  int Cols() const { return m_nCols; }
  bool operator==(const ScreenBuffer&) const = default;

  // Text from (row, column) on, cut at the row's end. A byte that is no printable ASCII
  // shows as '?', so no text (from the unit, say) can move the cursor or change the
  // terminal. Rows and columns outside the buffer are left out.
  void Put(int nRow, int nCol, std::string_view text);
  // One character of its own (a sparkline's block).
  void PutGlyph(int nRow, int nCol, char32_t c);
  // A row as UTF-8, without its trailing blanks.
  std::string Row(int nRow) const;
  // How many of a row's columns that leaves.
  int Used(int nRow) const;
  // Every row, each with a line feed.
  std::string Text() const;

 private:
  int m_nRows;
  int m_nCols;
  std::vector<std::u32string> m_rows;
};

// The escapes that bring a terminal showing before (null: anything, so everything is
// drawn) to showing after: each row that differs, drawn whole.
std::string ScreenUpdate(const ScreenBuffer* pBefore, const ScreenBuffer& after);

// The last minute of samples as nWidth characters, oldest on the left: each column the
// last sample of its stretch of time, scaled between the smallest and the largest value;
// blank where no sample fell. Unicode blocks, or ASCII characters of rising height.
std::u32string Sparkline(const std::deque<Sample>& samples, double dNow, int nWidth,
                         bool bUnicode);

struct RenderClock {
  double dNow = 0;   // the model's clock
  double dWall = 0;  // the wall clock at the same moment (seconds since 1970), for the times shown
};

// Draws the model into the screen, laid out for its size.
void RenderMonitor(const MonitorModel& model, const RenderClock& clock, bool bUnicode,
                   ScreenBuffer& screen);

}  // namespace mvcli

/*
 * Draws a MonitorModel into a grid of characters and turns the difference between two grids into
 * terminal escapes. RenderMonitor blanks the grid, then lets a Layout fill it or, when it is too
 * small, writes a short notice. Layout's parts share the row counter r, each starting where the
 * one before stopped, so their call order in Draw is their order on the screen. PutGlyph drops
 * positions outside the grid, which lets the parts write long text without checks of their own.
 * ScreenUpdate compares rows, so that unchanged ones are not sent again.
 */
#include "monitorscreen.h"

#include "console.h"
#include "inbox.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace mvcli {

namespace {

// Eight heights, lowest first.
const char32_t kBlocks[] = U"\u2581\u2582\u2583\u2584\u2585\u2586\u2587\u2588";
const char32_t kAsciiHeights[] = U"_.-:=+*#";
// Both glyph strings must hold this many, since Sparkline indexes either with 0 to kHeights - 1.
constexpr int kHeights = 8;

const char* const kKeysLine = "o N open gate N   c N close gate N   r retare   t tare check   q quit";
constexpr int kLabelColumn = 1;
constexpr int kMaxLabelWidth = 30;
constexpr int kValueWidth = 14;
constexpr int kRangeWidth = 17;
constexpr int kGateWidth = 40;  // a gate's column: number, port, state
constexpr int kNameWidth = 15;  // a notification's name
const char* const kNotYet = "known once the device handler runs";

// Writes one to three bytes, enough for ASCII and the block glyphs: U+2581 becomes E2 96 81. A
// code point above U+FFFF would need a fourth byte and must not be passed.
void AppendUtf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Turns a time on the model's clock into local wall time by its distance from now: with dWall
// 1000, dNow 50 and dThen 20, the result is the time of second 970.
std::string Clock(const RenderClock& clock, double dThen) {
  std::time_t t = static_cast<std::time_t>(std::floor(clock.dWall - (clock.dNow - dThen)));
  std::tm tm{};
  localtime_r(&t, &tm);
  return Format("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string Quoted(const std::string& s) { return s.empty() ? "not known yet" : "\"" + s + "\""; }

std::string CountsLine(const linedecode::Summary& c) {
  using linedecode::Answer;
  using linedecode::Direction;
  return Format("sent %d  received %d  NAKs %d  resends %d  time-outs %d",
                c.nFrames[static_cast<int>(Direction::ToUnit)],
                c.nFrames[static_cast<int>(Direction::FromUnit)],
                c.nAnswers[static_cast<int>(Answer::Nak)], c.nResends[0] + c.nResends[1],
                c.nTimeouts);
}

// The smallest and the largest value of the last minute, or how long no reading came.
std::string RangeText(const WatchedValue& value, const RenderClock& clock, int nPeriodMs) {
  // The limit is three periods but at least 2 s: 2 s at 500 ms, 3 s at 1000 ms. Before the first
  // reading dTime is still 0 and the distance means nothing, hence the test for an empty value.
  const double dQuiet = clock.dNow - value.dTime;
  if (!value.sValue.empty() && dQuiet > std::max(2.0, 3 * nPeriodMs / 1000.0))
    return Format("none for %.0f s", dQuiet);
  if (value.samples.empty()) return "";
  auto [pMin, pMax] = std::minmax_element(
      value.samples.begin(), value.samples.end(),
      [](const Sample& a, const Sample& b) { return a.dValue < b.dValue; });
  return Format("%.2f..%.2f", pMin->dValue, pMax->dValue);
}

class Layout {
 public:
  Layout(const MonitorModel& model, const RenderClock& clock, bool bUnicode, ScreenBuffer& screen)
      : m(model), m_clock(clock), m_bUnicode(bUnicode), s(screen) {}

  // Rows the fixed parts take, with room for one notification.
  int RowsNeeded() const {
    // The 7 is six rows for the unit, two of them for errors, and the Values heading; the 1 is the
    // Gates heading; the 4 is the notifications' heading, one notification, the message and the
    // keys. Six values and four gates on 80 columns need 7 + 6 + 1 + 2 + 4 = 20. A row added to
    // any part must be counted here too.
    return 7 + std::max(1, static_cast<int>(m.Values().size())) + 1 + GateRows() + 4;
  }
  void Draw();

 private:
  // At least one, even below kGateWidth columns, because the result is used as a divisor.
  int GatesPerRow() const { return std::max(1, s.Cols() / kGateWidth); }
  int GateRows() const {
    int n = static_cast<int>(m.Gates().size());
    // Rounds up: five gates at two a row take (5 + 1) / 2 = 3 rows. With no gates, one row is kept
    // for the text that says so.
    return std::max(1, (n + GatesPerRow() - 1) / GatesPerRow());
  }
  void Unit();
  void Values();
  void Gates();
  void Notes();

  const MonitorModel& m;
  const RenderClock& m_clock;
  bool m_bUnicode;
  ScreenBuffer& s;
  int r = 0;  // the next row
};

void Layout::Draw() {
  Unit();
  Values();
  Gates();
  Notes();
  // These two rows are counted from the bottom, and Notes stops short of them.
  s.Put(s.Rows() - 2, 0, "> " + m.Message());
  s.Put(s.Rows() - 1, 0, kKeysLine);
}

void Layout::Unit() {
  s.Put(r, 0, "mvcli monitor   control unit: " + m.Unit());
  const std::string sNow = Clock(m_clock, m_clock.dNow);
  // Written after the title on the same row, so the clock stays readable when the unit's text is
  // long.
  s.Put(r++, s.Cols() - static_cast<int>(sNow.size()), sNow);
  s.Put(r++, 0, "Unit     FOS " + Quoted(m.Fos()) + "   IOS " + Quoted(m.Ios()));
  s.Put(r++, 0, "Link     " + m.StateText());
  s.Put(r++, 0, "Frames   " + CountsLine(m.Counts()));
  s.Put(r, 0, "Errors   ");
  if (m.Errors().empty()) s.Put(r, 9, "none from the unit");
  for (std::size_t i = 0; i < 2 && i < m.Errors().size(); ++i) {
    const UnitError& e = m.Errors()[i];
    s.Put(r + static_cast<int>(i), 9,
          Clock(m_clock, e.dTime) + Format(" %d ", e.nNumber) + e.sText);
  }
  // Two rows are taken however many errors there are, so the parts below do not move when one
  // arrives.
  r += 2;
}

void Layout::Values() {
  int nLabel = 0;
  for (const WatchedValue& v : m.Values()) nLabel = std::max(nLabel, static_cast<int>(v.sLabel.size()));
  nLabel = std::min(nLabel, kMaxLabelWidth);
  // On 80 columns with a longest label of 15, values start at 18, the sparkline at 33 and the
  // range at 63, which leaves the sparkline 63 - 1 - 33 = 29 columns.
  const int nValueCol = kLabelColumn + nLabel + 2;
  const int nSparkCol = nValueCol + kValueWidth + 1;
  const int nRangeCol = s.Cols() - kRangeWidth;
  const int nSparkWidth = nRangeCol - 1 - nSparkCol;
  s.Put(r, 0, Format("Values, read every %d ms", m.PeriodMs()));
  if (!m.Values().empty()) s.Put(r, nSparkCol, "the last minute");
  ++r;
  if (m.Values().empty()) s.Put(r++, kLabelColumn, m.Following() ? "none" : kNotYet);
  for (const WatchedValue& v : m.Values()) {
    s.Put(r, kLabelColumn, v.sLabel.substr(0, static_cast<std::size_t>(nLabel)));
    s.Put(r, nValueCol, v.sValue.empty() ? "no reading yet" : v.sValue);
    // The value is not cut to kValueWidth. The line is drawn after it and its blanks are written
    // too, so they cover a long value's tail.
    const std::u32string line = Sparkline(v.samples, m_clock.dNow, nSparkWidth, m_bUnicode);
    for (std::size_t i = 0; i < line.size(); ++i)
      s.PutGlyph(r, nSparkCol + static_cast<int>(i), line[i]);
    s.Put(r++, nRangeCol, RangeText(v, m_clock, m.PeriodMs()));
  }
}

void Layout::Gates() {
  s.Put(r++, 0, "Gates");
  if (m.Gates().empty()) s.Put(r, 1, m.Following() ? "the setup has none" : kNotYet);
  for (std::size_t i = 0; i < m.Gates().size(); ++i) {
    const GateView& g = m.Gates()[i];
    // At two gates a row, the fourth (i = 3) goes to the second row, column 41.
    const int nRow = r + static_cast<int>(i) / GatesPerRow();
    const int nCol = 1 + static_cast<int>(i) % GatesPerRow() * kGateWidth;
    std::string sNumber = i < MonitorModel::kMaxGateKeys ? std::to_string(i + 1) : " ";
    s.Put(nRow, nCol, Format("%s %-20s %s", sNumber.c_str(), g.sPort.c_str(),
                             g.nValue < 0 ? "unknown" : GateStateText(g.nValue).c_str()));
  }
  r += GateRows();
}

void Layout::Notes() {
  const long nHidden = m.ReadingsNotListed();
  s.Put(r++, 0, "Notifications, newest first" +
                    (nHidden > 0 ? Format(" (and %ld readings of the values above)", nHidden)
                                 : std::string()));
  for (const NoteView& n : m.Notes()) {
    if (r >= s.Rows() - 2) break;
    s.Put(r++, 1, Clock(m_clock, n.dTime) + Format(" %-*s ", kNameWidth, n.sName.c_str()) + n.sText);
  }
}

}  // namespace

ScreenBuffer::ScreenBuffer(int nRows, int nCols)
    : m_nRows(std::max(0, nRows)),
      m_nCols(std::max(0, nCols)),
      m_rows(static_cast<std::size_t>(m_nRows), std::u32string(static_cast<std::size_t>(m_nCols), U' ')) {}

// Each byte takes one cell, and whatever is not printable ASCII becomes a question mark, so
// control bytes in a unit's text cannot reach the terminal as escapes. Other glyphs have to go
// through PutGlyph.
void ScreenBuffer::Put(int nRow, int nCol, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    PutGlyph(nRow, nCol + static_cast<int>(i), c >= 0x20 && c < 0x7F ? c : U'?');
  }
}

void ScreenBuffer::PutGlyph(int nRow, int nCol, char32_t c) {
  if (nRow < 0 || nRow >= m_nRows || nCol < 0 || nCol >= m_nCols) return;
  m_rows[static_cast<std::size_t>(nRow)][static_cast<std::size_t>(nCol)] = c;
}

std::string ScreenBuffer::Row(int nRow) const {
  std::string s;
  if (nRow < 0 || nRow >= m_nRows) return s;
  const std::u32string& row = m_rows[static_cast<std::size_t>(nRow)];
  const std::size_t nEnd = row.find_last_not_of(U' ');
  for (std::size_t i = 0; nEnd != std::u32string::npos && i <= nEnd; ++i) AppendUtf8(s, row[i]);
  return s;
}

// Counts cells, not bytes: a block glyph is one cell but three bytes in Row's text, so that text's
// length cannot tell whether a row is full.
int ScreenBuffer::Used(int nRow) const {
  if (nRow < 0 || nRow >= m_nRows) return 0;
  const std::size_t nEnd = m_rows[static_cast<std::size_t>(nRow)].find_last_not_of(U' ');
  return nEnd == std::u32string::npos ? 0 : static_cast<int>(nEnd) + 1;
}

std::string ScreenBuffer::Text() const {
  std::string s;
  for (int i = 0; i < m_nRows; ++i) s += Row(i) + "\n";
  return s;
}

std::string ScreenUpdate(const ScreenBuffer* pBefore, const ScreenBuffer& after) {
  // With no earlier screen, or one of another size, the terminal is cleared and every row written.
  // The test of bAll in the loop also keeps a null pBefore from being used.
  const bool bAll = !pBefore || pBefore->Rows() != after.Rows() || pBefore->Cols() != after.Cols();
  std::string s = bAll ? "\033[H\033[2J" : "";
  for (int i = 0; i < after.Rows(); ++i) {
    const std::string sRow = after.Row(i);
    if (!bAll && sRow == pBefore->Row(i)) continue;
    // The rest of a row is cleared rather than written with blanks. A row that fills its
    // width is not: the cursor stands on its last column then, which the clear would
    // take away.
    s += Format("\033[%d;1H", i + 1) + sRow + (after.Used(i) < after.Cols() ? "\033[K" : "");
  }
  return s;
}

std::u32string Sparkline(const std::deque<Sample>& samples, double dNow, int nWidth,
                         bool bUnicode) {
  std::u32string line(static_cast<std::size_t>(std::max(0, nWidth)), U' ');
  if (nWidth <= 0 || samples.empty()) return line;
  const double dStart = dNow - MonitorModel::kHistorySeconds;
  const double dColumn = MonitorModel::kHistorySeconds / nWidth;
  // Samples outside the window must be skipped in both loops: an older one would give a negative
  // column, and either kind would distort the scale.
  auto shown = [&](const Sample& x) { return x.dTime >= dStart && x.dTime <= dNow; };
  double dMin = 0, dMax = 0;
  bool bAny = false;
  for (const Sample& x : samples) {
    if (!shown(x)) continue;
    dMin = bAny ? std::min(dMin, x.dValue) : x.dValue;
    dMax = bAny ? std::max(dMax, x.dValue) : x.dValue;
    bAny = true;
  }
  const char32_t* pHeights = bUnicode ? kBlocks : kAsciiHeights;
  for (const Sample& x : samples) {
    if (!shown(x)) continue;
    // At 30 columns each covers 2 s. A sample taken exactly at dNow gives 60 / 2 = 30, which is
    // held to the last column, 29.
    const int nColumn = std::min(nWidth - 1, static_cast<int>((x.dTime - dStart) / dColumn));
    const int nHeight =
        dMax > dMin ? static_cast<int>(std::lround((x.dValue - dMin) / (dMax - dMin) * (kHeights - 1)))
                    : 0;
    // Samples run oldest first, so the latest one in a column is the one shown. Between 10 and 20,
    // a value of 15 gives 0.5 * 7 = 3.5, rounded to height 4; when all are equal the lowest is
    // used, which avoids dividing by zero.
    line[static_cast<std::size_t>(nColumn)] = pHeights[nHeight];
  }
  return line;
}

void RenderMonitor(const MonitorModel& model, const RenderClock& clock, bool bUnicode,
                   ScreenBuffer& screen) {
  screen = ScreenBuffer(screen.Rows(), screen.Cols());
  Layout layout(model, clock, bUnicode, screen);
  // The height needed grows with the values and gate rows, so a terminal that was large enough may
  // no longer be once Follow has filled them in.
  const int nRows = std::max(kMonitorMinRows, layout.RowsNeeded());
  if (screen.Rows() >= nRows && screen.Cols() >= kMonitorMinCols) {
    layout.Draw();
    return;
  }
  // In short lines, for a narrow terminal too.
  const std::string sLines[] = {Format("The terminal is %dx%d;", screen.Cols(), screen.Rows()),
                                Format("the monitor needs %dx%d:", kMonitorMinCols, nRows),
                                "make it larger, or press q to quit."};
  for (int i = 0; i < 3; ++i) screen.Put(screen.Rows() / 2 - 1 + i, 0, sLines[i]);
}

}  // namespace mvcli

/*
 * Models the cup as a handful of values that sub-commands change and readings are worked out from.
 * Handle records each sub-command, starts the answer with its letter and counter, then changes the
 * state or appends data. Fill and EmptyOut both change the grain and so clear the levelled mark.
 * Readings are computed on request, except those of the last dump, which are kept as a copy.
 */
#include "ccucup.h"

#include "ccuframe.h"

#include <algorithm>

namespace ccusim {

// The fields add up to 3 * 4 + 7 * 2 + 2 * 4 = 34 bytes, exactly the array's size; one more would
// make the copy overrun it. Integers go low byte first: 600 becomes 58 02 in hex.
BdsSetup DefaultBdsSetup() {
  Bytes b;
  for (float f : {500.0f, 50.0f, 5.0f}) PutFloat(b, f);
  for (std::uint16_t w : {10, 20, 30, 40, 50, 600, 700}) {
    b.push_back(static_cast<std::uint8_t>(w));
    b.push_back(static_cast<std::uint8_t>(w >> 8));
  }
  for (float f : {12.5f, 2.5f}) PutFloat(b, f);
  BdsSetup s{};
  std::copy(b.begin(), b.end(), s.begin());
  return s;
}

CBdsCup::CBdsCup(std::size_t nRecordCapacity)
    : m_nRecordCapacity(nRecordCapacity), m_setup(DefaultBdsSetup()) {}

void CBdsCup::Fill(float fWeight) {
  ++m_nFills;
  if (m_bOpen) return;  // it falls through
  m_fGrain += fWeight;
  m_bLevelled = false;
}

void CBdsCup::EmptyOut() {
  m_fGrain = 0;
  m_bLevelled = false;
}

BdsReadings CBdsCup::Readings() const {
  const float fLoad = kCupWeight + m_fGrain;
  return {fLoad - m_fLoadCellTare,
          fLoad,
          m_fLoadCellTare,
          m_fTilt - m_fTiltTare,
          m_fTiltTare,
          m_bOpen ? 1.0f : 0.0f,
          m_bExtended ? 1.0f : 0.0f,
          m_bLevelled ? 1.0f : 0.0f,
          static_cast<float>(m_nDumps),
          static_cast<float>(m_nFills)};
}

Bytes CBdsCup::Handle(const Bytes& payload, std::string& sNote) {
  if (payload.empty()) {
    sNote = "bulk density packet without a sub-command";
    return {};
  }
  const char cLetter = static_cast<char>(payload[0]);
  const std::uint8_t byCounter = payload.size() > 1 ? payload[1] : 0;
  if (m_commands.size() >= m_nRecordCapacity && !m_commands.empty()) m_commands.pop_front();
  m_commands.push_back(CupCommand{cLetter, byCounter});

  Bytes answer;
  answer.reserve(2 + sizeof(BdsReadings));
  answer.push_back(payload[0]);
  answer.push_back(byCounter);
  switch (cLetter) {
    case 'x':
      for (std::uint8_t by : m_setup) answer.push_back(by);
      break;
    case 'v':
      // Letter, counter and setup make 36 bytes; a shorter packet is still answered with letter
      // and counter.
      if (payload.size() < 2 + kBdsSetupBytes) {
        sNote = "bulk density setup too short; the old one is kept";
        break;
      }
      std::copy_n(payload.begin() + 2, kBdsSetupBytes, m_setup.begin());
      break;
    case 'j': m_setup = DefaultBdsSetup(); break;
    case '~':
      for (float f : Readings()) PutFloat(answer, f);
      break;
    case 'z':
      for (float f : m_cycle) PutFloat(answer, f);
      break;
    case 'r':
      // The copy must come before the count and the emptying: it holds the grain being dumped, and
      // the first dump's data show 0 dumps.
      m_cycle = Readings();
      ++m_nDumps;
      EmptyOut();
      break;
    case 't':
      // Grain of 1.4 becomes 1.0, while 0.6 stays.
      m_fGrain = std::min(m_fGrain, kCupCapacity);
      m_bLevelled = true;
      break;
    case 'l': m_fTiltTare = m_fTilt; break;
    case 'n': m_fLoadCellTare = kCupWeight + m_fGrain; break;
    case 'p':
      m_bOpen = true;
      EmptyOut();
      break;
    case 'q': m_bOpen = false; break;
    case 'h': m_bExtended = true; break;
    case 'f': m_bExtended = false; break;
    default: sNote = std::string("unknown bulk density sub-command '") + cLetter + "'"; break;
  }
  return answer;
}

}  // namespace ccusim

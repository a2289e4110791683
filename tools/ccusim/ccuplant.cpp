/*
 * Models the plant as values that change with the time the caller passes in; it reads no clock
 * itself. MoveGate records when a movement ends, and Advance later turns an ended opening into
 * weight changes through GateArrived and MoveChannel. Readings are computed on demand from a
 * channel's start level, target and change time, less its tare. Advance has to run before a
 * reading, or a gate that has already opened has not yet moved its weights.
 */
#include "ccuplant.h"

#include <cmath>

namespace ccusim {

namespace {

// Starting values. The weigh buckets and level detectors start empty; every other channel
// has a value of its own, so that a value read under the wrong letter shows.
struct Default {
  char cLetter;
  float fValue;
};
constexpr Default kDefaults[] = {
    {'A', 101.5f}, {'a', 1.015f}, {'B', 102.5f}, {'b', 1.025f}, {'C', 103.5f}, {'c', 1.035f},
    {'D', 11.5f},  {'d', 2.45f},  {'E', 4.25f},  {'e', 0.425f}, {'F', 5.5f},   {'G', 6.25f},
    {'I', 0.0f},   {'J', 0.75f},  {'K', 0.85f},  {'L', 0.0f},   {'M', 0.0f},   {'m', 1.325f},
    {'N', 6.5f},   {'n', 1520.0f}, {'P', 0.0f},  {'p', 0.125f}, {'Q', 7.5f},   {'q', 0.75f},
    {'R', 0.0f},   {'S', 1.5f},   {'s', 0.15f},  {'T', 21.5f},  {'t', 2.15f},  {'U', 8.5f},
    {'V', 12.6f},  {'W', 9.25f},  {'w', 0.925f}, {'Y', 9.5f},
};

// Limit-switch bits of each gate in the switch packet's third byte: open, closed.
constexpr std::uint8_t kLimitBits[kGateCount][2] = {
    {0x40, 0x80},  // hopper
    {0x10, 0x20},  // test chamber
    {0x04, 0x08},  // plot bucket
    {0x01, 0x02},  // auxiliary
};

constexpr char kGateCodes[kGateCount] = {'H', 'T', 'P', 'A'};

}  // namespace

CPlant::CPlant() {
  for (const Default& d : kDefaults) {
    Channel& c = m_channels[static_cast<std::size_t>(Index(d.cLetter))];
    c.fFrom = c.fTarget = d.fValue;
  }
}

int CPlant::Index(char cLetter) {
  if (cLetter == 'Z') cLetter = 'D';
  if (cLetter >= 'A' && cLetter <= 'Z') return cLetter - 'A';
  if (cLetter >= 'a' && cLetter <= 'z') return 26 + (cLetter - 'a');
  return -1;
}

int CPlant::GateOf(char cBucket) {
  for (int i = 0; i < kGateCount; ++i)
    if (kGateCodes[i] == cBucket) return i;
  return -1;
}

float CPlant::Raw(int nIndex, Clock::time_point t) const {
  const Channel& c = m_channels[static_cast<std::size_t>(nIndex)];
  // With a settle time of 100 ms, a move from 0 to 8 reads about 5.06 after 100 ms, as 8 - 8/e. A
  // zero settle time takes this branch, which also avoids dividing by it.
  if (m_dwSettleMs == 0 || t <= c.tChange) return t < c.tChange ? c.fFrom : c.fTarget;
  double dMs = std::chrono::duration<double, std::milli>(t - c.tChange).count();
  return static_cast<float>(c.fTarget + (c.fFrom - c.fTarget) * std::exp(-dMs / m_dwSettleMs));
}

float CPlant::Reading(char cLetter, Clock::time_point now) const {
  int n = Index(cLetter);
  if (n < 0) return 0.0f;
  return Raw(n, now) - m_channels[static_cast<std::size_t>(n)].fTare;
}

float CPlant::TareOf(char cLetter) const {
  int n = Index(cLetter);
  return n < 0 ? 0.0f : m_channels[static_cast<std::size_t>(n)].fTare;
}

void CPlant::SetChannel(char cLetter, float fValue, Clock::time_point now) {
  int n = Index(cLetter);
  if (n < 0) return;
  Channel& c = m_channels[static_cast<std::size_t>(n)];
  // Equal ends leave nothing to settle. The tare stays: setting 10 on a channel with tare 2 reads
  // 8.
  c.fFrom = c.fTarget = fValue;
  c.tChange = now;
}

void CPlant::MoveChannel(char cLetter, float fTarget, Clock::time_point t) {
  int n = Index(cLetter);
  Channel& c = m_channels[static_cast<std::size_t>(n)];
  // Starting from the value reached at t avoids a jump when a change comes while the last one is
  // still settling.
  c.fFrom = Raw(n, t);
  c.fTarget = fTarget;
  c.tChange = t;
}

float CPlant::Tare(char cLetter, Clock::time_point now) {
  int n = Index(cLetter);
  if (n < 0) return 0.0f;
  Channel& c = m_channels[static_cast<std::size_t>(n)];
  // The tare comes from the raw value, not the reading, so taring twice does not add up.
  c.fTare = Raw(n, now);
  return c.fTare;
}

void CPlant::MoveGate(int nGate, bool bOpen, Clock::time_point now) {
  // Completes an ended movement before its end time is overwritten. One still under way is
  // replaced, and its weight change does not happen. The second call below lets a travel time of 0
  // arrive at once.
  Advance(now);
  Gate& g = m_gates[static_cast<std::size_t>(nGate)];
  g.bMoving = true;
  g.bOpen = bOpen;
  g.tEnd = now + std::chrono::milliseconds(m_dwTravelMs);
  Advance(now);
}

bool CPlant::GateMoving(int nGate, Clock::time_point now) const {
  const Gate& g = m_gates[static_cast<std::size_t>(nGate)];
  return g.bMoving && now < g.tEnd;
}

void CPlant::Advance(Clock::time_point now) {
  for (int i = 0; i < kGateCount; ++i) {
    Gate& g = m_gates[static_cast<std::size_t>(i)];
    if (g.bMoving && g.tEnd <= now) {
      g.bMoving = false;
      // Uses the end time instead of now, so a late call gives the same settling curve as a prompt
      // one.
      if (g.bOpen) GateArrived(i, g.tEnd);
    }
  }
}

// What an opened gate does to the weights, from the moment it is open.
void CPlant::GateArrived(int nGate, Clock::time_point t) {
  switch (kGateCodes[nGate]) {
    case 'H':
      // Adds to the target, not to the current weight: two drops of 8 end at 16 even if the first
      // is still settling.
      MoveChannel('P', m_channels[static_cast<std::size_t>(Index('P'))].fTarget + m_fPlotBatch, t);
      MoveChannel('M', m_channels[static_cast<std::size_t>(Index('M'))].fTarget + m_fTestBatch, t);
      break;
    case 'P': MoveChannel('P', 0.0f, t); break;
    case 'T': MoveChannel('M', 0.0f, t); break;
    default: break;
  }
}

void CPlant::SetSwitches(std::uint8_t byAutoManual, std::uint8_t byToggles) {
  m_byAutoManual = byAutoManual;
  m_byToggles = byToggles;
}

void CPlant::SetLimitByte(int nLimit) { m_nLimit = nLimit; }

std::array<std::uint8_t, 3> CPlant::Switches(Clock::time_point now) const {
  std::uint8_t byLimit = 0;
  if (m_nLimit >= 0) {
    byLimit = static_cast<std::uint8_t>(m_nLimit);
  } else {
    // With all gates closed and at rest the byte is 0x80 + 0x20 + 0x08 + 0x02 = 0xAA; with the
    // hopper open it is 0x6A.
    for (int i = 0; i < kGateCount; ++i)
      if (!GateMoving(i, now)) byLimit |= kLimitBits[i][m_gates[static_cast<std::size_t>(i)].bOpen ? 0 : 1];
  }
  return {m_byAutoManual, m_byToggles, byLimit};
}

}  // namespace ccusim

// The plant behind the unit's inputs: a value per channel letter, four gates, tares and
// the front-panel switches. Everything is a function of the time passed in, so a test that
// sets the values and a settle time of 0 gets exactly what it set.
//
// The model, in short:
// - every channel letter has a raw value; a reading is the raw value less the channel's
//   tare. A changed value approaches its new level exponentially with the settle time as
//   time constant (0: at once).
// - gates 1 to 4 are the hopper ('H'), the test chamber ('T'), the plot weigh bucket ('P')
//   and the auxiliary gate ('A'). A movement takes the gate travel time; while it runs
//   neither limit switch of the gate is made. When the hopper has opened, one plot's
//   grain drops: the plot weight 'P' rises by the plot batch and the test chamber weight
//   'M' by the test batch. When the plot bucket has opened, 'P' falls to 0; when the test
//   chamber has opened, 'M' falls to 0.
// - a tare makes the channel's current raw value its zero.
#pragma once

#include "ccusim.h"

#include <array>
#include <cstdint>

namespace ccusim {

constexpr int kGateCount = 4;

class CPlant {
 public:
  CPlant();

  // Applies gate movements that have ended by now. Call before reading or changing.
  void Advance(Clock::time_point now);

  // A channel's reading (raw less tare); 'Z' reads the 'D' channel. Letters outside
  // A-Z and a-z read 0.
  float Reading(char cLetter, Clock::time_point now) const;
  // Sets the raw value at once, settled.
  void SetChannel(char cLetter, float fValue, Clock::time_point now);
  // Makes the current raw value the channel's zero; returns the tare taken.
  float Tare(char cLetter, Clock::time_point now);
  float TareOf(char cLetter) const;
  void SetSettleMs(std::uint32_t dwMs) { m_dwSettleMs = dwMs; }
  void SetGateTravelMs(std::uint32_t dwMs) { m_dwTravelMs = dwMs; }
  std::uint32_t GateTravelMs() const { return m_dwTravelMs; }
  void SetBatch(float fPlot, float fTest) {
    m_fPlotBatch = fPlot;
    m_fTestBatch = fTest;
  }

  // Gate index 0 to 3 for a bucket code 'H', 'T', 'P', 'A', else -1.
  static int GateOf(char cBucket);
  // Starts a movement; it ends after the travel time.
  void MoveGate(int nGate, bool bOpen, Clock::time_point now);
  bool GateOpen(int nGate) const { return m_gates[nGate].bOpen; }
  bool GateMoving(int nGate, Clock::time_point now) const;

  // The three switch bytes: auto/manual, toggles, limit switches. The limit byte follows
  // the gates unless it has been set.
  void SetSwitches(std::uint8_t byAutoManual, std::uint8_t byToggles);
  void SetLimitByte(int nLimit);  // -1: follow the gates again
  std::array<std::uint8_t, 3> Switches(Clock::time_point now) const;

 private:
  struct Channel {
    float fFrom = 0;    // raw value when the last change began
    float fTarget = 0;  // raw value it settles at
    float fTare = 0;
    Clock::time_point tChange;
  };
  struct Gate {
    bool bOpen = false;
    bool bMoving = false;
    Clock::time_point tEnd;
  };

  static int Index(char cLetter);
  float Raw(int nIndex, Clock::time_point t) const;
  void MoveChannel(char cLetter, float fTarget, Clock::time_point t);
  void GateArrived(int nGate, Clock::time_point t);

  std::array<Channel, 52> m_channels;
  std::array<Gate, kGateCount> m_gates;
  std::uint32_t m_dwSettleMs = 0;
  std::uint32_t m_dwTravelMs = 100;
  float m_fPlotBatch = 8.0f;
  float m_fTestBatch = 5.0f;
  std::uint8_t m_byAutoManual = 'A';
  std::uint8_t m_byToggles = 0;
  int m_nLimit = -1;
};

}  // namespace ccusim

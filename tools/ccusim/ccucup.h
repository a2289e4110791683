// The unit's bulk density cup (packet type 150): a weighing cup on a load cell, with an
// accelerometer, a gate at its bottom and an actuator, and the cup's 34-byte setup. Every
// sub-command is answered with its letter and counter; the setup request and the two
// readings requests add their data.
//
// The model, in short (weights in the unit's own units):
// - grain poured in stays while the cup is closed; an open cup lets it fall through.
// - the load cell carries the empty cup (kCupWeight) and the grain; its value less the
//   load-cell tare is the net weight. 'n' makes the present load the tare.
// - the accelerometer reads the tilt that is set; 'l' makes the present tilt its tare.
// - 't' levels the cup: grain above the struck cup's capacity (kCupCapacity) is wiped off.
// - 'r' dumps: the readings as they stand become the cycle's data, then the cup opens,
//   empties and closes again. 'p' opens the cup (the grain falls out), 'q' closes it;
//   'h' extends the actuator, 'f' retracts it.
// - 'v' stores the 34 setup bytes that follow its counter, 'x' returns them, 'j' brings
//   the default setup back.
// - '~' answers the readings as they stand now, 'z' those of the last dump (zeros before
//   the first).
//
// The ten readings, 32-bit floats in this order: net weight, load cell, load-cell tare,
// tilt (accelerometer less its tare), accelerometer tare, cup open (1) or closed (0),
// actuator extended (1) or retracted (0), levelled (1 from a levelling until the grain
// changes), dumps so far, fills so far.
#pragma once

#include "ccusim.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string>

namespace ccusim {

constexpr std::size_t kBdsSetupBytes = 34;
constexpr std::size_t kBdsReadings = 10;
using BdsSetup = std::array<std::uint8_t, kBdsSetupBytes>;
using BdsReadings = std::array<float, kBdsReadings>;

constexpr float kCupWeight = 0.5f;
constexpr float kCupCapacity = 1.0f;

// The cup's setup until a 'v' or after a 'j': floats 500, 50, 5; 16-bit integers 10, 20,
// 30, 40, 50, 600, 700; floats 12.5, 2.5.
BdsSetup DefaultBdsSetup();

class CBdsCup {
 public:
  // At most nRecordCapacity sub-commands are kept (oldest dropped first).
  explicit CBdsCup(std::size_t nRecordCapacity);

  // One sub-command: its payload (letter, counter, data); the answer's payload, empty for
  // a payload without a letter. sNote says what was off.
  Bytes Handle(const Bytes& payload, std::string& sNote);

  void Fill(float fWeight);
  void SetTilt(float fTilt) { m_fTilt = fTilt; }
  const BdsSetup& Setup() const { return m_setup; }
  void SetSetup(const BdsSetup& setup) { m_setup = setup; }
  BdsReadings Readings() const;
  const std::deque<CupCommand>& Commands() const { return m_commands; }

 private:
  void EmptyOut();

  std::size_t m_nRecordCapacity;
  BdsSetup m_setup;
  float m_fGrain = 0;
  float m_fLoadCellTare = 0;
  float m_fTilt = 0;
  float m_fTiltTare = 0;
  bool m_bOpen = false;
  bool m_bExtended = false;
  bool m_bLevelled = false;
  int m_nDumps = 0;
  int m_nFills = 0;
  BdsReadings m_cycle{};
  std::deque<CupCommand> m_commands;
};

}  // namespace ccusim

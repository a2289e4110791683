// The time the serial line takes: 9600 baud, 8 data bits, no parity, one stop bit, so a
// byte is 10 bits on the wire. The frame sizes are the unit's (the simulator's, written
// apart from the library's): a frame is its payload and 9 bytes (start byte, length,
// packet id, type, block number, two fixed bytes, two check bytes); an ACK or NAK is a
// control frame of 2 payload bytes, 11 bytes in all.
#pragma once

#include "ccuframe.h"

#include <algorithm>
#include <cstddef>

namespace bench {

constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;
constexpr std::size_t kControlFrameBytes = ccusim::kFrameOverhead + 2;

constexpr std::size_t FrameBytes(std::size_t nPayload) { return ccusim::kFrameOverhead + nPayload; }
constexpr double WireMs(std::size_t nBytes) { return static_cast<double>(nBytes) * kByteMs; }

// The two directions of the line, each carrying its bytes one after the other: when each
// is free again, in ms. Bytes handed over at time t start when their direction is free.
class CLine {
 public:
  // Returns when the last of the n bytes has arrived.
  double ToUnit(double t, std::size_t nBytes) {
    return m_dToUnit = std::max(m_dToUnit, t) + WireMs(nBytes);
  }
  double ToHost(double t, std::size_t nBytes) {
    return m_dToHost = std::max(m_dToHost, t) + WireMs(nBytes);
  }
  // When everything the host has handed over has reached the unit.
  double HostDrained() const { return m_dToUnit; }

 private:
  double m_dToUnit = 0.0, m_dToHost = 0.0;
};

}  // namespace bench

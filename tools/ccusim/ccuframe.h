// The frame as the unit builds and reads it: start byte 0x01, length (whole frame), packet
// id, packet type, block number, 0x01, 0x00, payload, check value high byte first.
#pragma once

#include "ccusim.h"

#include <cstddef>
#include <cstdint>

namespace ccusim {

constexpr std::size_t kHeaderBytes = 7;
constexpr std::size_t kFrameOverhead = 9;  // header and check value
constexpr std::size_t kMaxPayload = 246;   // the length byte holds at most 255

// The frame's bytes on the wire, check value included. A payload above kMaxPayload bytes
// is cut to that length.
Bytes BuildFrame(const Frame& frame);
Bytes BuildControl(std::uint8_t byControl, std::uint8_t byId);

// Little-endian 32-bit float fields of a payload (the caller checked the length).
void PutFloat(Bytes& b, float f);
float GetFloat(const Bytes& b, std::size_t nAt);

// Reads the device handler's bytes one at a time and says when a frame has ended.
class CFrameReader {
 public:
  enum class Event {
    None,       // byte taken (or dropped before a start byte)
    Frame,      // a whole frame with a good check value: Take() it
    BadCheck,   // a whole frame with a wrong check value
    BadLength,  // a length byte below 9: the frame cannot be read
  };

  Event Feed(std::uint8_t by);
  // The frame that ended (valid after Frame; id and type also after BadCheck).
  const Frame& Last() const { return m_last; }
  // The id byte of the frame that ended badly, or -1 when it did not come.
  int LastId() const { return m_nLastId; }
  bool InFrame() const { return !m_buf.empty(); }
  // The frame under way stopped arriving: forget it. Returns its id byte or -1.
  int Abort();
  unsigned DroppedBytes() const { return m_nDropped; }

 private:
  Event Finish();

  Bytes m_buf;
  Frame m_last;
  int m_nLastId = -1;
  unsigned m_nDropped = 0;
};

}  // namespace ccusim

// Packet types by name and payloads in fields, for either direction of the line. Frames
// from the unit go through the driver's own packet decoder, so that they read as the
// device handler reads them.
#pragma once

#include "linedecode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mvdh {
class CPDD;
}  // namespace mvdh

namespace linedecode {

struct Contents {
  std::string sName;
  std::vector<Field> fields;
};

class PacketReader {
 public:
  PacketReader();
  ~PacketReader();
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  // A frame as it came off the line, from its start byte on (nBytes of it, perhaps fewer
  // than its length byte names).
  Contents FromFrame(Direction dir, const std::uint8_t* pbyFrame, std::size_t nBytes);
  // A payload as the trace shows it: its bytes up to the first zero byte, as text. Only
  // the payloads that are text are read into fields; of the others the text is shown.
  Contents FromTraceText(Direction dir, int nType, std::string_view text);

 private:
  std::unique_ptr<mvdh::CPDD> m_pDriver;
};

// The packet type's name; "Unknown" for a type the direction does not carry.
std::string PacketName(Direction dir, int nType);

// Bytes as a text that any terminal and JSON can carry: printable ASCII as it is, '"' and
// '\' escaped, \n \r \t, and every other byte as \xNN.
std::string PrintableText(const std::uint8_t* pby, std::size_t n);
std::string PrintableText(std::string_view text);
// Bytes as hexadecimal pairs separated by blanks, at most nMax of them ("..." after).
std::string HexBytes(const std::uint8_t* pby, std::size_t n, std::size_t nMax = 64);

}  // namespace linedecode

// Packet decoding of arbitrary frames: whatever the length byte and the payload say, the
// decoder reads only the 256-byte frame area it is given and writes only the 504-byte
// decoded record.
#include "driver/pdd.h"

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace mvdh;

namespace {

CPDD& Driver() {
  static CPDD* pDriver = new CPDD;
  return *pDriver;
}

}  // namespace

// Input: one byte choosing the device mode (the NOVRAM layout), then the frame area.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  if (nSize < 1) return 0;
  CPDD& pdd = Driver();
  pdd.m_dwDeviceMode = pData[0] % 8;
  // Exactly the area of a packet record, on the heap, so any read beyond it is caught.
  auto area = std::make_unique<std::uint8_t[]>(RECEIVE_BUFFER_BYTES);
  std::size_t nFrame = nSize - 1 < RECEIVE_BUFFER_BYTES ? nSize - 1 : RECEIVE_BUFFER_BYTES;
  std::memset(area.get(), 0, RECEIVE_BUFFER_BYTES);
  std::memcpy(area.get(), pData + 1, nFrame);
  auto decoded = std::make_unique<DecodedPacket>();
  std::memset(decoded.get(), 0, sizeof(DecodedPacket));
  if (pdd.DecodePacket(*decoded, area.get()) != 0) std::abort();
  // Every text the device handler may read ends inside the record.
  for (int nOffset : {DP_TEXT, DP_FOS_TEXT, DP_IOS_TEXT, DP_EVENT_TEXT})
    if (std::strlen(decoded->Text(nOffset)) >= sizeof(DecodedPacket) - nOffset) std::abort();
  return 0;
}

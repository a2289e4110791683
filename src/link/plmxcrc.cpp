#include "link/plmxcrc.h"

namespace mvdh {

std::uint16_t CheckValue(const std::uint8_t* pbyData, std::size_t nCount) {
  std::uint16_t wValue = 0;
  for (std::size_t i = 0; i < nCount; ++i) {
    wValue ^= static_cast<std::uint16_t>(pbyData[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      wValue = (wValue & 0x8000) ? static_cast<std::uint16_t>((wValue << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(wValue << 1);
  }
  return wValue;
}

}  // namespace mvdh

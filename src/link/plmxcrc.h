// The 16-bit check value of every frame on the serial line: CRC-16 with polynomial 0x1021,
// initial value 0, most significant bit first, no reflection, no final XOR (the parameter
// set known as CRC-16/XMODEM). It is sent high byte first; run over a whole frame,
// check bytes included, it gives 0 for a good frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mvdh {

std::uint16_t CheckValue(const std::uint8_t* pbyData, std::size_t nCount);

}  // namespace mvdh

// The control unit's data channels: one data-selection bit each (the bits of a data request,
// an element's dwDataMask), the letter a data request asks for it by, and the letter of the
// answer whose value an element of that mask takes. The rows stand in the order in which a
// data request lists its letters; the channels no request asks for come last.
#pragma once

#include <cstdint>
#include <iterator>

namespace mvdh {

struct DataChannel {
  std::uint32_t dwMask = 0;
  char cAsked = 0;          // the letter a data request sends; 0: the unit is not asked for it
  char cAnswer = 0;         // the letter whose value answers it; 0: none, an element keeps its own
  char cBintrak = 0;        // on a Bintrak unit, the letter asked and answered instead; 0: the same
  char cTwinSingleBDS = 0;  // on a twin single BDS machine, the letter asked instead; 0: the same
  bool bCycleData = false;  // the packet after a harvest cycle carries it
  bool bRetare = false;     // a retare's answer carries it for the tare elements
  std::uint8_t bySetTare = 0;  // the set-tare selection bit that names it; 0: none
};

inline constexpr DataChannel kDataChannels[] = {
    {.dwMask = 0x1, .cAsked = 'A', .cAnswer = 'A', .bCycleData = true},
    {.dwMask = 0x2, .cAsked = 'a', .cAnswer = 'a', .bCycleData = true},
    {.dwMask = 0x4, .cAsked = 'B', .cAnswer = 'B', .bCycleData = true},
    {.dwMask = 0x8, .cAsked = 'b', .cAnswer = 'b', .bCycleData = true},
    {.dwMask = 0x8000000, .cAsked = 'C', .cAnswer = 'C', .bCycleData = true},
    {.dwMask = 0x10000000, .cAsked = 'c', .cAnswer = 'c', .bCycleData = true},
    {.dwMask = 0x10, .cAsked = 'P', .cAnswer = 'P', .bCycleData = true, .bRetare = true,
     .bySetTare = 0x02},
    {.dwMask = 0x20, .cAsked = 'Q', .cAnswer = 'Q', .bCycleData = true},
    {.dwMask = 0x40, .cAsked = 'q'},
    // EM moisture: the value is computed from d, M and n, which a request for D also asks for.
    {.dwMask = 0x80, .cAsked = 'D', .cAnswer = 'D', .cTwinSingleBDS = 'Z', .bCycleData = true},
    {.dwMask = 0x100, .cAsked = 'd', .cAnswer = 'd', .bCycleData = true, .bRetare = true},
    {.dwMask = 0x200, .cAsked = 'M', .cAnswer = 'M', .bCycleData = true, .bRetare = true,
     .bySetTare = 0x01},
    {.dwMask = 0x400, .cAsked = 'm', .cAnswer = 'm', .bCycleData = true},
    {.dwMask = 0x800, .cAsked = 'N', .cAnswer = 'N', .bCycleData = true},
    {.dwMask = 0x1000, .cAsked = 'n', .cAnswer = 'n', .bCycleData = true, .bRetare = true},
    {.dwMask = 0x2000, .cAsked = 'T', .cAnswer = 'T', .bCycleData = true},
    {.dwMask = 0x4000, .cAsked = 't'},
    {.dwMask = 0x8000, .cAsked = 'S'},
    {.dwMask = 0x10000, .cAsked = 's', .cAnswer = 'U', .bCycleData = true},
    {.dwMask = 0x20000, .cAsked = 'W', .cAnswer = 'W', .bCycleData = true},
    {.dwMask = 0x40000, .cAsked = 'w', .cAnswer = 'w', .bCycleData = true},
    {.dwMask = 0x80000, .cAsked = 'E', .cAnswer = 'E', .bCycleData = true},
    {.dwMask = 0x100000, .cAsked = 'e'},
    {.dwMask = 0x200000, .cAsked = 'F', .cAnswer = 'F', .cBintrak = 'Q', .bCycleData = true},
    {.dwMask = 0x2000000, .cAsked = 'Y'},
    {.dwMask = 0x400000, .cAsked = 'L', .cAnswer = 'L', .bCycleData = true, .bRetare = true,
     .bySetTare = 0x04},
    {.dwMask = 0x800000, .cAsked = 'R', .cAnswer = 'R', .bCycleData = true, .bRetare = true,
     .bySetTare = 0x08},
    {.dwMask = 0x1000000, .cAsked = 'V', .cAnswer = 'V', .bCycleData = true},
    // The sample count, sent as a 32-bit integer.
    {.dwMask = 0x4000000, .cAnswer = 'I', .bCycleData = true},
    {.dwMask = 0x20000000, .cAnswer = 'J', .bRetare = true},
    {.dwMask = 0x40000000, .cAnswer = 'K', .bRetare = true},
};

inline constexpr int DATA_CHANNELS = static_cast<int>(std::size(kDataChannels));

inline constexpr std::uint32_t MASK_D = 0x80;
inline constexpr std::uint32_t MASK_INTEGER_I = 0x4000000;

// The channel of one data-selection bit; null for a mask that is no single channel's.
constexpr const DataChannel* ChannelOfMask(std::uint32_t dwMask) {
  for (const DataChannel& channel : kDataChannels)
    if (channel.dwMask == dwMask) return &channel;
  return nullptr;
}

// The letter a data request asks for the channel by; 0 when it is not asked for.
constexpr char AskedLetter(const DataChannel& channel, bool bBintrak, bool bTwinSingleBDS) {
  if (channel.cAsked == 0) return 0;
  if (bBintrak && channel.cBintrak) return channel.cBintrak;
  if (bTwinSingleBDS && channel.cTwinSingleBDS) return channel.cTwinSingleBDS;
  return channel.cAsked;
}

// The letter whose value an element of this mask takes from a data packet; 0 for a mask
// that names none, or one the packet after a harvest cycle does not carry.
constexpr char AnswerLetter(std::uint32_t dwMask, bool bBintrak, bool bCycleData) {
  const DataChannel* pChannel = ChannelOfMask(dwMask);
  if (!pChannel || (bCycleData && !pChannel->bCycleData)) return 0;
  return bBintrak && pChannel->cBintrak ? pChannel->cBintrak : pChannel->cAnswer;
}

// The data-selection bits of the channels a set-tare selection names.
constexpr std::uint32_t SetTareMask(std::uint32_t dwSelection) {
  std::uint32_t dwMask = 0;
  for (const DataChannel& channel : kDataChannels)
    if (dwSelection & channel.bySetTare) dwMask |= channel.dwMask;
  return dwMask;
}

}  // namespace mvdh

// The control unit's behaviour behind the link: what it does with each packet the device
// handler sends and which packets it answers with. It knows nothing of the wire; the
// simulator's link engine feeds it good frames and sends what it returns.
#pragma once

#include "ccusim.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ccusim {

// A frame the unit wants sent, after a delay. A reply carries the packet id of the
// packet it answers; a frame of the unit's own takes the next id of the link.
struct Reply {
  std::uint32_t dwDelayMs = 0;
  Frame frame;
  bool bOwnId = false;
};

// Packet types of the device handler's packets (what the unit receives).
enum PacketType : std::uint8_t {
  PT_FILE_HEADER = 2,
  PT_FILE_BLOCK = 3,
  PT_FILE_LAST_BLOCK = 4,
  PT_DISPLAY = 9,
  PT_PRINT = 10,
  PT_VERSION_REQUEST = 11,
  PT_PROGRAM_LOAD = 13,
  PT_RL_COMMAND = 18,
  PT_SWITCHES = 21,
  PT_PROGRAM_LOAD_END = 29,
  PT_SETUP_HEADER = 129,
  PT_SETUP_TEXT = 130,
  PT_ANALOG_REQUEST = 131,
  PT_SANDM_CALIBRATION = 133,
  PT_CYCLE_BUCKET = 134,
  PT_RETARE = 135,
  PT_BT_HARVEST = 136,
  PT_INTERNAL_CALIBRATION = 142,
  PT_NOVRAM = 145,
  PT_BDS = 150,
};

// Packet types of the unit's packets (what the device handler receives).
enum UnitPacketType : std::uint8_t {
  UPT_DISPLAY = 9,
  UPT_ERROR_TEXT = 17,
  UPT_VERSION = 19,
  UPT_SWITCHES = 21,
  UPT_ANALOG = 132,
  UPT_RETARE_DATA = 135,
  UPT_HARVEST_DATA = 137,
  UPT_IOS_EVENT = 138,
  UPT_WAND_DATA = 140,
  UPT_FLUSH_TRIGGERED = 143,
  UPT_NOVRAM = 145,
  UPT_MOISTURE_SENSOR_ID = 146,
  UPT_BDS = 150,
};

class CCcuUnit {
 public:
  explicit CCcuUnit(const Config& config);

  // Whether the unit acknowledges a good packet of this type at all.
  bool Acknowledges(std::uint8_t byType) const;
  // Acts on one good packet of the device handler; appends the frames to send.
  void Handle(const Frame& frame, std::vector<Reply>& out);

  void SetVersions(const std::string& sFos, const std::string& sIos);
  const std::string& FosVersion() const { return m_sFos; }
  const std::string& IosVersion() const { return m_sIos; }

 private:
  void OnVersionRequest(const Frame& frame, std::vector<Reply>& out) const;

  Config m_config;
  std::string m_sFos;
  std::string m_sIos;
};

// The payload of a text packet: the text's bytes, no terminator, at most a frame's worth.
Bytes TextPayload(const std::string& sText);

}  // namespace ccusim

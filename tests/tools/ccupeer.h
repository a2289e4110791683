// A small peer on the device side of the simulator's pseudo-terminal: it writes frames as
// the device handler would and reads what the simulated unit sends back.
#pragma once

#include "ccusim.h"
#include "link/plmxcrc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <optional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace ccupeer {

using ccusim::Bytes;

// A frame as the device handler builds it.
inline Bytes Frame(std::uint8_t byId, std::uint8_t byType, const Bytes& payload,
                   std::uint8_t byBlock = 0) {
  Bytes b{0x01, static_cast<std::uint8_t>(payload.size() + 9), byId, byType, byBlock, 0x01, 0x00};
  b.reserve(b.size() + payload.size() + 2);
  for (std::uint8_t by : payload) b.push_back(by);
  std::uint16_t w = mvdh::CheckValue(b.data(), b.size());
  b.push_back(static_cast<std::uint8_t>(w >> 8));
  b.push_back(static_cast<std::uint8_t>(w));
  return b;
}

inline Bytes TextFrame(std::uint8_t byId, std::uint8_t byType, const std::string& s) {
  return Frame(byId, byType, Bytes(s.begin(), s.end()));
}

inline Bytes Control(std::uint8_t byControl, std::uint8_t byId) {
  return Frame(byId, 16, Bytes{byControl, byId});
}

// One frame read back: its bytes as they came.
struct WireFrame {
  Bytes bytes;
  std::uint8_t Id() const { return bytes[2]; }
  std::uint8_t Type() const { return bytes[3]; }
  Bytes Payload() const { return Bytes(bytes.begin() + 7, bytes.end() - 2); }
  std::string Text() const {
    Bytes p = Payload();
    return std::string(p.begin(), p.end());
  }
  bool Good() const { return mvdh::CheckValue(bytes.data(), bytes.size()) == 0; }
  bool IsControl(std::uint8_t byControl) const {
    return Type() == 16 && bytes.size() == 11 && bytes[7] == byControl;
  }
};

class Peer {
 public:
  explicit Peer(const std::string& sDevice) {
    m_fd = open(sDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Held as the device handler holds its port, so that a device handler of another test
    // process that opens a stale path to this pseudo-terminal is refused, not let in.
    if (m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) != 0) Close();
    termios tio{};
    if (m_fd >= 0 && tcgetattr(m_fd, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(m_fd, TCSANOW, &tio);
    }
  }
  ~Peer() { Close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }

  bool Write(const Bytes& bytes) {
    return m_fd >= 0 && write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // One byte within nMs; nullopt on silence, and on a line that went away (then Hungup()).
  std::optional<std::uint8_t> ReadByte(int nMs) {
    pollfd pfd{m_fd, POLLIN, 0};
    if (poll(&pfd, 1, nMs) <= 0) return std::nullopt;
    std::uint8_t by;
    ssize_t n = read(m_fd, &by, 1);
    if (n == 1) return by;
    m_bHungup = true;
    return std::nullopt;
  }
  bool Hungup() const { return m_bHungup; }

  // The next frame (bytes before a start byte are skipped), or nullopt when the line stays
  // quiet for nMs.
  std::optional<WireFrame> ReadFrame(int nMs = 2000) {
    WireFrame f;
    for (;;) {
      auto by = ReadByte(nMs);
      if (!by) return std::nullopt;
      if (f.bytes.empty() && *by != 0x01) continue;
      f.bytes.push_back(*by);
      if (f.bytes.size() >= 2 && f.bytes.size() == f.bytes[1]) return f;
    }
  }

  // Everything that arrives until the line is quiet for nMs.
  Bytes Drain(int nMs = 100) {
    Bytes bytes;
    while (auto by = ReadByte(nMs)) bytes.push_back(*by);
    return bytes;
  }

  // Sends a frame, expects the unit's ACK for it and returns the unit's reply (ACKed).
  std::optional<WireFrame> Request(const Bytes& frame, int nMs = 2000) {
    if (!Write(frame)) return std::nullopt;
    auto ack = ReadFrame(nMs);
    if (!ack || !ack->IsControl(0x06)) return std::nullopt;
    auto reply = ReadFrame(nMs);
    if (reply) Write(Control(0x06, reply->Id()));
    return reply;
  }

 private:
  int m_fd = -1;
  bool m_bHungup = false;
};

// A simulator with short link waits and a peer on its device side.
class SimFixture : public ::testing::Test {
 protected:
  void Open(ccusim::Config config = {}) {
    m_sim.reset();
    m_peer.reset();
    config.dwAckTimeoutMs = m_dwAckTimeoutMs;
    config.nMaxResends = 2;
    config.dwInterByteTimeoutMs = 60;
    config.dwGateTravelMs = 20;
    m_sim = std::make_unique<ccusim::CCcuSim>(config);
    ASSERT_EQ(m_sim->Start(), 0);
    m_peer = std::make_unique<Peer>(m_sim->DevicePath());
    ASSERT_TRUE(m_peer->IsOpen());
  }
  void SetUp() override { Open(); }

  std::uint32_t m_dwAckTimeoutMs = 150;
  std::unique_ptr<ccusim::CCcuSim> m_sim;
  std::unique_ptr<Peer> m_peer;
};

}  // namespace ccupeer

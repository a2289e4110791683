// A stand-in for the comms thread on router slot 7: it collects every outgoing packet the
// driver sends, answers file blocks at once (so tests do not wait the one-second reply
// time-out), and can hand packet records to the device handler's slot 5 as the comms
// thread does. The test itself plays the device-handler thread on slot 5.
#pragma once

#include "link/plmxcomms.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvdh {

class FakeComms {
 public:
  // Connects slot 7 (and slot 5 for the test's driver) and starts reading.
  FakeComms();
  ~FakeComms();
  FakeComms(const FakeComms&) = delete;
  FakeComms& operator=(const FakeComms&) = delete;

  int DHConnection() const { return m_nDHConn; }

  // Every outgoing packet taken so far.
  std::vector<OutgoingPacket> Packets();
  bool WaitForPackets(std::size_t nCount, int nTimeoutMs);
  // Waits for a packet of the type at index nFrom or later.
  bool WaitForType(std::uint8_t byType, std::size_t nFrom, int nTimeoutMs);
  // While held, nothing is read from slot 7 (the driver's blocks stay unread); returns
  // once the reader has stopped.
  void Hold(bool bHold);
  // Called on the reader thread for every packet, after it is recorded and before a
  // file packet's sender is answered.
  void OnPacket(std::function<void(FakeComms&, const OutgoingPacket&)> fn);

  // Sends a packet record to slot 5 as command 2170 and leaves the reply to the driver
  // (the block stays alive with this object).
  void Deliver(const PacketRecord& record);
  // A record carrying a received frame of this type and payload.
  static PacketRecord FrameRecord(std::uint8_t byType, const std::string& payload,
                                  std::uint8_t byPacketId = 0);
  static PacketRecord LinkErrorRecord(int nLinkError, int nPlatformError);

 private:
  void Run();

  int m_nDHConn = -1;
  int m_nCommsConn = -1;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<OutgoingPacket> m_packets;
  std::function<void(FakeComms&, const OutgoingPacket&)> m_onPacket;
  bool m_bHold = false;
  bool m_bHeld = false;  // the reader has seen the hold and reads no more
  bool m_bStop = false;
  std::vector<DHCommand*> m_delivered;
  std::thread m_thread;
};

// The payload of an outgoing packet as bytes.
std::string PayloadOf(const OutgoingPacket& packet);

}  // namespace mvdh

/*
 * Plays the comms side of the router for driver tests, with a reader thread that takes packet
 * blocks from slot 7, records them and runs the test's callback before answering the sender. In
 * the other direction, packet records are built as frames or link errors and sent to slot 5. One
 * mutex guards the recorded packets, the flags and the callback, and one condition variable wakes
 * both the waiting tests and a caller of Hold.
 */
#include "fakecomms.h"

#include "VQMsgRouter.h"
#include "link/plmxcrc.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace mvdh {

FakeComms::FakeComms() {
  if (CVQMsgRouter::MRConnect(1, 5, &m_nDHConn, 0) != VQ_OK ||
      CVQMsgRouter::MRConnect(2, 7, &m_nCommsConn, 0) != VQ_OK)
    throw std::runtime_error("router slots 5 and 7 are taken");
  // Started last, when both connections are ready for Run to use.
  m_thread = std::thread([this] { Run(); });
}

FakeComms::~FakeComms() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
  }
  // The reader must have ended before its connection is closed, and the delivered blocks are freed
  // after both connections are gone.
  m_thread.join();
  CVQMsgRouter::MRDisconnect(m_nCommsConn);
  CVQMsgRouter::MRDisconnect(m_nDHConn);
  for (DHCommand* p : m_delivered) delete p;
}

void FakeComms::Run() {
  for (;;) {
    bool bHold;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_bStop) return;
      bHold = m_bHold;
      // Set under the same lock as the check, before this pass could read, so Hold can rely on it.
      m_bHeld = bHold;
    }
    m_changed.notify_all();
    if (bHold) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    int nReply = 0, nSeq = 0;
    void* pBlock = nullptr;
    if (CVQMsgRouter::MRReadMessage(m_nCommsConn, &nReply, &nSeq, &pBlock, 20) != VQ_OK) continue;
    auto* pCommand = static_cast<DHCommand*>(pBlock);
    OutgoingPacket packet;
    // The packet is copied out before the block is marked read; nothing afterwards looks at the
    // block again.
    std::memcpy(&packet, pCommand->Params.byRaw, sizeof packet);
    MarkBlockRead(*pCommand);
    std::function<void(FakeComms&, const OutgoingPacket&)> fn;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_packets.push_back(packet);
      // The callback is copied and then run without the lock, so it may itself call Deliver or
      // Packets. It must not call Hold(true), which would wait for the very thread it runs on.
      fn = m_onPacket;
    }
    // What the packet brings about is queued before a waiting sender is released, so the
    // driver finds it on its next look.
    if (fn) fn(*this, packet);
    std::uint8_t byType = packet.byFrame[FRAME_TYPE];
    // Only types 2, 3 and 4 get a reply.
    if (byType == 2 || byType == 3 || byType == 4) CVQMsgRouter::MRSendReply(nReply, nSeq);
    m_changed.notify_all();
  }
}

std::vector<OutgoingPacket> FakeComms::Packets() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_packets;
}

bool FakeComms::WaitForPackets(std::size_t nCount, int nTimeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(nTimeoutMs),
                            [&] { return m_packets.size() >= nCount; });
}

// Pass the current packet count as nFrom to ignore packets that came earlier.
bool FakeComms::WaitForType(std::uint8_t byType, std::size_t nFrom, int nTimeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] {
    for (std::size_t i = nFrom; i < m_packets.size(); ++i)
      if (m_packets[i].byFrame[FRAME_TYPE] == byType) return true;
    return false;
  });
}

void FakeComms::Hold(bool bHold) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_bHold = bHold;
  // Cleared on release, so that the next hold waits for a new stop and not for the old one.
  if (!bHold) m_bHeld = false;
  // A read under way would still take a block: wait until the reader has stopped.
  if (bHold) m_changed.wait(lock, [&] { return m_bHeld; });
}

void FakeComms::OnPacket(std::function<void(FakeComms&, const OutgoingPacket&)> fn) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_onPacket = std::move(fn);
}

void FakeComms::Deliver(const PacketRecord& record) {
  auto* pCommand = new DHCommand{};
  pCommand->nCommand = 2170;
  std::memcpy(pCommand->Params.byRaw, &record, sizeof record);
  MarkBlockUnread(*pCommand);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept until the destructor, because the driver may read the block long after this call
    // returns.
    m_delivered.push_back(pCommand);
  }
  int nSeq = 0;
  CVQMsgRouter::MRSendMessage(m_nCommsConn, 5, pCommand, &nSeq);
}

PacketRecord FakeComms::FrameRecord(std::uint8_t byType, const std::string& payload,
                                    std::uint8_t byPacketId) {
  PacketRecord record{};
  std::uint8_t* f = record.byFrame;
  std::size_t n = payload.size();
  f[0] = FRAME_START;
  // Counts the payload plus FRAME_OVERHEAD, and must fit in one byte.
  f[FRAME_LENGTH] = static_cast<std::uint8_t>(n + FRAME_OVERHEAD);
  f[FRAME_PACKET_ID] = byPacketId;
  f[FRAME_TYPE] = byType;
  f[5] = 0x01;
  std::memcpy(f + FRAME_PAYLOAD, payload.data(), n);
  // Covers header and payload, so it is computed once both are in place; it is stored high byte
  // first.
  std::uint16_t wCheck = CheckValue(f, n + FRAME_HEADER_BYTES);
  f[FRAME_PAYLOAD + n] = static_cast<std::uint8_t>(wCheck >> 8);
  f[FRAME_PAYLOAD + n + 1] = static_cast<std::uint8_t>(wCheck);
  return record;
}

PacketRecord FakeComms::LinkErrorRecord(int nLinkError, int nPlatformError) {
  PacketRecord record{};
  record.nLinkError = nLinkError;
  record.nPlatformError = nPlatformError;
  return record;
}

// In an outgoing packet the length byte is taken as the payload size alone, unlike in FrameRecord,
// where it includes the overhead.
std::string PayloadOf(const OutgoingPacket& packet) {
  return std::string(reinterpret_cast<const char*>(packet.byFrame + FRAME_PAYLOAD),
                     packet.byFrame[FRAME_LENGTH]);
}

}  // namespace mvdh

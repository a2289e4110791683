// The Python module's notification queue: the window procedure puts every notification
// into it on the device handler's thread, and the script's threads take them out. It
// holds at most a fixed number of notifications. When the script does not read them and
// the queue is full, further notifications are counted instead of stored: one overflow
// entry stands in their place (in the order they came) with the number lost, so that the
// script learns of the gap where it happened. The device handler's thread never waits for
// the script.
#pragma once

#include "mvdevicehandler.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace mvdh::py {

using Clock = std::chrono::steady_clock;

// Window messages of the bulk density answers and the queue's own overflow entry.
enum class RecordSource { Device, BdsReadings, BdsSetup, Overflow };

struct Record {
  RecordSource source = RecordSource::Device;
  DH_Windows_Msg_Structure msg{};     // Device
  BDS_READINGS_STRUCT readings{};     // BdsReadings
  BDS_SETUP_STRUCT setup{};           // BdsSetup
  long nLost = 0;                     // Overflow: notifications not stored
  Clock::time_point tArrived{};
};

class NotificationQueue {
 public:
  explicit NotificationQueue(std::size_t nCapacity) : m_nCapacity(nCapacity) {}

  // On the device handler's thread: stores the record, or counts it lost when the queue
  // holds its capacity already.
  void Push(const Record& record);

  // What a search does with a record: passes it over, takes it out of the queue, or
  // returns a copy and leaves it queued.
  enum class Verdict { Skip, Take, Peek };
  using Match = std::function<Verdict(const Record&)>;

  // The first record (oldest first) that `match` does not skip; the others stay in order.
  // Waits until tUntil for one to come.
  std::optional<Record> Find(const Match& match, Clock::time_point tUntil);

  std::size_t Capacity() const { return m_nCapacity; }
  std::size_t Size();
  long Lost();  // lost since the queue was made

 private:
  const std::size_t m_nCapacity;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::deque<Record> m_records;
  std::size_t m_nStored = 0;  // records in m_records that are not overflow entries
  long m_nLost = 0;
};

}  // namespace mvdh::py

#include "notifyqueue.h"

namespace mvdh::py {

void NotificationQueue::Push(const Record& record) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nStored < m_nCapacity) {
      m_records.push_back(record);
      ++m_nStored;
    } else {
      ++m_nLost;
      // One overflow entry per gap: it grows while nothing could be stored after it.
      if (!m_records.empty() && m_records.back().source == RecordSource::Overflow) {
        ++m_records.back().nLost;
      } else {
        Record overflow;
        overflow.source = RecordSource::Overflow;
        overflow.nLost = 1;
        overflow.tArrived = record.tArrived;
        m_records.push_back(overflow);
      }
    }
  }
  m_arrived.notify_all();
}

std::optional<Record> NotificationQueue::Find(const Match& match, Clock::time_point tUntil) {
  std::unique_lock<std::mutex> lock(m_mutex);
  std::optional<Record> found;
  m_arrived.wait_until(lock, tUntil, [&] {
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
      Verdict verdict = match(*it);
      if (verdict == Verdict::Skip) continue;
      found = *it;
      if (verdict == Verdict::Take) {
        if (it->source != RecordSource::Overflow) --m_nStored;
        m_records.erase(it);
      }
      return true;
    }
    return false;
  });
  return found;
}

std::size_t NotificationQueue::Size() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_records.size();
}

long NotificationQueue::Lost() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nLost;
}

}  // namespace mvdh::py

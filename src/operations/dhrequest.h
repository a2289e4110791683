// One request to the control unit, and the fixed table of 100 that holds them. Every
// record is always on exactly one list: free, request queue, continuous queue or reply
// queue (links are table indices, -1 = none; heads and counts live in GeneralRecord).
#pragma once

#include "mvdevicehandler.h"

#include <cstdint>

namespace mvdh {

constexpr int MAX_REQUESTS = 100;
constexpr int MAX_REQUEST_ELEMENTS = 20;
// A request whose answer does not come within its reply limit is sent again, at most this
// many times.
constexpr int MAX_RESENDS = 3;
// The most continuous-read definitions the request table holds at once. The other 40
// records stay for what must get one however many elements are read continuously: the
// continuous step's own reads (60 elements at 20 a read: three waiting and one awaiting
// its answer), a whole calibration print-out (23 lines queued at once), and beside them
// the single reads, actuator, tare and print commands of the application and a script
// and the handler's own version queries.
constexpr int MAX_CONTINUOUS_READS = 60;

// A link that names a record of the table (-1 and anything outside name none).
inline bool ValidRequest(int nIndex) { return nIndex >= 0 && nIndex < MAX_REQUESTS; }

// Link-in positions and queue names.
constexpr int POS_HEAD = 1;
constexpr int POS_TAIL = 2;
constexpr int Q_REQUEST = 1;
constexpr int Q_REPLY = 2;

// nMsgType
constexpr int MSG_ANSWER_ONCE = 1;
constexpr int MSG_UNASKED = 2;
constexpr int MSG_CONTINUOUS = 3;

// nRSource
constexpr int RSRC_APPLICATION = 1;
constexpr int RSRC_SCRIPT = 2;
constexpr int RSRC_DEVICE_HANDLER = 3;

constexpr int SEND_RETRIES_START = 50;

// Request types (nRType).
enum RequestType : int {
  RT_CLOSE_ACTUATOR = 1,
  RT_OPEN_ACTUATOR = 2,
  RT_READ_ANALOG = 3,
  RT_QUERY_VERSION = 5,
  RT_CHECK_TARE = 6,
  RT_RETARE = 7,
  RT_GET_RETARE_DATA = 8,
  RT_PRINT = 9,
  RT_READ_SWITCHES = 10,
  RT_SM_CALIBRATION = 11,
  RT_BT_HARVEST_INIT = 12,
  RT_BT_HARVEST_CYCLE_ONCE = 13,
  RT_BT_HARVEST_TRIGGER_FLUSH = 14,
  RT_BT_HARVEST_CLOSE = 15,
  RT_DISPLAY_MESSAGE = 16,
  RT_INTERNAL_CALIBRATION = 17,
  RT_CYCLE_TWO_BUCKETS = 18,
  RT_BT_HARVEST_OVERRIDE = 19,
  RT_BDS_CYCLE_DATA = 28,
  RT_BDS_READ_DATA = 30,
  RT_BDS_GET_SETUP = 31,
  RT_BDS_PUT_SETUP = 32,
  RT_BDS_DUMP = 33,
  RT_BDS_LEVEL = 34,
  RT_BDS_TARE_ACC = 35,
  RT_BDS_TARE_LC = 36,
  RT_BDS_RESET_SETUP = 37,
  RT_BDS_OPEN_CUP = 38,
  RT_BDS_CLOSE_CUP = 39,
  RT_BDS_EXTEND = 40,
  RT_BDS_RETRACT = 41,
  RT_SET_TARE = 45,
  RT_SET_TARE_DATA = 46,
};

struct RequestRecord {
  std::int32_t nRType;
  std::int32_t nMsgType;
  std::int32_t nPortNumber;
  std::int32_t nPortNumber2;
  std::int32_t nElement;
  std::int32_t nValueIndex;  // data value lent to carry a text (print, display)
  std::int32_t nTimeouts;
  std::int32_t nSendRetries;
  std::int32_t nRSource;
  std::int32_t nPeriod;
  std::int32_t nPrev;
  std::int32_t nNext;
  std::uint32_t dwActionValue;
  std::int32_t nAction2;
  std::uint32_t dwTimeStamp;
  std::uint8_t byPacketId;
  std::int32_t nElementCount;
  std::int32_t nElements[MAX_REQUEST_ELEMENTS];
  HWND hBDSWindow;
  void* pBDSData;
  // Bit j set: nElements[j] is listed for a continuous read alone, and goes when that
  // read is stopped. An element the application or a script asked for has its bit clear.
  std::uint32_t dwContinuousElements;
  // The packet ids of its sends before the last one, when it was sent again: the unit may
  // still answer them.
  std::int32_t nEarlierSends;
  std::uint8_t byEarlierIds[MAX_RESENDS];
};

// Answers the unit may still send, each under the id of an earlier send of a request that
// has had its answer under the id of another of its sends: the unit took those sends too,
// only late. They answer nothing. The oldest are forgotten first.
class CStaleAnswers {
 public:
  void Add(int nType, std::uint8_t byId) {
    m_entries[m_nNext] = {nType, byId, true};
    m_nNext = (m_nNext + 1) % kEntries;
  }
  // Whether a frame of that type and id is one of them; it is forgotten then.
  bool Take(int nType, std::uint8_t byId) {
    for (Entry& e : m_entries) {
      if (!e.bUsed || e.nType != nType || e.byId != byId) continue;
      e.bUsed = false;
      return true;
    }
    return false;
  }

 private:
  static constexpr int kEntries = 8;
  struct Entry {
    int nType = 0;
    std::uint8_t byId = 0;
    bool bUsed = false;
  };
  Entry m_entries[kEntries];
  int m_nNext = 0;
};

// The list's slot of an element, or -1.
inline int ListedAt(const RequestRecord& r, int nElement) {
  for (int j = 0; j < r.nElementCount && j < MAX_REQUEST_ELEMENTS; ++j)
    if (r.nElements[j] == nElement) return j;
  return -1;
}

// Whether the answer to the request can report the element: it is listed, or the list
// has room for it. A read whose list is full carries no further element.
inline bool CanList(const RequestRecord& r, int nElement) {
  return ListedAt(r, nElement) >= 0 || (r.nElementCount >= 0 && r.nElementCount < MAX_REQUEST_ELEMENTS);
}

// Adds an element to the request's list, unless it is listed already or the list is full.
// An element listed for a continuous read is now asked for in its own right as well.
inline void ListRequestElement(RequestRecord& r, int nElement) {
  if (int j = ListedAt(r, nElement); j >= 0) {
    r.dwContinuousElements &= ~(1u << j);
    return;
  }
  if (r.nElementCount >= 0 && r.nElementCount < MAX_REQUEST_ELEMENTS)
    r.nElements[r.nElementCount++] = nElement;
}

// Adds an element for a continuous read, unless it is listed already or the list is full.
inline void ListContinuousElement(RequestRecord& r, int nElement) {
  if (ListedAt(r, nElement) >= 0 || r.nElementCount < 0 || r.nElementCount >= MAX_REQUEST_ELEMENTS)
    return;
  r.dwContinuousElements |= 1u << r.nElementCount;
  r.nElements[r.nElementCount++] = nElement;
}

inline bool ListedForContinuous(const RequestRecord& r, int nElement) {
  const int j = ListedAt(r, nElement);
  return j >= 0 && (r.dwContinuousElements >> j & 1u);
}

// Takes an element out of the request's list, keeping the order of the others; a request
// that was the element's own becomes that of the first one left.
inline void UnlistRequestElement(RequestRecord& r, int nElement) {
  int nKept = 0;
  std::uint32_t dwKept = 0;
  for (int j = 0; j < r.nElementCount && j < MAX_REQUEST_ELEMENTS; ++j) {
    if (r.nElements[j] == nElement) continue;
    if (r.dwContinuousElements >> j & 1u) dwKept |= 1u << nKept;
    r.nElements[nKept++] = r.nElements[j];
  }
  r.nElementCount = nKept;
  r.dwContinuousElements = dwKept;
  if (r.nElement == nElement && nKept > 0) r.nElement = r.nElements[0];
}

}  // namespace mvdh

// The request types: one row per type holds what the device handler decides by a request's
// type: the encoder that puts it on the wire with its log and trace lines, whether it then
// waits for an answer, the packet types that answer it and how long that answer is waited
// for. A new request type is one row of the table (and its encoder, when none of the others
// fits).
#pragma once

#include "operations/dhrequest.h"
#include "platform/mvplatform.h"

#include <array>
#include <cstdint>
#include <span>

namespace mvdh {

class CPDD;
struct RequestTypeRow;

constexpr int MAX_REQUEST_BUCKETS = 2;

// One send of a request: the record and its row, and what the encoder takes from the
// device handler; the dispatcher fills it in. The encoder leaves the driver's result.
struct RequestSend {
  CPDD& pdd;
  RequestRecord& r;
  const RequestTypeRow& type;
  std::uint8_t& byNextPacketId;  // the device handler's packet id counter
  int nDeviceType;
  std::uint32_t dwWeighTimeMs;  // the weigh time of the unit's setup (0: none)
  char* szMsg;                  // the device handler's message text, for the log line
  WCHAR* szTrace;               // and its trace line
  char cBuckets[MAX_REQUEST_BUCKETS] = {};  // the bucket letters of the ports, as the row asks
  const char* szText = "";                  // the lent text, as the row asks
  int nSendResult = 0;

  // The packet id of this send, kept in the record; the counter moves on whether the
  // send succeeds or not.
  std::uint8_t TakePacketId();
  // The type's log line, when it has one.
  void Log();
};

// What becomes of a request once it is sent.
enum class AfterSend : std::uint8_t {
  AWAIT_ANSWER,          // to the reply queue, until it is answered or given up
  FREE_NOW,              // given back at once
  AWAIT_UNLESS_BINTRAK,  // a Bintrak unit reports no gate status: given back at once there
};

constexpr int MAX_ANSWERING_PACKETS = 2;
using AnsweringPackets = std::array<int, MAX_ANSWERING_PACKETS>;  // 0: none
constexpr std::uint32_t REPLY_LIMIT_MS = 10000;

struct RequestTypeRow {
  int nRType = 0;
  // Builds the command and sends it, with the log line first and the trace line after.
  void (*pfnEncode)(RequestSend& send) = nullptr;
  const char* szLog = nullptr;    // information line; null: none
  const char* szTrace = nullptr;  // trace line: the tick, then the encoder's values
  AfterSend after = AfterSend::AWAIT_ANSWER;
  AnsweringPackets nAnswers{};  // packet types that answer it
  std::uint32_t dwReplyLimitMs = REPLY_LIMIT_MS;  // an answer later than this sends it again
  int nBuckets = 0;  // ports (nPortNumber, nPortNumber2) whose bucket letters it sends
  bool bLendsText = false;  // carries a lent data value's text, given back once it is sent
  bool bTareElements = false;  // its answer goes to the tare elements, listed as it is sent
  bool bSecondStep = false;  // an action value of 1 sends a second packet with the first
};

// Every row, in the order of the types.
std::span<const RequestTypeRow> RequestTypes();

// The row of a request type; null for a type no request is made of.
const RequestTypeRow* FindRequestType(int nRType);

// Whether a request of that type, once sent, waits on the reply queue for its answer.
bool WaitsForAnswer(const RequestTypeRow& type, int nDeviceType);

// Whether a packet of that type answers a request of that type.
bool AnsweredBy(int nRType, int nPacketType);

// How long the answer to a request of that type is waited for.
std::uint32_t ReplyLimitMs(int nRType);

// Packets the request puts on the link at once.
int PacketsOf(const RequestRecord& r);

}  // namespace mvdh

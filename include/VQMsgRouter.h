// In-process message router.
//
// Every party registers under a slot number and gets a connection id. A message carries
// the address of a 696-byte message block (DHCommand) owned by its sender. The receiver
// reads messages first in, first out, works on the block in place and replies; the sender
// looks at the block again only after MRReadReply gave 0.
//
// Slots 5 (device-handler thread) and 7 (comms thread) belong to the library; an
// application connects on a free slot (1 is customary) and hands its connection id to
// CMVDeviceHandler::VQMVH_Init.
#pragma once

#include "mvplatformtypes.h"

#include <cstdint>

// Result codes of the router.
constexpr int VQ_OK = 0;
constexpr int VQ_ERR_INVALID_CONNECTION = 301;  // connection id unknown or disconnected
constexpr int VQ_ERR_SLOT_IN_USE = 302;         // MRConnect on a slot that has a reader
constexpr int VQ_ERR_BAD_ARGUMENT = 303;        // null pointer or slot out of range
constexpr int VQ_ERR_NO_MESSAGE = 304;          // MRReadMessage: nothing waiting
constexpr int VQ_ERR_STRUCT_NOT_FOUND = 308;    // no reader on the destination slot, or it left
constexpr int VQ_ERR_UNKNOWN_MESSAGE = 309;     // MRReadReply/MRSendReply: no such exchange
constexpr int VQ_ERR_QUEUE_FULL = 310;          // MRSendMessage: 4096 exchanges open
constexpr int VQ_ERR_TIMEOUT = 311;             // MRReadReply: no reply within the time-out

constexpr int VQ_MAX_SLOTS = 64;  // slots 0 to 63

class CVQMsgRouter {
 public:
  // Registers the calling party under nSlot. hWnd is accepted for compatibility and ignored.
  static int MRConnect(int nThreadId, int nSlot, int* pnConnection, HWND hWnd);

  // Event (a platform handle) that is signalled while a message waits for the
  // connection; -1 when the connection is not valid.
  static std::intptr_t MRGetEventHandle(int nConnection);

  // Queues pBlock for the reader of nDestSlot. *pnSeqNum identifies the exchange.
  static int MRSendMessage(int nConnection, int nDestSlot, void* pBlock, int* pnSeqNum);

  // Waits up to nTimeoutMs for the receiver's reply to exchange nSeqNum sent on
  // nConnection. 0: replied. VQ_ERR_TIMEOUT: not yet; the exchange stays open, so a later
  // call with the same sequence number can still collect the reply.
  // VQ_ERR_STRUCT_NOT_FOUND: the receiver disconnected before it read the message. A
  // time-out of 0 or less only looks and never blocks.
  static int MRReadReply(int nConnection, int nSeqNum, int nTimeoutMs);

  // Takes the oldest message waiting for nConnection, waiting up to nWaitMs for one (a
  // wait of 0 or less only looks and never blocks).
  static int MRReadMessage(int nConnection, int* pnReplyHandle, int* pnSeqNum, void** ppBlock,
                           int nWaitMs);

  // Releases the sender waiting for exchange nSeqNum.
  static int MRSendReply(int nReplyHandle, int nSeqNum);

  // The sender of exchange nSeqNum will not collect its reply (a one-way message, or a
  // wait that timed out for good). The message is still delivered and may be answered;
  // once it has been read, the router may forget the exchange when it needs the room.
  // Exchanges a sender may still collect are never forgotten: with too many of them open,
  // MRSendMessage refuses with VQ_ERR_QUEUE_FULL.
  static int MRForgetReply(int nConnection, int nSeqNum);

  // Unregisters the connection. Messages it had not read are refused back to their
  // senders; exchanges it sent are forgotten.
  static int MRDisconnect(int nConnection);
};

// The command table of the script engine: 100 ScriptCommands, each on one of three
// index-linked lists (the script in file order, the delayed actuations waiting for their
// time, the free entries). The free list is last-in, first-out.
#include "operations/dhrequest.h"
#include "platform/mvcodes.h"
#include "script/mvdevicehandler_script.h"

#include <cstring>

namespace mvdh {

namespace {

// Hands out and takes back the entries the engine runs from by relinking indices within one fixed
// array. An entry leaves the free list through GetFreeCommand, joins another list through
// LinkCommand and comes back through FreeCommand. All of them follow the heads and links that
// ResetCommandTable sets up.
const char* const kModule = "mvdevicehandler";

void SetResetValues(ScriptCommand& c) {
  c.nKind = c.nStatus = c.nParam = c.nElement = c.nElement2 = -1;
  c.dwDue = 0;
  std::memset(c.szText, 0, sizeof c.szText);
  c.nPrev = c.nNext = -1;
}

}  // namespace

void CScriptEngine::Reset() {
  ResetCommandTable();
  m_nScriptState = SCRIPT_NONE;
  m_nCurrentCmd = -1;
  m_bScriptContinue = 1;
  m_bScriptDonePending = 0;
  m_bRetry = false;
  m_nLoadResult = 0;
}

// Each entry goes in at the head, so the highest index ends up first: of 100 entries, 99 is handed
// out first.
void CScriptEngine::ResetCommandTable() {
  m_nScriptHead = m_nDelayedHead = m_nFreeCmdHead = -1;
  for (int i = 0; i < MAX_SCRIPT_COMMANDS; ++i) {
    SetResetValues(m_Commands[i]);
    LinkCommand(i, LIST_FREE, POS_HEAD);
  }
}

// Returns a reference, so that linking and unlinking can move the head itself.
int& CScriptEngine::Head(ScriptList list) {
  switch (list) {
    case LIST_SCRIPT: return m_nScriptHead;
    case LIST_DELAYED: return m_nDelayedHead;
    default: return m_nFreeCmdHead;
  }
}

int CScriptEngine::CheckIndex(int nIndex) {
  if (ValidScriptCommand(nIndex)) return 0;
  MV_LOG_ERROR(m_szMsg, kModule, "Value '%d' is out of range for '%s'.", nIndex, "Command Queue");
  return DH_OUT_OF_RANGE;
}

int CScriptEngine::GetFreeCommand(int* pnIndex) {
  const int nFree = m_nFreeCmdHead;
  if (!ValidScriptCommand(nFree)) {
    MV_LOG_ERROR(m_szMsg, kModule, "All of the '%s' tracking structures are in use.",
                 "Command Structure");
    return DH_TABLE_FULL;
  }
  // From here the entry is on no list until the caller links it.
  UnlinkCommand(nFree, LIST_FREE);
  *pnIndex = nFree;
  return 0;
}

// Each delayed actuation in the script takes a second entry when DelayActuation copies it, so one
// is held back for it: 5 free with 2 such commands gives 3. The result can fall below zero.
int CScriptEngine::UnheldEntries() const {
  int nFree = 0;
  for (int i = m_nFreeCmdHead, n = 0; ValidScriptCommand(i) && n < MAX_SCRIPT_COMMANDS;
       i = m_Commands[i].nNext, ++n)
    ++nFree;
  for (int i = m_nScriptHead, n = 0; ValidScriptCommand(i) && n < MAX_SCRIPT_COMMANDS;
       i = m_Commands[i].nNext, ++n)
    if (IsDelayedActuation(m_Commands[i].nKind)) --nFree;
  return nFree;
}

int CScriptEngine::LinkCommand(int nIndex, ScriptList list, int nPosition) {
  int nResult = CheckIndex(nIndex);
  if (nResult != 0) return nResult;
  if (nPosition != POS_HEAD && nPosition != POS_TAIL) {
    MV_LOG_ERROR(m_szMsg, kModule, "Request to insert at an unknown position (%d) in the queue.",
                 nPosition);
    return DH_BAD_POSITION;
  }
  int& nHead = Head(list);
  ScriptCommand& c = m_Commands[nIndex];
  int nPrev = -1;
  if (nPosition == POS_TAIL)
    for (int i = nHead, n = 0; ValidScriptCommand(i) && n < MAX_SCRIPT_COMMANDS; i = m_Commands[i].nNext, ++n)
      nPrev = i;
  c.nPrev = nPrev;
  // Without a predecessor the entry goes before the old head, which is -1 in an empty list;
  // otherwise it is the new tail.
  c.nNext = nPrev < 0 ? nHead : -1;
  if (nPrev < 0) {
    if (ValidScriptCommand(nHead)) m_Commands[nHead].nPrev = nIndex;
    nHead = nIndex;
  } else {
    m_Commands[nPrev].nNext = nIndex;
  }
  return 0;
}

int CScriptEngine::UnlinkCommand(int nIndex, ScriptList list) {
  int nResult = CheckIndex(nIndex);
  if (nResult != 0) return nResult;
  ScriptCommand& c = m_Commands[nIndex];
  // The list matters only for a first entry: naming the wrong one would overwrite another list's
  // head.
  if (ValidScriptCommand(c.nPrev))
    m_Commands[c.nPrev].nNext = c.nNext;
  else
    Head(list) = c.nNext;
  if (ValidScriptCommand(c.nNext)) m_Commands[c.nNext].nPrev = c.nPrev;
  c.nPrev = c.nNext = -1;
  return 0;
}

int CScriptEngine::FreeCommand(int nIndex, ScriptList list) {
  int nResult = UnlinkCommand(nIndex, list);
  if (nResult != 0) return nResult;
  // The reset wipes the links too, so it must come between unlinking and relinking.
  SetResetValues(m_Commands[nIndex]);
  return LinkCommand(nIndex, LIST_FREE, POS_HEAD);
}

// Takes the head each time until none is left, stopping at the first failure; an empty list gives
// 0.
int CScriptEngine::FreeList(ScriptList list) {
  int nResult = 0;
  for (int n = 0; ValidScriptCommand(Head(list)) && n < MAX_SCRIPT_COMMANDS && nResult == 0; ++n)
    nResult = FreeCommand(Head(list), list);
  return nResult;
}

}  // namespace mvdh

// The device-handler context: everything the device-handler thread owns. All work on it
// happens on that thread, one step at a time, without locks; the application reaches it
// only through the router (slot 5) and the notification mailbox. The one exception is
// VQMVH_SetTare, which hands its selection over through the request table.
//
// The member functions are grouped by the part of the library that implements them; each
// group lives in its own source files (src/core, src/operations). The configuration is a
// component of its own, m_Config (src/config).
#pragma once

#include "config/dhconfig.h"
#include "config/dhconfiguration.h"
#include "driver/plmxsetup.h"
#include "link/plmxcomms.h"
#include "mvdevicehandler.h"
#include "operations/dhrequest.h"
#include "operations/mvdevicehandler_requests.h"
#include "platform/mvlog.h"
#include "platform/mvplatform.h"
#include "script/mvdevicehandler_script.h"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace mvdh {

class CPDD;
class MVSetupFile;
class MVDeviceMessage;
struct DecodedPacket;

// What VQMVH_Init hands to the new thread. Init connects router slot 5 for the thread,
// so that calls made as soon as it returns wait in the router for the thread.
struct DHThreadStart {
  HWND hWnd;
  WCHAR szAppDir[DH_APPDIR_CHARS];
  WCHAR szPortName[DH_PORTNAME_CHARS];
  int nConnectResult;  // MRConnect's result; nonzero ends the thread with it
  int nRouterConn;     // the connection of slot 5 when it was made
};

// Communication states (m_nState).
constexpr int COMM_STARTED = 1;
constexpr int COMM_HEARD = 3;
constexpr int COMM_DOWN = 4;

// The full address a stub carried after the data form of its block (a bulk density
// structure, the script context); the exported layout has room for only 32 bits of it.
inline void* BlockAddress(const DHCommand& cmd) {
  void* pAddress = nullptr;
  std::memcpy(&pAddress, cmd.Params.byRaw + DH_PARAMS_ADDRESS_OFFSET, sizeof pAddress);
  return pAddress;
}

// The device-handler thread's body (its argument is the DHThreadStart record); its exit
// code is always 0. Only one runs at a time: a new one waits until the last has ended.
std::uint32_t VQMVH_Thread(void* pStart);
// Held by VQMVH_Init while it starts the thread and keeps its handle. The thread takes it
// first, so that the object is complete before the thread can reach the application (a
// window procedure may call VQMVH_Shutdown).
std::mutex& DHThreadStartLock();
// A device-handler thread is claimed from its start until it has left router slot 5, the
// moment it stops answering: ClaimDHThread gives false while one is claimed, so that
// VQMVH_Init starts no second thread beside a running one.
bool ClaimDHThread();
void ReleaseDHThread();
bool DHThreadClaimed();

class CDHContext;
// The one device-handler context of the process.
CDHContext& TheDHContext();

class CDHContext {
 public:
  // A context starts empty; SetUp creates the setup-file reader and the driver, TearDown
  // deletes them.
  CDHContext() = default;
  ~CDHContext() = default;
  CDHContext(const CDHContext&) = delete;
  CDHContext& operator=(const CDHContext&) = delete;

  // ---- Device-handler thread (src/core) -------------------------------------------------
  int SetUp(const DHThreadStart& start);
  void TearDown();
  int StartUp();
  int MainLoop();
  int VQMVH_CheckForApplicationMsgs();
  int ContinuousReadStep();
  // The waiting request that can carry the entry's reading, or -1.
  int ContinuousCarrier(const RequestRecord& entry) const;
  // How long the main loop may sleep before one of its steps has something to do that no
  // event announces: 0 when work waits, else until the next continuous read, script
  // command or overdue reply is due, at most a second.
  std::uint32_t NextWorkMs();
  std::uint32_t ContinuousDueMs(std::uint32_t dwNow) const;
  std::uint32_t OverdueDueMs(std::uint32_t dwNow) const;
  // Advances a running script; ScriptComplete when it completed.
  int ScriptStep();
  // Runs the worker of the block's command code and returns its result.
  int RunWorker(DHCommand& cmd);
  // Runs a command as the main loop does: the workers of some commands work on a copy of
  // the parameter area, copied back afterwards.
  int RunCommand(DHCommand& cmd);
  // Copies the default file over a missing active file (613, 614, 634).
  int CopyDefaultIfMissing(const WCHAR* szActiveName, const WCHAR* szDefaultName);

  // ---- File operations (src/core) -------------------------------------------------------
  int Worker_GetFirstSetupFile(DHCommand& cmd);
  int Worker_GetNextSetupFile(DHCommand& cmd);
  int Worker_SaveSetupFile(DHCommand& cmd);
  int Worker_DeleteSetupFile(DHCommand& cmd);
  int Worker_DeleteMoistureCurveFile(DHCommand& cmd);
  int Worker_GetFirstMoistureCurve(DHCommand& cmd);
  int Worker_GetNextMoistureCurve(DHCommand& cmd);
  int Worker_ReadMoistureCurveData(DHCommand& cmd);
  int Worker_SaveMoistureCurveData(DHCommand& cmd);

  // ---- Information and setup application (src/core) -------------------------------------
  int Worker_GetModuleInfo(DHCommand& cmd);
  int Worker_GetVersionInfo(DHCommand& cmd);
  int Worker_GetElementNumber(DHCommand& cmd);
  int Worker_GetElementName(DHCommand& cmd);
  int Worker_GetFirstDataElement(DHCommand& cmd);
  int Worker_GetNextDataElement(DHCommand& cmd);
  int Worker_ApplySetup(DHCommand& cmd);
  // Sends the configuration to the control unit and stores it as the active setup (also
  // run when the unit reports that it fell back to its default setup).
  int ApplySetup();

  // ---- Scripts (src/core, the engine in src/script) --------------------------------------
  int Worker_LoadScript(DHCommand& cmd);
  int Worker_ExecuteScript(DHCommand& cmd);
  int Worker_CancelScript(DHCommand& cmd);
  int Worker_ClearScript(DHCommand& cmd);
  int Worker_ContinueScript(DHCommand& cmd);

  // ---- Requests, dispatch, intake, operations, data processing (src/operations) ---------
  int DispatchRequest();
  // Whether the link can take the packets of the request now.
  bool LinkHasRoom(int nIndex) const;
  int CheckForDeviceMsgs(const PacketRecord& record);
  // The waiting request a packet of that type answers; -1 when none does.
  int FindReplyRecord(int nPacketType);
  int StartDeviceComms(int nDriverFlags, int nCommMode, int* pbFailed);
  int SendVirtualNovram();
  // The device handler's own questions to the unit: its IOS version, its switches.
  int QueueVersionQuestion();
  int QueueSwitchQuestion();
  // Queues the questions a full request table held back, once a record is free.
  void AskOwedQuestions();
  // Turns the set tares handed over from the application's thread into requests.
  int TakeSetTareHandOffs();
  // An AnalogData (or harvest-cycle) notification from the element's stored value.
  int QueueElementValue(int nCode, int nElement);
  // A record from the free list with every field a creator fills set as for a request
  // answered once; not yet linked anywhere.
  int NewRequest(int nRType, std::uint32_t dwActionValue, int nRSource, int* pnIndex);
  void InitRequest(int nIndex, int nRType, std::uint32_t dwActionValue, int nRSource);
  // NewRequest, linked at the tail of the request queue.
  int QueueNewRequest(int nRType, std::uint32_t dwActionValue, int nRSource,
                      int* pnIndex = nullptr);
  // Element lists of the tare requests and the harvest-cycle data.
  void CollectTareElements(RequestRecord& r) const;
  void FindHarvestElements(int* pbGateOverride);
  // Measurement and actuation workers; the script engine calls the check-tare and read
  // operations directly with its own request source.
  int Worker_CalculateLoadCellCoef(DHCommand& cmd);
  int Worker_CheckTare(DHCommand& cmd);
  int Worker_CloseActuator(DHCommand& cmd);
  int Worker_OpenActuator(DHCommand& cmd);
  int Worker_DoRetare(DHCommand& cmd);
  int Worker_ReadData(DHCommand& cmd);
  int Worker_ReadSwitches(DHCommand& cmd);
  int CheckTare(int nType, int nRSource);
  int DoRetare(int nCycle);
  int ReadData(int nElement, int nRSource);
  int QueueActuator(int nRType, int nElement);
  // The script's two-actuator cycle: nMode 1 open/open, 2 open/close, 3 close/close,
  // 4 close/open.
  int CycleTwoBuckets(int nMode, int nElement1, int nElement2);
  // Multiple and continuous reads.
  int Worker_ReadMultData(DHCommand& cmd);
  int Worker_ReadDataContinuous(DHCommand& cmd);
  int ReadDataContinuous(int nElement, int nPeriod);
  // Write, print, display, calibration and the driver restart. The print and display
  // texts travel in a data value lent to their request.
  int Worker_WriteData(DHCommand& cmd);
  int Worker_Print(DHCommand& cmd);
  int Worker_DisplayMsg(DHCommand& cmd);
  int Worker_PrintCalibrations(DHCommand& cmd);
  int Worker_RestartDeviceComms(DHCommand& cmd);
  int Worker_CalibrateSANDM(DHCommand& cmd);
  int QueuePrint(int nValue, const char* szText);
  int QueueDisplay(const char* szText);
  int QueueText(int nRType, int nElement, const char* szText, const char* szWhat);
  // 0 for a finite value; else 612 with its log line naming szWhat.
  int CheckReal(double dValue, const char* szWhat);
  // Converts the harvest values that follow the unit of measure away from the old unit:
  // with bStore false it only checks that every converted value is a finite number (612
  // for the first that is not), with bStore true it stores them. 0.
  int ConvertHarvestUnits(bool bFromEnglish, bool bStore);
  int PrintCalibrations(int nValue, const char* szText);
  int RestartDeviceComms(int nMode);
  // Harvest cycle, internal calibration, EM calibration temperature.
  int Worker_BTharvestInit(DHCommand& cmd);
  int Worker_BTHarvestCycleOnce(DHCommand& cmd);
  int Worker_BTHarvestOverride(DHCommand& cmd);
  int Worker_BTHarvestTriggerFlush(DHCommand& cmd);
  int Worker_BTHarvestClose(DHCommand& cmd);
  int Worker_PerformInternalCalibration(DHCommand& cmd);
  int Worker_ApplyEMCalTemp(DHCommand& cmd);
  // Device-message intake: one handler per packet type, and the overdue replies.
  // A lost link: state 4, the driver closed, CCUCommDown or CCUNotStarted with the link
  // error as its cause (and the driver's code when a bring-up ended with it).
  int HandleLinkError(const PacketRecord& record, int nDriverError = 0);
  int HandlePacket(DecodedPacket& decoded);
  int HandleErrorText(const DecodedPacket& decoded);
  int HandleVersion(const DecodedPacket& decoded);
  int HandleGateStatus(const DecodedPacket& decoded);
  int HandleSwitches(const DecodedPacket& decoded);
  int HandleWandData(const DecodedPacket& decoded);
  int HandleDisplayMessage(const DecodedPacket& decoded);
  int HandleNovram(const DecodedPacket& decoded);
  int HandleMoistureSensorType(const DecodedPacket& decoded);
  int CheckOverdueReplies();
  // Communication down: CCUCommDown once the unit has been heard from, else CCUNotStarted,
  // carrying the cause.
  int QueueCommDown(const DH_Msg_LinkDown& cause);
  // Queues the link-down notification a full notification queue held back, once an entry
  // is free; run in every pass of the main loop.
  void TellOwedLinkDown();
  // Analog and retare data.
  int ProcessAnalogData(DecodedPacket& decoded, int nPacketId);
  int ProcessCycleData(DecodedPacket& decoded, int nPacketId);
  int ComputeEMValue(int nIndex, DecodedPacket& decoded);
  int CreateUnaskedDataRecord(int* pnIndex, int nPacketType);
  // Bulk density system: a request for the unit's cup, at the tail of the request queue,
  // for the window hWindow and the caller's structure pData (or none); the exported
  // operations pass source 1, the script engine 2. The completion of the readings and
  // setup replies.
  int BDSRequest(int nRType, HWND hWindow, void* pData, int nRSource);
  int Worker_BulkDensity(DHCommand& cmd);
  int HandleBulkDensity(const DecodedPacket& decoded);

  // ---- Members --------------------------------------------------------------------------
  WCHAR m_szAppDir[DH_APPDIR_CHARS]{};
  WCHAR m_szPortName[DH_PORTNAME_CHARS]{};
  int m_nRouterConn{-1};
  char m_szMsg[MV_MSG_LEN]{};
  MVHANDLE m_hRouterEvent{MV_INVALID_HANDLE};
  HWND m_hWnd{0};
  WCHAR m_szTrace[200]{};
  CPDD* m_pPDD{nullptr};
  MVSetupFile* m_pSetupFile{nullptr};
  MVDeviceMessage* m_pDMS{nullptr};  // the process-wide notification queue
  std::uint8_t m_nPacketId{0};
  int m_nState{0};
  int m_nPacketsReceived{0};
  int m_bStop{0};

  // The configuration and the control unit's setup derived from it.
  CConfiguration m_Config;

  // Requests.
  CRequestTable m_Requests;
  int m_nCheckTareType{0};
  // The last bulk density readings and setup the unit sent; the window messages point here.
  BDS_READINGS_STRUCT m_BDSReadings{};
  BDS_SETUP_STRUCT m_BDSSetup{};

  // What the control unit told about itself.
  char m_szFOSVersion[25]{};
  char m_szIOSVersion[25]{};
  // Questions a bring-up could not queue for lack of a record (OWED_VERSION, OWED_SWITCHES).
  static constexpr unsigned OWED_VERSION = 1, OWED_SWITCHES = 2;
  unsigned m_nOwedQuestions{0};
  int m_nNovramElements[6]{};  // plot, test, moist, slope, level trigger, load-off
  std::uint8_t m_bSMRetareDone{0};

  // Where harvest-cycle data go.
  int m_nHarvestTotalWeight{-1};
  int m_nHarvestTestWeight{-1};
  int m_nHarvestMoisture{-1};
  int m_nHarvestSampleCount{-1};
  int m_nHarvestSMFactor{-1};
  int m_nHarvestUncompWeight{-1};

  // Open file searches.
  MVHANDLE m_hSetupFind{MV_INVALID_HANDLE};
  MVHANDLE m_hMoistureFind{MV_INVALID_HANDLE};

  // The script engine; it reaches this context through a CDHScriptHost.
  CScriptEngine m_Script;
  CStaleAnswers m_StaleAnswers;
  bool m_bScriptCompleteOwed{false};  // a completion not yet queued as ScriptComplete
  // A link-down notification that found the notification queue full, still to be told.
  bool m_bLinkDownOwed{false};
  int m_nOwedLinkDownCode{0};
  DH_Msg_LinkDown m_OwedLinkDownCause{};
};

}  // namespace mvdh

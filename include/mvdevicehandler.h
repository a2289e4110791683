// The device handler of the plot harvester's weighing and measuring equipment.
//
// An application connects to the message router, creates one CMVDeviceHandler, calls
// VQMVH_Init with its router connection, its application directory, a window (the
// notification sink of mvplatformtypes.h) and the serial port of the control unit, and
// then calls the other operations. Results are DH result codes (0 = success). Measured
// values, errors and events arrive as window message WM_DH_NOTIFY (33169); the window
// procedure fetches the record with VQMVH_GetWinMsgData and returns 1.
#pragma once

#include "CVLog.h"
#include "VQMsgRouter.h"
#include "mvdevicehandler_version.h"
#include "mvplatformtypes.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Window messages and notification codes
// ---------------------------------------------------------------------------------------

constexpr std::uint32_t WM_DH_NOTIFY = 33169;     // 0x8191: a notification waits in the mailbox
constexpr std::uint32_t WM_BDS_SETUP = 33170;     // 0x8192: bulk density setup copy (lParam)
constexpr std::uint32_t WM_BDS_READINGS = 33171;  // 0x8193: bulk density readings copy (lParam)

constexpr int DH_NOTIFY_ANALOGDATA = 3000;
constexpr int DH_NOTIFY_ERRORDATA = 3005;
constexpr int DH_NOTIFY_WANDDATA = 3010;
constexpr int DH_NOTIFY_TARERESULT = 3015;
constexpr int DH_NOTIFY_GATESTATUS = 3020;
constexpr int DH_NOTIFY_VERSION = 3025;
constexpr int DH_NOTIFY_SWITCHES = 3030;
constexpr int DH_NOTIFY_CCUCOMMDOWN = 3035;
constexpr int DH_NOTIFY_CCUNOTSTARTED = 3040;
constexpr int DH_NOTIFY_DHTHREADCLOSE = 3045;
constexpr int DH_NOTIFY_SCRIPTCOMPLETE = 3050;
constexpr int DH_NOTIFY_REMOTEENTER = 3055;
constexpr int DH_NOTIFY_RETARECOMPLETE = 3060;
constexpr int DH_NOTIFY_STARTUPCOMPLETE = 3065;
constexpr int DH_NOTIFY_FLUSHTRIGGERED = 3070;
constexpr int DH_NOTIFY_CYCLEDATA = 3075;
constexpr int DH_NOTIFY_SAVEDATA = 3080;
constexpr int DH_NOTIFY_EMULATIONRESTART = 3085;

// Data types of elements and values.
constexpr int DT_INTEGER = 1;
constexpr int DT_REAL = 2;
constexpr int DT_TEXT = 3;

// ---------------------------------------------------------------------------------------
// Exported structures (byte layouts shared with the application, little-endian)
// ---------------------------------------------------------------------------------------

// Element value and file name exchanged with the data operations (456 bytes).
struct DH_Message_Data_Structure {
  int nReserved;          //   0: not used by the library
  int nElement;           //   4
  int nDataType;          //   8: DT_INTEGER, DT_REAL or DT_TEXT
  int nValue;             //  12
  double dValue;          //  16
  std::uint32_t dwContext;  //  24: low 32 bits of the LoadScript context address
  char szValue[262];      //  28: NUL-terminated text
  WCHAR szFileName[83];   // 290: NUL-terminated file name
};
static_assert(sizeof(DH_Message_Data_Structure) == 456);
static_assert(offsetof(DH_Message_Data_Structure, nElement) == 4);
static_assert(offsetof(DH_Message_Data_Structure, nDataType) == 8);
static_assert(offsetof(DH_Message_Data_Structure, nValue) == 12);
static_assert(offsetof(DH_Message_Data_Structure, dValue) == 16);
static_assert(offsetof(DH_Message_Data_Structure, dwContext) == 24);
static_assert(offsetof(DH_Message_Data_Structure, szValue) == 28);
static_assert(offsetof(DH_Message_Data_Structure, szFileName) == 290);

constexpr int DH_MAX_ARRAY_ELEMENTS = 20;

// Element list of VQMVH_ReadMultData (84 bytes).
struct DH_Message_Array_Structure {
  int nCount;                           // 0: 1 to 20
  int nElements[DH_MAX_ARRAY_ELEMENTS];  // 4
};
static_assert(sizeof(DH_Message_Array_Structure) == 84);
static_assert(offsetof(DH_Message_Array_Structure, nElements) == 4);

// Two-load-cell calibration of VQMVH_CalculateLoadCellCoef (56 bytes).
// In: A1, A2, B1, B2 (readings of cells A and B at two positions) and Cal (the weight).
// Out: ACoef and BCoef, so that ACoef*A + BCoef*B gives Cal at both positions.
struct DH_Weight_Calibration_Data_Structure {
  double dACoef;  //  0
  double dBCoef;  //  8
  double dA1;     // 16
  double dA2;     // 24
  double dB1;     // 32
  double dB2;     // 40
  double dCal;    // 48
};
static_assert(sizeof(DH_Weight_Calibration_Data_Structure) == 56);
static_assert(offsetof(DH_Weight_Calibration_Data_Structure, dCal) == 48);

constexpr int DH_MOISTURE_ENTRIES = 21;

// A moisture curve (600 bytes). Entry 0 is the temperature entry, entries 1 to 20 the
// curve points; a position of -1 marks an empty entry.
struct DH_Message_Moisture_Array_Structure {
  int nPositions[DH_MOISTURE_ENTRIES];     //   0
  int nReserved;                           //  84
  double dMoisture[DH_MOISTURE_ENTRIES];   //  88
  double dVolts[DH_MOISTURE_ENTRIES];      // 256
  WCHAR szFileName[84];                    // 424: NUL-terminated curve file name
  double dEMCalTemp;                       // 592
};
static_assert(sizeof(DH_Message_Moisture_Array_Structure) == 600);
static_assert(offsetof(DH_Message_Moisture_Array_Structure, nReserved) == 84);
static_assert(offsetof(DH_Message_Moisture_Array_Structure, dMoisture) == 88);
static_assert(offsetof(DH_Message_Moisture_Array_Structure, dVolts) == 256);
static_assert(offsetof(DH_Message_Moisture_Array_Structure, szFileName) == 424);
static_assert(offsetof(DH_Message_Moisture_Array_Structure, dEMCalTemp) == 592);

// Notification payloads (each starts at offset 4 of DH_Windows_Msg_Structure).

// AnalogData (3000) and harvest-cycle data (3075): only the field of nDataType is filled.
struct DH_Msg_DataValue {
  int nElement;       //  4
  int nDataType;      //  8
  int nValue;         // 12: DT_INTEGER
  float fValue;       // 16: DT_REAL, narrowed from the element's double
  char szValue[260];  // 20: DT_TEXT
};

// ErrorData (3005): error number and text; Version (3025): version type and text;
// DHThreadClose (3045): the result code that ended the thread and an empty text.
struct DH_Msg_CodeText {
  int nCode;
  char szText[260];
};

// GateStatus (3020): up to four actuator status elements and their values (1 to 5).
struct DH_Msg_GateStatus {
  int nElements[4];  // -1 = entry not used
  int nValues[4];
};

// Switches (3030): up to twenty switch elements and their values.
struct DH_Msg_Switches {
  int nElements[20];  // -1 = entry not used
  int nValues[20];
};

// Tare check result (3015).
struct DH_Msg_TareResult {
  int nOutOfTare;   // 1 = out of tare
  float fWeight;    // the weight reading that was judged (0.0 when not checked)
  float fMoisture;  // the moisture reading that was judged (0.0 when not checked)
};

// RetareComplete (3060).
struct DH_Msg_RetareComplete {
  int nValues[4];
};

// Why the serial link to the unit was given up: the error code of the link's conversation,
// the payload of CCUCommDown and CCUNotStarted (DH_Msg_LinkDown) and of the log line
// "PDD communications are down. Error = %d, '%s'.". Any other code is one the link does
// not know ("Unrecognized PDD Error").
enum LinkError : int {
  LINK_READ_FAILED = 1,        // reading the port failed (the line was cut)
  LINK_SEND_FAILED = 2,        // writing a frame to the port failed
  LINK_CONTROL_FAILED = 3,     // writing an ACK or NAK failed
  LINK_TOO_MANY_CRC = 4,       // five frames with a bad check value in one conversation
  LINK_TOO_MANY_TIMEOUTS = 5,  // the unit did not answer 20 times in a row
  LINK_TOO_MANY_NAKS = 6,      // the unit refused a frame 20 times
  LINK_TIMEOUTS_AND_NAKS = 7,  // 20 time-outs and refusals together
  LINK_CANCELLED = 8,          // the unit cancelled the conversation (CAN)
};

// CCUCommDown (3035) and CCUNotStarted (3040): why the unit was lost. The rest of the
// payload means nothing.
//   - The link gave up: nLinkError is its LinkError code, nSystemError the errno value
//     of the failed port call for LINK_READ_FAILED, LINK_SEND_FAILED and
//     LINK_CONTROL_FAILED (else 0).
//   - The unit could not be brought up (start-up, VQMVH_RestartDeviceComms): nDriverError
//     is the driver's code (mvdevicehandler_codes.h), with the link's error beside it
//     when a lost link was the reason.
//   - All three 0: the link works, but the unit left one request unanswered four times
//     (10 s each; 30 s for a retare).
struct DH_Msg_LinkDown {
  int nLinkError;    //  4
  int nSystemError;  //  8
  int nDriverError;  // 12
};

// The notification record fetched with VQMVH_GetWinMsgData (292 bytes).
struct DH_Windows_Msg_Structure {
  int nMsgCode;  // 0: DH_NOTIFY_...
  union {
    unsigned char byData[276];
    DH_Msg_DataValue dataValue;
    DH_Msg_CodeText codeText;
    char szWandData[260];
    DH_Msg_GateStatus gateStatus;
    DH_Msg_Switches switches;
    DH_Msg_TareResult tareResult;
    DH_Msg_RetareComplete retareComplete;
    DH_Msg_LinkDown linkDown;
  } payload;     //   4
  int nNext;     // 280: internal
  int nPrev;     // 284: internal
  int nSeqNum;   // 288: sequence number of the delivery (also the message's lParam)
};
static_assert(sizeof(DH_Windows_Msg_Structure) == 292);
static_assert(offsetof(DH_Windows_Msg_Structure, payload) == 4);
static_assert(offsetof(DH_Windows_Msg_Structure, payload.dataValue.fValue) == 16);
static_assert(offsetof(DH_Windows_Msg_Structure, payload.dataValue.szValue) == 20);
static_assert(offsetof(DH_Windows_Msg_Structure, payload.linkDown.nSystemError) == 8);
static_assert(offsetof(DH_Windows_Msg_Structure, payload.linkDown.nDriverError) == 12);
static_assert(offsetof(DH_Windows_Msg_Structure, nNext) == 280);
static_assert(offsetof(DH_Windows_Msg_Structure, nPrev) == 284);
static_assert(offsetof(DH_Windows_Msg_Structure, nSeqNum) == 288);

// Bulk density readings (40 bytes): ten floats as the unit sends them.
struct BDS_READINGS_STRUCT {
  float fReadings[10];
};
static_assert(sizeof(BDS_READINGS_STRUCT) == 40);

#pragma pack(push, 1)
// Bulk density setup (34 bytes, packed) as the unit uses it.
struct BDS_SETUP_STRUCT {
  float fSetupA[3];          //  0, 4, 8
  std::uint16_t wSetup[7];   // 12 to 25
  float fSetupB[2];          // 26, 30
};
#pragma pack(pop)
static_assert(sizeof(BDS_SETUP_STRUCT) == 34);
static_assert(offsetof(BDS_SETUP_STRUCT, wSetup) == 12);
static_assert(offsetof(BDS_SETUP_STRUCT, fSetupB) == 26);

// ---------------------------------------------------------------------------------------
// The command block that crosses the router (696 bytes)
// ---------------------------------------------------------------------------------------

constexpr int DH_PARAMS_SIZE = 600;
constexpr int DH_TEXT_SIZE = 84;

struct DHCommand {
  int nCommand;              //  0: command code
  HWND hWindow;              //  4: window of the bulk density operations
  int nResult;               //  8: DH result code, written before the reply
  char szText[DH_TEXT_SIZE];  // 12: port name of the element lookups
  union {
    unsigned char byRaw[DH_PARAMS_SIZE];
    DH_Message_Data_Structure data;
    DH_Message_Moisture_Array_Structure moisture;
    DH_Message_Array_Structure array;
    DH_Weight_Calibration_Data_Structure calibration;
    double dAlign;
  } Params;                  // 96
};
static_assert(sizeof(DHCommand) == 696);
static_assert(offsetof(DHCommand, hWindow) == 4);
static_assert(offsetof(DHCommand, nResult) == 8);
static_assert(offsetof(DHCommand, szText) == 12);
static_assert(offsetof(DHCommand, Params) == 96);

// Where a full (64-bit) address travels in the parameter area, right after the data
// form: the bulk density structure address (whose low 32 bits also stand in the first
// four bytes) and the LoadScript context (whose low 32 bits stand in dwContext).
constexpr int DH_PARAMS_ADDRESS_OFFSET = 456;

// Command codes of the routed operations.
enum DHCommandCode : int {
  DHC_SHUTDOWN = 2005,
  DHC_GETFIRSTSETUPFILE = 2010,
  DHC_GETNEXTSETUPFILE = 2015,
  DHC_SAVESETUPFILE = 2025,
  DHC_DELETESETUPFILE = 2026,
  DHC_DELETEMOISTURECURVEFILE = 2030,
  DHC_GETFIRSTMOISTURECURVE = 2035,
  DHC_GETNEXTMOISTURECURVE = 2040,
  DHC_READMOISTURECURVEDATA = 2045,
  DHC_SAVEMOISTURECURVEDATA = 2050,
  DHC_GETMODULEINFO = 2055,
  DHC_GETVERSIONINFO = 2060,
  DHC_CANCELSCRIPT = 2065,
  DHC_EXECUTESCRIPT = 2070,
  DHC_LOADSCRIPT = 2075,
  DHC_CLEARSCRIPT = 2076,
  DHC_GETELEMENTNUMBER = 2080,
  DHC_GETELEMENTNAME = 2082,
  DHC_GETFIRSTDATAELEMENT = 2085,
  DHC_GETNEXTDATAELEMENT = 2090,
  DHC_CALCULATELOADCELLCOEF = 2095,
  DHC_CHECKTARE = 2100,
  DHC_CLOSEACTUATOR = 2105,
  DHC_DORETARE = 2110,
  DHC_OPENACTUATOR = 2115,
  DHC_READDATA = 2120,
  DHC_READMULTDATA = 2121,
  DHC_READDATACONTINUOUS = 2125,
  DHC_WRITEDATA = 2130,
  DHC_READSWITCHES = 2135,
  DHC_PRINT = 2140,
  DHC_RESTARTDEVICECOMMS = 2145,
  DHC_APPLYSETUP = 2150,
  DHC_CALIBRATESANDM = 2155,
  DHC_PRINTCALIBRATIONS = 2165,
  DHC_PACKETRECORD = 2170,  // sent by the comms thread
  DHC_BTHARVESTINIT = 2175,
  DHC_BTHARVESTCYCLEONCE = 2180,
  DHC_BTHARVESTOVERRIDE = 2183,
  DHC_BTHARVESTTRIGGERFLUSH = 2185,
  DHC_BTHARVESTCLOSE = 2190,
  DHC_CONTINUESCRIPT = 2195,
  DHC_DISPLAYMSG = 2200,
  DHC_PERFORMINTERNALCALIBRATION = 2205,
  DHC_BDS_CYCLEDATA = 2214,
  DHC_BDS_READDATA = 2215,
  DHC_BDS_GETSETUP = 2220,
  DHC_BDS_PUTSETUP = 2225,
  DHC_BDS_DUMP = 2230,
  DHC_BDS_LEVEL = 2235,
  DHC_BDS_TAREACC = 2240,
  DHC_BDS_TARELC = 2245,
  DHC_BDS_RESETSETUP = 2250,
  DHC_APPLYEMCALTEMP = 2255,
  DHC_BDS_OPENCUP = 2260,
  DHC_BDS_CLOSECUP = 2265,
};

// Router slots of the library.
constexpr int DH_ROUTER_SLOT = 5;
constexpr int COMMS_ROUTER_SLOT = 7;

// Some DH result codes an application meets often.
constexpr int DH_OK = 0;
constexpr int DH_MODULE_INFO = 126;        // VQMVH_GetModuleInfo
constexpr int DH_NO_MORE_ELEMENTS = 139;   // end of the element enumeration
constexpr int DH_UNKNOWN_COMMAND = 245;    // "Invalid Database Command = %d."
constexpr int DH_THREAD_START_FAILED = 600;
constexpr int DH_TABLE_FULL = 601;         // "All of the '%s' tracking structures are in use."
constexpr int DH_OUT_OF_RANGE = 612;       // "Value '%d' is out of range for '%s'."
constexpr int DH_FILE_NOT_FOUND = 613;     // no active and no default file at start-up
constexpr int DH_MAILBOX_BLOCKED = 649;
constexpr int DH_THREAD_RUNNING = 651;     // VQMVH_Init while a device-handler thread runs
constexpr int DH_SCRIPT_NOT_LOADED = 652;  // VQMVH_ExecuteScript after a failed load

// Sizes of the texts an application hands over or receives.
constexpr int DH_APPDIR_CHARS = 260;   // application directory, terminator included
// Serial port name, terminator included: "COMn:" or a device path of up to the platform's
// path length (PATH_MAX), so that the stable names of USB serial adapters
// (/dev/serial/by-id/...) fit. The limit holds for the characters and for the name's UTF-8
// bytes alike.
constexpr int DH_PORTNAME_CHARS = 4096;
constexpr int DH_FILENAME_CHARS = 83;  // file names of the data operations, terminator included
constexpr int DH_SAVENAME_CHARS = 80;  // VQMVH_SaveSetupFile refuses a longer name (604)
constexpr int DH_PRINT_CHARS = 80;     // VQMVH_Print, VQMVH_DisplayMsg
constexpr int DH_CALSHEET_CHARS = 24;  // VQMVH_PrintCalibrations

// The library's own code lives in this namespace.
namespace mvdh {
struct DHStubCalls;
}  // namespace mvdh

// ---------------------------------------------------------------------------------------
// The exported class
// ---------------------------------------------------------------------------------------

// Each operation returns a DH result code (0 = success; docs/codes.md and
// mvdevicehandler_codes.h list every code with its meaning). The routed operations send
// their request to the device-handler thread and wait at most 10 s for its answer; the
// router's own codes come back unchanged: 308 (VQ_ERR_STRUCT_NOT_FOUND) while no thread
// runs, 311 (VQ_ERR_TIMEOUT) when the answer is late (the next call of that operation
// first waits for it). Any number of application threads may call, the same operation
// too: its callers take turns at its block, within the same 10 s (one that gets no turn
// within them gets 311 without sending). A result of 0 from an operation that asks the control unit means
// the request was queued; what the unit answers arrives later as notifications. Any
// queueing operation can give 601 (DH_TABLE_FULL) when its table is full.
class CMVDeviceHandler {
 public:
  // Only marks the object as having no device-handler thread. The destructor does not
  // stop a running thread: call VQMVH_Shutdown first.
  CMVDeviceHandler();

  // --- Lifecycle ---------------------------------------------------------------------

  // Starts the device-handler thread and returns at once. nRouterConnection: the
  // application's connection (CVQMsgRouter::MRConnect on a free slot, 1 customary).
  // szAppDir: the application directory (setup, curve, script and the unit's program
  // files). hWindow: the window that receives the notifications. szPortName: "COMn:"
  // (/dev/ttyS<n-1>) or a device path.
  // Results: 0, 600 when the thread cannot be created or a name does not fit (the
  // directory at most DH_APPDIR_CHARS - 1 characters, the port name DH_PORTNAME_CHARS - 1,
  // both counted also as UTF-8 bytes), 651 while a device-handler thread of the process
  // runs (nothing is started; the running thread goes on: VQMVH_Shutdown it first).
  // Then: the start-up loads Active.dhs and Active.dhm (copied from Default.dhs and
  // Default.dhm when missing), brings the unit up and sends StartupComplete, after
  // CCUNotStarted when the unit did not come up; a failure ends the thread with
  // DHThreadClose carrying its code (613: no setup file). The start-up takes seconds:
  // wait for StartupComplete before the first operation.
  int VQMVH_Init(int nRouterConnection, const WCHAR* szAppDir, HWND hWindow,
                 const WCHAR* szPortName);
  // Stops the device-handler thread: closes the driver and the serial port and waits up
  // to 5 s for the thread to end. Results: 0, or the router's code (308 when the thread
  // had ended already). No notification follows; queued ones are dropped.
  int VQMVH_Shutdown();

  // --- Setup and moisture-curve files (bare names in the application directory) ------

  // Starts a listing of the "*.dhs" files and gives the first name (szName: room for
  // DH_FILENAME_CHARS). Results: 0, 627 none, 626 the previous listing could not be closed.
  int VQMVH_GetFirstSetupFile(WCHAR* szName);
  // The next name of that listing. Results: 0, 627 at the end, 628 without a listing.
  int VQMVH_GetNextSetupFile(WCHAR* szName);
  // Saves the configuration in memory as the setup file szName (at most 80 characters;
  // a longer name is refused, not cut). The file is replaced whole or not at all.
  // Results: 0, 604 name refused or file not opened, 606 write failed, 644 read-only.
  int VQMVH_SaveSetupFile(const WCHAR* szName);
  // Deletes the setup file (any, Active.dhs included). Results: 0, 629.
  int VQMVH_DeleteSetupFile(const WCHAR* szName);
  // Deletes the moisture-curve file. Results: 0, 629.
  int VQMVH_DeleteMoistureCurveFile(const WCHAR* szName);
  // Starts a listing of the "*.dhm" files and gives the first name. Results: 0, 627, 626.
  int VQMVH_GetFirstMoistureCurve(WCHAR* szName);
  // The next name of that listing. Results: 0, 627 at the end, 628 without a listing.
  int VQMVH_GetNextMoistureCurve(WCHAR* szName);
  // Loads the curve file szName into the device handler's moisture table (it becomes the
  // running curve; Active.dhm is not changed) and lists its points into *pData.
  // Results: 0, 604, 605, 607 to 610 (a damaged file), 601 more than 21 points.
  int VQMVH_ReadMoistureCurveData(const WCHAR* szName, DH_Message_Moisture_Array_Structure* pData);
  // Replaces the moisture table by the points of *pData and saves it as szName.
  // Results: 0, 612 no structure, 601, 604, 606, 644.
  int VQMVH_SaveMoistureCurveData(const WCHAR* szName,
                                  const DH_Message_Moisture_Array_Structure* pData);
  // On the caller's thread: stops a running device-handler thread, reads szName as the
  // start-up will load it, copies it over Active.dhs and starts the thread again, which
  // loads it (the same notifications as after VQMVH_Init follow). Without a running
  // thread only the check and the copy are made. A setup the loader refuses never
  // replaces Active.dhs; when the check or the copy fails, a thread that ran is started
  // again all the same, on Active.dhs as it stands, and the failure is returned.
  // Results: 0, 604 no such file (or no regular file, or larger than 1 MiB), 601 and 607
  // to 612 a setup the loader refuses, 614 copy failed, 634, or VQMVH_Shutdown's and
  // VQMVH_Init's results.
  int VQMVH_LoadSetupFile(const WCHAR* szName);

  // --- Information and setup application ---------------------------------------------

  // Results: always 126 (the module information value).
  int VQMVH_GetModuleInfo();
  // Asks the unit for its version: nVersionType 1 FOS, 2 IOS (nUnused is ignored). A
  // question already waiting is not asked twice. Results: 0, 625 another type.
  // Then: Version (3025) with the type and the text.
  int VQMVH_GetVersionInfo(int nUnused, int nVersionType);
  // Looks an element up by port and element name (compared upper case, blanks removed,
  // first 20 characters). *pnElement: its number, -1 when the port has no such element;
  // *pnDataType: DT_INTEGER, DT_REAL or DT_TEXT. Results: 0, 624 no such port.
  int VQMVH_GetElementNumber(const char* szPortName, const char* szElementName, int* pnElement,
                             int* pnDataType);
  // Describes element nElement: its data type, its port's name (szPortName: room for
  // DH_TEXT_SIZE bytes) and its name (szElementName: room for 262 bytes).
  // Results: 0, 612 number outside 0 to 249, 633 not in use.
  int VQMVH_GetElementName(int nElement, int* pnDataType, char* szPortName, char* szElementName);
  // The first element in use: its number, name and port name (empty texts on failure).
  // Results: 0, 139 none in use, 612.
  int VQMVH_GetFirstDataElement(int* pnElement, char* szElementName, char* szPortName);
  // The next element in use after the last one given. Results: 0, 139 at the end (the
  // walk starts again from element 0 once it has passed the last), 612.
  int VQMVH_GetNextDataElement(int* pnElement, char* szElementName, char* szPortName);
  // Sends the configuration in memory to the unit: derives and writes the unit's setup
  // file, stores the setup and curve as Active.dhs and Active.dhm, discards a loaded
  // script and sends the NOVRAM values. Results: 0, 615 the unit's setup file could not
  // be updated (the active files stay; a link lost during the download is reported with
  // CCUCommDown, and VQMVH_RestartDeviceComms brings it back), 604, 606, 644.
  int VQMVH_ApplySetup();

  // --- Scripts --------------------------------------------------------------------------

  // Reads and checks the script file szName (a regular file of at most 1 MiB).
  // pContext: the application's BDS_READINGS_STRUCT that the script's bulk density reads
  // fill (or null). Everything its steps need is checked now: each element a command
  // works on, each actuator's bucket letter, a table entry for the copy of each
  // DELAYEDOPEN and DELAYEDCLOSE.
  // Results: 0, 636 cannot be opened (or no regular file, or larger than 1 MiB), 637 read
  // failed, 638 too few fields, 639 unknown command or a NUL byte in a line, 624 unknown
  // port, 612 an element the port lacks, 621 an actuator without a bucket letter, 601
  // more than 100 commands (a delayed actuation counts twice), 641 a script is loaded
  // already.
  int VQMVH_LoadScript(const WCHAR* szName, void* pContext);
  // Runs the loaded script (again, once it has ended) from its first command, neither
  // paused nor with a completion left from an earlier run; a running script, or none, is
  // left alone. Results: 0, 652 after a failed load (VQMVH_ClearScript, then load again).
  // Then: the notifications of its steps and ScriptComplete (3050) at its end. A step
  // that finds a table full tries again 100 ms later.
  int VQMVH_ExecuteScript();
  // Stops a running script; it can be run again. Results: 0.
  int VQMVH_CancelScript();
  // Discards the loaded script. Results: 0.
  int VQMVH_ClearScript();
  // Lets a script go on that holds at a CHECKTARE which found the buckets out of tare.
  // Results: 0.
  int VQMVH_ContinueScript();

  // --- Measurement and actuation ------------------------------------------------------

  // Computes the coefficients of a two-load-cell scale from *pCal (A1, A2, B1, B2, Cal)
  // into its ACoef and BCoef; the structure is changed only on success.
  // Results: 0, 645 to 648 (readings too small or too close), 612 no structure.
  int VQMVH_CalculateLoadCellCoef(DH_Weight_Calibration_Data_Structure* pCal);
  // Checks the tare: nType 1 moisture, 2 weight, 3 both. Results: 0, 650 another type.
  // Then: the tare check's notification (3015): in or out of tare, the readings judged.
  int VQMVH_CheckTare(int nType);
  // Closes the actuator whose ACTSTATUS element is nElement. Results: 0, 612 no element in
  // use, 621 its port has no bucket letter. Then: GateStatus (3020).
  int VQMVH_CloseActuator(int nElement);
  // Opens the actuator whose ACTSTATUS element is nElement. Results and then: as
  // VQMVH_CloseActuator.
  int VQMVH_OpenActuator(int nElement);
  // Retares the buckets (nCycle 1; 2 every channel), unless a retare waits already.
  // Results: 0. Then: RetareComplete (3060), once the new tare values are saved in
  // Active.dhs.
  int VQMVH_DoRetare(int nCycle);
  // Takes the present readings as the tare: nSelection bits 1 moisture, 2 weight, 4 left
  // and 8 right level detector. Called on the caller's thread; its request goes out before
  // any request made after the call. Results: 0, 601. Then: no notification; the new
  // tare values are saved in Active.dhs.
  int VQMVH_SetTare(unsigned int nSelection);
  // Reads element nElement. Results: 0, 612 no element in use. Then: AnalogData (3000)
  // with the value: at once for a value held in the setup, after the unit's answer for a
  // measured one.
  int VQMVH_ReadData(int nElement);
  // Reads the pList->nCount (1 to 20) elements of pList with one request.
  // Results: 0, 612 a count or an element out of range. Then: AnalogData for each.
  int VQMVH_ReadMultData(DH_Message_Array_Structure* pList);
  // Reads element nElement every nPeriod ms until called again with a period below 1,
  // which stops it (and returns after a further 200 ms). Results: 0, 612. Then:
  // AnalogData at each period.
  int VQMVH_ReadDataContinuous(int nElement, int nPeriod);
  // Asks the unit for the front panel's switches. Results: 0. Then: Switches (3030).
  int VQMVH_ReadSwitches();

  // --- Write, print, display and calibration ------------------------------------------

  // Writes a value into element nElement in memory (the element takes pData->nDataType
  // and that type's value). Changing UNITOFMEASURE between English (a text beginning
  // with E or e) and metric (any other) converts every value held in harvest units
  // (TESTVOLUME in3 <-> cm3, FULLSCALELOAD, CALIBWEIGHT and SMREFWEIGHT lb <-> kg, by
  // exact factors, so a change back gives the values back); writing the unit it has, in
  // any case, converts nothing. Nothing is sent or saved: VQMVH_ApplySetup sends it,
  // VQMVH_SaveSetupFile keeps it. Results: 0, 612 no element in use, a data type other
  // than 1, 2 or 3, a real that is no finite number, a text too long for the element, an
  // empty unit of measure, or no structure; a refused write changes nothing.
  int VQMVH_WriteData(int nElement, const DH_Message_Data_Structure* pData);
  // Prints a line on the front panel's printer (the text cut to DH_PRINT_CHARS; nElement
  // is kept with the request). Results: 0, 601.
  int VQMVH_Print(int nElement, const char* szText);
  // Shows a text on the front panel's display (cut to DH_PRINT_CHARS). Results: 0, 601.
  int VQMVH_DisplayMsg(const char* szText);
  // Prints the calibration sheet of the setup under the heading szText (cut to
  // DH_CALSHEET_CHARS); nValue is kept with each line. Results: 0, 601 (the lines queued
  // before it are printed).
  int VQMVH_PrintCalibrations(int nValue, const char* szText);
  // Brings the unit up again on the same port (the way back after CCUCommDown): mode 2
  // runs the link in emulation, any other mode starts the unit as at start-up. Requests
  // that waited for an answer are sent again first. Results: 0, or the start-up's
  // failure code; the router's 311 when bringing the unit up takes longer than 10 s (it
  // goes on). Then: mode 2 EmulationRestart (3085); otherwise Switches and
  // StartupComplete (3065), or CCUNotStarted when the unit did not come up.
  int VQMVH_RestartDeviceComms(int nMode);
  // Starts the slope-and-motion sensor's calibration, followed by a retare.
  // Results: 0. Then: RetareComplete.
  int VQMVH_CalibrateSANDM();

  // --- Harvest cycle (Bintrak) and internal calibration -------------------------------

  // Each queues one harvest-cycle command for the unit: start, one cycle, override,
  // flush trigger, end. Results: 0. Then: the unit's harvest data as CycleData (3075), one
  // per element, and FlushTriggered (3070) when the unit reports a flush.
  int VQMVH_BTharvestInit();
  int VQMVH_BTHarvestCycleOnce();
  int VQMVH_BTHarvestOverride();
  int VQMVH_BTHarvestTriggerFlush();
  int VQMVH_BTHarvestClose();
  // Queues the unit's internal calibration test nValue. Results: 0.
  int VQMVH_PerformInternalCalibration(int nValue);
  // Keeps dTemperature as the EM calibration temperature of the moisture curve.
  // Results: 0.
  int VQMVH_ApplyEMCalTemp(double dTemperature);

  // --- Bulk density system --------------------------------------------------------------
  // Each queues a command for the unit's bulk density cup and returns; hWindow receives
  // the answer. The structures must stay valid until their answer has arrived.
  // Results: 0, 612 no structure (VQMVH_BDS_PutSetup).

  // The readings of the last dump cycle (CycleData) or the cup's present readings
  // (ReadData), into *pReadings. Then: WM_BDS_READINGS to hWindow.
  int VQMVH_BDS_CycleData(HWND hWindow, BDS_READINGS_STRUCT* pReadings);
  int VQMVH_BDS_ReadData(HWND hWindow, BDS_READINGS_STRUCT* pReadings);
  // The cup's 34-byte setup, into *pSetup. Then: WM_BDS_SETUP to hWindow.
  int VQMVH_BDS_GetSetup(HWND hWindow, BDS_SETUP_STRUCT* pSetup);
  // Writes *pSetup (read when the command is sent) to the unit. No answer follows.
  int VQMVH_BDS_PutSetup(HWND hWindow, BDS_SETUP_STRUCT* pSetup);
  // Dump, level, tare the accelerometer, tare the load cell, reset the setup, open and
  // close the cup. The unit does not answer them: a following VQMVH_BDS_ReadData (or
  // VQMVH_BDS_GetSetup) shows their effect.
  int VQMVH_BDS_Dump(HWND hWindow);
  int VQMVH_BDS_Level(HWND hWindow);
  int VQMVH_BDS_TareAcc(HWND hWindow);
  int VQMVH_BDS_TareLC(HWND hWindow);
  int VQMVH_BDS_ResetSetup(HWND hWindow);
  int VQMVH_BDS_OpenCup(HWND hWindow);
  int VQMVH_BDS_CloseCup(HWND hWindow);

  // --- Communication trace and notifications ------------------------------------------

  // Sets the communication trace: nFlags, a sum of 1 calls, 2 replies, 4 driver
  // commands, 8 router traffic, 16 frames sent, 32 frames received, 64 notifications;
  // nMode 1 writes the lines to standard error, 4 into the diagnostic log (category 2,
  // level 3); other modes drop them; szPath is kept, not written to. Results: 0.
  int VQMVH_DeviceCommLogging(int nFlags, int nMode, const WCHAR* szPath);

  // Fetches the notification waiting in the mailbox and frees the mailbox for the next
  // one: call it from the window procedure on WM_DH_NOTIFY, then return 1 (a procedure
  // that returns 0 loses that notification).
  void VQMVH_GetWinMsgData(DH_Windows_Msg_Structure& msg);

 private:
  friend struct mvdh::DHStubCalls;  // the routed operations' common exchange

  // Starts the device-handler thread on the object's directory, window and port.
  int StartThread();

  // The routed operations format their trace lines and messages into texts of each call's
  // own, not the object's: application threads may call different operations at once.
  WCHAR m_szAppDir[DH_APPDIR_CHARS];
  char m_szMsg[100];  // last message of Init, Shutdown, LoadSetupFile and SetTare
  std::intptr_t m_hThread;
  int m_nRouterConn;
  HWND m_hWnd;
  WCHAR m_szPortName[DH_PORTNAME_CHARS];
};

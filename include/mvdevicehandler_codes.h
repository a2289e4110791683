// Every code the device handler gives, with its name, what it means and where it comes
// from: the DH result codes of the operations, the message router's codes (passed
// through unchanged), the control-unit driver's codes (in the diagnostic log, and in
// DHThreadClose when the driver ends the thread), the driver's command bases, the serial
// link's error codes and the notification codes.
//
// An application that shows a code to a person looks it up here:
//
//     const DHCodeInfo* p = DHFindCode(nResult, DHCodeKind::Result);
//     std::printf("%d (%s)\n", nResult, p ? p->szMeaning : "unknown code");
//
// The table is header-only: it costs the library nothing, and the names it gives are
// the ones docs/codes.md lists.
#pragma once

#include "VQMsgRouter.h"
#include "mvdevicehandler.h"

#include <cstddef>

// Turns a bare number from the device handler into its name, meaning and source by searching one
// constant table. The number alone is not a key, because the groups are numbered independently: 2
// is PDD_ERR_FILE_OPEN among the driver's codes, while the link-base entries speak of a link error
// 2, a failed frame write. The kind therefore travels with the code through DHCodeInfo, kDHCodes
// and DHFindCode, and the caller must know or try it. A DHThreadClose payload, for instance, may
// be a Result, Router or Driver code. Nothing here changes at run time, so lookups need no set-up,
// order or locking.
enum class DHCodeKind : int {
  Result,        // a DH result code: an operation's result, or DHThreadClose's payload
  Router,        // the message router's code, returned by a routed operation unchanged
  Driver,        // the control-unit driver's code: in the log and in DHThreadClose
  DriverBase,    // a driver command's base: its send failures give base OR send code
  Link,          // the serial link's error code, logged when the link is lost
  Notification,  // a notification code: the first word of DH_Windows_Msg_Structure
};

// One row of the table, filled by position, so the order of the members is part of its contract.
// The last three are all const char*: exchanging two of them here or in a row still compiles and
// merely shows the wrong text. In this table they point to string literals or to kLinkDownGivenBy,
// which last as long as the program; a copied row copies the pointers and nothing has to be freed.
// For notifications szName holds the event's name, such as AnalogData, and not the constant's
// name, DH_NOTIFY_ANALOGDATA.
struct DHCodeInfo {
  int nCode;
  DHCodeKind kind;
  const char* szName;     // stable name: DH_OUT_OF_RANGE, AnalogData
  const char* szMeaning;  // what it means, in a few words
  const char* szGivenBy;  // the operations or events that give it
};

// Where a link error reaches the application.
inline constexpr const char kLinkDownGivenBy[] =
    "CCUCommDown, CCUNotStarted (payload.linkDown.nLinkError); the log";

// Rows need no sorting, but a pair of nCode and kind should occur once, since the search stops at
// the first match and would hide a second. Long texts are adjacent literals that the compiler
// joins, so each piece needs its own space at the seam. A comma lost between szMeaning and
// szGivenBy joins those two texts as well and leaves szGivenBy null without a compile error. Rows
// written with a constant follow a change of its value; rows written with a plain number, such as
// 602, must be changed by hand. Being inline, the array is one object shared by every source file
// that includes it.
inline constexpr DHCodeInfo kDHCodes[] = {
    // --- DH result codes --------------------------------------------------------------
    {DH_OK, DHCodeKind::Result, "DH_OK", "success", "every operation"},
    {DH_MODULE_INFO, DHCodeKind::Result, "DH_MODULE_INFO", "the module information value",
     "VQMVH_GetModuleInfo (always)"},
    {DH_NO_MORE_ELEMENTS, DHCodeKind::Result, "DH_NO_MORE_ELEMENTS",
     "no further element in use: the normal end of the element list",
     "VQMVH_GetFirstDataElement, VQMVH_GetNextDataElement"},
    {DH_UNKNOWN_COMMAND, DHCodeKind::Result, "DH_UNKNOWN_COMMAND",
     "the device-handler thread does not know the command code",
     "a command block with a code of no operation"},
    {313, DHCodeKind::Result, "DH_PACKET_TAKEN",
     "a packet record of the comms thread was taken in",
     "the comms thread's packet records (never an application's call)"},
    {DH_THREAD_START_FAILED, DHCodeKind::Result, "DH_THREAD_START_FAILED",
     "the device-handler thread could not be created", "VQMVH_Init, VQMVH_LoadSetupFile"},
    {DH_TABLE_FULL, DHCodeKind::Result, "DH_TABLE_FULL",
     "a fixed table is full: requests, elements, data values, ports, modules, moisture "
     "points, script commands or queued notifications",
     "every operation that queues a request (reads, actuators, tares, prints, bulk "
     "density, harvest cycle), VQMVH_ReadDataContinuous beyond 60 definitions, "
     "VQMVH_SetTare, VQMVH_LoadScript, the setup and curve loads; DHThreadClose"},
    {602, DHCodeKind::Result, "DH_BAD_POSITION",
     "a request, moisture point or script command was to be inserted at an unknown "
     "position",
     "internal table operations; reaches the application as DHThreadClose"},
    {603, DHCodeKind::Result, "DH_BAD_OFFSET",
     "an index outside its table (requests, moisture points, notifications)",
     "internal table operations; reaches the application as DHThreadClose"},
    {604, DHCodeKind::Result, "DH_FILE_OPEN_FAILED",
     "a setup or moisture-curve file cannot be opened: missing, no regular file (a "
     "FIFO, a device, a directory) or larger than 1 MiB, or the name is refused (a "
     "path, '.', '..', longer than its field)",
     "VQMVH_LoadSetupFile, VQMVH_SaveSetupFile, VQMVH_ReadMoistureCurveData, "
     "VQMVH_SaveMoistureCurveData, VQMVH_ApplySetup; DHThreadClose at start-up"},
    {605, DHCodeKind::Result, "DH_FILE_READ_FAILED", "reading a setup or moisture-curve file failed",
     "VQMVH_ReadMoistureCurveData; DHThreadClose at start-up"},
    {606, DHCodeKind::Result, "DH_FILE_WRITE_FAILED",
     "writing a setup or moisture-curve file failed (the old file stays)",
     "VQMVH_SaveSetupFile, VQMVH_SaveMoistureCurveData, VQMVH_ApplySetup"},
    {607, DHCodeKind::Result, "DH_BAD_BLOCK_TYPE",
     "a setup or moisture-curve file has a block of an unknown name",
     "VQMVH_ReadMoistureCurveData, VQMVH_LoadSetupFile; DHThreadClose at start-up"},
    {608, DHCodeKind::Result, "DH_BAD_BLOCK_END",
     "a block of a setup or moisture-curve file ends with another block's end marker",
     "VQMVH_ReadMoistureCurveData, VQMVH_LoadSetupFile; DHThreadClose at start-up"},
    {609, DHCodeKind::Result, "DH_UNEXPECTED_END",
     "a setup or moisture-curve file ends inside a block",
     "VQMVH_ReadMoistureCurveData, VQMVH_LoadSetupFile; DHThreadClose at start-up"},
    {610, DHCodeKind::Result, "DH_UNKNOWN_KEYWORD",
     "a setup or moisture-curve file has a keyword its block does not know",
     "VQMVH_ReadMoistureCurveData, VQMVH_LoadSetupFile; DHThreadClose at start-up"},
    {611, DHCodeKind::Result, "DH_BAD_VALUE",
     "a setup file has an unknown word for a fixed-value keyword (device type, port "
     "type, function)",
     "VQMVH_LoadSetupFile; DHThreadClose at start-up"},
    {DH_OUT_OF_RANGE, DHCodeKind::Result, "DH_OUT_OF_RANGE",
     "a value out of range: an element number that names no element in use, an "
     "element a script line names that its port lacks, an element count outside 1 to "
     "20, a text too long for the element, a data type other than 1, 2 and 3 or a real "
     "that is no finite number written to an element (nothing is written), a missing "
     "structure, a port or module number of the setup outside its table",
     "VQMVH_ReadData, VQMVH_ReadMultData, VQMVH_ReadDataContinuous, VQMVH_WriteData, "
     "VQMVH_OpenActuator, VQMVH_CloseActuator, VQMVH_GetElementName, "
     "VQMVH_GetFirstDataElement, VQMVH_GetNextDataElement, "
     "VQMVH_CalculateLoadCellCoef, VQMVH_SaveMoistureCurveData, VQMVH_BDS_PutSetup, "
     "VQMVH_LoadScript, VQMVH_LoadSetupFile; DHThreadClose at start-up"},
    {DH_FILE_NOT_FOUND, DHCodeKind::Result, "DH_FILE_NOT_FOUND",
     "the application directory holds neither the active nor the default setup (or curve) "
     "file",
     "DHThreadClose at start-up (VQMVH_Init, VQMVH_LoadSetupFile)"},
    {614, DHCodeKind::Result, "DH_COPY_FAILED",
     "copying a setup file over Active.dhs (or Default.dhs/dhm over the active file) "
     "failed",
     "VQMVH_LoadSetupFile; DHThreadClose at start-up"},
    {615, DHCodeKind::Result, "DH_UPDATE_SETUP_FAILED",
     "the driver could not update the control unit's setup file; the active files stay "
     "as they were",
     "VQMVH_ApplySetup"},
    {617, DHCodeKind::Result, "DH_BAD_ROUTER_EVENT",
     "the message router gave the device-handler thread no valid event",
     "DHThreadClose at start-up"},
    {620, DHCodeKind::Result, "DH_UNKNOWN_REQUEST",
     "a request of an unknown type reached the dispatcher", "DHThreadClose"},
    {621, DHCodeKind::Result, "DH_BAD_BUCKET_NAME",
     "the actuator's port has no bucket letter (its CCU name does not begin with A, "
     "H, P or T)",
     "VQMVH_OpenActuator, VQMVH_CloseActuator, VQMVH_LoadScript (the script's "
     "actuator commands)"},
    {622, DHCodeKind::Result, "DH_SEND_FAILED",
     "a request could not be handed to the serial link: the router refused it (a link "
     "without a free message block is no failure: the request waits)",
     "DHThreadClose"},
    {624, DHCodeKind::Result, "DH_PORT_NOT_FOUND", "no port of that name in the setup",
     "VQMVH_GetElementNumber, VQMVH_LoadScript"},
    {625, DHCodeKind::Result, "DH_BAD_VERSION_TYPE",
     "a version type other than 1 (FOS) and 2 (IOS)", "VQMVH_GetVersionInfo"},
    {626, DHCodeKind::Result, "DH_CLOSE_SEARCH_FAILED",
     "the previous file search could not be closed",
     "VQMVH_GetFirstSetupFile, VQMVH_GetFirstMoistureCurve"},
    {627, DHCodeKind::Result, "DH_NO_MORE_FILES",
     "no (further) file of the kind: the normal end of a file listing",
     "VQMVH_GetFirstSetupFile, VQMVH_GetNextSetupFile, VQMVH_GetFirstMoistureCurve, "
     "VQMVH_GetNextMoistureCurve"},
    {628, DHCodeKind::Result, "DH_NO_SEARCH",
     "a next-name call without a search started by its first-name call",
     "VQMVH_GetNextSetupFile, VQMVH_GetNextMoistureCurve"},
    {629, DHCodeKind::Result, "DH_DELETE_FAILED",
     "the file could not be deleted, or the name is refused",
     "VQMVH_DeleteSetupFile, VQMVH_DeleteMoistureCurveFile"},
    {631, DHCodeKind::Result, "DH_NO_REQUEST_RECORD",
     "a reply of the control unit matches no waiting request of its type (logged; the "
     "reply is dropped)",
     "the intake of the unit's packets (in the log)"},
    {632, DHCodeKind::Result, "DH_TARE_ELEMENTS_MISSING",
     "a tare check lacks the four tare elements of the general port (logged)",
     "VQMVH_CheckTare (in the log)"},
    {633, DHCodeKind::Result, "DH_ELEMENT_NOT_IN_USE", "the element number names no element in use",
     "VQMVH_GetElementName"},
    {634, DHCodeKind::Result, "DH_ATTRIBUTES_FAILED",
     "the copied Active.dhs (or active curve) could not be made a normal file",
     "VQMVH_LoadSetupFile; DHThreadClose at start-up"},
    {636, DHCodeKind::Result, "DH_SCRIPT_OPEN_FAILED",
     "the script file cannot be opened (missing, no regular file, or larger than 1 "
     "MiB), or the name is refused",
     "VQMVH_LoadScript"},
    {637, DHCodeKind::Result, "DH_SCRIPT_READ_FAILED", "reading the script file failed",
     "VQMVH_LoadScript"},
    {638, DHCodeKind::Result, "DH_SCRIPT_PARAMETERS",
     "a script line has too few fields, or a word its command does not know",
     "VQMVH_LoadScript"},
    {639, DHCodeKind::Result, "DH_SCRIPT_UNKNOWN_COMMAND",
     "a script line has an unknown command, or a NUL byte",
     "VQMVH_LoadScript"},
    {641, DHCodeKind::Result, "DH_SCRIPT_LOADED",
     "a script is loaded already (VQMVH_ClearScript discards it)", "VQMVH_LoadScript"},
    {642, DHCodeKind::Result, "DH_NOTIFICATION_DROPPED",
     "the window procedure returned 0: that notification was dropped (logged)",
     "the delivery of notifications (in the log)"},
    {643, DHCodeKind::Result, "DH_NOTIFICATION_FAILED",
     "the notification window could not be sent the message (logged; it is offered again)",
     "the delivery of notifications (in the log)"},
    {644, DHCodeKind::Result, "DH_FILE_READ_ONLY", "the file to write is read-only",
     "VQMVH_SaveSetupFile, VQMVH_SaveMoistureCurveData, VQMVH_ApplySetup"},
    {645, DHCodeKind::Result, "DH_LOADCELL_A_SUM", "load cell A: A1 + A2 is below 0.4",
     "VQMVH_CalculateLoadCellCoef"},
    {646, DHCodeKind::Result, "DH_LOADCELL_A_SPREAD", "load cell A: A1 and A2 are closer than 0.2",
     "VQMVH_CalculateLoadCellCoef"},
    {647, DHCodeKind::Result, "DH_LOADCELL_B_SUM", "load cell B: B1 + B2 is below 0.4",
     "VQMVH_CalculateLoadCellCoef"},
    {648, DHCodeKind::Result, "DH_LOADCELL_B_SPREAD", "load cell B: B1 and B2 are closer than 0.2",
     "VQMVH_CalculateLoadCellCoef"},
    {DH_MAILBOX_BLOCKED, DHCodeKind::Result, "DH_MAILBOX_BLOCKED",
     "the application has not fetched the previous notification (it is offered again)",
     "the delivery of notifications (in the log)"},
    {650, DHCodeKind::Result, "DH_BAD_CHECK_TARE_TYPE",
     "a tare check type other than 1 (moisture), 2 (weight) and 3 (both)", "VQMVH_CheckTare"},
    {DH_THREAD_RUNNING, DHCodeKind::Result, "DH_THREAD_RUNNING",
     "a device-handler thread of the process runs already: nothing was started and the "
     "running thread goes on (VQMVH_Shutdown it first)",
     "VQMVH_Init, VQMVH_LoadSetupFile"},
    {DH_SCRIPT_NOT_LOADED, DHCodeKind::Result, "DH_SCRIPT_NOT_LOADED",
     "the last script load failed: the script cannot run (VQMVH_ClearScript, then load "
     "again)",
     "VQMVH_ExecuteScript"},

    // --- The message router's codes ---------------------------------------------------
    {VQ_ERR_INVALID_CONNECTION, DHCodeKind::Router, "VQ_ERR_INVALID_CONNECTION",
     "the router connection is unknown or was disconnected",
     "every routed operation, VQMVH_Shutdown"},
    {VQ_ERR_SLOT_IN_USE, DHCodeKind::Router, "VQ_ERR_SLOT_IN_USE",
     "the router slot has a reader already (a second device handler in the process)",
     "MRConnect; DHThreadClose at start-up"},
    {VQ_ERR_BAD_ARGUMENT, DHCodeKind::Router, "VQ_ERR_BAD_ARGUMENT",
     "a router call with a null pointer or a slot out of range", "MRConnect, MRSendMessage"},
    {VQ_ERR_NO_MESSAGE, DHCodeKind::Router, "VQ_ERR_NO_MESSAGE",
     "no message waiting for the reader", "MRReadMessage (the library's own threads)"},
    {VQ_ERR_STRUCT_NOT_FOUND, DHCodeKind::Router, "VQ_ERR_STRUCT_NOT_FOUND",
     "no device-handler thread runs (never started, shut down, or ended with DHThreadClose)",
     "every routed operation, VQMVH_Shutdown"},
    {VQ_ERR_UNKNOWN_MESSAGE, DHCodeKind::Router, "VQ_ERR_UNKNOWN_MESSAGE",
     "the router knows no such exchange", "every routed operation"},
    {VQ_ERR_QUEUE_FULL, DHCodeKind::Router, "VQ_ERR_QUEUE_FULL",
     "4096 messages wait unread for the device-handler thread (it is stuck)",
     "every routed operation"},
    {VQ_ERR_TIMEOUT, DHCodeKind::Router, "VQ_ERR_TIMEOUT",
     "the device-handler thread did not answer within 10 s (the next call of that "
     "operation first waits for the late answer), or another caller of the same operation "
     "held its block for 10 s",
     "every routed operation"},

    // --- The control-unit driver's codes ----------------------------------------------
    {2, DHCodeKind::Driver, "PDD_ERR_FILE_OPEN",
     "a file of the application directory cannot be opened or created (program file, "
     "setup file, XSETUP.XFG, scratch.x)",
     "the unit's start-up (VQMVH_Init, VQMVH_RestartDeviceComms), VQMVH_ApplySetup"},
    {21, DHCodeKind::Driver, "PDD_ERR_SEND_REFUSED",
     "the router refused a packet for the comms thread (combined with a command's base)",
     "every request to the unit (in the log)"},
    {29, DHCodeKind::Driver, "PDD_ERR_SHORT_WRITE", "a file was written short",
     "the unit's start-up, VQMVH_ApplySetup"},
    {30, DHCodeKind::Driver, "PDD_ERR_SHORT_READ", "a file was read short",
     "the unit's start-up, VQMVH_ApplySetup"},
    {82, DHCodeKind::Driver, "PDD_ERR_NO_SETUP_FILE",
     "the unit's setup file (SETUP1.Z, SETUPBT.Z on a Bintrak) is missing, or the "
     "harvester type has none (REGULARBUCKET, FORAGE)",
     "the unit's start-up, VQMVH_ApplySetup"},
    {32000, DHCodeKind::Driver, "PDD_ERR_LINK_UNKNOWN", "the link reported an error of no known code",
     "the unit's start-up"},
    {32001, DHCodeKind::Driver, "PDD_ERR_ARGUMENT",
     "a driver command was given an argument it cannot send (nothing was sent)",
     "every request to the unit (in the log)"},
    {32002, DHCodeKind::Driver, "PDD_ERR_NO_MEMORY", "no memory for a copy of the setup file",
     "the unit's start-up, VQMVH_ApplySetup"},
    {33001, DHCodeKind::Driver, "PDD_ERR_IOS",
     "problems with the unit's IOS version (a text the device handler knows; this driver "
     "does not give it)",
     "none"},
    {33002, DHCodeKind::Driver, "PDD_ERR_FOS",
     "the unit's FOS version text is empty or not an FOS text", "the unit's start-up"},
    {33003, DHCodeKind::Driver, "PDD_ERR_NO_HOST_IOS",
     "the unit's program file (*-IOS.1 of the harvester type) is missing from the "
     "application directory",
     "the unit's start-up"},
    {33004, DHCodeKind::Driver, "PDD_ERR_NO_FOS_REPLY",
     "the unit did not answer the FOS version question within 10 s", "the unit's start-up"},
    {33005, DHCodeKind::Driver, "PDD_ERR_NO_IOS_REPLY",
     "the unit did not answer the IOS version question within 10 s", "the unit's start-up"},
    {33006, DHCodeKind::Driver, "PDD_ERR_MISC_SETUP", "XSETUP.XFG can neither be read nor written",
     "the unit's start-up"},
    {33007, DHCodeKind::Driver, "PDD_ERR_BUCKET_SETUP",
     "the bucket setup file could not be written (a text the device handler knows; this "
     "driver does not give it)",
     "none"},
    {33008, DHCodeKind::Driver, "PDD_ERR_MODE", "the harvester type gives no known device mode",
     "the unit's start-up, VQMVH_ApplySetup"},
    {33009, DHCodeKind::Driver, "PDD_ERR_SCRATCH", "scratch.x cannot be created",
     "the unit's start-up"},
    {33010, DHCodeKind::Driver, "PDD_ERR_ROUTER",
     "the driver could not connect to the message router (a text the device handler "
     "knows; this driver does not give it)",
     "none"},
    {33014, DHCodeKind::Driver, "PDD_ERR_MOISTURE_POINTS",
     "the moisture curve has more than 21 points", "the unit's start-up, VQMVH_ApplySetup"},
    {33015, DHCodeKind::Driver, "PDD_ERR_STOPPED",
     "the start-up of the unit was given up for a shutdown", "VQMVH_Shutdown during start-up"},
    {35001, DHCodeKind::Driver, "PDD_ERR_SETUP_TAG",
     "the unit's setup file has no setup record tag", "the unit's start-up, VQMVH_ApplySetup"},
    {35002, DHCodeKind::Driver, "PDD_ERR_SETUP_LENGTH",
     "the unit's setup record has the wrong length", "the unit's start-up, VQMVH_ApplySetup"},
    {35003, DHCodeKind::Driver, "PDD_ERR_SETUP_TEMPLATE",
     "the unit's setup record cannot be built", "the unit's start-up, VQMVH_ApplySetup"},
    {35004, DHCodeKind::Driver, "PDD_ERR_SETUP_RECORD",
     "the unit's setup record cannot be written", "the unit's start-up, VQMVH_ApplySetup"},
    {35006, DHCodeKind::Driver, "PDD_ERR_MCAL_TAG",
     "the unit's setup file has no moisture calibration tag",
     "the unit's start-up, VQMVH_ApplySetup"},
    {35007, DHCodeKind::Driver, "PDD_ERR_MCAL_TEMPLATE",
     "the moisture calibration record cannot be built", "the unit's start-up, VQMVH_ApplySetup"},
    {35008, DHCodeKind::Driver, "PDD_ERR_MCAL_NAME",
     "the moisture calibration's name cannot be written", "the unit's start-up, VQMVH_ApplySetup"},
    {35009, DHCodeKind::Driver, "PDD_ERR_MCAL_RESERVED",
     "the moisture calibration's reserved field cannot be written",
     "the unit's start-up, VQMVH_ApplySetup"},
    {35010, DHCodeKind::Driver, "PDD_ERR_MCAL_TEMPERATURE",
     "the moisture calibration's temperature cannot be written",
     "the unit's start-up, VQMVH_ApplySetup"},
    {35011, DHCodeKind::Driver, "PDD_ERR_MCAL_CORRECTION",
     "the moisture calibration's correction cannot be written",
     "the unit's start-up, VQMVH_ApplySetup"},
    {35012, DHCodeKind::Driver, "PDD_ERR_MCAL_COUNT",
     "the moisture calibration's point count cannot be written",
     "the unit's start-up, VQMVH_ApplySetup"},
    {35013, DHCodeKind::Driver, "PDD_ERR_MCAL_POINT",
     "a moisture calibration point cannot be written", "the unit's start-up, VQMVH_ApplySetup"},
    {36001, DHCodeKind::Driver, "PDD_ERR_NO_FREE_BLOCK",
     "no free message block for the comms thread (combined with a command's base); "
     "requests never meet it, they wait on their queue while the link is full",
     "the driver's own sends: bring-up, downloads, a display text repeated, a NOVRAM store "
     "(in the log)"},
    {10065845, DHCodeKind::Driver, "PDD_ERR_LINK_CRC",
     "the link gave up: too many frames with a bad check value (link error 4)",
     "the unit's start-up"},
    {10065846, DHCodeKind::Driver, "PDD_ERR_LINK_TIMEOUTS",
     "the link gave up: the unit did not answer (link error 5)", "the unit's start-up"},
    {10065847, DHCodeKind::Driver, "PDD_ERR_LINK_NAKS",
     "the link gave up: the unit refused the frames (link error 6)", "the unit's start-up"},
    {10065848, DHCodeKind::Driver, "PDD_ERR_LINK_TIMEOUTS_NAKS",
     "the link gave up: too many time-outs and refusals (link error 7)", "the unit's start-up"},
    {10065849, DHCodeKind::Driver, "PDD_ERR_LINK_CANCELLED",
     "the link gave up: the unit cancelled the conversation (link error 8)",
     "the unit's start-up"},

    // --- The driver's bases: the code is the base OR the cause (a send code, or the
    // --- system error number of a port failure) -----------------------------------------
    {100000, DHCodeKind::DriverBase, "BASE_VERSION", "sending a version question failed",
     "the unit's start-up, VQMVH_GetVersionInfo"},
    {200000, DHCodeKind::DriverBase, "BASE_FILE_HEADER", "sending a file header failed",
     "the unit's start-up, VQMVH_ApplySetup"},
    {300000, DHCodeKind::DriverBase, "BASE_FILE_BLOCK", "sending a file block failed",
     "the unit's start-up, VQMVH_ApplySetup"},
    {400000, DHCodeKind::DriverBase, "BASE_FILE_LAST_BLOCK", "sending a file's last block failed",
     "the unit's start-up, VQMVH_ApplySetup"},
    {500000, DHCodeKind::DriverBase, "BASE_SETUP_HEADER", "sending the setup header failed",
     "the unit's start-up"},
    {600000, DHCodeKind::DriverBase, "BASE_PROGRAM_LOAD_START",
     "announcing the program download failed", "the unit's start-up"},
    {700000, DHCodeKind::DriverBase, "BASE_PROGRAM_LOAD_END", "ending the program download failed",
     "the unit's start-up"},
    {800000, DHCodeKind::DriverBase, "BASE_RL", "sending the RL command (start the unit) failed",
     "the unit's start-up"},
    {900000, DHCodeKind::DriverBase, "BASE_SWITCHES", "sending the switch question failed",
     "VQMVH_ReadSwitches"},
    {1000000, DHCodeKind::DriverBase, "BASE_PRINT", "sending a print text failed",
     "VQMVH_Print, VQMVH_PrintCalibrations"},
    {1100000, DHCodeKind::DriverBase, "BASE_SETUP_TEXT", "sending the setup text failed",
     "the unit's start-up"},
    {1200000, DHCodeKind::DriverBase, "BASE_CYCLE_BUCKET", "sending an actuator command failed",
     "VQMVH_OpenActuator, VQMVH_CloseActuator"},
    {1300000, DHCodeKind::DriverBase, "BASE_INTERNAL_CALIBRATION",
     "sending the internal calibration test failed", "VQMVH_PerformInternalCalibration"},
    {1400000, DHCodeKind::DriverBase, "BASE_SLOPE_CALIBRATION",
     "sending the slope-and-motion calibration failed", "VQMVH_CalibrateSANDM"},
    {1500000, DHCodeKind::DriverBase, "BASE_RETARE", "sending a retare failed",
     "VQMVH_DoRetare, VQMVH_CheckTare"},
    {1600000, DHCodeKind::DriverBase, "BASE_ANALOG", "sending an analog read failed",
     "VQMVH_ReadData, VQMVH_ReadMultData, VQMVH_ReadDataContinuous"},
    {1700000, DHCodeKind::DriverBase, "BASE_NOVRAM", "sending the NOVRAM values failed",
     "the unit's start-up, VQMVH_ApplySetup"},
    {1800000, DHCodeKind::DriverBase, "BASE_HARVEST", "sending a harvest-cycle command failed",
     "VQMVH_BTharvestInit, VQMVH_BTHarvestCycleOnce, VQMVH_BTHarvestOverride, "
     "VQMVH_BTHarvestTriggerFlush, VQMVH_BTHarvestClose"},
    {1900000, DHCodeKind::DriverBase, "BASE_SET_TARE", "sending a set tare failed",
     "VQMVH_SetTare"},
    {10198976, DHCodeKind::DriverBase, "BASE_LINK_READ",
     "the link gave up: reading the port failed (link error 1; OR the system error "
     "number)",
     "the unit's start-up"},
    {10262496, DHCodeKind::DriverBase, "BASE_LINK_SEND",
     "the link gave up: writing a frame to the port failed (link error 2; OR the system "
     "error number)",
     "the unit's start-up"},
    {10395264, DHCodeKind::DriverBase, "BASE_LINK_CONTROL",
     "the link gave up: writing an ACK, NAK or CAN failed (link error 3; OR the system "
     "error number)",
     "the unit's start-up"},

    // --- The serial link's error codes ------------------------------------------------
    {LINK_READ_FAILED, DHCodeKind::Link, "LINK_READ_FAILED",
     "the line was cut: reading from the serial port failed", kLinkDownGivenBy},
    {LINK_SEND_FAILED, DHCodeKind::Link, "LINK_SEND_FAILED",
     "the line was cut: writing a frame to the serial port failed", kLinkDownGivenBy},
    {LINK_CONTROL_FAILED, DHCodeKind::Link, "LINK_CONTROL_FAILED",
     "the line was cut: writing an ACK, NAK or CAN failed", kLinkDownGivenBy},
    {LINK_TOO_MANY_CRC, DHCodeKind::Link, "LINK_TOO_MANY_CRC",
     "the line damages the frames: five with a bad check value in one conversation (check "
     "the cable)",
     kLinkDownGivenBy},
    {LINK_TOO_MANY_TIMEOUTS, DHCodeKind::Link, "LINK_TOO_MANY_TIMEOUTS",
     "no answer from the unit: 20 time-outs in a row (powered? connected? 9600 baud?)",
     kLinkDownGivenBy},
    {LINK_TOO_MANY_NAKS, DHCodeKind::Link, "LINK_TOO_MANY_NAKS",
     "the unit refused a frame 20 times", kLinkDownGivenBy},
    {LINK_TIMEOUTS_AND_NAKS, DHCodeKind::Link, "LINK_TIMEOUTS_AND_NAKS",
     "no proper answer from the unit: 20 time-outs and refusals together", kLinkDownGivenBy},
    {LINK_CANCELLED, DHCodeKind::Link, "LINK_CANCELLED",
     "the unit cancelled the conversation (CAN)", kLinkDownGivenBy},

    // --- Notification codes -----------------------------------------------------------
    {DH_NOTIFY_ANALOGDATA, DHCodeKind::Notification, "AnalogData",
     "an element's value (read from the unit or held in the setup)",
     "VQMVH_ReadData, VQMVH_ReadMultData, VQMVH_ReadDataContinuous, the script's READ"},
    {DH_NOTIFY_ERRORDATA, DHCodeKind::Notification, "ErrorData",
     "the control unit reports an error: its number and text", "the unit, unasked"},
    {DH_NOTIFY_WANDDATA, DHCodeKind::Notification, "WandData", "data from the unit's wand",
     "the unit, unasked"},
    {DH_NOTIFY_TARERESULT, DHCodeKind::Notification, "TareCheck",
     "the outcome of a tare check: in or out of tare, the readings judged",
     "VQMVH_CheckTare, the script's CHECKTARE"},
    {DH_NOTIFY_GATESTATUS, DHCodeKind::Notification, "GateStatus",
     "the state of up to four actuators",
     "VQMVH_OpenActuator, VQMVH_CloseActuator, the script's actuator commands"},
    {DH_NOTIFY_VERSION, DHCodeKind::Notification, "Version",
     "the unit's FOS or IOS version text", "VQMVH_GetVersionInfo"},
    {DH_NOTIFY_SWITCHES, DHCodeKind::Notification, "Switches", "the front panel's switch states",
     "VQMVH_ReadSwitches, start-up, VQMVH_RestartDeviceComms, the unit, unasked"},
    {DH_NOTIFY_CCUCOMMDOWN, DHCodeKind::Notification, "CCUCommDown",
     "communication with the unit is lost (after it had answered); payload.linkDown says why",
     "a link error, or a request unanswered four times; VQMVH_RestartDeviceComms brings "
     "it back"},
    {DH_NOTIFY_CCUNOTSTARTED, DHCodeKind::Notification, "CCUNotStarted",
     "the unit did not come up (it never answered); payload.linkDown says why; "
     "StartupComplete follows",
     "start-up (VQMVH_Init, VQMVH_LoadSetupFile), VQMVH_RestartDeviceComms"},
    {DH_NOTIFY_DHTHREADCLOSE, DHCodeKind::Notification, "DHThreadClose",
     "the device-handler thread ended on a failure; the payload is its code",
     "start-up, or any failing step of the main loop"},
    {DH_NOTIFY_SCRIPTCOMPLETE, DHCodeKind::Notification, "ScriptComplete", "the script has run to its end",
     "VQMVH_ExecuteScript"},
    {DH_NOTIFY_REMOTEENTER, DHCodeKind::Notification, "RemoteEnter",
     "the unit's remote Enter key was pressed", "the unit, unasked"},
    {DH_NOTIFY_RETARECOMPLETE, DHCodeKind::Notification, "RetareComplete",
     "a retare is done and its tare values are saved in Active.dhs",
     "VQMVH_DoRetare, VQMVH_CalibrateSANDM"},
    {DH_NOTIFY_STARTUPCOMPLETE, DHCodeKind::Notification, "StartupComplete",
     "the start-up has finished (after CCUNotStarted when the unit did not come up)",
     "VQMVH_Init, VQMVH_LoadSetupFile, VQMVH_RestartDeviceComms"},
    {DH_NOTIFY_FLUSHTRIGGERED, DHCodeKind::Notification, "FlushTriggered",
     "the unit reports a flush trigger", "the unit, unasked (Bintrak harvest cycle)"},
    {DH_NOTIFY_CYCLEDATA, DHCodeKind::Notification, "CycleData",
     "an element's value from the unit's harvest-cycle data",
     "the unit, unasked (Bintrak harvest cycle)"},
    {DH_NOTIFY_SAVEDATA, DHCodeKind::Notification, "SaveData",
     "the script asks the application to save its data", "the script's SAVEDATA"},
    {DH_NOTIFY_EMULATIONRESTART, DHCodeKind::Notification, "EmulationRestart",
     "the driver was restarted in emulation mode", "VQMVH_RestartDeviceComms with mode 2"},
};

// The entry of a code of that kind, or null.
constexpr const DHCodeInfo* DHFindCode(int nCode, DHCodeKind kind) {
  // Linear search from the top; both number and kind must match. For 2 with DHCodeKind::Driver the
  // loop passes every Result and Router row, whatever their numbers, and stops at
  // PDD_ERR_FILE_OPEN. The loop variable must stay a reference: &info is then the address of the
  // row inside kDHCodes, valid for the whole program, whereas a copy would give a pointer to a
  // local that is gone on return. As the function and the table are constexpr, a lookup with
  // constant arguments can also be checked in a static_assert.
  for (const DHCodeInfo& info : kDHCodes)
    if (info.nCode == nCode && info.kind == kind) return &info;
  // Reached for an unlisted number, for a listed one asked under another kind, and for a driver
  // code combined with its base, because no bits are split off here. 1600000 OR 21 is 1600021,
  // which matches no DriverBase row: the caller has to look up 1600000 as DriverBase and 21 as
  // Driver. Subtracting the base does not always recover the cause, since OR merges shared bits:
  // 800000 OR 36001 is 834977, not 836001. Comparing the code with base OR cause for a candidate
  // pair does work. Callers must test for null before reading a text.
  return nullptr;
}

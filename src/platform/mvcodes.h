// The names of the library's codes that the exported headers leave unnamed, each once,
// under the name the table of codes (mvdevicehandler_codes.h, docs/codes.md) gives it:
// the device handler's internal result codes, the control-unit driver's codes, the
// driver's command bases and the serial link's send results, which the driver passes on
// as its codes. The application's own result codes stand in mvdevicehandler.h, the
// router's in VQMsgRouter.h. Every subsystem may include this file; it includes nothing.
// The codes test checks each name and value here against the table.
#pragma once

// --- DH result codes ------------------------------------------------------------------
constexpr int DH_PACKET_TAKEN = 313;  // the status of a packet record the comms thread took in
constexpr int DH_BAD_POSITION = 602;
constexpr int DH_BAD_OFFSET = 603;
constexpr int DH_FILE_OPEN_FAILED = 604;
constexpr int DH_FILE_READ_FAILED = 605;
constexpr int DH_FILE_WRITE_FAILED = 606;
constexpr int DH_BAD_BLOCK_TYPE = 607;
constexpr int DH_BAD_BLOCK_END = 608;
constexpr int DH_UNEXPECTED_END = 609;
constexpr int DH_UNKNOWN_KEYWORD = 610;
constexpr int DH_BAD_VALUE = 611;
constexpr int DH_COPY_FAILED = 614;
constexpr int DH_UPDATE_SETUP_FAILED = 615;
constexpr int DH_BAD_ROUTER_EVENT = 617;
constexpr int DH_UNKNOWN_REQUEST = 620;
constexpr int DH_BAD_BUCKET_NAME = 621;
constexpr int DH_SEND_FAILED = 622;
constexpr int DH_PORT_NOT_FOUND = 624;
constexpr int DH_BAD_VERSION_TYPE = 625;
constexpr int DH_CLOSE_SEARCH_FAILED = 626;
constexpr int DH_NO_MORE_FILES = 627;
constexpr int DH_NO_SEARCH = 628;
constexpr int DH_DELETE_FAILED = 629;
constexpr int DH_NO_REQUEST_RECORD = 631;
constexpr int DH_TARE_ELEMENTS_MISSING = 632;
constexpr int DH_ELEMENT_NOT_IN_USE = 633;
constexpr int DH_ATTRIBUTES_FAILED = 634;
constexpr int DH_SCRIPT_OPEN_FAILED = 636;
constexpr int DH_SCRIPT_READ_FAILED = 637;
constexpr int DH_SCRIPT_PARAMETERS = 638;
constexpr int DH_SCRIPT_UNKNOWN_COMMAND = 639;
constexpr int DH_SCRIPT_LOADED = 641;
constexpr int DH_NOTIFICATION_DROPPED = 642;
constexpr int DH_NOTIFICATION_FAILED = 643;
constexpr int DH_FILE_READ_ONLY = 644;
constexpr int DH_LOADCELL_A_SUM = 645;
constexpr int DH_LOADCELL_A_SPREAD = 646;
constexpr int DH_LOADCELL_B_SUM = 647;
constexpr int DH_LOADCELL_B_SPREAD = 648;
constexpr int DH_BAD_CHECK_TARE_TYPE = 650;

// --- The control-unit driver's codes ----------------------------------------------------
// The driver's file steps.
constexpr int PDD_ERR_FILE_OPEN = 2;
constexpr int PDD_ERR_SHORT_WRITE = 29;
constexpr int PDD_ERR_SHORT_READ = 30;
constexpr int PDD_ERR_NO_SETUP_FILE = 82;
// The link's send results, passed on by the driver's commands.
constexpr int PDD_ERR_SEND_REFUSED = 21;     // the router refused the packet for the comms thread
constexpr int PDD_ERR_NO_FREE_BLOCK = 36001; // no free message block for the comms thread
// Bringing the unit up.
constexpr int PDD_ERR_LINK_UNKNOWN = 32000;
constexpr int PDD_ERR_ARGUMENT = 32001;
constexpr int PDD_ERR_NO_MEMORY = 32002;
constexpr int PDD_ERR_IOS = 33001;            // known to the log's texts; the driver does not give it
constexpr int PDD_ERR_FOS = 33002;
constexpr int PDD_ERR_NO_HOST_IOS = 33003;
constexpr int PDD_ERR_NO_FOS_REPLY = 33004;
constexpr int PDD_ERR_NO_IOS_REPLY = 33005;
constexpr int PDD_ERR_MISC_SETUP = 33006;
constexpr int PDD_ERR_BUCKET_SETUP = 33007;   // known to the log's texts; the driver does not give it
constexpr int PDD_ERR_MODE = 33008;
constexpr int PDD_ERR_SCRATCH = 33009;
constexpr int PDD_ERR_ROUTER = 33010;         // known to the log's texts; the driver does not give it
constexpr int PDD_ERR_MOISTURE_POINTS = 33014;
constexpr int PDD_ERR_STOPPED = 33015;  // bring-up given up: the device handler is to stop
// A setup file part that could not be written.
constexpr int PDD_ERR_SETUP_TAG = 35001;
constexpr int PDD_ERR_SETUP_LENGTH = 35002;
constexpr int PDD_ERR_SETUP_TEMPLATE = 35003;
constexpr int PDD_ERR_SETUP_RECORD = 35004;
constexpr int PDD_ERR_MCAL_TAG = 35006;
constexpr int PDD_ERR_MCAL_TEMPLATE = 35007;
constexpr int PDD_ERR_MCAL_NAME = 35008;
constexpr int PDD_ERR_MCAL_RESERVED = 35009;
constexpr int PDD_ERR_MCAL_TEMPERATURE = 35010;
constexpr int PDD_ERR_MCAL_CORRECTION = 35011;
constexpr int PDD_ERR_MCAL_COUNT = 35012;
constexpr int PDD_ERR_MCAL_POINT = 35013;
// The link gave up during the unit's start-up (link errors 4 to 8).
constexpr int PDD_ERR_LINK_CRC = 10065845;
constexpr int PDD_ERR_LINK_TIMEOUTS = 10065846;
constexpr int PDD_ERR_LINK_NAKS = 10065847;
constexpr int PDD_ERR_LINK_TIMEOUTS_NAKS = 10065848;
constexpr int PDD_ERR_LINK_CANCELLED = 10065849;

// --- The driver's command bases: a failed send gives the base OR the send code ----------
constexpr int BASE_VERSION = 100000;
constexpr int BASE_FILE_HEADER = 200000;
constexpr int BASE_FILE_BLOCK = 300000;
constexpr int BASE_FILE_LAST_BLOCK = 400000;
constexpr int BASE_SETUP_HEADER = 500000;
constexpr int BASE_PROGRAM_LOAD_START = 600000;
constexpr int BASE_PROGRAM_LOAD_END = 700000;
constexpr int BASE_RL = 800000;
constexpr int BASE_SWITCHES = 900000;
constexpr int BASE_PRINT = 1000000;
constexpr int BASE_SETUP_TEXT = 1100000;
constexpr int BASE_CYCLE_BUCKET = 1200000;
constexpr int BASE_INTERNAL_CALIBRATION = 1300000;
constexpr int BASE_SLOPE_CALIBRATION = 1400000;
constexpr int BASE_RETARE = 1500000;
constexpr int BASE_ANALOG = 1600000;
constexpr int BASE_NOVRAM = 1700000;
constexpr int BASE_HARVEST = 1800000;
constexpr int BASE_SET_TARE = 1900000;
// The link gave up during the unit's start-up (link errors 1 to 3): the base OR the
// system error number.
constexpr int BASE_LINK_READ = 10198976;
constexpr int BASE_LINK_SEND = 10262496;
constexpr int BASE_LINK_CONTROL = 10395264;

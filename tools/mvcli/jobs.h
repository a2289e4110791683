// What the program does with a running session: the main job (the whole round of a plot:
// weigh, measure moisture, dump, retare, check the tare) and the commands. A command's
// step runs on a session that has started; it fills the result's lines and JSON keys and
// returns how it went.
#pragma once

#include "session.h"

#include <string>
#include <vector>

namespace mvcli {

// The elements the main job works with; the sample setup's names by default.
struct MainJobNames {
  std::string sWeight = "PLOTWEIGHT/CURWEIGHT";
  std::string sMoisture = "MOISTURESENSOR/MOISTURE";
  std::string sGate = "PLOTBUCKETGATE";
};

// Starts the session, runs the round, shuts the session down; the summary is its result.
Result RunMainJob(Session& session, const MainJobNames& names);

// Reads one element, or several at once (at most 20), given as PORT/ELEMENT.
Status ReadElements(Session& session, const std::vector<std::string>& refs, Result& r);
Status MoveActuator(Session& session, const std::string& sPort, bool bOpen, Result& r);
Status RetareBuckets(Session& session, int nCycle, Result& r);
// Type 1 moisture, 2 weight, 3 both.
Status CheckTareOf(Session& session, int nType, Result& r);
// Selection bits: 1 moisture, 2 weight, 4 left level detector, 8 right level detector.
Status SetTareOf(Session& session, unsigned nSelection, Result& r);
Status ListSetups(Session& session, Result& r);
Status ActivateSetupFile(Session& session, const std::string& sName, Result& r);
Status ListElements(Session& session, Result& r);
// Loads the script file into the application directory's device handler, runs it and
// shows every notification until ScriptComplete. A tare check out of tare holds the
// script; with bContinueAfterTare the script is told to go on (ContinueScript).
Status RunScriptFile(Session& session, const std::string& sFile, bool bContinueAfterTare,
                     Result& r);

// Continuous reading of one element every nPeriodMs, shown as the values come, until
// Ctrl-C or nCount readings (0: no limit).
Status WatchElement(Session& session, const std::string& sRef, int nPeriodMs, int nCount,
                    Result& r);
// The value for an element of that data type (DT_INTEGER, DT_REAL, DT_TEXT) from its
// text; a usage error naming the element (sLabel) when it is none.
Status ParsedValue(int nDataType, const std::string& sValue, const std::string& sLabel,
                   DH_Message_Data_Structure& data);
// Writes a value into an element in memory, typed as the element is, and reads it back.
Status WriteElement(Session& session, const std::string& sRef, const std::string& sValue,
                    Result& r);
// A text for the front panel's printer, the display, or the calibration sheet.
Status PrintText(Session& session, const std::string& sText, Result& r);
Status DisplayText(Session& session, const std::string& sText, Result& r);
Status PrintCalibrationSheet(Session& session, const std::string& sHeading, Result& r);
// Restarts the control-unit driver: mode 2 in emulation, any other with the unit.
Status RestartDriver(Session& session, int nMode, Result& r);

// Steps the commands share.
// Asks for one element's value and waits for its AnalogData.
Status ReadValue(Session& session, int nElement, DH_Msg_DataValue& value);
bool IsValueOf(const Notification& m, int nElement);

}  // namespace mvcli

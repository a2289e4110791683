// What the program does with a running session: the main job (the whole round of a plot:
// weigh, measure moisture, dump, retare, check the tare) and the single commands. Each
// returns the program's exit status, after the device handler has been shut down.
#pragma once

#include "session.h"

#include <functional>
#include <string>
#include <vector>

namespace mvcli {

// The elements the main job works with; the sample setup's names by default.
struct MainJobNames {
  std::string sWeight = "PLOTWEIGHT/CURWEIGHT";
  std::string sMoisture = "MOISTURESENSOR/MOISTURE";
  std::string sGate = "PLOTBUCKETGATE";
};

int RunMainJob(Session& session, const MainJobNames& names);

// Shuts the session down and turns the outcome into the exit status; a failure is one
// line on standard error.
int Finish(Session& session, Status s);
// A command that needs the unit: start, one step, its result as the last line, stop.
int RunUnitStep(Session& session, const std::string& sResultPrefix,
                const std::function<Status(std::string&)>& step);

// Reads one element, or several at once (at most 20), given as PORT/ELEMENT.
int RunRead(Session& session, const std::vector<std::string>& refs);
int RunActuator(Session& session, const std::string& sPort, bool bOpen);
int RunRetare(Session& session, int nCycle);
// Type 1 moisture, 2 weight, 3 both.
int RunCheckTare(Session& session, int nType);
// Selection bits: 1 moisture, 2 weight, 4 left level detector, 8 right level detector.
int RunSetTare(Session& session, unsigned nSelection);
int RunListSetups(Session& session);
int RunActivateSetup(Session& session, const std::string& sName);
int RunListElements(Session& session);
// Loads the script file into the application directory's device handler, runs it and
// shows every notification until ScriptComplete. A tare check out of tare holds the
// script; with bContinueAfterTare the script is told to go on (ContinueScript).
int RunScript(Session& session, const std::string& sFile, bool bContinueAfterTare);

// Continuous reading of one element every nPeriodMs, shown as the values come, until
// Ctrl-C or nCount readings (0: no limit).
int RunWatch(Session& session, const std::string& sRef, int nPeriodMs, int nCount);
// Writes a value into an element in memory, typed as the element is, and reads it back.
int RunWrite(Session& session, const std::string& sRef, const std::string& sValue);
// A text for the front panel's printer, the display, or the calibration sheet.
int RunPrint(Session& session, const std::string& sText);
int RunDisplay(Session& session, const std::string& sText);
int RunPrintCalibrations(Session& session, const std::string& sHeading);
// Restarts the control-unit driver: mode 2 in emulation, any other with the unit.
int RunRestart(Session& session, int nMode);

// Steps the commands share.
// Shuts the session down and turns the outcome into the exit status; a failure is one
// line on standard error.
int Finish(Session& session, Status s);
// A command that needs the unit: start, one step, its result as the last line, stop.
int RunUnitStep(Session& session, const std::string& sResultPrefix,
                const std::function<Status(std::string&)>& step);
// Asks for one element's value and waits for its AnalogData.
Status ReadValue(Session& session, int nElement, std::string& sValue);
bool IsValueOf(const Notification& m, int nElement);

}  // namespace mvcli

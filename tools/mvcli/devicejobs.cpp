// The commands for the remaining device operations: a continuous read watched as it
// comes, a value written, texts for the printer and the display, the calibration sheet
// and the restart of the control-unit driver.
#include "jobs.h"

#include "config/dhconfig.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mvcli {

namespace {

// The room of an element's text value in the configuration, its ending zero included.
constexpr std::size_t kValueTextBytes = mvdh::VALUE_TEXT_BYTES;

// Queues texts with one call, then waits until they have gone out to the unit.
Status SendTexts(Session& session, const std::string& sCall, int nResult, const std::string& sWhat,
                 const std::string& sPrefix, Result& r) {
  const int nBefore = session.TextsSent();
  Status s = session.Check(sCall, nResult);
  if (s.Ok()) s = session.AwaitQueueSent(sWhat);
  if (!s.Ok()) return s;
  const int nSent = session.TextsSent() - nBefore;
  r.lines.push_back(Format("%s%d text(s) sent to the unit", sPrefix.c_str(), nSent));
  r.fields.Number("texts_sent", nSent);
  return {};
}

// A value of the element's data type from the command line; false when it is none.
bool ParseValue(int nDataType, const std::string& sValue, DH_Message_Data_Structure& data,
                std::string& sWhy) {
  data.nDataType = nDataType;
  const char* sz = sValue.c_str();
  char* end = nullptr;
  errno = 0;
  switch (nDataType) {
    case DT_INTEGER: {
      long n = std::strtol(sz, &end, 10);
      if (sValue.empty() || *end != 0 || errno != 0 || n < INT_MIN || n > INT_MAX) {
        sWhy = "an integer";
        return false;
      }
      data.nValue = static_cast<int>(n);
      return true;
    }
    case DT_REAL: {
      double d = std::strtod(sz, &end);
      if (sValue.empty() || *end != 0 || errno != 0 || !std::isfinite(d)) {
        sWhy = "a number";
        return false;
      }
      data.dValue = d;
      return true;
    }
    case DT_TEXT:
      // An element's value holds a text of at most 87 bytes (and its ending zero).
      if (sValue.size() >= kValueTextBytes) {
        sWhy = "a text of at most " + std::to_string(kValueTextBytes - 1) + " characters";
        return false;
      }
      std::snprintf(data.szValue, sizeof data.szValue, "%s", sValue.c_str());
      return true;
    default:
      sWhy = "a value of a known data type";
      return false;
  }
}

}  // namespace

Status ParsedValue(int nDataType, const std::string& sValue, const std::string& sLabel,
                   DH_Message_Data_Structure& data) {
  std::string sWhy;
  if (ParseValue(nDataType, sValue, data, sWhy)) return {};
  return Failure(kExitBadInput, "'" + sValue + "' is not " + sWhy + ", which " + sLabel + " holds");
}

Status WatchElement(Session& session, const std::string& sRef, int nPeriodMs, int nCount,
                    Result& r) {
  int nElement = -1;
  Status s = session.Resolve(sRef, nElement);
  if (!s.Ok()) return s;
  const std::string sLabel = session.Elements().Label(nElement);
  CMVDeviceHandler& dh = session.Handler();
  session.ShowCall(Format("ReadDataContinuous %s (element %d) every %d ms", sLabel.c_str(), nElement,
                          nPeriodMs));
  s = session.Check("ReadDataContinuous " + sLabel, dh.VQMVH_ReadDataContinuous(nElement, nPeriodMs));
  int nReadings = 0;
  DH_Msg_DataValue last{};
  while (s.Ok() && (nCount == 0 || nReadings < nCount) && !Interrupted()) {
    Notification msg;
    s = session.Await(Format("reading %d of %s", nReadings + 1, sLabel.c_str()),
                      [&](const Notification& m) { return IsValueOf(m, nElement); }, &msg);
    if (!s.Ok()) break;
    ++nReadings;
    last = msg.payload.dataValue;
    session.Out().Reading(DescribeValue(last, session.Elements()));
  }
  // Ctrl-C ends the watch, not the command: the reading is stopped in order. SIGTERM,
  // SIGHUP and a reader that went away end the command.
  if (Interrupted())
    s = !Terminated() && nReadings > 0
            ? Status{}
            : InterruptedFailure(Format("after %d reading(s) of %s", nReadings, sLabel.c_str()));
  session.ShowCall(Format("ReadDataContinuous %s (element %d) 0: stop", sLabel.c_str(), nElement));
  Status stop = session.Check("ReadDataContinuous " + sLabel, dh.VQMVH_ReadDataContinuous(nElement, 0));
  if (s.Ok()) s = stop;
  if (!s.Ok()) return s;
  // With --quiet the readings were the result, a line each.
  if (!session.Out().Mode().bQuiet)
    r.lines.push_back(Format("%s: %d reading(s), last %s", sLabel.c_str(), nReadings,
                             DescribeValue(last, session.Elements()).c_str()));
  r.fields.Number("readings", nReadings).Add("last", ValueJson(last, session.Elements()).Value());
  return {};
}

Status WriteElement(Session& session, const std::string& sRef, const std::string& sValue,
                    Result& r) {
  int nElement = -1;
  Status s = session.Resolve(sRef, nElement);
  if (!s.Ok()) return s;
  CMVDeviceHandler& dh = session.Handler();
  const std::string sLabel = session.Elements().Label(nElement);
  int nDataType = 0;
  char szPort[DH_TEXT_SIZE] = {}, szName[sizeof(DH_Message_Data_Structure::szValue)] = {};
  s = session.Check("GetElementName " + sLabel, dh.VQMVH_GetElementName(nElement, &nDataType, szPort, szName));
  if (!s.Ok()) return s;
  DH_Message_Data_Structure data{};
  s = ParsedValue(nDataType, sValue, sLabel, data);
  if (!s.Ok()) return s;
  session.ShowCall(Format("WriteData %s (element %d) %s", sLabel.c_str(), nElement, sValue.c_str()));
  s = session.Check("WriteData " + sLabel, dh.VQMVH_WriteData(nElement, &data));
  DH_Msg_DataValue now{};
  if (s.Ok()) s = ReadValue(session, nElement, now);
  if (!s.Ok()) return s;
  r.lines.push_back(sLabel + " = " + DescribeValue(now, session.Elements()) +
                    " (in the device handler's memory; ApplySetup sends it, SaveSetupFile keeps it)");
  r.fields.Add("value", ValueJson(now, session.Elements()).Value());
  return {};
}

Status PrintText(Session& session, const std::string& sText, Result& r) {
  session.ShowCall("Print 0 \"" + sText + "\"");
  return SendTexts(session, "Print", session.Handler().VQMVH_Print(0, sText.c_str()), "the text",
                   "print: ", r);
}

Status DisplayText(Session& session, const std::string& sText, Result& r) {
  session.ShowCall("DisplayMsg \"" + sText + "\"");
  return SendTexts(session, "DisplayMsg", session.Handler().VQMVH_DisplayMsg(sText.c_str()),
                   "the text", "display: ", r);
}

Status PrintCalibrationSheet(Session& session, const std::string& sHeading, Result& r) {
  session.ShowCall("PrintCalibrations 0 \"" + sHeading + "\"");
  return SendTexts(session, "PrintCalibrations",
                   session.Handler().VQMVH_PrintCalibrations(0, sHeading.c_str()),
                   "the calibration sheet", "calibration sheet: ", r);
}

Status RestartDriver(Session& session, int nMode, Result& r) {
  Status s = session.RestartComms(nMode);
  if (!s.Ok()) return s;
  r.lines.push_back(nMode == 2
                        ? "restart: the driver runs in emulation (the link answers, the unit is not asked)"
                        : "restart: the unit was brought up again");
  r.fields.Number("mode", nMode);
  return {};
}

}  // namespace mvcli

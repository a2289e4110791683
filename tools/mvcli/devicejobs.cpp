// The commands for the remaining device operations: a continuous read watched as it
// comes, a value written, texts for the printer and the display, the calibration sheet
// and the restart of the control-unit driver.
#include "jobs.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mvcli {

namespace {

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
      // Longer texts than the element holds are refused by the device handler itself.
      if (sValue.size() >= sizeof data.szValue) {
        sWhy = "a text of at most 87 characters";
        return false;
      }
      std::snprintf(data.szValue, sizeof data.szValue, "%s", sValue.c_str());
      return true;
    default:
      sWhy = "a value of a known data type";
      return false;
  }
}

// Queues texts with one call, then waits until they have gone out to the unit.
Status SendTexts(Session& session, const std::string& sCall, int nResult, const std::string& sWhat,
                 std::string& sDetail) {
  const int nBefore = session.TextsSent();
  Status s = session.Check(sCall, nResult);
  if (s.Ok()) s = session.AwaitQueueSent(sWhat);
  if (s.Ok()) sDetail = Format("%d text(s) sent to the unit", session.TextsSent() - nBefore);
  return s;
}

}  // namespace

int RunWatch(Session& session, const std::string& sRef, int nPeriodMs, int nCount) {
  if (Status s = CheckElementRef(sRef); !s.Ok()) return Finish(session, s);
  Status s = session.Start(true);
  int nElement = -1;
  if (s.Ok()) s = session.Resolve(sRef, nElement);
  if (!s.Ok()) return Finish(session, s);
  const std::string sLabel = session.Elements().Label(nElement);
  CMVDeviceHandler& dh = session.Handler();
  session.ShowCall(Format("ReadDataContinuous %s (element %d) every %d ms", sLabel.c_str(), nElement,
                          nPeriodMs));
  s = session.Check("ReadDataContinuous " + sLabel, dh.VQMVH_ReadDataContinuous(nElement, nPeriodMs));
  int nReadings = 0;
  std::string sLast;
  while (s.Ok() && (nCount == 0 || nReadings < nCount) && !Interrupted()) {
    Notification msg;
    s = session.Await(Format("reading %d of %s", nReadings + 1, sLabel.c_str()),
                      [&](const Notification& m) { return IsValueOf(m, nElement); }, &msg);
    if (!s.Ok()) break;
    ++nReadings;
    sLast = DescribeValue(msg.payload.dataValue, session.Elements());
  }
  // Ctrl-C ends the watch, not the command: the reading is stopped in order.
  if (Interrupted() && nReadings > 0) s = {};
  session.ShowCall(Format("ReadDataContinuous %s (element %d) 0: stop", sLabel.c_str(), nElement));
  Status stop = session.Check("ReadDataContinuous " + sLabel, dh.VQMVH_ReadDataContinuous(nElement, 0));
  if (s.Ok()) s = stop;
  if (s.Ok()) session.Out().Plain(Format("%s: %d reading(s), last %s", sLabel.c_str(), nReadings, sLast.c_str()));
  return Finish(session, s);
}

int RunWrite(Session& session, const std::string& sRef, const std::string& sValue) {
  if (Status s = CheckElementRef(sRef); !s.Ok()) return Finish(session, s);
  return RunUnitStep(session, "", [&](std::string& sDetail) {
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
    std::string sWhy;
    if (!ParseValue(nDataType, sValue, data, sWhy))
      return Failure(kExitBadInput, "'" + sValue + "' is not " + sWhy + ", which " + sLabel + " holds");
    session.ShowCall(Format("WriteData %s (element %d) %s", sLabel.c_str(), nElement, sValue.c_str()));
    s = session.Check("WriteData " + sLabel, dh.VQMVH_WriteData(nElement, &data));
    std::string sNow;
    if (s.Ok()) s = ReadValue(session, nElement, sNow);
    if (s.Ok())
      sDetail = sLabel + " = " + sNow +
                " (in the device handler's memory; ApplySetup sends it, SaveSetupFile keeps it)";
    return s;
  });
}

int RunPrint(Session& session, const std::string& sText) {
  return RunUnitStep(session, "print: ", [&](std::string& sDetail) {
    session.ShowCall("Print 0 \"" + sText + "\"");
    return SendTexts(session, "Print", session.Handler().VQMVH_Print(0, sText.c_str()), "the text",
                     sDetail);
  });
}

int RunDisplay(Session& session, const std::string& sText) {
  return RunUnitStep(session, "display: ", [&](std::string& sDetail) {
    session.ShowCall("DisplayMsg \"" + sText + "\"");
    return SendTexts(session, "DisplayMsg", session.Handler().VQMVH_DisplayMsg(sText.c_str()),
                     "the text", sDetail);
  });
}

int RunPrintCalibrations(Session& session, const std::string& sHeading) {
  return RunUnitStep(session, "calibration sheet: ", [&](std::string& sDetail) {
    session.ShowCall("PrintCalibrations 0 \"" + sHeading + "\"");
    return SendTexts(session, "PrintCalibrations",
                     session.Handler().VQMVH_PrintCalibrations(0, sHeading.c_str()),
                     "the calibration sheet", sDetail);
  });
}

int RunRestart(Session& session, int nMode) {
  return RunUnitStep(session, "restart: ", [&](std::string& sDetail) {
    Status s = session.RestartComms(nMode);
    if (s.Ok())
      sDetail = nMode == 2 ? "the driver runs in emulation (the link answers, the unit is not asked)"
                           : "the unit was brought up again";
    return s;
  });
}

}  // namespace mvcli

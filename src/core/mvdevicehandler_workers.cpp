// The command workers: which member of the context answers which command code. A code
// without an entry is answered 245. Adding a worker is one line in kWorkers.
#include "core/dhcontext.h"

#include <cstring>

namespace mvdh {

namespace {

const char* const kModule = "mvdevicehandler";

using Worker = int (CDHContext::*)(DHCommand&);

struct WorkerEntry {
  int nCommand;
  Worker pfnWorker;
};

// Commands 2005 (shutdown) and 2170 (packet records) are handled by the main loop itself.
const WorkerEntry kWorkers[] = {
    {DHC_GETFIRSTSETUPFILE, &CDHContext::Worker_GetFirstSetupFile},
    {DHC_GETNEXTSETUPFILE, &CDHContext::Worker_GetNextSetupFile},
    {DHC_SAVESETUPFILE, &CDHContext::Worker_SaveSetupFile},
    {DHC_DELETESETUPFILE, &CDHContext::Worker_DeleteSetupFile},
    {DHC_DELETEMOISTURECURVEFILE, &CDHContext::Worker_DeleteMoistureCurveFile},
    {DHC_GETFIRSTMOISTURECURVE, &CDHContext::Worker_GetFirstMoistureCurve},
    {DHC_GETNEXTMOISTURECURVE, &CDHContext::Worker_GetNextMoistureCurve},
    {DHC_READMOISTURECURVEDATA, &CDHContext::Worker_ReadMoistureCurveData},
    {DHC_SAVEMOISTURECURVEDATA, &CDHContext::Worker_SaveMoistureCurveData},
    {DHC_GETMODULEINFO, &CDHContext::Worker_GetModuleInfo},
    {DHC_GETELEMENTNUMBER, &CDHContext::Worker_GetElementNumber},
    {DHC_GETELEMENTNAME, &CDHContext::Worker_GetElementName},
    {DHC_GETFIRSTDATAELEMENT, &CDHContext::Worker_GetFirstDataElement},
    {DHC_GETNEXTDATAELEMENT, &CDHContext::Worker_GetNextDataElement},
    {DHC_GETVERSIONINFO, &CDHContext::Worker_GetVersionInfo},
    {DHC_CANCELSCRIPT, &CDHContext::Worker_CancelScript},
    {DHC_EXECUTESCRIPT, &CDHContext::Worker_ExecuteScript},
    {DHC_LOADSCRIPT, &CDHContext::Worker_LoadScript},
    {DHC_CLEARSCRIPT, &CDHContext::Worker_ClearScript},
    {DHC_APPLYSETUP, &CDHContext::Worker_ApplySetup},
    {DHC_CALCULATELOADCELLCOEF, &CDHContext::Worker_CalculateLoadCellCoef},
    {DHC_CHECKTARE, &CDHContext::Worker_CheckTare},
    {DHC_CLOSEACTUATOR, &CDHContext::Worker_CloseActuator},
    {DHC_DORETARE, &CDHContext::Worker_DoRetare},
    {DHC_OPENACTUATOR, &CDHContext::Worker_OpenActuator},
    {DHC_READDATA, &CDHContext::Worker_ReadData},
    {DHC_READMULTDATA, &CDHContext::Worker_ReadMultData},
    {DHC_READDATACONTINUOUS, &CDHContext::Worker_ReadDataContinuous},
    {DHC_WRITEDATA, &CDHContext::Worker_WriteData},
    {DHC_READSWITCHES, &CDHContext::Worker_ReadSwitches},
    {DHC_BDS_CYCLEDATA, &CDHContext::Worker_BulkDensity},
    {DHC_BDS_READDATA, &CDHContext::Worker_BulkDensity},
    {DHC_BDS_GETSETUP, &CDHContext::Worker_BulkDensity},
    {DHC_BDS_PUTSETUP, &CDHContext::Worker_BulkDensity},
    {DHC_BDS_DUMP, &CDHContext::Worker_BulkDensity},
    {DHC_BDS_LEVEL, &CDHContext::Worker_BulkDensity},
    {DHC_BDS_TAREACC, &CDHContext::Worker_BulkDensity},
    {DHC_BDS_TARELC, &CDHContext::Worker_BulkDensity},
    {DHC_BDS_RESETSETUP, &CDHContext::Worker_BulkDensity},
    {DHC_BDS_OPENCUP, &CDHContext::Worker_BulkDensity},
    {DHC_BDS_CLOSECUP, &CDHContext::Worker_BulkDensity},
    {DHC_CONTINUESCRIPT, &CDHContext::Worker_ContinueScript},
    {DHC_PRINT, &CDHContext::Worker_Print},
    {DHC_RESTARTDEVICECOMMS, &CDHContext::Worker_RestartDeviceComms},
    {DHC_CALIBRATESANDM, &CDHContext::Worker_CalibrateSANDM},
    {DHC_PRINTCALIBRATIONS, &CDHContext::Worker_PrintCalibrations},
    {DHC_BTHARVESTINIT, &CDHContext::Worker_BTharvestInit},
    {DHC_BTHARVESTCYCLEONCE, &CDHContext::Worker_BTHarvestCycleOnce},
    {DHC_BTHARVESTOVERRIDE, &CDHContext::Worker_BTHarvestOverride},
    {DHC_BTHARVESTTRIGGERFLUSH, &CDHContext::Worker_BTHarvestTriggerFlush},
    {DHC_BTHARVESTCLOSE, &CDHContext::Worker_BTHarvestClose},
    {DHC_DISPLAYMSG, &CDHContext::Worker_DisplayMsg},
    {DHC_PERFORMINTERNALCALIBRATION, &CDHContext::Worker_PerformInternalCalibration},
    {DHC_APPLYEMCALTEMP, &CDHContext::Worker_ApplyEMCalTemp},
    {0, nullptr},  // end of the table
};

// The file and script commands, the load-cell calculation and the multiple read work on a
// copy of this much of the parameter area, copied back into the block afterwards.
std::size_t WorkingCopyBytes(int nCommand) {
  switch (nCommand) {
    case DHC_READMOISTURECURVEDATA:
    case DHC_SAVEMOISTURECURVEDATA:
      return sizeof(DH_Message_Moisture_Array_Structure);
    case DHC_GETFIRSTSETUPFILE:
    case DHC_GETNEXTSETUPFILE:
    case DHC_SAVESETUPFILE:
    case DHC_DELETESETUPFILE:
    case DHC_DELETEMOISTURECURVEFILE:
    case DHC_GETFIRSTMOISTURECURVE:
    case DHC_GETNEXTMOISTURECURVE:
    case DHC_LOADSCRIPT:
      return sizeof(DH_Message_Data_Structure);
    case DHC_CALCULATELOADCELLCOEF:
      return sizeof(DH_Weight_Calibration_Data_Structure);
    case DHC_READMULTDATA:
      return sizeof(DH_Message_Array_Structure);
    default:
      return 0;
  }
}

}  // namespace

int CDHContext::RunWorker(DHCommand& cmd) {
  for (const WorkerEntry* p = kWorkers; p->pfnWorker; ++p)
    if (p->nCommand == cmd.nCommand) return (this->*(p->pfnWorker))(cmd);
  MV_LOG_ERROR(m_szMsg, kModule, "Invalid Database Command = %d.", cmd.nCommand);
  return DH_UNKNOWN_COMMAND;
}

int CDHContext::RunCommand(DHCommand& cmd) {
  std::size_t nCopy = WorkingCopyBytes(cmd.nCommand);
  if (nCopy == 0) return RunWorker(cmd);
  DHCommand work = cmd;
  int nResult = RunWorker(work);
  std::memcpy(cmd.Params.byRaw, work.Params.byRaw, nCopy);
  return nResult;
}

}  // namespace mvdh

// The harvester's configuration as one component: the general record, the module, port,
// element and data value tables, the moisture curve, the EM calibration temperature, the
// element walk's cursor, and the control unit's setup derived from them. It loads and
// saves setup and curve files through the setup-file reader it is given, and answers the
// lookups the operations make by element, port and name.
//
// Failures are formatted into the component's own message text (Msg()), logged as error
// entries, and given as the result code, as everywhere on the device-handler thread.
#pragma once

#include "config/dhconfig.h"
#include "driver/plmxsetup.h"
#include "mvdevicehandler.h"
#include "platform/mvlog.h"
#include "platform/mvplatform.h"

#include <cstdint>

namespace mvdh {

class MVSetupFile;
class BlockReader;
class SetupLoader;
class CurveReader;
class CConfigurationEdit;

class CConfiguration {
 public:
  // ---- Tables --------------------------------------------------------------------------
  // The general record and the module, port, element and data value tables as after
  // start-up; the moisture table has a reset of its own.
  int ResetConfiguration();
  int AllocDataValue(int* pnIndex);
  int AllocElement(int* pnIndex);
  int AllocModule(int* pnIndex);
  int FreeDataValue(int nIndex);

  // ---- Setup files -----------------------------------------------------------------------
  int LoadSetup(MVSetupFile& file, const WCHAR* szDirectory, const WCHAR* szFileName);
  // The setup from what the reader has open (a file or bytes), which it closes.
  int ReadSetup(MVSetupFile& file);
  int CreateElement(int nDataType, int nSource, int nPortNumber, const char* szKeyword,
                    const char* szValue, std::uint32_t dwDataMask);
  int PlacePorts();
  int StoreSetup(MVSetupFile& file, const WCHAR* szDirectory, const WCHAR* szFileName);
  // The setup into what the reader has open for writing, which it closes.
  int WriteSetup(MVSetupFile& file);

  // ---- Moisture curve ------------------------------------------------------------------
  int ResetMoistureTable();
  int AllocMoisture(int* pnIndex);
  int InsertMoisture(int nIndex, int nPositionKind);
  int RemoveMoisture(int nIndex);
  int ReadMoistureCurves(MVSetupFile& file, const WCHAR* szDirectory, const WCHAR* szFileName);
  // The curves from what the reader has open, which it closes; *pbDefaultTemperature tells
  // that the input had no temperature entry (the file road writes it back in full).
  int ReadCurves(MVSetupFile& file, bool* pbDefaultTemperature);
  int SaveMoistureCurves(MVSetupFile& file, const WCHAR* szDirectory, const WCHAR* szFileName);
  // The active curve into what the reader has open for writing, which it closes.
  int WriteCurves(MVSetupFile& file);
  // The curve file named in the structure, in the directory szAppDir, into the table and
  // the structure; and the structure into the table and that file.
  int MoistureToArray(MVSetupFile& file, const WCHAR* szAppDir,
                      DH_Message_Moisture_Array_Structure& data);
  int ArrayToMoisture(MVSetupFile& file, const WCHAR* szAppDir,
                      const DH_Message_Moisture_Array_Structure& data);
  // The active list into the structure, and the structure into the active list (the two
  // halves of MoistureToArray and ArrayToMoisture without their files).
  void CurvesToArray(DH_Message_Moisture_Array_Structure& data) const;
  int ArrayToCurves(const DH_Message_Moisture_Array_Structure& data);
  double EMCalTemp() const { return m_dEMCalTemp; }
  void SetEMCalTemp(double dEMCalTemp) { m_dEMCalTemp = dEMCalTemp; }

  // ---- The control unit's setup ------------------------------------------------------------
  int DeriveControlUnitSetup();
  int DeriveMoistureSetup();
  const PLMXSetupValues& SetupValues() const { return m_SetupValues; }
  const PLMXMoistureSetup& MoistureSetup() const { return m_MoistureSetup; }

  // ---- Lookups -----------------------------------------------------------------------------
  // By port and element name (normalised); element and data type -1 on a miss, which is 0,
  // and 624 for a port that is not there.
  int LookupElement(const char* szPortName, const char* szElementName, int* pnElement,
                    int* pnDataType);
  // 0 for an element number that names an element in use; else 612 with its log line.
  int CheckElement(int nElement);
  // 0 for an element in use whose port has a bucket letter, so its actuator can be
  // moved; else 612 or 621 with its log line.
  int CheckActuator(int nElement);
  // The bucket code of a port: the first letter of its control-unit name, one of A, H, P
  // and T; else 621 with its log line.
  int BucketLetter(int nPort, char* pcLetter);
  // The data value of the first element in use of that name on the port, or null (also
  // for a port number that names no port).
  const DataValueRecord* PortValue(int nPort, const char* szName) const;
  // The value of the last element in use of that name on a port of that type, or 0.0.
  double LastValueOnPortType(int nPortType, const char* szName) const;
  // The device code the driver gets for the configuration's device type.
  std::uint32_t DriverDeviceMode() const;
  // The weigh time of the control unit's setup in milliseconds (0 when none).
  std::uint32_t WeighTimeMs() const;

  // ---- The walk over the elements in use ----------------------------------------------------
  // The lowest element number in use, which the cursor then stands on; -1 for none.
  int FirstElement();
  // The next element number in use after the cursor, which the cursor then stands on; -1
  // for none. A cursor past the last element (or never set) starts again from element 0.
  int NextElement();

  // ---- What the operations change in place ------------------------------------------------
  // The data value of an element, or null when it has none.
  DataValueRecord* ValueOf(int nElement);
  const DataValueRecord* ValueOf(int nElement) const;
  // A data value by its index (those lent to requests carry their texts); 0-249.
  DataValueRecord& DataValue(int nIndex) { return m_DataValues[nIndex]; }
  // A written value's data type replaces the element's; nElement 0-249.
  void SetDataType(int nElement, int nDataType) { m_Elements[nElement].nDataType = nDataType; }

  // ---- Read access to the tables ---------------------------------------------------------
  const GeneralRecord& General() const { return m_General; }
  int DeviceType() const { return m_General.nDeviceType; }
  const ElementRecord (&Elements() const)[MAX_ELEMENTS] { return m_Elements; }
  const PortRecord (&Ports() const)[MAX_PORTS] { return m_Ports; }
  const ModuleRecord (&Modules() const)[MAX_MODULES] { return m_Modules; }
  const DataValueRecord (&DataValues() const)[MAX_DATA_VALUES] { return m_DataValues; }
  const MoistureRecord (&Moisture() const)[MAX_MOISTURE] { return m_Moisture; }
  // The module slot of the last MODULE block loaded, or -1.
  int CurrentModule() const { return m_nCurrentModule; }
  // The message text of the last failure.
  const char* Msg() const { return m_szMsg; }

 private:
  // The readers of setup and curve files fill the tables in place.
  friend class BlockReader;
  friend class SetupLoader;
  friend class CurveReader;
  // Direct access for tests and fuzzers that build states no setup file gives.
  friend class CConfigurationEdit;

  GeneralRecord m_General{};
  DataValueRecord m_DataValues[MAX_DATA_VALUES]{};
  ElementRecord m_Elements[MAX_ELEMENTS]{};
  PortRecord m_Ports[MAX_PORTS]{};
  ModuleRecord m_Modules[MAX_MODULES]{};
  int m_nCurrentModule{-1};
  MoistureRecord m_Moisture[MAX_MOISTURE]{};
  double m_dEMCalTemp{0.0};
  int m_nElementCursor{-1};
  PLMXSetupValues m_SetupValues{};
  PLMXMoistureSetup m_MoistureSetup{};
  char m_szMsg[MV_MSG_LEN]{};
};

}  // namespace mvdh

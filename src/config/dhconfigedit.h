// Direct access to the configuration's tables, for tests and fuzzers that build states no
// setup file gives (a device type changed under a loaded setup, an element taken out of
// use, a derived weigh time). The library itself never includes this.
#pragma once

#include "config/dhconfiguration.h"

namespace mvdh {

class CConfigurationEdit {
 public:
  explicit CConfigurationEdit(CConfiguration& config) : m_config(config) {}

  GeneralRecord& General() { return m_config.m_General; }
  DataValueRecord (&DataValues())[MAX_DATA_VALUES] { return m_config.m_DataValues; }
  ElementRecord (&Elements())[MAX_ELEMENTS] { return m_config.m_Elements; }
  PortRecord (&Ports())[MAX_PORTS] { return m_config.m_Ports; }
  ModuleRecord (&Modules())[MAX_MODULES] { return m_config.m_Modules; }
  MoistureRecord (&Moisture())[MAX_MOISTURE] { return m_config.m_Moisture; }
  int& ElementCursor() { return m_config.m_nElementCursor; }
  PLMXSetupValues& SetupValues() { return m_config.m_SetupValues; }
  PLMXMoistureSetup& MoistureSetup() { return m_config.m_MoistureSetup; }
  char (&Msg())[MV_MSG_LEN] { return m_config.m_szMsg; }

 private:
  CConfiguration& m_config;
};

}  // namespace mvdh

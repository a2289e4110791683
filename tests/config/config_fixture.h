// A configuration with a setup-file reader over a fresh directory, the tables reset as at
// start-up, for the configuration tests.
#pragma once

#include "config/MVSetupFile.h"
#include "config/dhconfigedit.h"
#include "config/dhconfiguration.h"
#include "support/testdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mvdh {

// Whether saving writes the port entry: in use and of a type other than LED.
inline bool IsSaved(const PortRecord& port) {
  return port.nInUse == IN_USE && port.nType != PORT_LED;
}

// b, loaded from the file saved from a, holds everything LoadSetup filled in a, but for
// what saving leaves out: LED ports, elements of ports not written, and SETTLETIME lines.
// Element numbers follow the order of the blocks in the file, which saving groups by port
// type; within a port the elements keep their order.
inline void ExpectSameTablesAsSaved(const CConfiguration& a, const CConfiguration& b) {
  EXPECT_EQ(a.General().nDeviceType, b.General().nDeviceType);
  EXPECT_STREQ(a.General().szFileDescription, b.General().szFileDescription);
  EXPECT_EQ(a.CurrentModule(), b.CurrentModule());
  for (int i = 0; i < MAX_MODULES; ++i)
    EXPECT_EQ(std::memcmp(&a.Modules()[i], &b.Modules()[i], sizeof(ModuleRecord)), 0) << i;
  for (int i = 0; i < MAX_PORTS; ++i) {
    SCOPED_TRACE("port " + std::to_string(i));
    const PortRecord &x = a.Ports()[i], &y = b.Ports()[i];
    if (!IsSaved(x)) {
      EXPECT_EQ(y.nInUse, NOT_IN_USE);
      continue;
    }
    EXPECT_EQ(x.nInUse, y.nInUse);
    EXPECT_EQ(x.nType, y.nType);
    EXPECT_EQ(x.nFunction, y.nFunction);
    EXPECT_EQ(x.nPortNumber, y.nPortNumber);
    EXPECT_EQ(x.nModuleNumber, y.nModuleNumber);
    EXPECT_EQ(x.nIndex, y.nIndex);
    EXPECT_STREQ(x.szName, y.szName);
    EXPECT_STREQ(x.szCCUName, y.szCCUName);
  }
  auto saved = [](const CConfiguration& config, int nPort) {
    std::vector<int> elements;
    for (int i = 0; i < MAX_ELEMENTS; ++i) {
      const ElementRecord& e = config.Elements()[i];
      if (e.nInUse == IN_USE && e.nPortNumber == nPort && IsSaved(config.Ports()[nPort]) &&
          std::strcmp(e.szName, "SETTLETIME") != 0)
        elements.push_back(i);
    }
    return elements;
  };
  for (int nPort = 0; nPort < MAX_PORTS; ++nPort) {
    std::vector<int> ea = saved(a, nPort), eb = saved(b, nPort);
    ASSERT_EQ(ea.size(), eb.size()) << "port " << nPort;
    for (std::size_t k = 0; k < ea.size(); ++k) {
      const ElementRecord &x = a.Elements()[ea[k]], &y = b.Elements()[eb[k]];
      SCOPED_TRACE(std::string(x.szName) + " of port " + std::to_string(nPort));
      EXPECT_STREQ(x.szName, y.szName);
      EXPECT_EQ(x.nDataType, y.nDataType);
      EXPECT_EQ(x.nSource, y.nSource);
      EXPECT_EQ(x.dwDataMask, y.dwDataMask);
      const DataValueRecord& va = a.DataValues()[x.nValueIndex];
      const DataValueRecord& vb = b.DataValues()[y.nValueIndex];
      EXPECT_EQ(va.nValue, vb.nValue);
      EXPECT_DOUBLE_EQ(va.dValue, vb.dValue);
      EXPECT_STREQ(va.szValue, vb.szValue);
    }
  }
}

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : m_pConfig(std::make_unique<CConfiguration>()), config(*m_pConfig) {
    config.ResetConfiguration();
    config.ResetMoistureTable();
  }

  // Writes the text as a file of the directory and loads it as a setup.
  int LoadText(const std::string& text, const std::u16string& name = u"test.dhs") {
    dir.Write(MVWideToUtf8(name.c_str()), text);
    return config.LoadSetup(file, dir.Wide().c_str(), name.c_str());
  }
  int StoreAs(const std::u16string& name) {
    return config.StoreSetup(file, dir.Wide().c_str(), name.c_str());
  }

  int ReadCurveText(const std::string& text, const std::u16string& name = u"test.dhm") {
    dir.Write(MVWideToUtf8(name.c_str()), text);
    return config.ReadMoistureCurves(file, dir.Wide().c_str(), name.c_str());
  }

  // Loads a file saved from these tables into a second configuration, which must then hold
  // these tables as saving writes them: without LED ports and SETTLETIME lines, and with
  // element numbers in the order of the saved blocks.
  void ExpectReloadsAsSaved(const std::u16string& name) {
    CConfiguration& other = Reload(name);
    ExpectSameTablesAsSaved(config, other);
  }
  CConfiguration& Reload(const std::u16string& name) {
    m_pReloaded = std::make_unique<CConfiguration>();
    m_pReloaded->ResetConfiguration();
    EXPECT_EQ(m_pReloaded->LoadSetup(reloadFile, dir.Wide().c_str(), name.c_str()), 0)
        << m_pReloaded->Msg();
    return *m_pReloaded;
  }

  // The element of that port number and name, or -1.
  int ElementOf(int nPort, const char* szName) const {
    for (int i = 0; i < MAX_ELEMENTS; ++i)
      if (config.Elements()[i].nInUse == IN_USE && config.Elements()[i].nPortNumber == nPort &&
          std::string(config.Elements()[i].szName) == szName)
        return i;
    return -1;
  }
  const DataValueRecord& ValueOf(int nElement) const {
    return config.DataValues()[config.Elements()[nElement].nValueIndex];
  }
  std::string Msg() const { return config.Msg(); }
  // The tables as they stand, for states no setup file gives.
  CConfigurationEdit Edit() { return CConfigurationEdit(config); }

  TestDir dir;
  MVSetupFile file;
  std::unique_ptr<CConfiguration> m_pConfig;
  CConfiguration& config;
  MVSetupFile reloadFile;
  std::unique_ptr<CConfiguration> m_pReloaded;
};

// The bytes of a file outside the test directory (the sample data).
inline std::string TestDirRead(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A PORT block of the given attribute and data lines.
inline std::string PortBlock(const std::string& lines) {
  return "<Start:Port>\n" + lines + "<End:Port>\n";
}

}  // namespace mvdh

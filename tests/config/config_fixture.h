// A device-handler context with its setup-file reader over a fresh directory, the tables
// reset as at start-up, for the configuration tests.
#pragma once

#include "config/MVSetupFile.h"
#include "core/dhcontext.h"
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
inline void ExpectSameTablesAsSaved(const CDHContext& a, const CDHContext& b) {
  EXPECT_EQ(a.m_General.nDeviceType, b.m_General.nDeviceType);
  EXPECT_STREQ(a.m_General.szFileDescription, b.m_General.szFileDescription);
  EXPECT_EQ(a.m_nCurrentModule, b.m_nCurrentModule);
  for (int i = 0; i < MAX_MODULES; ++i)
    EXPECT_EQ(std::memcmp(&a.m_Modules[i], &b.m_Modules[i], sizeof(ModuleRecord)), 0) << i;
  for (int i = 0; i < MAX_PORTS; ++i) {
    SCOPED_TRACE("port " + std::to_string(i));
    const PortRecord &x = a.m_Ports[i], &y = b.m_Ports[i];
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
  auto saved = [](const CDHContext& dh, int nPort) {
    std::vector<int> elements;
    for (int i = 0; i < MAX_ELEMENTS; ++i) {
      const ElementRecord& e = dh.m_Elements[i];
      if (e.nInUse == IN_USE && e.nPortNumber == nPort && IsSaved(dh.m_Ports[nPort]) &&
          std::strcmp(e.szName, "SETTLETIME") != 0)
        elements.push_back(i);
    }
    return elements;
  };
  for (int nPort = 0; nPort < MAX_PORTS; ++nPort) {
    std::vector<int> ea = saved(a, nPort), eb = saved(b, nPort);
    ASSERT_EQ(ea.size(), eb.size()) << "port " << nPort;
    for (std::size_t k = 0; k < ea.size(); ++k) {
      const ElementRecord &x = a.m_Elements[ea[k]], &y = b.m_Elements[eb[k]];
      SCOPED_TRACE(std::string(x.szName) + " of port " + std::to_string(nPort));
      EXPECT_STREQ(x.szName, y.szName);
      EXPECT_EQ(x.nDataType, y.nDataType);
      EXPECT_EQ(x.nSource, y.nSource);
      EXPECT_EQ(x.dwDataMask, y.dwDataMask);
      const DataValueRecord& va = a.m_DataValues[x.nValueIndex];
      const DataValueRecord& vb = b.m_DataValues[y.nValueIndex];
      EXPECT_EQ(va.nValue, vb.nValue);
      EXPECT_DOUBLE_EQ(va.dValue, vb.dValue);
      EXPECT_STREQ(va.szValue, vb.szValue);
    }
  }
}

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : m_pDH(std::make_unique<CDHContext>()), dh(*m_pDH) {
    dh.m_pSetupFile = &file;
    MVWcsCopy(dh.m_szAppDir, DH_APPDIR_CHARS, dir.Wide().c_str());
    dh.ResetConfiguration();
    dh.ResetMoistureTable();
  }
  ~ConfigTest() override {
    dh.m_pSetupFile = nullptr;
    if (m_pReloaded) m_pReloaded->m_pSetupFile = nullptr;
  }

  // Writes the text as a file of the directory and loads it as a setup.
  int LoadText(const std::string& text, const std::u16string& name = u"test.dhs") {
    dir.Write(MVWideToUtf8(name.c_str()), text);
    return dh.LoadSetup(dir.Wide().c_str(), name.c_str());
  }
  int StoreAs(const std::u16string& name) {
    return dh.StoreSetup(dir.Wide().c_str(), name.c_str());
  }

  int ReadCurveText(const std::string& text, const std::u16string& name = u"test.dhm") {
    dir.Write(MVWideToUtf8(name.c_str()), text);
    return dh.ReadMoistureCurves(dir.Wide().c_str(), name.c_str());
  }

  // Loads a file saved from these tables into a second context, which must then hold
  // these tables as saving writes them: without LED ports and SETTLETIME lines, and with
  // element numbers in the order of the saved blocks.
  void ExpectReloadsAsSaved(const std::u16string& name) {
    CDHContext& other = Reload(name);
    ExpectSameTablesAsSaved(dh, other);
  }
  CDHContext& Reload(const std::u16string& name) {
    m_pReloaded = std::make_unique<CDHContext>();
    m_pReloaded->m_pSetupFile = &reloadFile;
    m_pReloaded->ResetConfiguration();
    EXPECT_EQ(m_pReloaded->LoadSetup(dir.Wide().c_str(), name.c_str()), 0) << m_pReloaded->m_szMsg;
    return *m_pReloaded;
  }

  // The element of that port number and name, or -1.
  int ElementOf(int nPort, const char* szName) const {
    for (int i = 0; i < MAX_ELEMENTS; ++i)
      if (dh.m_Elements[i].nInUse == IN_USE && dh.m_Elements[i].nPortNumber == nPort &&
          std::string(dh.m_Elements[i].szName) == szName)
        return i;
    return -1;
  }
  const DataValueRecord& ValueOf(int nElement) const {
    return dh.m_DataValues[dh.m_Elements[nElement].nValueIndex];
  }
  std::string Msg() const { return dh.m_szMsg; }

  TestDir dir;
  MVSetupFile file;
  std::unique_ptr<CDHContext> m_pDH;
  CDHContext& dh;
  MVSetupFile reloadFile;
  std::unique_ptr<CDHContext> m_pReloaded;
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

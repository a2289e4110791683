// A device-handler context with its setup-file reader over a fresh directory, the tables
// reset as at start-up, for the configuration tests.
#pragma once

#include "config/MVSetupFile.h"
#include "core/dhcontext.h"
#include "support/testdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : m_pDH(std::make_unique<CDHContext>()), dh(*m_pDH) {
    dh.m_pSetupFile = &file;
    MVWcsCopy(dh.m_szAppDir, DH_APPDIR_CHARS, dir.Wide().c_str());
    dh.ResetConfiguration();
    dh.ResetMoistureTable();
  }
  ~ConfigTest() override { dh.m_pSetupFile = nullptr; }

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

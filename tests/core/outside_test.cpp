// An application as any other would be written: it includes only the exported header and
// links only the library.
#include "outside_app.h"

#include <algorithm>

TEST_F(OutsideProgram, AnEmptyDirectoryGivesDHThreadCloseWith613) {
  AppDir dir;
  App app;
  ASSERT_NE(app.hWnd, 0u);
  ASSERT_EQ(app.dh.VQMVH_Init(nConn, dir.Wide().c_str(), app.hWnd, u"COM1:"), 0);
  DH_Windows_Msg_Structure msg{};
  ASSERT_TRUE(app.WaitFor(DH_NOTIFY_DHTHREADCLOSE, &msg));
  EXPECT_EQ(msg.payload.codeText.nCode, 613);
  EXPECT_NE(app.dh.VQMVH_Shutdown(), 0) << "nobody is left to answer";
}

TEST_F(OutsideProgram, ADefaultSetupAndCurveStartUpAndShutDown) {
  const std::string setup =
      "<Start:General>\nDeviceType : RegularBucket\n<End:General>\n"
      "<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n";
  const std::string curve =
      "<Start:Temperature>\nEMCalTemp : 23.5\n<End:Temperature>\n"
      "<Start:Moisture>\nMoisture : 10\nVolts : 1\n<End:Moisture>\n";
  AppDir dir;
  dir.Write("Default.dhs", setup);
  dir.Write("Default.dhm", curve);
  App app;
  ASSERT_EQ(app.dh.VQMVH_Init(nConn, dir.Wide().c_str(), app.hWnd, u"COM1:"), 0);
  ASSERT_TRUE(app.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr));
  EXPECT_EQ(dir.Read("Active.dhs"), setup);
  EXPECT_EQ(dir.Read("Active.dhm"), curve);
  EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
  std::lock_guard<std::mutex> guard(app.lock);
  for (const auto& m : app.received) EXPECT_NE(m.nMsgCode, DH_NOTIFY_DHTHREADCLOSE);
}

TEST_F(OutsideProgram, TheConfigurationThroughTheExportedInterface) {
  AppDir dir;
  dir.Write("Active.dhs",
            "<Start:General>\nDeviceType : RegularBucket\nFile Description : Trial 7\n"
            "<End:General>\n<Start:Module>\nType : PLMX\nNumber : 0\n<End:Module>\n"
            "<Start:Port>\nPortNumber : 4\nType : Analog\nFunction : Load Cell\nName : Scale\n"
            "ModuleNumber : 0\nIndex : 1\nCCUName : Plot\nCURWEIGHT : 2.5\nSAMPLECOUNT : 3\n"
            "<End:Port>\n<Start:Port>\nPortNumber : 0\nType : General\nFunction : Standard\n"
            "Name : General\nModuleNumber : 0\nIndex : 1\nCCUName : GEN\nUNITOFMEASURE : Metric\n"
            "<End:Port>\n");
  dir.Write("Active.dhm",
            "<Start:Temperature>\nEMCalTemp : 21\n<End:Temperature>\n"
            "<Start:Moisture>\nMoisture : 12\nVolts : 2\n<End:Moisture>\n"
            "<Start:Moisture>\nMoisture : 8\nVolts : 1\n<End:Moisture>\n");
  dir.Write("Other.dhs", "");
  App app;
  ASSERT_EQ(app.dh.VQMVH_Init(nConn, dir.Wide().c_str(), app.hWnd, u"COM1:"), 0);
  ASSERT_TRUE(app.WaitFor(DH_NOTIFY_STARTUPCOMPLETE, nullptr));
  EXPECT_EQ(app.dh.VQMVH_GetModuleInfo(), 126);

  // The walk over every element in use.
  std::vector<std::string> walk;
  int nElement = -1;
  char szName[262], szPort[DH_TEXT_SIZE];
  for (int nResult = app.dh.VQMVH_GetFirstDataElement(&nElement, szName, szPort);
       nResult == 0 && walk.size() < 10;
       nResult = app.dh.VQMVH_GetNextDataElement(&nElement, szName, szPort))
    walk.push_back(std::to_string(nElement) + " " + szPort + " " + szName);
  EXPECT_EQ(walk, (std::vector<std::string>{"0 SCALE CURWEIGHT", "1 SCALE SAMPLECOUNT",
                                            "2 GENERAL UNITOFMEASURE"}));

  int nDataType = 0;
  ASSERT_EQ(app.dh.VQMVH_GetElementNumber(" scale ", "Sample Count", &nElement, &nDataType), 0);
  EXPECT_EQ(nElement, 1);
  EXPECT_EQ(nDataType, DT_INTEGER);
  EXPECT_EQ(app.dh.VQMVH_GetElementNumber("Nowhere", "CURWEIGHT", &nElement, &nDataType), 624);
  EXPECT_EQ(nElement, -1);
  EXPECT_EQ(nDataType, -1) << "a miss has no data type, whatever the call before found";
  ASSERT_EQ(app.dh.VQMVH_GetElementNumber("General", "UnitOfMeasure", &nElement, &nDataType), 0);
  ASSERT_EQ(nDataType, DT_TEXT);
  EXPECT_EQ(app.dh.VQMVH_GetElementNumber("Scale", "UnitOfMeasure", &nElement, &nDataType), 0);
  EXPECT_EQ(nElement, -1);
  EXPECT_EQ(nDataType, -1);
  ASSERT_EQ(app.dh.VQMVH_GetElementName(2, &nDataType, szPort, szName), 0);
  EXPECT_STREQ(szPort, "GENERAL");
  EXPECT_STREQ(szName, "UNITOFMEASURE");
  EXPECT_EQ(nDataType, DT_TEXT);

  // The setup files of the directory.
  std::vector<std::string> files;
  WCHAR szFile[DH_FILENAME_CHARS];
  int nResult = app.dh.VQMVH_GetFirstSetupFile(szFile);
  for (; nResult == 0 && files.size() < 10; nResult = app.dh.VQMVH_GetNextSetupFile(szFile))
    files.push_back(std::string(szFile, szFile + std::char_traits<char16_t>::length(szFile)));
  EXPECT_EQ(nResult, 627);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"Active.dhs", "Other.dhs"}));

  // Saving writes the tables in the saved layout.
  const std::string heading = "//\r\n//    ";
  ASSERT_EQ(app.dh.VQMVH_SaveSetupFile(u"Saved.dhs"), 0);
  EXPECT_EQ(dir.Read("Saved.dhs"),
            heading + "General Definitions\r\n//\r\n<Start:General>\r\n"
            "DeviceType : RegularBucket\r\nFile Description : TRIAL7\r\n<End:General>\r\n" +
            heading + "Module Definitions\r\n//\r\n<Start:Module>\r\nType : PLMX\r\n"
            "Number : 0\r\n<End:Module>\r\n" +
            heading + "General Port Definition\r\n//\r\n<Start:Port>\r\nType : General\r\n"
            "Function : Standard\r\nName : GENERAL\r\nPortNumber : 0\r\nModuleNumber : 0\r\n"
            "Index : 1\r\nCCUName : GEN\r\nUNITOFMEASURE : METRIC\r\n<End:Port>\r\n" +
            heading + "Analog Port Definitions\r\n//\r\n<Start:Port>\r\nType : Analog\r\n"
            "Function : Load Cell\r\nName : SCALE\r\nPortNumber : 4\r\nModuleNumber : 0\r\n"
            "Index : 1\r\nCCUName : PLOT\r\nCURWEIGHT : 2.500000\r\nSAMPLECOUNT : 3\r\n"
            "<End:Port>\r\n");

  // The curve, read and saved under another name.
  DH_Message_Moisture_Array_Structure curve{};
  ASSERT_EQ(app.dh.VQMVH_ReadMoistureCurveData(u"Active.dhm", &curve), 0);
  EXPECT_EQ(curve.nPositions[2], 3);
  EXPECT_EQ(curve.nPositions[3], -1);
  EXPECT_DOUBLE_EQ(curve.dVolts[1], 1.0);
  EXPECT_DOUBLE_EQ(curve.dEMCalTemp, 21.0);
  ASSERT_EQ(app.dh.VQMVH_SaveMoistureCurveData(u"Saved.dhm", &curve), 0);
  const std::string empty = "//\r\n//    \r\n//\r\n";
  EXPECT_EQ(dir.Read("Saved.dhm"),
            empty + "<Start:Temperature>\r\nEMCalTemp : 21.000000\r\n<End:Temperature>\r\n" +
            empty + "<Start:Moisture>\r\nMoisture : 8.000000\r\nVolts : 1.000000\r\n"
            "<End:Moisture>\r\n" +
            empty + "<Start:Moisture>\r\nMoisture : 12.000000\r\nVolts : 2.000000\r\n"
            "<End:Moisture>\r\n");

  // Names that reach outside the directory are refused, and nothing there changes.
  AppDir outside;
  outside.Write("x.dhs", "kept");
  std::string rel = "../" + outside.path.filename().string() + "/x.dhs";
  std::u16string relWide(rel.begin(), rel.end());
  EXPECT_EQ(app.dh.VQMVH_SaveSetupFile(relWide.c_str()), 604);
  EXPECT_EQ(app.dh.VQMVH_DeleteSetupFile(relWide.c_str()), 629);
  EXPECT_EQ(app.dh.VQMVH_DeleteMoistureCurveFile(u".."), 629);
  EXPECT_EQ(app.dh.VQMVH_ReadMoistureCurveData(relWide.c_str(), &curve), 604);
  EXPECT_EQ(app.dh.VQMVH_SaveMoistureCurveData(relWide.c_str(), &curve), 604);
  EXPECT_EQ(app.dh.VQMVH_LoadSetupFile(relWide.c_str()), 604);
  EXPECT_EQ(outside.Read("x.dhs"), "kept");
  EXPECT_EQ(app.dh.VQMVH_GetModuleInfo(), 126) << "a refused name stops nothing";
  EXPECT_EQ(app.dh.VQMVH_Shutdown(), 0);
}

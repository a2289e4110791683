// The routed operations against a stand-in device-handler thread on slot 5: what each
// stub puts into its block, what it hands back, its trace lines, and what happens when
// the reply comes late.
#include "fakehandler.h"
#include "platform/MVDeviceCommLog.h"
#include "platform/mvplatform.h"
#include "platform/mvtesthooks.h"
#include "testdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace mvdh;

namespace {

constexpr int kAppSlot = 11;
constexpr int kFloodSlot = 16;  // and 17

// Reads a full 64-bit address out of the raw parameter bytes. memcpy is used because the offset
// need not be aligned for a 64-bit load. The caller has to keep nOffset + 8 within byRaw.
std::uint64_t AddressAt(const DHCommand& b, std::size_t nOffset) {
  std::uint64_t v = 0;
  std::memcpy(&v, b.Params.byRaw + nOffset, sizeof v);
  return v;
}

// Reads the 32-bit form of an address. For a structure at 0x7f0012345678 the block holds
// 0x12345678 here, while AddressAt finds the whole value at its own offset.
std::uint32_t Low32At(const DHCommand& b, std::size_t nOffset) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.Params.byRaw + nOffset, sizeof v);
  return v;
}

class StubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.Connected());
    ASSERT_EQ(CVQMsgRouter::MRConnect(0, kAppSlot, &nConn, 0), 0);
    // The object takes its router connection from VQMVH_Init. Slot 5 is the stand-in's,
    // so the thread that starts cannot have it and ends; the shutdown that follows
    // (answered by the stand-in) waits for that end, so from here on the stubs talk to
    // the stand-in.
    ASSERT_EQ(dh.VQMVH_Init(nConn, dir.Wide().c_str(), 0, u"COM1:"), 0);
    ASSERT_EQ(dh.VQMVH_Shutdown(), 0);
    nBefore = fake.Count();
    // Opened after the start and the shutdown, so the file holds what the test itself causes.
    ASSERT_EQ(CVLog::SetLogFile(dir.File("dh.log").c_str()), 0);
    CVLog::SetMinimumLevel(1);
  }
  void TearDown() override {
    // Trace settings and log are set without an object, so they outlive the fixture and would
    // carry over into the next test. The log also has to let go of its file before dir ends.
    MVSetCommTrace(0, 0, nullptr);
    CVLog::SetLogFile(nullptr);
    CVQMsgRouter::MRDisconnect(nConn);
  }
  std::string Log() const { return dir.Read("dh.log"); }
  std::size_t Sent() { return fake.Count() - nBefore; }

  TestDir dir;
  FakeHandler fake;
  int nConn = -1;
  std::size_t nBefore = 0;
  CMVDeviceHandler dh;
};

}  // namespace

TEST_F(StubTest, EveryRoutedOperationSendsItsCommandCode) {
  DH_Message_Moisture_Array_Structure curve{};
  DH_Weight_Calibration_Data_Structure cal{};
  // One element in use, number 3: the count comes first, then the list.
  DH_Message_Array_Structure list{1, {3}};
  DH_Message_Data_Structure value{};
  value.nDataType = DT_INTEGER;
  BDS_READINGS_STRUCT readings{};
  BDS_SETUP_STRUCT setup{};
  WCHAR szName[DH_FILENAME_CHARS];
  char szPort[DH_TEXT_SIZE], szElement[262];
  int nElement = 0, nType = 0;
  struct Case {
    int nCode;
    std::function<int(CMVDeviceHandler&)> call;
  };
  // The arguments are good enough that no call is refused before it is sent. The continuous read
  // gets a period of 100, because 0 would mean a stop and add a pause.
  const Case cases[] = {
      {2010, [&](CMVDeviceHandler& d) { return d.VQMVH_GetFirstSetupFile(szName); }},
      {2015, [&](CMVDeviceHandler& d) { return d.VQMVH_GetNextSetupFile(szName); }},
      {2025, [&](CMVDeviceHandler& d) { return d.VQMVH_SaveSetupFile(u"a.dhs"); }},
      {2026, [&](CMVDeviceHandler& d) { return d.VQMVH_DeleteSetupFile(u"a.dhs"); }},
      {2030, [&](CMVDeviceHandler& d) { return d.VQMVH_DeleteMoistureCurveFile(u"a.dhm"); }},
      {2035, [&](CMVDeviceHandler& d) { return d.VQMVH_GetFirstMoistureCurve(szName); }},
      {2040, [&](CMVDeviceHandler& d) { return d.VQMVH_GetNextMoistureCurve(szName); }},
      {2045, [&](CMVDeviceHandler& d) { return d.VQMVH_ReadMoistureCurveData(u"a.dhm", &curve); }},
      {2050, [&](CMVDeviceHandler& d) { return d.VQMVH_SaveMoistureCurveData(u"a.dhm", &curve); }},
      {2055, [&](CMVDeviceHandler& d) { return d.VQMVH_GetModuleInfo(); }},
      {2060, [&](CMVDeviceHandler& d) { return d.VQMVH_GetVersionInfo(0, 1); }},
      {2065, [&](CMVDeviceHandler& d) { return d.VQMVH_CancelScript(); }},
      {2070, [&](CMVDeviceHandler& d) { return d.VQMVH_ExecuteScript(); }},
      {2075, [&](CMVDeviceHandler& d) { return d.VQMVH_LoadScript(u"a.scr", nullptr); }},
      {2076, [&](CMVDeviceHandler& d) { return d.VQMVH_ClearScript(); }},
      {2080, [&](CMVDeviceHandler& d) { return d.VQMVH_GetElementNumber("P", "E", &nElement, &nType); }},
      {2082, [&](CMVDeviceHandler& d) { return d.VQMVH_GetElementName(1, &nType, szPort, szElement); }},
      {2085, [&](CMVDeviceHandler& d) { return d.VQMVH_GetFirstDataElement(&nElement, szElement, szPort); }},
      {2090, [&](CMVDeviceHandler& d) { return d.VQMVH_GetNextDataElement(&nElement, szElement, szPort); }},
      {2095, [&](CMVDeviceHandler& d) { return d.VQMVH_CalculateLoadCellCoef(&cal); }},
      {2100, [&](CMVDeviceHandler& d) { return d.VQMVH_CheckTare(1); }},
      {2105, [&](CMVDeviceHandler& d) { return d.VQMVH_CloseActuator(1); }},
      {2110, [&](CMVDeviceHandler& d) { return d.VQMVH_DoRetare(1); }},
      {2115, [&](CMVDeviceHandler& d) { return d.VQMVH_OpenActuator(1); }},
      {2120, [&](CMVDeviceHandler& d) { return d.VQMVH_ReadData(1); }},
      {2121, [&](CMVDeviceHandler& d) { return d.VQMVH_ReadMultData(&list); }},
      {2125, [&](CMVDeviceHandler& d) { return d.VQMVH_ReadDataContinuous(1, 100); }},
      {2130, [&](CMVDeviceHandler& d) { return d.VQMVH_WriteData(1, &value); }},
      {2135, [&](CMVDeviceHandler& d) { return d.VQMVH_ReadSwitches(); }},
      {2140, [&](CMVDeviceHandler& d) { return d.VQMVH_Print(1, "x"); }},
      {2145, [&](CMVDeviceHandler& d) { return d.VQMVH_RestartDeviceComms(1); }},
      {2150, [&](CMVDeviceHandler& d) { return d.VQMVH_ApplySetup(); }},
      {2155, [&](CMVDeviceHandler& d) { return d.VQMVH_CalibrateSANDM(); }},
      {2165, [&](CMVDeviceHandler& d) { return d.VQMVH_PrintCalibrations(1, "x"); }},
      {2175, [&](CMVDeviceHandler& d) { return d.VQMVH_BTharvestInit(); }},
      {2180, [&](CMVDeviceHandler& d) { return d.VQMVH_BTHarvestCycleOnce(); }},
      {2183, [&](CMVDeviceHandler& d) { return d.VQMVH_BTHarvestOverride(); }},
      {2185, [&](CMVDeviceHandler& d) { return d.VQMVH_BTHarvestTriggerFlush(); }},
      {2190, [&](CMVDeviceHandler& d) { return d.VQMVH_BTHarvestClose(); }},
      {2195, [&](CMVDeviceHandler& d) { return d.VQMVH_ContinueScript(); }},
      {2200, [&](CMVDeviceHandler& d) { return d.VQMVH_DisplayMsg("x"); }},
      {2205, [&](CMVDeviceHandler& d) { return d.VQMVH_PerformInternalCalibration(1); }},
      {2214, [&](CMVDeviceHandler& d) { return d.VQMVH_BDS_CycleData(1, &readings); }},
      {2215, [&](CMVDeviceHandler& d) { return d.VQMVH_BDS_ReadData(1, &readings); }},
      {2220, [&](CMVDeviceHandler& d) { return d.VQMVH_BDS_GetSetup(1, &setup); }},
      {2225, [&](CMVDeviceHandler& d) { return d.VQMVH_BDS_PutSetup(1, &setup); }},
      {2230, [&](CMVDeviceHandler& d) { return d.VQMVH_BDS_Dump(1); }},
      {2235, [&](CMVDeviceHandler& d) { return d.VQMVH_BDS_Level(1); }},
      {2240, [&](CMVDeviceHandler& d) { return d.VQMVH_BDS_TareAcc(1); }},
      {2245, [&](CMVDeviceHandler& d) { return d.VQMVH_BDS_TareLC(1); }},
      {2250, [&](CMVDeviceHandler& d) { return d.VQMVH_BDS_ResetSetup(1); }},
      {2255, [&](CMVDeviceHandler& d) { return d.VQMVH_ApplyEMCalTemp(20.0); }},
      {2260, [&](CMVDeviceHandler& d) { return d.VQMVH_BDS_OpenCup(1); }},
      {2265, [&](CMVDeviceHandler& d) { return d.VQMVH_BDS_CloseCup(1); }},
  };
  // Ties the result to the command: 2120 has to come back as 2121. A stub that sent another code,
  // or gave a result of its own, would fail its case.
  fake.OnCommand([](DHCommand& b) { b.nResult = b.nCommand + 1; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nCode);
    std::size_t nSent = Sent();
    EXPECT_EQ(c.call(dh), c.nCode + 1) << "the worker's result is the operation's";
    // One command per call, no more and no fewer. Without this check, Last could still be showing
    // the block of the case before.
    ASSERT_EQ(Sent(), nSent + 1);
    EXPECT_EQ(fake.Last().nCommand, c.nCode);
  }
}

TEST_F(StubTest, ArgumentsGoIntoTheirFieldsAndLongTextsAreCut) {
  // Seven doubles of different values, 7 times 8 = 56 bytes, so a field left out or swapped shows
  // in the comparison below.
  DH_Weight_Calibration_Data_Structure cal{1, 2, 3, 4, 5, 6, 7};
  // The comparison takes 84 bytes, while the count and three elements fill only 16, so the unused
  // entries have to arrive as well, as zeros.
  DH_Message_Array_Structure list{3, {4, 5, 6}};
  DH_Message_Moisture_Array_Structure curve{};
  curve.dMoisture[3] = 12.5;
  // An old name inside the curve data lets the save case below tell whether the name argument was
  // written after the copy. In the other order, old.dhm would win.
  MVWcsCopy(curve.szFileName, 84, u"old.dhm");
  BDS_READINGS_STRUCT readings{};
  // Longer than the fields they are sent in: the 100 characters come through as 83, 80 or 24
  // depending on the operation, and the 300 as 261 or 80.
  const std::string s100(100, 'p'), s300(300, 'e');
  struct Case {
    const char* szWhat;
    std::function<int()> call;
    std::function<void(const DHCommand&)> check;
  };
  // The order of the cases matters where two use the same operation. A block is kept between
  // calls, so the cases with null arguments stand after one that filled the same fields, where
  // leftovers would show.
  const Case cases[] = {
      {"save name of 80 whole", [&] { return dh.VQMVH_SaveSetupFile(std::u16string(80, u'n').c_str()); },
       [&](const DHCommand& b) {
         // 80 characters are the most that a setup save takes; 81 are refused in a later test.
         EXPECT_EQ(std::u16string(b.Params.data.szFileName), std::u16string(80, u'n'));
       }},
      {"delete name", [&] { return dh.VQMVH_DeleteSetupFile(u"Field A.dhs"); },
       [&](const DHCommand& b) { EXPECT_EQ(std::u16string(b.Params.data.szFileName), u"Field A.dhs"); }},
      {"curve name into the moisture form", [&] { return dh.VQMVH_ReadMoistureCurveData(u"c.dhm", nullptr); },
       [&](const DHCommand& b) { EXPECT_EQ(std::u16string(b.Params.moisture.szFileName), u"c.dhm"); }},
      {"curve data, then the name over it", [&] { return dh.VQMVH_SaveMoistureCurveData(u"new.dhm", &curve); },
       [&](const DHCommand& b) {
         EXPECT_EQ(b.Params.moisture.dMoisture[3], 12.5);
         EXPECT_EQ(std::u16string(b.Params.moisture.szFileName), u"new.dhm");
       }},
      {"version type as integer value", [&] { return dh.VQMVH_GetVersionInfo(77, 2); },
       [&](const DHCommand& b) { EXPECT_EQ(b.Params.data.nValue, 2); }},
      {"script name and context address", [&] { return dh.VQMVH_LoadScript(u"t.scr", &readings); },
       [&](const DHCommand& b) {
         EXPECT_EQ(std::u16string(b.Params.data.szFileName), u"t.scr");
         auto address = reinterpret_cast<std::uintptr_t>(&readings);
         // The address goes out twice. The context field takes its low 32 bits, and the area at
         // DH_PARAMS_ADDRESS_OFFSET takes the whole, since a 64-bit pointer does not fit the
         // field.
         EXPECT_EQ(b.Params.data.dwContext, static_cast<std::uint32_t>(address));
         EXPECT_EQ(AddressAt(b, DH_PARAMS_ADDRESS_OFFSET), address);
       }},
      {"lookup texts cut to their fields", [&] { return dh.VQMVH_GetElementNumber(s100.c_str(), s300.c_str(), nullptr, nullptr); },
       [&](const DHCommand& b) {
         // Both texts lose their end but keep their closing zero: 261 characters and the zero fill
         // the 262 of szValue.
         EXPECT_EQ(std::string(b.szText), std::string(83, 'p'));
         EXPECT_EQ(std::string(b.Params.data.szValue), std::string(261, 'e'));
       }},
      {"null lookup texts are empty", [&] { return dh.VQMVH_GetElementNumber(nullptr, nullptr, nullptr, nullptr); },
       [&](const DHCommand& b) {
         // A null text arrives as an empty one and replaces the 83 and 261 characters that the
         // case before left in this block.
         EXPECT_STREQ(b.szText, "");
         EXPECT_STREQ(b.Params.data.szValue, "");
       }},
      {"element number", [&] { return dh.VQMVH_GetElementName(12, nullptr, nullptr, nullptr); },
       [&](const DHCommand& b) { EXPECT_EQ(b.Params.data.nElement, 12); }},
      {"all 56 calibration bytes", [&] { return dh.VQMVH_CalculateLoadCellCoef(&cal); },
       [&](const DHCommand& b) { EXPECT_EQ(std::memcmp(&b.Params.calibration, &cal, 56), 0); }},
      {"tare type", [&] { return dh.VQMVH_CheckTare(3); },
       [&](const DHCommand& b) { EXPECT_EQ(b.Params.data.nValue, 3); }},
      {"actuator element", [&] { return dh.VQMVH_CloseActuator(4); },
       [&](const DHCommand& b) { EXPECT_EQ(b.Params.data.nElement, 4); }},
      {"cycle value", [&] { return dh.VQMVH_DoRetare(5); },
       [&](const DHCommand& b) { EXPECT_EQ(b.Params.data.nValue, 5); }},
      {"element list", [&] { return dh.VQMVH_ReadMultData(&list); },
       [&](const DHCommand& b) { EXPECT_EQ(std::memcmp(&b.Params.array, &list, 84), 0); }},
      {"element and period", [&] { return dh.VQMVH_ReadDataContinuous(8, 500); },
       [&](const DHCommand& b) {
         EXPECT_EQ(b.Params.data.nElement, 8);
         EXPECT_EQ(b.Params.data.nValue, 500);
       }},
      {"print: element as integer value, text cut to 80", [&] { return dh.VQMVH_Print(10, s100.c_str()); },
       [&](const DHCommand& b) {
         EXPECT_EQ(b.Params.data.nValue, 10);
         EXPECT_EQ(std::string(b.Params.data.szValue), std::string(80, 'p'));
       }},
      {"print without text", [&] { return dh.VQMVH_Print(10, nullptr); },
       [&](const DHCommand& b) { EXPECT_STREQ(b.Params.data.szValue, ""); }},
      {"display text cut to 80", [&] { return dh.VQMVH_DisplayMsg(s300.c_str()); },
       [&](const DHCommand& b) { EXPECT_EQ(std::string(b.Params.data.szValue), std::string(80, 'e')); }},
      {"calibration sheet text cut to 24", [&] { return dh.VQMVH_PrintCalibrations(2, s100.c_str()); },
       [&](const DHCommand& b) {
         EXPECT_EQ(b.Params.data.nValue, 2);
         EXPECT_EQ(std::string(b.Params.data.szValue), std::string(24, 'p'));
       }},
      {"comm mode", [&] { return dh.VQMVH_RestartDeviceComms(2); },
       [&](const DHCommand& b) { EXPECT_EQ(b.Params.data.nValue, 2); }},
      {"calibration value", [&] { return dh.VQMVH_PerformInternalCalibration(4); },
       [&](const DHCommand& b) { EXPECT_EQ(b.Params.data.nValue, 4); }},
      {"temperature as real value", [&] { return dh.VQMVH_ApplyEMCalTemp(21.5); },
       [&](const DHCommand& b) { EXPECT_EQ(b.Params.data.dValue, 21.5); }},
      {"window and readings address", [&] { return dh.VQMVH_BDS_ReadData(77, &readings); },
       [&](const DHCommand& b) {
         // What travels is the address of the caller's structure, not its content: the low half at
         // offset 0 and the whole at the address offset.
         auto address = reinterpret_cast<std::uintptr_t>(&readings);
         EXPECT_EQ(b.hWindow, 77u);
         EXPECT_EQ(Low32At(b, 0), static_cast<std::uint32_t>(address));
         EXPECT_EQ(AddressAt(b, DH_PARAMS_ADDRESS_OFFSET), address);
       }},
      {"window", [&] { return dh.VQMVH_BDS_Dump(78); },
       [&](const DHCommand& b) { EXPECT_EQ(b.hWindow, 78u); }},
      // Without a structure the window gets the device handler's copy; an earlier
      // address is not left in the block.
      {"readings without a structure", [&] { return dh.VQMVH_BDS_ReadData(79, nullptr); },
       [&](const DHCommand& b) {
         EXPECT_EQ(b.hWindow, 79u);
         EXPECT_EQ(Low32At(b, 0), 0u);
         EXPECT_EQ(AddressAt(b, DH_PARAMS_ADDRESS_OFFSET), 0u);
       }},
      {"setup read without a structure", [&] { return dh.VQMVH_BDS_GetSetup(80, nullptr); },
       [&](const DHCommand& b) { EXPECT_EQ(AddressAt(b, DH_PARAMS_ADDRESS_OFFSET), 0u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    std::size_t nSent = Sent();
    EXPECT_EQ(c.call(), 0);
    ASSERT_EQ(Sent(), nSent + 1);
    c.check(fake.Last());
  }
}

TEST_F(StubTest, WriteDataCarriesOnlyTheValueOfItsType) {
  DH_Message_Data_Structure v{};
  // All three forms of the value are filled at once, so a stub that copied more than the form
  // named by nDataType would be caught by the checks below.
  v.nValue = 42;
  v.dValue = 1.5;
  MVStrCopy(v.szValue, sizeof v.szValue, "first");
  v.nDataType = DT_INTEGER;
  ASSERT_EQ(dh.VQMVH_WriteData(9, &v), 0);
  EXPECT_EQ(fake.Last().Params.data.nElement, 9);
  // The 42 is now in this operation's block and has to stay there when the next write carries a
  // text.
  EXPECT_EQ(fake.Last().Params.data.nValue, 42);

  // The block keeps what the last write put there; only the typed value changes.
  v.nValue = 7;
  v.nDataType = DT_TEXT;
  ASSERT_EQ(dh.VQMVH_WriteData(3, &v), 0);
  DHCommand b = fake.Last();
  EXPECT_EQ(b.Params.data.nDataType, DT_TEXT);
  EXPECT_STREQ(b.Params.data.szValue, "first");
  EXPECT_EQ(b.Params.data.nValue, 42) << "the integer did not travel";

  v.nDataType = DT_REAL;
  MVStrCopy(v.szValue, sizeof v.szValue, "second");
  // The caller's text now says "second", but with DT_REAL only dValue is copied, so the block
  // still shows the text of the write before.
  ASSERT_EQ(dh.VQMVH_WriteData(3, &v), 0);
  b = fake.Last();
  EXPECT_EQ(b.Params.data.dValue, 1.5);
  EXPECT_STREQ(b.Params.data.szValue, "first") << "the text did not travel";
}

TEST_F(StubTest, OutputsComeBackAsEachOperationPromises) {
  // Listing names come back whatever the result.
  fake.OnCommand([](DHCommand& b) {
    // Answers with a name and a nonzero result at once. The listing stub copies the name
    // regardless, so a caller has to go by the result, not by a filled buffer, to know whether an
    // entry was found.
    MVWcsCopy(b.Params.data.szFileName, DH_FILENAME_CHARS, u"Active.dhs");
    b.nResult = 627;
  });
  WCHAR szName[DH_FILENAME_CHARS] = u"before";
  EXPECT_EQ(dh.VQMVH_GetFirstSetupFile(szName), 627);
  EXPECT_EQ(std::u16string(szName), u"Active.dhs");
  EXPECT_EQ(dh.VQMVH_GetNextMoistureCurve(nullptr), 627) << "no room given, nothing written";

  // The enumeration empties both texts, and fills them on 0 only.
  fake.OnCommand([](DHCommand& b) {
    b.Params.data.nElement = 17;
    MVStrCopy(b.Params.data.szValue, 262, "TOTALWEIGHT");
    MVStrCopy(b.szText, DH_TEXT_SIZE, "WEIGHT");
    b.nResult = 139;
  });
  // Start values that the answers below do not contain, so an output left alone can be told from
  // one that was written. With 139 the number keeps its -5 while both texts are emptied.
  int nElement = -5;
  char szElem[262] = "stale", szPort[DH_TEXT_SIZE] = "stale";
  EXPECT_EQ(dh.VQMVH_GetNextDataElement(&nElement, szElem, szPort), 139);
  EXPECT_EQ(nElement, -5);
  EXPECT_STREQ(szElem, "");
  EXPECT_STREQ(szPort, "");
  fake.OnCommand([](DHCommand& b) {
    b.Params.data.nElement = 17;
    MVStrCopy(b.Params.data.szValue, 262, "TOTALWEIGHT");
    MVStrCopy(b.szText, DH_TEXT_SIZE, "WEIGHT");
  });
  EXPECT_EQ(dh.VQMVH_GetFirstDataElement(&nElement, szElem, szPort), 0);
  EXPECT_EQ(nElement, 17);
  EXPECT_STREQ(szElem, "TOTALWEIGHT");
  EXPECT_STREQ(szPort, "WEIGHT");

  // Lookups hand back the number, type and texts.
  fake.OnCommand([](DHCommand& b) {
    b.Params.data.nElement = 21;
    b.Params.data.nDataType = DT_REAL;
    MVStrCopy(b.szText, DH_TEXT_SIZE, "EMSENSOR");
    MVStrCopy(b.Params.data.szValue, 262, "MOISTURE");
  });
  int nType = 0;
  EXPECT_EQ(dh.VQMVH_GetElementNumber("EM Sensor", "Moisture", &nElement, &nType), 0);
  EXPECT_EQ(nElement, 21);
  EXPECT_EQ(nType, DT_REAL);
  // Both lookups use one layout, port in szText and element in szValue. This call takes the port
  // buffer first, while the enumeration above takes the element buffer first.
  EXPECT_EQ(dh.VQMVH_GetElementName(21, &nType, szPort, szElem), 0);
  EXPECT_STREQ(szPort, "EMSENSOR");
  EXPECT_STREQ(szElem, "MOISTURE");

  // The load-cell coefficients come back on 0 only.
  fake.OnCommand([](DHCommand& b) {
    b.Params.calibration.dACoef = 4.0;
    b.Params.calibration.dBCoef = 2.0;
    // The coefficients are in the block either way, and the sign of dCal picks the result: -1
    // gives 612, 10 gives 0. The caller's 0.0 after the failure therefore shows that the stub held
    // the block's values back.
    b.nResult = b.Params.calibration.dCal < 0 ? 612 : 0;
  });
  DH_Weight_Calibration_Data_Structure cal{0, 0, 1, 2, 3, 4, -1};
  EXPECT_EQ(dh.VQMVH_CalculateLoadCellCoef(&cal), 612);
  EXPECT_EQ(cal.dACoef, 0.0) << "unchanged after a failure";
  cal.dCal = 10;
  EXPECT_EQ(dh.VQMVH_CalculateLoadCellCoef(&cal), 0);
  EXPECT_EQ(cal.dACoef, 4.0);
  EXPECT_EQ(cal.dBCoef, 2.0);
  // The caller's inputs survive the copy back: dA2 still has the 2 it was given.
  EXPECT_EQ(cal.dA2, 2.0);

  // The whole moisture form comes back.
  fake.OnCommand([](DHCommand& b) {
    // An entry far into one array and a field outside it: if both arrive, the stub copied the form
    // and not just a part of it.
    b.Params.moisture.nPositions[20] = 20;
    b.Params.moisture.dEMCalTemp = 23.5;
  });
  DH_Message_Moisture_Array_Structure curve{};
  EXPECT_EQ(dh.VQMVH_ReadMoistureCurveData(u"a.dhm", &curve), 0);
  EXPECT_EQ(curve.nPositions[20], 20);
  EXPECT_EQ(curve.dEMCalTemp, 23.5);
  EXPECT_EQ(std::u16string(curve.szFileName), u"a.dhm");
}

TEST_F(StubTest, WhatABlockCannotCarryIsRefusedWithoutSending) {
  // The limits differ by operation. A setup save takes 80 characters and refuses 81, a setup
  // delete takes 82 and refuses 83, and a curve read takes 83 and refuses 84. The names in the
  // cases lie just past these limits.
  const std::u16string w83(83, u'n'), w84(84, u'n');
  struct Case {
    const char* szWhat;
    std::function<int()> call;
    int nResult;  // the operation's own failure for a name, 612 for anything else
  };
  const Case cases[] = {
      {"save name of 81", [&] { return dh.VQMVH_SaveSetupFile(std::u16string(81, u's').c_str()); },
       604},
      {"delete name of 83", [&] { return dh.VQMVH_DeleteSetupFile(w83.c_str()); }, 629},
      {"curve delete name of 83", [&] { return dh.VQMVH_DeleteMoistureCurveFile(w83.c_str()); },
       629},
      {"script name of 83", [&] { return dh.VQMVH_LoadScript(w83.c_str(), nullptr); }, 636},
      {"curve name of 84", [&] { return dh.VQMVH_ReadMoistureCurveData(w84.c_str(), nullptr); },
       604},
      {"curve save name of 84",
       [&] {
         DH_Message_Moisture_Array_Structure curve{};
         return dh.VQMVH_SaveMoistureCurveData(w84.c_str(), &curve);
       },
       604},
      {"no curve data", [&] { return dh.VQMVH_SaveMoistureCurveData(u"a.dhm", nullptr); }, 612},
      {"no calibration", [&] { return dh.VQMVH_CalculateLoadCellCoef(nullptr); }, 612},
      {"no element list", [&] { return dh.VQMVH_ReadMultData(nullptr); }, 612},
      {"no value", [&] { return dh.VQMVH_WriteData(1, nullptr); }, 612},
      {"no setup to write", [&] { return dh.VQMVH_BDS_PutSetup(1, nullptr); }, 612},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    EXPECT_EQ(c.call(), c.nResult);
  }
  // The refusal happens in the stub. Not even a cut name went out, which could have named a
  // different file, one that the caller did not mean.
  EXPECT_EQ(Sent(), 0u);
  // The stub writes these error lines itself, since the handler never hears of the refused names.
  EXPECT_NE(Log().find("Error 36 returned from call to delete file 'nnnn"),
            std::string::npos);
  EXPECT_NE(Log().find("Error opening script file 'nnnn"), std::string::npos);
  EXPECT_NE(Log().find("Error opening setup file '" + std::string(60, 's')), std::string::npos)
      << "a save name is not cut: the file saved would be one nobody asked for";
  EXPECT_NE(Log().find("Value '0' is out of range for 'Calibration Data'."), std::string::npos);

  // One character less fits.
  EXPECT_EQ(dh.VQMVH_DeleteSetupFile(std::u16string(82, u'n').c_str()), 0);
  EXPECT_EQ(dh.VQMVH_ReadMoistureCurveData(w83.c_str(), nullptr), 0);
  EXPECT_EQ(Sent(), 2u);
}

TEST_F(StubTest, TraceModesDecideWhereTheStubsLinesGo) {
  DH_Message_Array_Structure list{3, {4, 5, 6}};
  DH_Message_Data_Structure v{};
  v.nDataType = DT_REAL;
  v.dValue = 2.5;
  fake.OnCommand([](DHCommand& b) {
    MVWcsCopy(b.Params.data.szFileName, DH_FILENAME_CHARS, u"Default.dhs");
    // Only the single read gets a nonzero result, so the Rtnval in its reply line can be told from
    // the 0 of the others.
    b.nResult = b.nCommand == DHC_READDATA ? 601 : 0;
  });
  // One set of calls serves two trace modes, so the silence in mode 0 is measured against calls
  // that are known to write lines in mode 4.
  auto calls = [&] {
    dh.VQMVH_ReadData(5);
    dh.VQMVH_ReadMultData(&list);
    dh.VQMVH_WriteData(9, &v);
    // No buffer is given, yet the reply line below names Default.dhs: the trace takes the name
    // from the block, not from the caller's output.
    dh.VQMVH_GetFirstSetupFile(nullptr);
    dh.VQMVH_Print(2, "Plot 17");
    dh.VQMVH_ExecuteScript();
  };

  // Mode 4: into the diagnostic log, category 2, level 3.
  MVSetCommTrace(TRACE_APP_REQUEST | TRACE_APP_REPLY, TRACE_MODE_LOG, nullptr);
  calls();
  std::string log = Log();
  // An element in the list follows its own semicolon, so 4, 5 and 6 give ";4;5;6" right after
  // "Data=". A real is written with six decimals, 2.5 as 2.500000.
  for (const char* szLine :
       {") ReadData; Element=5\n", ") ReadData; Rtnval=601\n",
        ") ReadMultData; Count=3; Data=;4;5;6\n", ") WriteData; Element=9; Data=2.500000\n",
        ") GetFirstSetupFile\n", ") GetFirstSetupFile; Rtnval=0; Filename=Default.dhs\n",
        ") Print; Element=2; Data=Plot 17\n"})
    EXPECT_NE(log.find(szLine), std::string::npos) << szLine << log;
  EXPECT_NE(log.find("cat=2 lvl=3 MVDeviceCommLog:"), std::string::npos);
  // The line feed that opens the trace text stands in the log as a backslash and an n, while the
  // closing one is a real line end. On standard error, below, both are real.
  EXPECT_NE(log.find("\\n[App->Dev]("), std::string::npos);
  EXPECT_NE(log.find("\\n[App<-Dev]("), std::string::npos);
  EXPECT_EQ(log.find("Script"), std::string::npos) << "ExecuteScript writes no trace lines";

  // Only the request lines with flag 1 alone.
  ASSERT_EQ(CVLog::SetLogFile(dir.File("flag1.log").c_str()), 0);
  MVSetCommTrace(TRACE_APP_REQUEST, TRACE_MODE_LOG, nullptr);
  dh.VQMVH_ReadData(6);
  EXPECT_NE(dir.Read("flag1.log").find(") ReadData; Element=6\n"), std::string::npos);
  EXPECT_EQ(dir.Read("flag1.log").find("Rtnval"), std::string::npos);

  // Mode 1: standard error.
  MVSetCommTrace(TRACE_APP_REQUEST | TRACE_APP_REPLY, TRACE_MODE_DEBUGGER, nullptr);
  testing::internal::CaptureStderr();
  dh.VQMVH_ReadData(5);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\n[App->Dev]("), std::string::npos) << err;
  // The reply's header follows directly on the request line, so nothing else went to standard
  // error between the two.
  EXPECT_NE(err.find(") ReadData; Element=5\n[App<-Dev]("), std::string::npos) << err;

  // Mode 0: formatted and dropped.
  ASSERT_EQ(CVLog::SetLogFile(dir.File("mode0.log").c_str()), 0);
  // Again a fresh file, and standard error is captured as well, so trace lines in either place
  // would be noticed.
  MVSetCommTrace(TRACE_APP_REQUEST | TRACE_APP_REPLY, 0, nullptr);
  testing::internal::CaptureStderr();
  calls();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dir.Read("mode0.log").find("[App"), std::string::npos);
}

TEST_F(StubTest, StoppingAContinuousReadPausesTwoHundredMilliseconds) {
  // With a divisor of 1 the pause runs at its full length, which the limits below measure in real
  // time.
  MVSetPauseDivisorForTests(1);
  auto Timed = [&](int nPeriod) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dh.VQMVH_ReadDataContinuous(4, nPeriod), 0);
    return std::chrono::steady_clock::now() - t0;
  };
  // Zero and a negative period both count as a stop; the period of 1 below does not.
  EXPECT_GE(Timed(0), std::chrono::milliseconds(200));
  EXPECT_GE(Timed(-3), std::chrono::milliseconds(200));
  EXPECT_LT(Timed(1), std::chrono::milliseconds(200)) << "a running read returns at once";

  // Whatever the exchange gave: an object that never started has no connection.
  CMVDeviceHandler fresh;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fresh.VQMVH_ReadDataContinuous(4, 0), VQ_ERR_INVALID_CONNECTION);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_EQ(fresh.VQMVH_ReadData(1), VQ_ERR_INVALID_CONNECTION) << "the router's answer";
}

TEST_F(StubTest, ALateReplyGivesTheTimeOutAndTheHeldBlockIsNotRewritten) {
  fake.Hold(true);
  EXPECT_EQ(dh.VQMVH_ReadData(5), VQ_ERR_TIMEOUT);
  // Points at the block itself, not at a copy, so the checks can see whether the sender writes
  // into it while it is still out.
  DHCommand* pHeld = fake.HeldBlock();
  ASSERT_NE(pHeld, nullptr);
  EXPECT_EQ(pHeld->Params.data.nElement, 5);

  // Still held: the next call waits for the old reply, then gives up without touching the
  // block or sending anything.
  EXPECT_EQ(dh.VQMVH_ReadData(6), VQ_ERR_TIMEOUT);
  // The block still says 5 and one command was sent, so the second call gave up before it filled
  // anything: its 6 shows up nowhere.
  EXPECT_EQ(pHeld->Params.data.nElement, 5);
  EXPECT_EQ(Sent(), 1u);

  // Other operations have blocks of their own.
  fake.Hold(false);
  EXPECT_EQ(dh.VQMVH_OpenActuator(2), 0);

  // The old reply comes during the next call's wait: that call then goes ahead.
  std::thread late([&] {
    // 300 ms is meant to let the next read begin its wait first, and it lies well within that
    // read's reply wait.
    MVSleep(300);
    fake.ReleaseHeld();
  });
  EXPECT_EQ(dh.VQMVH_ReadData(7), 0);
  late.join();
  EXPECT_EQ(fake.Last().nCommand, DHC_READDATA);
  EXPECT_EQ(fake.Last().Params.data.nElement, 7);
}

TEST_F(StubTest, ACallInFlightOutlastsAPoolFullOfUnansweredExchanges) {
  // Holding the reply keeps this call's exchange open for the whole of the flood.
  fake.Hold(true);
  int nResult = -1;
  std::thread caller([&] { nResult = dh.VQMVH_GetModuleInfo(); });
  // The flood must not start before the request has arrived, or the full pool might refuse that
  // one too. The deadline of five seconds keeps a lost request from hanging the test.
  auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!fake.HeldBlock() && std::chrono::steady_clock::now() < tEnd) MVSleep(1);
  ASSERT_NE(fake.HeldBlock(), nullptr);

  // Another party sends 5000 messages that are read and never answered.
  int nSender = -1, nReceiver = -1;
  ASSERT_EQ(CVQMsgRouter::MRConnect(0, kFloodSlot, &nReceiver, 0), 0);
  ASSERT_EQ(CVQMsgRouter::MRConnect(0, kFloodSlot + 1, &nSender, 0), 0);
  DHCommand other{};
  int nRefused = 0;
  for (int i = 0; i < 5000; ++i) {
    int nSeq = 0, nReply = 0;
    void* pBlock = nullptr;
    // A refused send puts nothing in front of the receiver, so the read is skipped. A message that
    // did go out is there already and is read without waiting.
    if (CVQMsgRouter::MRSendMessage(nSender, kFloodSlot, &other, &nSeq) != VQ_OK) {
      ++nRefused;
      continue;
    }
    ASSERT_EQ(CVQMsgRouter::MRReadMessage(nReceiver, &nReply, &nSeq, &pBlock, 0), VQ_OK);
  }
  EXPECT_GT(nRefused, 0) << "a full pool refuses new sends";

  // The result goes in before the release: after it, the caller may wake and read the block at
  // once.
  fake.HeldBlock()->nResult = DH_MODULE_INFO;
  fake.ReleaseHeld();
  caller.join();
  EXPECT_EQ(nResult, DH_MODULE_INFO) << "the call got its own answer";
  CVQMsgRouter::MRDisconnect(nSender);
  CVQMsgRouter::MRDisconnect(nReceiver);
}

// Many application threads call the same operations at once. The stand-in answers each
// block from what arrived in it, so a caller that gets another's arguments, outputs or
// result sees it at once: a read's result names its element, a lookup's texts and data
// type name the element asked for, a coefficient comes back doubled.
TEST_F(StubTest, CallersOfOneOperationEachGetTheirOwnAnswer) {
  // Builds the same texts as the snprintf calls below, for comparison: "PORT" and 12 give PORT12.
  auto NameOf = [](const char* szWhat, int n) { return szWhat + std::to_string(n); };
  fake.OnCommand([&](DHCommand& b) {
    DH_Message_Data_Structure& d = b.Params.data;
    switch (b.nCommand) {
      case DHC_READDATA:
        b.nResult = 1000 + d.nElement;
        break;
      case DHC_GETELEMENTNAME:
        // The type lies between 1 and 3 and depends on the element: 10 gives 2, 11 gives 3, 12
        // gives 1. Neighbouring callers so expect different types.
        d.nDataType = 1 + d.nElement % 3;
        std::snprintf(b.szText, sizeof b.szText, "PORT%d", d.nElement);
        std::snprintf(d.szValue, sizeof d.szValue, "NAME%d", d.nElement);
        break;
      case DHC_GETELEMENTNUMBER: {
        // Skips the four letters of NAME, so "NAME12" gives 12. The number is handed back only if
        // the port text carries the same 12; texts of two callers mixed in one block give -1.
        int n = std::atoi(d.szValue + 4);
        d.nElement = NameOf("PORT", n) == b.szText ? n : -1;
        d.nDataType = 1 + n % 3;
        break;
      }
      case DHC_CALCULATELOADCELLCOEF:
        // Computed from the coefficient as it arrived. For element 10 in round 3 the caller sends
        // 13 and must get 26.
        b.Params.calibration.dBCoef = 2 * b.Params.calibration.dACoef;
        break;
    }
  });
  // Sixteen elements times four operations make 64 threads, 16 of them on the same operation.
  constexpr int kThreads = 16, kCalls = 25;
  std::atomic<int> nWrong{0};
  // The threads only count wrong answers; the single check on the count follows after the join.
  auto Expect = [&](bool bRight) {
    if (!bRight) ++nWrong;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Captured by value in the threads below, because this constant ends with the loop pass while
    // they run on. The values go from 10 to 25.
    const int nElement = 10 + t;
    threads.emplace_back([&, nElement] {
      for (int i = 0; i < kCalls; ++i) Expect(dh.VQMVH_ReadData(nElement) == 1000 + nElement);
    });
    threads.emplace_back([&, nElement] {
      for (int i = 0; i < kCalls; ++i) {
        int nType = 0;
        char szPort[DH_TEXT_SIZE] = "", szName[262] = "";
        Expect(dh.VQMVH_GetElementName(nElement, &nType, szPort, szName) == 0 &&
               nType == 1 + nElement % 3 && NameOf("PORT", nElement) == szPort &&
               NameOf("NAME", nElement) == szName);
      }
    });
    threads.emplace_back([&, nElement] {
      for (int i = 0; i < kCalls; ++i) {
        int nFound = -1, nType = 0;
        Expect(dh.VQMVH_GetElementNumber(NameOf("PORT", nElement).c_str(),
                                         NameOf("NAME", nElement).c_str(), &nFound, &nType) == 0 &&
               nFound == nElement && nType == 1 + nElement % 3);
      }
    });
    threads.emplace_back([&, nElement] {
      for (int i = 0; i < kCalls; ++i) {
        DH_Weight_Calibration_Data_Structure cal{};
        // Changes with the round, so an answer left over from the same thread's previous call
        // would not pass either.
        cal.dACoef = nElement + i;
        Expect(dh.VQMVH_CalculateLoadCellCoef(&cal) == 0 && cal.dACoef == nElement + i &&
               cal.dBCoef == 2.0 * (nElement + i));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(nWrong.load(), 0);

  // Every read went out once for its own element.
  std::map<int, int> reads;
  // Right results alone would not show a read that was sent twice. Counting by element does: 10 to
  // 25 must have 25 reads each. The filter is needed because the record holds the other operations
  // too.
  for (const DHCommand& b : fake.Seen())
    if (b.nCommand == DHC_READDATA) ++reads[b.Params.data.nElement];
  std::map<int, int> expected;
  for (int t = 0; t < kThreads; ++t) expected[10 + t] = kCalls;
  EXPECT_EQ(reads, expected);
}

// One caller's exchange is held open by the device-handler thread: a second caller of the
// same operation waits its turn and is then served with its own arguments, while another
// operation goes ahead meanwhile.
// A call waits at most the reply wait in all: its turn, the old reply of a block that
// timed out and its own reply share the 10 s (a second caller behind a held block used to
// wait 10 s for the turn and 10 s more for the old reply).
TEST_F(StubTest, ACallEndsWithinTheReplyWaitWhateverItWaitsFor) {
  fake.Hold(true);
  int nFirst = -1, nSecond = -1;
  std::chrono::steady_clock::duration second{};
  std::thread first([&] { nFirst = dh.VQMVH_ReadData(3); });
  auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!fake.HeldBlock() && std::chrono::steady_clock::now() < tEnd) MVSleep(1);
  ASSERT_NE(fake.HeldBlock(), nullptr);
  std::thread waiting([&] {
    auto t0 = std::chrono::steady_clock::now();
    // Gets its turn when the first read gives up, finds that read's block still out, and has only
    // the rest of its own 10 s left to wait for the old reply.
    nSecond = dh.VQMVH_ReadData(4);
    second = std::chrono::steady_clock::now() - t0;
  });
  first.join();
  waiting.join();
  EXPECT_EQ(nFirst, VQ_ERR_TIMEOUT);
  EXPECT_EQ(nSecond, VQ_ERR_TIMEOUT);
  // 10 s and the scheduler's slack; the old sum was 20 s.
  EXPECT_LT(second, std::chrono::seconds(15));
  EXPECT_EQ(Sent(), 1u) << "the second read found the block still held and sent nothing";
  // The hold is lifted and the old block answered, so the fixture does not end with an exchange
  // still open.
  fake.Hold(false);
  fake.ReleaseHeld();
}

TEST_F(StubTest, ASecondCallerWaitsItsTurnWhileOtherOperationsGoAhead) {
  fake.Hold(true);
  int nFirst = -1, nSecond = -1;
  std::thread first([&] { nFirst = dh.VQMVH_ReadData(3); });
  auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!fake.HeldBlock() && std::chrono::steady_clock::now() < tEnd) MVSleep(1);
  ASSERT_NE(fake.HeldBlock(), nullptr);
  std::thread second([&] { nSecond = dh.VQMVH_ReadData(4); });
  // Gives the second read time to reach its wait. Checked at once, the next two lines could pass
  // merely because that thread had not started.
  MVSleep(100);
  EXPECT_EQ(fake.HeldBlock()->Params.data.nElement, 3) << "the held block is not rewritten";
  EXPECT_EQ(Sent(), 1u) << "the second read waits for its turn";

  fake.Hold(false);
  EXPECT_EQ(dh.VQMVH_OpenActuator(2), 0) << "another operation is not held up";
  // Differs from the plain 0 that the second read gets, so swapped answers would show.
  fake.HeldBlock()->nResult = 33;
  fake.ReleaseHeld();
  first.join();
  second.join();
  EXPECT_EQ(nFirst, 33);
  EXPECT_EQ(nSecond, 0);
  EXPECT_EQ(fake.Last().nCommand, DHC_READDATA);
  // The 4 arrives only now, after the first read has finished with the block that the two share.
  EXPECT_EQ(fake.Last().Params.data.nElement, 4);
}

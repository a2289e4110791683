// The bulk density operations as an application meets them, against the simulated unit's
// cup over a pseudo-terminal: the exported calls return at once, the unit's answers land
// in the caller's structures and come to the caller's window, and the cup does what it is
// told. One start-up, with the protocol's fixed pauses shortened.
#include "bdswindow.h"
#include "e2e_fixture.h"

#include <cstring>

using namespace mvdh;

namespace {

std::string Bytes(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }

float Reading(const BdsWindow::Message& m, int i) {
  float f;
  std::memcpy(&f, m.bytes.data() + 4 * i, sizeof f);
  return f;
}

class BulkDensityEndToEndTest : public EndToEndTest {
 protected:
  BulkDensityEndToEndTest() : EndToEndTest(23) {}

  // The unit has received n bulk density sub-commands in all.
  bool CupGot(std::size_t n) {
    return sim->WaitUntil([&] { return sim->CupCommands().size() >= n; }, 5000);
  }

  BdsWindow cup;  // the caller's bulk density window, not the notification window
};

}  // namespace

TEST_F(BulkDensityEndToEndTest, SetupRoundTripReadingsAndTheCupsCommands) {
  // A setup written and read back, byte for byte.
  BDS_SETUP_STRUCT put{};
  put.fSetupA[0] = 812.5f;
  put.fSetupA[2] = -0.125f;
  for (int i = 0; i < 7; ++i) put.wSetup[i] = static_cast<std::uint16_t>(1000 * i + 7);
  put.fSetupB[1] = 3.75f;
  ASSERT_EQ(dh.VQMVH_BDS_PutSetup(cup.Handle(), &put), 0);
  BDS_SETUP_STRUCT got{};
  ASSERT_EQ(dh.VQMVH_BDS_GetSetup(cup.Handle(), &got), 0);
  ASSERT_TRUE(cup.WaitForCount(1));
  EXPECT_EQ(cup.Messages()[0].uMsg, WM_BDS_SETUP);
  EXPECT_EQ(Bytes(&got, sizeof got), Bytes(&put, sizeof put));
  EXPECT_EQ(cup.Messages()[0].bytes, Bytes(&put, sizeof put));
  const ccusim::Bytes stored = sim->BdsSetup();
  EXPECT_EQ(Bytes(stored.data(), stored.size()), Bytes(&put, sizeof put));

  // Grain in the cup, the load cell tared, more grain: the reading (without a structure
  // of the caller's) shows what the cup holds now.
  sim->FillCup(0.75f);
  ASSERT_EQ(dh.VQMVH_BDS_TareLC(cup.Handle()), 0);
  ASSERT_TRUE(CupGot(3));
  sim->FillCup(0.25f);
  ASSERT_EQ(dh.VQMVH_BDS_ReadData(cup.Handle(), nullptr), 0);
  ASSERT_TRUE(cup.WaitForCount(2));
  EXPECT_EQ(cup.Messages()[1].uMsg, WM_BDS_READINGS);
  EXPECT_EQ(Reading(cup.Messages()[1], 0), 0.25f) << "net weight";
  EXPECT_EQ(Reading(cup.Messages()[1], 2), 1.25f) << "load-cell tare";

  // Two dump cycles, each followed by its cycle data: the counters of 'z' go on by one,
  // and each answer reaches its own structure, in order.
  BDS_READINGS_STRUCT first{}, second{};
  ASSERT_EQ(dh.VQMVH_BDS_Dump(cup.Handle()), 0);
  ASSERT_EQ(dh.VQMVH_BDS_CycleData(cup.Handle(), &first), 0);
  ASSERT_EQ(dh.VQMVH_BDS_OpenCup(cup.Handle()), 0);
  ASSERT_EQ(dh.VQMVH_BDS_CloseCup(cup.Handle()), 0);
  ASSERT_EQ(dh.VQMVH_BDS_Dump(cup.Handle()), 0);
  ASSERT_EQ(dh.VQMVH_BDS_CycleData(cup.Handle(), &second), 0);
  ASSERT_TRUE(cup.WaitForCount(4));
  EXPECT_EQ(first.fReadings[0], 0.25f) << "the first cycle weighed the grain";
  EXPECT_EQ(second.fReadings[0], -0.75f) << "the second an empty cup, less the tare";
  EXPECT_EQ(second.fReadings[8], 1.0f) << "after one dump";

  const std::vector<ccusim::CupCommand> commands = sim->CupCommands();
  ASSERT_EQ(commands.size(), 10u);
  std::string sLetters;
  for (const ccusim::CupCommand& c : commands) sLetters += c.cLetter;
  EXPECT_EQ(sLetters, "vxn~rzpqrz");
  EXPECT_EQ(commands[9].byCounter, static_cast<std::uint8_t>(commands[5].byCounter + 1));
  EXPECT_EQ(cup.Messages().size(), 4u) << "dump, open and close are not answered";
  for (const auto& m : window.Received())
    EXPECT_NE(m.nMsgCode, DH_NOTIFY_CCUCOMMDOWN) << "the conversation never broke";
}

TEST_F(BulkDensityEndToEndTest, AWindowThatIsGoneDoesNotStopTheHandler) {
  BdsWindow gone;
  const HWND hGone = gone.Handle();
  gone.Destroy();
  BDS_READINGS_STRUCT readings{};
  sim->FillCup(0.5f);
  ASSERT_EQ(dh.VQMVH_BDS_ReadData(hGone, &readings), 0);
  ASSERT_EQ(dh.VQMVH_BDS_GetSetup(cup.Handle(), nullptr), 0);
  ASSERT_TRUE(cup.WaitForCount(1));
  EXPECT_EQ(cup.Messages()[0].uMsg, WM_BDS_SETUP);
  EXPECT_EQ(readings.fReadings[1], 1.0f) << "the reading arrived all the same";
  EXPECT_TRUE(Logged("The bulk density readings message to window " + std::to_string(hGone) +
                     " failed."));
  EXPECT_EQ(dh.VQMVH_GetModuleInfo(), DH_MODULE_INFO);
}

// Replies from any unit: the simulated unit answers under the packet id of the command,
// or numbers its replies with a counter of its own. Either way every kind of request is
// answered, and a reply the unit sends twice answers once.
#include "bdswindow.h"
#include "e2e_fixture.h"

#include <functional>

using namespace mvdh;

namespace {

class RepliesEndToEnd : public EndToEndTest, public ::testing::WithParamInterface<bool> {
 protected:
  RepliesEndToEnd() : EndToEndTest(25) { bOwnReplyIds = GetParam(); }

  // One request of the application and what tells that it was answered: the count of its
  // notifications (or the cup's window messages).
  struct Kind {
    const char* szWhat;
    std::function<int()> call;
    std::function<std::size_t()> answers;
  };
  std::vector<Kind> Kinds() {
    const int nPlot = Element("PLOTWEIGHT", "CURWEIGHT"), nGate = Element("HOPPERGATE", "ACTSTATUS");
    auto Count = [this](int nCode) { return [this, nCode] { return Of(nCode).size(); }; };
    return {
        {"version", [this] { return dh.VQMVH_GetVersionInfo(0, 1); }, Count(DH_NOTIFY_VERSION)},
        {"read", [this, nPlot] { return dh.VQMVH_ReadData(nPlot); }, Count(DH_NOTIFY_ANALOGDATA)},
        {"gate", [this, nGate] { return dh.VQMVH_OpenActuator(nGate); }, Count(DH_NOTIFY_GATESTATUS)},
        {"switches", [this] { return dh.VQMVH_ReadSwitches(); }, Count(DH_NOTIFY_SWITCHES)},
        {"retare", [this] { return dh.VQMVH_DoRetare(1); }, Count(DH_NOTIFY_RETARECOMPLETE)},
        {"bulk density read", [this] { return dh.VQMVH_BDS_ReadData(cup.Handle(), nullptr); },
         [this] { return cup.Messages().size(); }},
    };
  }
  bool WaitAnswers(const Kind& k, std::size_t n) {
    return sim->WaitUntil([&] { return k.answers() >= n; }, 10000);
  }

  BdsWindow cup;
};

}  // namespace

TEST_P(RepliesEndToEnd, EveryKindOfRequestIsAnswered) {
  sim->SetChannel('A', 4.5f);
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.szWhat);
    const std::size_t n = k.answers();
    ASSERT_EQ(k.call(), 0);
    EXPECT_TRUE(WaitAnswers(k, n + 1));
  }
  EXPECT_EQ(LastValue(Element("PLOTWEIGHT", "CURWEIGHT")), 4.5f);
  ASSERT_TRUE(sim->WaitIdle(5000));
  EXPECT_FALSE(Logged("has no request record")) << "the start-up's own version query too";
}

TEST_P(RepliesEndToEnd, AReplySentTwiceAnswersOnce) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.szWhat);
    ASSERT_TRUE(sim->WaitIdle(5000));
    const std::size_t n = k.answers();
    sim->InjectFault({ccusim::FaultKind::Duplicate, 1, 0, ccusim::FaultTarget::Data});
    ASSERT_EQ(k.call(), 0);
    ASSERT_TRUE(WaitAnswers(k, n + 1));
    ASSERT_TRUE(sim->WaitIdle(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(k.answers(), n + 1);
    // The next request of the kind gets its own answer.
    ASSERT_EQ(k.call(), 0);
    ASSERT_TRUE(WaitAnswers(k, n + 2));
    ASSERT_TRUE(sim->WaitIdle(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(k.answers(), n + 2);
  }
  EXPECT_TRUE(Logged("repeats the frame taken"));
  EXPECT_FALSE(Logged("has no request record"));
}

INSTANTIATE_TEST_SUITE_P(UnitIds, RepliesEndToEnd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OwnCounter" : "CommandsId";
                         });

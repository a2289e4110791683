// The simulated bulk density cup: readings that follow fill, tare, level, dump, open and
// close as its model says, the setup that 'v' writes and 'x' returns, and the record of
// every sub-command.
#include "ccucup.h"
#include "ccuframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using ccusim::Bytes;
using ccusim::CBdsCup;
using ccusim::CupCommand;

Bytes Sub(char cLetter, std::uint8_t byCounter = 0, const Bytes& data = {}) {
  Bytes p(2 + data.size());
  p[0] = static_cast<std::uint8_t>(cLetter);
  p[1] = byCounter;
  std::copy(data.begin(), data.end(), p.begin() + 2);
  return p;
}

// The ten readings of a '~' or 'z' answer.
std::vector<float> ReadingsOf(const Bytes& answer) {
  std::vector<float> v;
  for (std::size_t at = 2; at + 4 <= answer.size(); at += 4) v.push_back(ccusim::GetFloat(answer, at));
  return v;
}

class CupTest : public ::testing::Test {
 protected:
  Bytes Do(char cLetter, std::uint8_t byCounter = 0, const Bytes& data = {}) {
    sNote.clear();
    return cup.Handle(Sub(cLetter, byCounter, data), sNote);
  }
  std::vector<float> Now() { return ReadingsOf(Do('~')); }

  CBdsCup cup{1000};
  std::string sNote;
};

}  // namespace

TEST_F(CupTest, ReadingsFollowFillTareLevelDumpOpenAndClose) {
  using R = std::vector<float>;
  // net, load cell, load-cell tare, tilt, tilt tare, open, extended, levelled, dumps, fills
  EXPECT_EQ(Now(), (R{0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0})) << "the empty cup";
  cup.Fill(0.75f);
  EXPECT_EQ(Now(), (R{1.25f, 1.25f, 0, 0, 0, 0, 0, 0, 0, 1}));
  Do('n');
  EXPECT_EQ(Now(), (R{0, 1.25f, 1.25f, 0, 0, 0, 0, 0, 0, 1})) << "the load is the tare";
  cup.Fill(0.5f);
  Do('t');
  EXPECT_EQ(Now(), (R{0.25f, 1.5f, 1.25f, 0, 0, 0, 0, 1, 0, 2})) << "levelled to its capacity";
  cup.SetTilt(2.5f);
  Do('l');
  cup.SetTilt(3.0f);
  Do('h');
  const R atDump{0.25f, 1.5f, 1.25f, 0.5f, 2.5f, 0, 1, 1, 0, 2};
  EXPECT_EQ(Now(), atDump);
  EXPECT_EQ(ReadingsOf(Do('z')), R(10, 0.0f)) << "no cycle yet";

  Do('r');
  EXPECT_EQ(ReadingsOf(Do('z')), atDump) << "the cycle's data are the readings at the dump";
  EXPECT_EQ(Now(), (R{-0.75f, 0.5f, 1.25f, 0.5f, 2.5f, 0, 1, 0, 1, 2})) << "emptied and closed";

  cup.Fill(0.25f);
  Do('p');
  EXPECT_EQ(Now()[5], 1.0f);
  EXPECT_EQ(Now()[1], 0.5f) << "an opened cup lets its grain out";
  cup.Fill(0.25f);
  EXPECT_EQ(Now()[1], 0.5f) << "and what is poured in falls through";
  Do('q');
  Do('f');
  cup.Fill(0.25f);
  EXPECT_EQ(Now(), (R{-0.5f, 0.75f, 1.25f, 0.5f, 2.5f, 0, 0, 0, 1, 5}));
}

TEST_F(CupTest, TheSetupThatVWritesXReturnsAndJResets) {
  const Bytes defaults = Do('x', 7);
  ASSERT_EQ(defaults.size(), 36u);
  EXPECT_EQ(defaults[1], 7) << "the counter comes back";
  EXPECT_EQ(ccusim::GetFloat(defaults, 2), 500.0f);
  EXPECT_EQ(defaults[2 + 24], 700 & 0xFF);

  Bytes mine(34);
  for (std::size_t i = 0; i < mine.size(); ++i) mine[i] = static_cast<std::uint8_t>(0xC0 + i);
  EXPECT_EQ(Do('v', 0, mine), Sub('v')) << "a setup write is answered with its letter only";
  EXPECT_EQ(Do('x'), Sub('x', 0, mine));
  // A write too short to be a setup is refused, and the setup stays.
  Do('v', 0, Bytes(33, 0x11));
  EXPECT_FALSE(sNote.empty());
  EXPECT_EQ(Do('x'), Sub('x', 0, mine));
  Do('j');
  EXPECT_EQ(Do('x', 7), defaults);
}

TEST_F(CupTest, EverySubCommandIsAnsweredAndRecordedWithItsCounter) {
  for (char c : {'z', 'z', 'x', 'r', 't', 'l', 'n', 'j', 'p', 'q', 'h', 'f', '?'}) {
    const std::uint8_t byCounter = static_cast<std::uint8_t>(cup.Commands().size() + 40);
    Bytes answer = Do(c, byCounter);
    ASSERT_GE(answer.size(), 2u) << c;
    EXPECT_EQ(answer[0], c);
    EXPECT_EQ(answer[1], byCounter);
  }
  EXPECT_NE(sNote.find("unknown bulk density sub-command '?'"), std::string::npos);
  ASSERT_EQ(cup.Commands().size(), 13u);
  EXPECT_EQ(cup.Commands()[1], (CupCommand{'z', 41}));
  EXPECT_EQ(cup.Commands()[12], (CupCommand{'?', 52}));

  // A packet without a letter has nothing to answer.
  EXPECT_TRUE(cup.Handle({}, sNote).empty());
  EXPECT_FALSE(sNote.empty());

  // The record keeps the newest.
  CBdsCup small(2);
  for (std::uint8_t n : {1, 2, 3}) small.Handle(Sub('~', n), sNote);
  EXPECT_EQ(small.Commands().front(), (CupCommand{'~', 2}));
  EXPECT_EQ(small.Commands().back(), (CupCommand{'~', 3}));
}

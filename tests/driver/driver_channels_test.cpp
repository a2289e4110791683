// The table of data channels: each data-selection bit, the letter a data request asks for it
// by and the letter of the answer that the decoder gives a value field.
#include "driver/pdd.h"
#include "driver/plmxchannels.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>

using namespace mvdh;

TEST(DataChannels, EachRowIsOneBitFoundByItsMaskAndByItsLetters) {
  std::map<char, std::uint32_t> asked, answered;
  for (const DataChannel& channel : kDataChannels) {
    SCOPED_TRACE(channel.dwMask);
    EXPECT_EQ(std::popcount(channel.dwMask), 1);
    EXPECT_EQ(ChannelOfMask(channel.dwMask), &channel) << "one row per mask";
    EXPECT_TRUE(channel.cAsked || channel.cAnswer) << "a row names a letter";
    // Away from the two machines with letters of their own, a letter names one channel.
    if (char c = AskedLetter(channel, false, false)) {
      EXPECT_TRUE(asked.emplace(c, channel.dwMask).second) << "asked letter " << c << " twice";
    }
    if (char c = AnswerLetter(channel.dwMask, false, false)) {
      EXPECT_TRUE(answered.emplace(c, channel.dwMask).second) << "answer letter " << c << " twice";
    }
  }
  for (const auto& [c, dwMask] : asked) EXPECT_EQ(ChannelOfMask(dwMask)->cAsked, c);
  for (const auto& [c, dwMask] : answered) EXPECT_EQ(AnswerLetter(dwMask, false, false), c);
  EXPECT_EQ(asked.size(), 28u);
  EXPECT_EQ(answered.size(), 26u);
}

TEST(DataChannels, EveryAnswerLetterHasAFieldInTheDecodedPacket) {
  for (const DataChannel& channel : kDataChannels) {
    for (bool bBintrak : {false, true}) {
      for (bool bCycle : {false, true}) {
        char c = AnswerLetter(channel.dwMask, bBintrak, bCycle);
        if (c) {
          EXPECT_GE(AnalogLetterOffset(c), 0) << c;
        }
      }
    }
  }
  // D asked for as Z on a twin single BDS machine comes back in D's field.
  EXPECT_EQ(AnalogLetterOffset('Z'), AnalogLetterOffset('D'));
}

TEST(DataChannels, LettersThatDependOnTheMachineOrThePacket) {
  struct Case {
    const char* szWhat;
    std::uint32_t dwMask;
    bool bBintrak, bTwinSingleBDS, bCycle;
    char cAsked, cAnswer;
  };
  const Case cases[] = {
      {"D", MASK_D, false, false, false, 'D', 'D'},
      {"D on a twin single BDS machine", MASK_D, false, true, false, 'Z', 'D'},
      {"D on a Bintrak unit", MASK_D, true, false, false, 'D', 'D'},
      {"F", 0x200000, false, false, false, 'F', 'F'},
      {"F on a Bintrak unit", 0x200000, true, false, false, 'Q', 'Q'},
      {"F on a twin single BDS machine", 0x200000, false, true, false, 'F', 'F'},
      {"s is answered as U", 0x10000, false, false, false, 's', 'U'},
      {"t is asked for, never stored", 0x4000, false, false, false, 't', 0},
      {"I is stored, never asked for", MASK_INTEGER_I, false, false, false, 0, 'I'},
      {"J", 0x20000000, true, false, false, 0, 'J'},
      {"J after a harvest cycle", 0x20000000, true, false, true, 0, 0},
      {"K after a harvest cycle", 0x40000000, true, false, true, 0, 0},
      {"I after a harvest cycle", MASK_INTEGER_I, true, false, true, 0, 'I'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.szWhat);
    const DataChannel* pChannel = ChannelOfMask(c.dwMask);
    ASSERT_NE(pChannel, nullptr);
    EXPECT_EQ(AskedLetter(*pChannel, c.bBintrak, c.bTwinSingleBDS), c.cAsked);
    EXPECT_EQ(AnswerLetter(c.dwMask, c.bBintrak, c.bCycle), c.cAnswer);
  }
}

TEST(DataChannels, AMaskOfNoChannelHasNoLetter) {
  for (std::uint32_t dwMask : {0u, 0x3u, 0x1300u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(dwMask);
    EXPECT_EQ(ChannelOfMask(dwMask), nullptr);
    EXPECT_EQ(AnswerLetter(dwMask, false, false), 0);
    EXPECT_EQ(AnswerLetter(dwMask, true, false), 0);
  }
}

TEST(DataChannels, TheRetareAndSetTareChannels) {
  std::string retare, setTare;
  for (const DataChannel& channel : kDataChannels) {
    if (channel.bRetare) retare += channel.cAnswer;
    if (channel.bySetTare) setTare += channel.cAsked;
  }
  EXPECT_EQ(retare, "PdMnLRJK");
  EXPECT_EQ(setTare, "PMLR") << "in the order the set-tare command sends them";
  struct Case {
    std::uint32_t dwSelection, dwMask;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 0x200}, Case{2, 0x10}, Case{3, 0x210},
                        Case{12, 0xC00000}, Case{0xF, 0xC00210}, Case{0xF0, 0}}) {
    SCOPED_TRACE(c.dwSelection);
    EXPECT_EQ(SetTareMask(c.dwSelection), c.dwMask);
  }
}

/*
 * Checks conversion between UTF-8 and UTF-16 and copying into fixed-size fields, where a text that
 * does not fit is cut at a whole character and still terminated.
 */
#include "platform/mvplatform.h"

#include <gtest/gtest.h>

using namespace mvdh;

TEST(Text, Utf16AndUtf8RoundTrip) {
  const char* names[] = {"Active.dhs", "Feld Süd/Ähren", "圃場-3", "plot\xF0\x9F\x8C\xBE"};
  for (const char* name : names) {
    std::u16string wide = MVUtf8ToWide(name);
    EXPECT_EQ(MVWideToUtf8(wide.c_str()), name);
  }
  EXPECT_EQ(MVUtf8ToWide("\xF0\x9F\x8C\xBE").size(), 2u) << "a surrogate pair";
}

TEST(Text, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(MVUtf8ToWide("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(MVUtf8ToWide("\xE2\x82"), u"\uFFFD") << "cut at the end";
  // A high surrogate with no partner, which becomes U+FFFD, three bytes in UTF-8.
  const WCHAR lone[] = {u'x', 0xD800, 0};
  EXPECT_EQ(MVWideToUtf8(lone), "x\xEF\xBF\xBD");
}

TEST(Text, FieldsAreCutAndTerminated) {
  WCHAR w[4];
  EXPECT_FALSE(MVWcsCopy(w, 4, u"COM10:"));
  EXPECT_EQ(std::u16string(w), u"COM");
  EXPECT_TRUE(MVWcsCopy(w, 4, u"ab"));
  char c[5];
  // Five bytes less the terminator leave four, room for two of the two-byte letters.
  MVWideToUtf8Field(c, sizeof c, u"äöü");  // 6 bytes in UTF-8
  EXPECT_STREQ(c, "äö") << "no half character at the cut";
  WCHAR f[3];
  // Size 2 leaves one unit beside the terminator, but the pair needs two, so nothing is written
  // and the following x is not pulled forward.
  MVUtf8ToWideField(f, 2, "\xF0\x9F\x8C\xBE" "x");
  EXPECT_EQ(MVWcsLen(f), 0u) << "no half surrogate pair at the cut";
  MVUtf8ToWideField(f, 3, "\xF0\x9F\x8C\xBE" "x");
  EXPECT_EQ(MVWcsLen(f), 2u) << "the whole pair fits";
  char s[3];
  EXPECT_FALSE(MVStrCopy(s, sizeof s, "abc"));
  EXPECT_STREQ(s, "ab");
}

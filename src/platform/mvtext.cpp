// 16-bit texts: lengths, bounded copies, the UTF-16 <-> UTF-8 conversion used for every
// name that goes to the operating system, and the byte-for-byte widening of 8-bit texts.
#include "platform/mvplatform.h"

#include <cstring>

namespace mvdh {

// Measures, compares, copies and converts zero-terminated 8-bit and 16-bit texts, taking a null
// source as empty. The UTF conversions work one code point at a time, and a broken-off sequence or
// unpaired surrogate becomes U+FFFD instead of stopping them. MVUtf8ToWideField and
// MVWideToUtf8Field convert the whole text first, then cut it to a capacity that counts the
// terminator.
std::size_t MVWcsLen(const WCHAR* s) {
  std::size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

namespace {

// Copies at most nCap - 1 characters and always terminates; false when src was cut.
template <typename Char>
bool CopyField(Char* dst, std::size_t nCap, const Char* src) {
  if (!dst || nCap == 0) return false;
  std::size_t n = 0;
  if (src)
    while (src[n] && n + 1 < nCap) {
      dst[n] = src[n];
      ++n;
    }
  dst[n] = 0;
  // A character left at src[n] means the capacity ended the loop: with nCap 4, "abc" gives true,
  // while "abcd" is stored as "abc" and gives false.
  return !src || src[n] == 0;
}

}  // namespace

bool MVWcsCopy(WCHAR* dst, std::size_t nCap, const WCHAR* src) { return CopyField(dst, nCap, src); }

bool MVStrCopy(char* dst, std::size_t nCap, const char* src) { return CopyField(dst, nCap, src); }

int MVWcsCmp(const WCHAR* a, const WCHAR* b) {
  if (!a) a = u"";
  if (!b) b = u"";
  while (*a && *a == *b) ++a, ++b;
  // Orders by 16-bit unit, so a surrogate pair sorts below U+E000 to U+FFFF.
  return static_cast<int>(*a) - static_cast<int>(*b);
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one UTF-8 character at s[i], advancing i; malformed input gives U+FFFD.
char32_t NextUtf8(const unsigned char* s, std::size_t& i) {
  unsigned char b = s[i++];
  if (b < 0x80) return b;
  int nMore = (b >= 0xF0 && b < 0xF8) ? 3 : (b >= 0xE0) ? 2 : (b >= 0xC0) ? 1 : -1;
  if (nMore < 0 || b >= 0xF8) return kReplacement;
  // Keeps the lead byte's payload bits: mask 0x1F, 0x0F or 0x07 for 1, 2 or 3 following bytes.
  char32_t c = b & (0x3F >> nMore);
  for (int k = 0; k < nMore; ++k) {
    // The offending byte is not consumed, so it starts the next character; a terminator also stops
    // here, which keeps the read inside the text.
    if ((s[i] & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (s[i++] & 0x3F);
  }
  return c > 0x10FFFF ? kReplacement : c;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  // Three UTF-8 bytes can spell a surrogate value, which must not enter the output as half a pair.
  if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::string MVWideToUtf8(const WCHAR* s) {
  std::string out;
  if (!s) return out;
  for (std::size_t i = 0; s[i]; ++i) {
    char32_t c = s[i];
    // Reading s[i + 1] stays in bounds because s[i] is not the terminator.
    if (c >= 0xD800 && c <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string MVUtf8ToWide(const char* s) {
  std::u16string out;
  if (!s) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  for (std::size_t i = 0; p[i];) AppendUtf16(out, NextUtf8(p, i));
  return out;
}

void MVUtf8ToWideField(WCHAR* dst, std::size_t nCap, const char* src) {
  if (!dst || nCap == 0) return;
  std::u16string wide = MVUtf8ToWide(src);
  std::size_t n = wide.size() < nCap - 1 ? wide.size() : nCap - 1;
  // If the cut falls between the halves of a pair, the high half is dropped too.
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  std::memcpy(dst, wide.data(), n * sizeof(WCHAR));
  dst[n] = 0;
}

void MVWideToUtf8Field(char* dst, std::size_t nCap, const WCHAR* src) {
  if (!dst || nCap == 0) return;
  std::string text = MVWideToUtf8(src);
  // With nCap 3, the bytes 61 C3 A9 give n = 2; text[2] is a continuation byte, so n drops to 1
  // and only "a" remains.
  std::size_t n = text.size() < nCap - 1 ? text.size() : nCap - 1;
  // Do not leave half a character at the cut.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(dst, text.data(), n);
  dst[n] = 0;
}

// The unsigned cast prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
void MVWidenField(WCHAR* dst, std::size_t nCap, const char* src) {
  if (!dst || nCap == 0) return;
  std::size_t n = 0;
  for (const char* p = src ? src : ""; *p && n + 1 < nCap; ++p)
    dst[n++] = static_cast<unsigned char>(*p);
  dst[n] = 0;
}

// Units above 0xFF become '?', so a surrogate pair gives two.
void MVNarrowField(char* dst, std::size_t nCap, const WCHAR* src) {
  if (!dst || nCap == 0) return;
  std::size_t n = 0;
  for (const WCHAR* p = src ? src : u""; *p && n + 1 < nCap; ++p)
    dst[n++] = *p <= 0xFF ? static_cast<char>(*p) : '?';
  dst[n] = 0;
}

}  // namespace mvdh

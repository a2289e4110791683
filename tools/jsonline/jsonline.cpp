#include "jsonline.h"

#include <cmath>
#include <cstdio>

namespace jsonline {

namespace {

// The length of the valid UTF-8 sequence that starts at s[i], or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  const auto c1 = static_cast<unsigned char>(s[i + 1]);
  // Overlong forms, surrogates and code points beyond U+10FFFF are not valid.
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 >= 0x90))
    return 0;
  return n;
}

std::string Escaped(unsigned char c) {
  char sz[8];
  std::snprintf(sz, sizeof sz, "\\u%04x", c);
  return sz;
}

}  // namespace

std::string String(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += Escaped(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (std::size_t n = Utf8Length(s, i); n > 0) {
      out.append(s.substr(i, n));
      i += n - 1;
    } else {
      out += Escaped(c);
    }
  }
  return out + '"';
}

Object& Object::Raw(const char* szKey, const std::string& sJson) {
  m_s += (m_s.empty() ? "" : ",") + jsonline::String(szKey) + ':' + sJson;
  return *this;
}

Object& Object::String(const char* szKey, std::string_view s) { return Raw(szKey, jsonline::String(s)); }

Object& Object::Number(const char* szKey, long long n) { return Raw(szKey, std::to_string(n)); }

Object& Object::Real(const char* szKey, double d, const char* szFormat) {
  if (!std::isfinite(d)) return Null(szKey);
  char sz[64];
  std::snprintf(sz, sizeof sz, szFormat, d);
  return Raw(szKey, sz);
}

Object& Object::Bool(const char* szKey, bool b) { return Raw(szKey, b ? "true" : "false"); }

Object& Object::Null(const char* szKey) { return Raw(szKey, "null"); }

Object& Object::Number(const char* szKey, std::optional<double> d) {
  return d ? Real(szKey, *d, "%.3f") : Null(szKey);
}

Object& Object::OptionalNumber(const char* szKey, long long n) {
  return n >= 0 ? Number(szKey, n) : Null(szKey);
}

Object& Object::OptionalString(const char* szKey, const char* sz) {
  return sz ? String(szKey, sz) : Null(szKey);
}

Object& Object::Append(const Object& other) {
  if (!other.m_s.empty()) m_s += (m_s.empty() ? "" : ",") + other.m_s;
  return *this;
}

std::string Object::End() const { return "{" + m_s + "}"; }

Array& Array::Add(const std::string& sJson) {
  m_s += (m_s.empty() ? "" : ",") + sJson;
  return *this;
}

}  // namespace jsonline

#include "jsonline.h"

#include <cmath>
#include <cstdio>

namespace jsonline {

namespace {

// The length of the valid UTF-8 sequence that starts at s[i], or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  if (n == 1) return 1;
  const auto c1 = static_cast<unsigned char>(s[i + 1]);
  // Overlong forms, surrogates and code points beyond U+10FFFF are not valid.
  if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
      (c == 0xF4 && c1 >= 0x90))
    return 0;
  return n;
}

}  // namespace

std::string Utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t n = Utf8Length(s, i); n > 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    // A byte of 0x80 or more on its own: the character of its code, in two bytes.
    const auto c = static_cast<unsigned char>(s[i++]);
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

Json Text(std::string_view s) { return Utf8(s); }

Json NumberText(std::string_view s) {
  Json value = Json::parse(s.begin(), s.end(), nullptr, false);
  return value.is_number() ? value : Json();
}

std::string Line(const Json& value) {
  // Every text went through Utf8, so nothing is left for the handler to replace; were one
  // to slip by, it becomes U+FFFD rather than an exception in the middle of a run.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Object& Object::Add(const char* szKey, Json value) {
  m_json[szKey] = std::move(value);
  return *this;
}

Object& Object::String(const char* szKey, std::string_view s) { return Add(szKey, Text(s)); }

Object& Object::Number(const char* szKey, long long n) { return Add(szKey, n); }

Object& Object::Real(const char* szKey, double d, const char* szFormat) {
  if (!std::isfinite(d)) return Null(szKey);
  char sz[64];
  std::snprintf(sz, sizeof sz, szFormat, d);
  return Add(szKey, NumberText(sz));
}

Object& Object::Bool(const char* szKey, bool b) { return Add(szKey, b); }

Object& Object::Null(const char* szKey) { return Add(szKey, nullptr); }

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
  for (const auto& [sKey, value] : other.m_json.items()) m_json[sKey] = value;
  return *this;
}

Array& Array::Add(Json value) {
  m_json.push_back(std::move(value));
  return *this;
}

}  // namespace jsonline

// JSON lines: one object per line, its keys in the order they are added, written with
// nlohmann's ordered_json. Texts are written as UTF-8; a byte that is not part of valid
// UTF-8 (the 8-bit texts of setups and the control unit) is taken for the character of
// its code, so that it is written as U+00XX and nothing of the text is lost.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace jsonline {

using Json = nlohmann::ordered_json;

// The text as valid UTF-8: its valid sequences as they are, every other byte as the
// character of its code (0xB0 becomes U+00B0).
std::string Utf8(std::string_view s);
// The text as a JSON string.
Json Text(std::string_view s);
// A number as printf wrote it ("12.46", "100", "1e+20") as a JSON number: integers stay
// integers, reals are written in their shortest exact form. Null when it is no number.
Json NumberText(std::string_view s);
// The value as one line of JSON text.
std::string Line(const Json& value);

class Object {
 public:
  Object& Add(const char* szKey, Json value);
  Object& String(const char* szKey, std::string_view s);
  Object& Number(const char* szKey, long long n);
  // A real to the digits of the printf format given; null when it is not finite.
  Object& Real(const char* szKey, double d, const char* szFormat = "%.7g");
  Object& Bool(const char* szKey, bool b);
  Object& Null(const char* szKey);
  // Seconds with three decimals, or null.
  Object& Number(const char* szKey, std::optional<double> d);
  // n, or null when n is negative (not known).
  Object& OptionalNumber(const char* szKey, long long n);
  // The text, or null for none.
  Object& OptionalString(const char* szKey, const char* sz);
  // The object with the other's keys after its own.
  Object& Append(const Object& other);
  bool Empty() const { return m_json.empty(); }
  const Json& Value() const { return m_json; }
  // The object as one line.
  std::string End() const { return Line(m_json); }

 private:
  Json m_json = Json::object();
};

class Array {
 public:
  Array& Add(Json value);
  const Json& Value() const { return m_json; }

 private:
  Json m_json = Json::array();
};

}  // namespace jsonline

// JSON lines: one object per line, its keys in the order they are added. Texts are
// written as UTF-8; a byte that is not part of valid UTF-8 (the 8-bit texts of setups
// and the control unit) is written as the character of that code (\u00XX).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace jsonline {

// The text as a JSON string, quotes included.
std::string String(std::string_view s);

class Object {
 public:
  // sJson must be a JSON value already (an object, an array, a number, null).
  Object& Raw(const char* szKey, const std::string& sJson);
  Object& String(const char* szKey, std::string_view s);
  Object& Number(const char* szKey, long long n);
  // A real with the printf format given; null when it is not finite.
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
  bool Empty() const { return m_s.empty(); }
  std::string End() const;

 private:
  std::string m_s;
};

// A JSON array of values that are JSON already.
class Array {
 public:
  Array& Add(const std::string& sJson);
  std::string End() const { return "[" + m_s + "]"; }

 private:
  std::string m_s;
};

}  // namespace jsonline

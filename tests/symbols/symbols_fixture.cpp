// A library with one of each kind of name the symbol check must refuse, and the kinds it
// must let pass. symbols_test.sh lists which are which.
#include "CVLog.h"

#include <string>
#include <vector>

// Refused: names an application may use for its own.
int g_Clash = 1;
int CheckValue(const char* p) { return p != nullptr; }
struct Table {
  static int nCount;
};
int Table::nCount = 0;
struct Sink {
  virtual ~Sink();
};
Sink::~Sink() = default;
inline int& InlineClash() {
  static int n;
  return n;
}
int UseInline() { return ++InlineClash(); }

// Let pass: the library's namespace, the exported interface, what the compiler makes of
// them and the standard library's instantiations.
namespace mvdh {
struct Record {
  int n;
};
struct Host {
  virtual ~Host();
};
Host::~Host() = default;
int g_Table = 2;
std::size_t Count(const std::vector<Record>& records) {
  std::vector<Record> copy = records;
  copy.push_back(Record{1});
  return copy.size();
}
inline std::size_t& Counter() {
  static std::size_t n = std::string("x").size();
  return n;
}
std::size_t UseCounter() { return ++Counter(); }
}  // namespace mvdh

void CVLog::SetMinimumLevel(int nLevel) { mvdh::g_Table = nLevel; }

// The line decoder on arbitrary files: whatever the capture or trace holds, decoding ends,
// reads nothing beyond the text, and every record comes out as one line of printable
// ASCII, in text and in JSON; a trace counter fed the same lines stays small.
#include "linedecode.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void CheckOneLine(const std::string& s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E) std::abort();
}

}  // namespace

// Input: one byte choosing the reader (odd: the trace, even: a byte capture), then the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
  if (nSize < 1) return 0;
  // The fuzzer's own buffer, so that any read beyond the file is caught.
  std::string_view text(reinterpret_cast<const char*>(pData + 1), nSize - 1);
  linedecode::Decoding d =
      (pData[0] & 1) ? linedecode::DecodeTrace(text) : linedecode::DecodeCapture(text);
  for (const linedecode::Record& r : d.records) {
    CheckOneLine(linedecode::TextLine(r));
    CheckOneLine(linedecode::JsonLine(r));
  }
  CheckOneLine(linedecode::JsonSummary(d.summary));
  if (pData[0] & 1) {
    // The same text taken line by line, as a monitor takes a growing log: the counter
    // holds no more than its few hundred records whatever the lines.
    linedecode::TraceCounter counter;
    for (std::size_t nStart = 0; nStart < text.size();) {
      std::size_t nEnd = text.find('\n', nStart);
      if (nEnd == std::string_view::npos) nEnd = text.size();
      counter.Feed(text.substr(nStart, nEnd - nStart));
      if (counter.RecordsHeld() > 256) std::abort();
      nStart = nEnd + 1;
    }
    CheckOneLine(linedecode::JsonSummary(counter.Counts()));
  }
  return 0;
}

#include "decode.h"

#include "linedecode.h"
#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mvcli {

namespace {

// A record of a whole day's work fits many times over; a larger file is refused rather
// than read into memory.
constexpr std::size_t kMaxInputBytes = 256u << 20;

// The file's contents ("-": standard input), or an error text.
std::string ReadInput(const std::string& sFile, std::string& sContents) {
  std::FILE* pFile = sFile == "-" ? stdin : std::fopen(sFile.c_str(), "rb");
  if (!pFile) return "cannot open " + sFile + ": " + std::strerror(errno);
  std::string sError;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pFile)) > 0) {
    if (sContents.size() + n > kMaxInputBytes) {
      sError = sFile + " is larger than 256 MiB; decode it in parts (split -l)";
      break;
    }
    sContents.append(buf, n);
  }
  if (sError.empty() && std::ferror(pFile))
    sError = "cannot read " + sFile + ": " + std::strerror(errno);
  if (pFile != stdin) std::fclose(pFile);
  return sError;
}

}  // namespace

void AddDecodeCommand(CLI::App& app, DecodeCommand& c) {
  c.pCommand = app.add_subcommand(
      "decode",
      "the frames of a communication trace (the log of --trace) or of a byte capture "
      "(--raw) in words, one line each, and a summary; needs no unit (decode mvcli.log)");
  c.pCommand->add_option("file", c.sFile, "the trace or capture file; - reads standard input")
      ->required()
      ->type_name("FILE");
  c.pCommand->add_flag("--raw", c.bRaw,
                       "the file is a byte capture: lines of [SECONDS] >|< HEX..., > host to "
                       "unit, < unit to host (decode --raw line.cap)");
  c.pCommand->add_flag("--json", c.bJson, "JSON lines instead of text (decode --json mvcli.log)");
  c.pCommand->add_flag("--all", c.bAll,
                       "a trace's other lines too: calls, replies, router messages, "
                       "notifications (decode --all mvcli.log)");
}

int RunDecode(const DecodeCommand& c, Console& console) {
  std::string sText;
  std::string sError = ReadInput(c.sFile, sText);
  if (!sError.empty()) {
    std::fprintf(stderr, "mvcli: %s\n", sError.c_str());
    return kExitBadInput;
  }
  linedecode::Decoding d =
      c.bRaw ? linedecode::DecodeCapture(sText) : linedecode::DecodeTrace(sText);
  if (!c.bJson) std::printf("%s\n", linedecode::TextHeading().c_str());
  for (const linedecode::Record& r : d.records) {
    // The link's own lines (time-outs) belong with the frames; the rest is asked for.
    if (r.kind == linedecode::Record::Kind::Event && r.sTag != "PDD" && !c.bAll) continue;
    if (c.bJson)
      console.Record(linedecode::JsonLine(r));
    else
      std::printf("%s\n", linedecode::TextLine(r).c_str());
  }
  if (c.bJson)
    console.Record(linedecode::JsonSummary(d.summary));
  else
    std::printf("\n%s", linedecode::TextSummary(d.summary).c_str());
  std::fflush(stdout);

  // A file with text in it of which nothing could be read is the wrong kind of file.
  const linedecode::Summary& s = d.summary;
  bool bNothing = c.bRaw
                      ? s.nInputErrors > 0 && s.nInputErrors == static_cast<int>(d.records.size())
                      : d.records.empty() && s.nOtherLines > 0;
  if (bNothing) {
    std::fprintf(stderr, "mvcli: %s holds no %s%s\n", c.sFile.c_str(),
                 c.bRaw ? "capture lines" : "trace lines",
                 c.bRaw ? "; a communication trace is decoded without --raw"
                        : "; a byte capture needs --raw");
    return kExitBadInput;
  }
  return kExitOk;
}

}  // namespace mvcli

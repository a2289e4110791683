#include "result.h"

#include "codewords.h"
#include "mvdevicehandler_version.h"

#include <ctime>

namespace mvcli {

Status Failure(int nExit, const std::string& sMessage, int nCode) {
  return Status{nExit, sMessage, nCode};
}

const char* ErrorKind(int nExit) {
  struct Kind {
    int nExit;
    const char* szKind;
  };
  // The exit statuses of the program (--help, README) and their kinds.
  static constexpr Kind kKinds[] = {{1, "unit"},          {2, "usage"},
                                    {3, "port"},          {130, "interrupted"},
                                    {141, "output_closed"}};
  for (const Kind& k : kKinds)
    if (k.nExit == nExit) return k.szKind;
  return nullptr;
}

std::string WallTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char sz[32];
  const std::size_t n = std::strftime(sz, sizeof sz, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(sz + n, sizeof sz - n, ".%03dZ", static_cast<int>(ms % 1000));
  return sz;
}

jsonline::Object RecordHead(const char* szRecord, const Stamp& at) {
  jsonline::Object o;
  o.String("record", szRecord).Real("time", at.dSeconds, "%.3f");
  return o.String("wall_time", WallTime(at.wall));
}

std::string StreamJson(const Stamp& start) {
  jsonline::Object o = RecordHead("stream", start);
  o.Number("schema_version", kSchemaVersion).String("mvcli_version", MVDH_VERSION_STRING);
  return o.String("library_version", MVDH_VERSION_STRING).End();
}

std::string ResultJson(const Result& r, const Stamp& at) {
  jsonline::Object o = RecordHead("result", at);
  o.String("command", r.sCommand).Bool("ok", r.status.Ok()).Number("exit", r.status.nExit);
  if (r.status.Ok())
    o.Null("error");
  else
    o.String("error", r.status.sMessage);
  o.OptionalString("error_kind", r.status.Ok() ? nullptr : ErrorKind(r.status.nExit));
  const std::string sName = r.status.nCode != 0 ? CodeName(r.status.nCode) : "";
  if (r.status.nCode != 0)
    o.Number("code", r.status.nCode);
  else
    o.Null("code");
  o.OptionalString("code_name", sName.empty() ? nullptr : sName.c_str());
  return o.Append(r.fields).End();
}

}  // namespace mvcli

#include "result.h"

#include "codewords.h"

namespace mvcli {

Status Failure(int nExit, const std::string& sMessage, int nCode) {
  return Status{nExit, sMessage, nCode};
}

std::string ResultJson(const Result& r, double dSeconds) {
  jsonline::Object o;
  o.String("record", "result").Real("time", dSeconds, "%.3f").String("command", r.sCommand);
  o.Bool("ok", r.status.Ok()).Number("exit", r.status.nExit);
  if (r.status.Ok())
    o.Null("error");
  else
    o.String("error", r.status.sMessage);
  const std::string sName = r.status.nCode != 0 ? CodeName(r.status.nCode) : "";
  if (r.status.nCode != 0)
    o.Number("code", r.status.nCode);
  else
    o.Null("code");
  o.OptionalString("code_name", sName.empty() ? nullptr : sName.c_str());
  return o.Append(r.fields).End();
}

}  // namespace mvcli

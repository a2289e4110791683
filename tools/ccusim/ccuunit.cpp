#include "ccuunit.h"

#include "ccuframe.h"

namespace ccusim {

Bytes TextPayload(const std::string& sText) {
  std::size_t n = sText.size() < kMaxPayload ? sText.size() : kMaxPayload;
  return Bytes(sText.begin(), sText.begin() + static_cast<std::ptrdiff_t>(n));
}

CCcuUnit::CCcuUnit(const Config& config)
    : m_config(config), m_sFos(config.sFosVersion), m_sIos(config.sIosVersion) {}

bool CCcuUnit::Acknowledges(std::uint8_t byType) const {
  return byType != PT_PROGRAM_LOAD || m_config.bAckProgramLoad;
}

void CCcuUnit::Handle(const Frame& frame, std::vector<Reply>& out) {
  switch (frame.byType) {
    case PT_VERSION_REQUEST: OnVersionRequest(frame, out); break;
    default: break;
  }
}

void CCcuUnit::SetVersions(const std::string& sFos, const std::string& sIos) {
  m_sFos = sFos;
  m_sIos = sIos;
}

// 'F' asks for the FOS text; anything else gets the IOS text.
void CCcuUnit::OnVersionRequest(const Frame& frame, std::vector<Reply>& out) const {
  bool bFos = !frame.payload.empty() && frame.payload[0] == 'F';
  out.push_back(Reply{0, Frame{frame.byId, UPT_VERSION, 0, TextPayload(bFos ? m_sFos : m_sIos)}});
}

}  // namespace ccusim

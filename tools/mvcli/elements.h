// The harvester's data elements as the device handler lists them: number, port, name and
// data type, with the unit each value is shown in. Loaded once after start-up through the
// element enumeration, so notifications can name their elements; or, before start-up,
// from the setup file (without numbers), so that names can be checked at once.
#pragma once

#include "mvdevicehandler.h"
#include "result.h"

#include <string>
#include <vector>

namespace mvcli {

struct ElementInfo {
  int nElement = -1;
  int nDataType = 0;  // 0 until LoadTypes
  std::string sPort;
  std::string sName;
};

class ElementTable {
 public:
  // Walks GetFirstDataElement/GetNextDataElement. Returns 0 or the DH result that broke
  // the walk (the normal end, 139, is not an error).
  int Load(CMVDeviceHandler& dh);
  // Asks for each element's data type (one call per element, so only when wanted).
  void LoadTypes(CMVDeviceHandler& dh);
  void Add(const ElementInfo& info) { m_elements.push_back(info); }

  // Checks "PORT/ELEMENT" against the table: its form, the port, the element on it. The
  // failure names what is wrong and what the table holds instead.
  Status Check(const std::string& sRef) const;
  // Checks that sPort is an actuator's port (one with an ACTSTATUS element).
  Status CheckActuator(const std::string& sPort) const;
  // The actuator ports: those with an ACTSTATUS element, in element order.
  std::vector<std::string> Actuators() const;

  const std::vector<ElementInfo>& All() const { return m_elements; }
  const ElementInfo* Find(int nElement) const;
  // "PORT/NAME", or "element N" for one the table does not hold.
  std::string Label(int nElement) const;
  // Port names in the order of their first element.
  std::vector<std::string> Ports() const;
  // Names of the elements on one port (as stored: upper case, no blanks).
  std::vector<std::string> NamesOn(const std::string& sPort) const;
  // The element named sName on the port, or null (names compared as stored).
  const ElementInfo* FindOn(const std::string& sPort, const std::string& sName) const;

  // Weights are in pounds unless the setup's unit of measure is metric.
  void SetMetric(bool bMetric) { m_bMetric = bMetric; }
  std::string UnitOf(const ElementInfo& info) const;

 private:
  std::vector<ElementInfo> m_elements;
  bool m_bMetric = false;
};

// "PORT/ELEMENT" split at its first '/'; false when either part is empty.
bool SplitElementRef(const std::string& sRef, std::string& sPort, std::string& sElement);
// Whether sRef has the form PORT/ELEMENT.
Status CheckElementRef(const std::string& sRef);
// The form the configuration stores names in: blanks and tabs removed, upper case, at
// most 20 characters.
std::string NormalisedName(const std::string& s);
// Comma-separated list for messages ("A, B, C").
std::string JoinNames(const std::vector<std::string>& names);

// Texts between this program (UTF-8) and the device handler's wide strings (UTF-16).
std::u16string Widen(const std::string& s);
std::string Narrow(const WCHAR* sz);

}  // namespace mvcli

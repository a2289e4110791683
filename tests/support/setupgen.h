// Setup files ("*.dhs") and moisture curves ("*.dhm") generated from the text format and
// the setup vocabulary, with what loading them must give. Each setup uses every keyword,
// 250 data lines on all 30 ports, blanks and tabs anywhere, letters in any case, comments,
// CR LF and LF line ends, lines the reader passes over, blocks without their type,
// function or number, LED ports and a port given twice. Curves mix a temperature block
// (given, empty or missing) with points below -1.0 volts, at equal voltages and
// incomplete ones. Plain C++ only, so that an application-like test can use it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace setupgen {

// A data keyword and the kind of value it holds: 'I' integer, 'R' real, 'T' text.
struct Keyword {
  const char* szName;
  char cType;
  std::vector<const char*> words;  // texts it is often given (coded ones among them)
};

inline const std::vector<Keyword>& DataKeywords() {
  static const std::vector<Keyword> keywords = {
      {"SAMPLETAKER", 'T', {"Yes", "No"}}, {"WGTRETAREVALUE", 'R', {}},
      {"WGTRETAREWARN", 'R', {}}, {"MOISTRETAREVALUE", 'R', {}}, {"MOISTRETAREWARN", 'R', {}},
      {"SETTLETIME", 'R', {}}, {"WEIGHTIME", 'R', {}}, {"COUNTDOWN", 'R', {}},
      {"TOTALWEIGHT", 'R', {}}, {"UNCOMPWEIGHT", 'R', {}},
      {"UNITOFMEASURE", 'T', {"English", "Metric"}}, {"TEMPPROBETYPE", 'T', {"LM34", "Type K"}},
      {"TEMPOFFSET", 'R', {}}, {"MOISTUREFIX", 'R', {}}, {"QUARTERWEIGHT", 'R', {}},
      {"QUARTERVOLTS", 'R', {}}, {"TESTDELAY", 'R', {}},
      {"TESTSUSPENDED", 'T', {"Suspended", "Hanging"}},
      {"TESTCONVERSION", 'T', {"Volume", "None"}}, {"TESTVOLUME", 'R', {}},
      {"NOVRAMPLOT", 'R', {}}, {"NOVRAMTEST", 'R', {}}, {"NOVRAMMOIST", 'R', {}},
      {"NOVRAMSLOPE", 'R', {}}, {"NOVRAMLVLTRIG", 'R', {}}, {"NOVRAMLOADOFF", 'R', {}},
      {"HOPPEROPENDELAY", 'R', {}}, {"CLEARDELAY", 'R', {}}, {"SAMPLECOUNT", 'I', {}},
      {"GATEOVERRIDE", 'T', {"Yes", "No"}},
      {"ACTTYPE", 'T', {"HCBT Pneumatic", "Bintrak", "Pneumatic", "Hydraulic",
                        "Electro Mechanical", "Wiper Motor"}},
      {"ACTSTATUS", 'I', {}}, {"OPENLSENABLED", 'T', {"Yes", "No"}},
      {"CLOSELSENABLED", 'T', {"Yes", "No"}}, {"OPENTRANTIMER", 'R', {}},
      {"CLOSETRANTIMER", 'R', {}}, {"OPENSTATETIMER", 'R', {}}, {"CURVOLTS", 'R', {}},
      {"CURWEIGHT", 'R', {}}, {"WEIGHTCOEF", 'R', {}}, {"WEIGHTOFFSET", 'R', {}},
      {"TAREVOLTS", 'R', {}}, {"CALIBVOLTS", 'R', {}}, {"CALIBWEIGHT", 'R', {}},
      {"SMSTATUS", 'T', {"On", "Off"}}, {"SMREFWEIGHT", 'R', {}}, {"MVPERVOLT", 'R', {}},
      {"FULLSCALELOAD", 'R', {}}, {"SMSENSORWEIGHT", 'R', {}}, {"SMSENSORVOLTS", 'R', {}},
      {"SMZEROWEIGHT", 'R', {}}, {"SMFACTOR", 'R', {}},
      {"CURRENTVALUE", 'T', {"Auto", "Manual"}}, {"LASTVALUE", 'T', {"Open", "Closed"}},
      {"CHECKAUTOMANUAL", 'T', {"Yes", "No"}}, {"TARELEVEL", 'R', {}},
      {"TRIGGERLEVEL", 'R', {}}, {"CURRENTLEVEL", 'R', {}}, {"OPENMARGIN", 'R', {}},
      {"CLOSEMARGIN", 'R', {}}, {"MOISTNAME", 'T', {"Wheat", "Barley Dry"}},
      {"MOISTURE", 'R', {}}, {"MOISTVOLTS", 'R', {}}, {"ABSMOIST", 'R', {}},
      {"EMSENSORVOLTS", 'R', {}}, {"TESTWEIGHT", 'R', {}}, {"EMFREQ", 'R', {}},
      {"EMTEMP", 'R', {}}, {"EMCORRECTION", 'R', {}}, {"EMVCOEF", 'R', {}},
      {"EMFCOEF", 'R', {}}, {"EMZCOEF", 'R', {}}, {"TAREFREQ", 'R', {}},
      {"LOADCENABLED", 'T', {"Yes", "No"}}, {"AUTOTAREENABLED", 'T', {"Yes", "No"}},
      {"NUMBEROFLOADCELLS", 'I', {}}, {"HOPPERPRESENT", 'T', {"Yes", "No"}},
  };
  return keywords;
}

// The fixed-value words; a word's code is its place in its list plus one.
inline const std::vector<const char*> kDeviceTypes = {
    "TwinHCap", "Single HCap", "Bintrak", "Regular Bucket", "Forage", "3Cell", "Twin Single BDS"};
inline const std::vector<const char*> kModuleTypes = {"PLMX", "Actuator", "Analog", "Front Panel"};
inline const std::vector<const char*> kPortTypes = {"Actuator", "Analog",  "Switch",
                                                    "Digital In", "EM Sensor", "Input",
                                                    "LED", "Output", "General"};
inline const std::vector<const char*> kPortFunctions = {
    "Standard", "Load Cell", "Slope And Motion", "Auto Manual", "Toggle", "Range Detect",
    "Limit Detect"};
constexpr int kLEDPort = 7;

constexpr int kPorts = 30;
constexpr int kElements = 250;
constexpr std::size_t kValueChars = 40;
constexpr std::size_t kNameChars = 20;

// What loading gives, as the reader keeps it: upper case, no blanks, cut to its field.
inline std::string Kept(const std::string& text, std::size_t nChars) {
  std::string kept;
  for (char c : text)
    if (c != ' ' && c != '\t' && kept.size() < nChars)
      kept += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return kept;
}

struct Element {
  int nPort = -1;
  std::string name;
  char cType = 'R';
  int nValue = 0;       // 'I'
  double dValue = 0.0;  // 'R'
  std::string text;     // 'T', as kept
};

struct Port {
  bool bInUse = false;
  int nType = -1, nFunction = -1, nModule = -1, nIndex = -1;
  std::string name, ccuName;
};

struct Module {
  int nType = -1, nNumber = -1;
};

struct Setup {
  std::string text;
  int nDeviceType = 1;
  std::string description;
  std::vector<Module> modules;
  Port ports[kPorts];
  std::vector<Element> elements;  // in element-number order
};

struct CurvePoint {
  double dMoisture, dVolts;
};

struct Curve {
  std::string text;
  enum { TEMPERATURE_GIVEN, TEMPERATURE_EMPTY, TEMPERATURE_MISSING } temperature;
  double dTemperature = 0.0;         // when given
  int nMoistureBlocks = 0;
  std::vector<CurvePoint> points;    // the points that load, in the order of the file

  // Whether the list gets a temperature entry: the one given, or the default one a file
  // with points but no temperature block gets.
  bool HasTemperatureEntry() const {
    return temperature == TEMPERATURE_GIVEN ||
           (temperature == TEMPERATURE_MISSING && nMoistureBlocks > 0);
  }
};

class Generator {
 public:
  explicit Generator(std::uint32_t nSeed) : m_rng(nSeed) {}

  Setup MakeSetup() {
    Setup s;
    std::string body;
    if (Chance(90)) body += GeneralBlock(s);
    int nModules = static_cast<int>(Pick(3));
    // Data lines: every keyword once (UNITOFMEASURE only once: the derivation reads the
    // first in the element table, whose order saving changes), the rest at random.
    std::vector<const Keyword*> lines;
    for (const Keyword& k : DataKeywords()) lines.push_back(&k);
    while (lines.size() < kElements) {
      const Keyword* k = &DataKeywords()[Pick(DataKeywords().size())];
      if (std::string(k->szName) != "UNITOFMEASURE") lines.push_back(k);
    }
    Shuffle(lines);
    // The ports in any order, each with a share of the lines; one port may come twice.
    std::vector<int> numbers;
    for (int i = 0; i < kPorts; ++i) numbers.push_back(i);
    if (Chance(50)) numbers.push_back(static_cast<int>(Pick(kPorts)));
    Shuffle(numbers);
    std::vector<std::size_t> cuts = {0, lines.size()};
    for (std::size_t i = 1; i < numbers.size(); ++i) cuts.push_back(Pick(lines.size() + 1));
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::string> blocks;
    for (std::size_t i = 0; i < numbers.size(); ++i)
      blocks.push_back(PortBlock(s, numbers[i], lines, cuts[i], cuts[i + 1]));
    // The modules anywhere among the ports; both keep their order, since module entries
    // and element numbers follow it.
    std::vector<std::size_t> places;
    for (int i = 0; i < nModules; ++i) places.push_back(Pick(blocks.size() + 1));
    std::sort(places.begin(), places.end());
    for (std::size_t i = 0; i < places.size(); ++i)
      blocks.insert(blocks.begin() + static_cast<long>(places[i] + i), ModuleBlock(s));
    s.text = Noise(true) + body;
    for (const std::string& block : blocks) s.text += block + Noise(true);
    return s;
  }

  Curve MakeCurve() {
    Curve c;
    int nRoll = static_cast<int>(Pick(10));
    c.temperature = nRoll < 6   ? Curve::TEMPERATURE_GIVEN
                    : nRoll < 8 ? Curve::TEMPERATURE_MISSING
                                : Curve::TEMPERATURE_EMPTY;
    c.text = Noise(true);
    if (c.temperature != Curve::TEMPERATURE_MISSING) {
      std::string items;
      if (c.temperature == Curve::TEMPERATURE_GIVEN) {
        c.dTemperature = static_cast<double>(Pick(4000)) / 100.0;
        items = Item("EMCalTemp", RealText(c.dTemperature));
      }
      c.text += Block("Temperature", items) + Noise(true);
    }
    // The temperature entry takes one of the 21 entries, whether read or made.
    c.nMoistureBlocks = static_cast<int>(Pick(21));
    for (int i = 0; i < c.nMoistureBlocks; ++i) {
      // Voltages from a small set, so that some are equal; below -1.0 too.
      double dVolts = static_cast<double>(Pick(17)) * 0.5 - 4.0;
      double dMoisture = static_cast<double>(Pick(3000)) / 100.0;
      int nKind = static_cast<int>(Pick(10));
      std::string items;
      if (nKind == 0) {
        items = Item("Moisture", RealText(dMoisture));  // no voltage: dropped
      } else if (nKind == 1) {
        items = Item("Volts", RealText(dVolts));        // no moisture: dropped
      } else {
        items = Chance(50) ? Item("Moisture", RealText(dMoisture)) + Item("Volts", RealText(dVolts))
                           : Item("Volts", RealText(dVolts)) + Item("Moisture", RealText(dMoisture));
        if (dVolts != -1.0) c.points.push_back({dMoisture, dVolts});  // -1.0: not given
      }
      c.text += Block("Moisture", items) + Noise(true);
    }
    return c;
  }

 private:
  std::uint64_t Pick(std::uint64_t n) { return n == 0 ? 0 : m_rng() % n; }
  bool Chance(int nPercent) { return static_cast<int>(Pick(100)) < nPercent; }
  template <typename T>
  void Shuffle(std::vector<T>& v) {
    for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[Pick(i)]);
  }

  // The text in random case with blanks and tabs here and there (the reader drops them).
  std::string Odd(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (Chance(8)) out += Chance(70) ? " " : "\t";
      if (c >= 'a' && c <= 'z' && Chance(50)) c = static_cast<char>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z' && Chance(50)) c = static_cast<char>(c - 'A' + 'a');
      out += c;
    }
    return out;
  }
  std::string End() { return Chance(40) ? "\r\n" : "\n"; }
  // Lines that every reader passes over: blank lines, comments, unknown markers.
  std::string Noise(bool bOutsideBlocks) {
    std::string out;
    while (Chance(25)) {
      switch (Pick(bOutsideBlocks ? 5 : 4)) {
        case 0: out += End(); break;
        case 1: out += "  \t" + End(); break;
        case 2: out += Odd("// a comment: <Start:Port> Type : LED") + End(); break;
        case 3: out += Odd("<Note:x>") + End(); break;
        default: out += Odd("Stray : line between blocks") + End(); break;
      }
    }
    return out;
  }
  std::string Item(const std::string& keyword, const std::string& value) {
    std::string line = (Chance(20) ? "  " : "") + Odd(keyword) + (Chance(50) ? " : " : ":") + value;
    if (Chance(15)) line += "   // " + Odd("note: a/b");
    return line + End() + Noise(false);
  }
  std::string Block(const std::string& name, const std::string& items) {
    return Odd("<Start:" + name + ">") + End() + Noise(false) + items + Odd("<End:" + name + ">") +
           End();
  }

  // A word of letters, digits and punctuation other than '/', with blanks inside.
  std::string Text(std::size_t nMax) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.:";
    std::size_t n = Pick(nMax + 1);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0 && Chance(10)) out += ' ';
      out += kChars[Pick(sizeof kChars - 1)];
    }
    return out;
  }
  // A name whose first letter is one the masks or the derivation look at.
  std::string Name() {
    static const char* const kStarts[] = {"A", "P", "T", "H", "L", "Q", "Test", "Plot", ""};
    std::string name = kStarts[Pick(9)];
    return name == "Test" || name == "Plot" ? (Chance(50) ? name : name + Text(6)) : name + Text(25);
  }

  // A real with at most six decimals, in one of the forms the reader takes.
  std::string RealText(double dValue) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "%.6f", dValue);
    std::string plain = sz;
    while (plain.back() == '0') plain.pop_back();
    if (plain.back() == '.') plain.pop_back();
    switch (Pick(4)) {
      case 0: return Odd(plain);
      case 1: return dValue >= 0 ? "+" + plain : plain;
      case 2: {
        std::snprintf(sz, sizeof sz, "%.6fE1", dValue / 10.0);  // exact: same decimal value
        std::string text = sz;
        return text.find("e-") == std::string::npos && std::strtod(text.c_str(), nullptr) == dValue
                   ? text : plain;
      }
      default: return plain + (plain.find('.') == std::string::npos ? ".000" : "000");
    }
  }
  double RealValue() {
    double d = static_cast<double>(Pick(10000000)) / static_cast<double>(1 + Pick(3) * 999);
    char sz[64];
    std::snprintf(sz, sizeof sz, "%.6f", Chance(30) ? -d : d);
    return std::strtod(sz, nullptr);
  }

  std::string GeneralBlock(Setup& s) {
    std::vector<std::string> items;
    if (Chance(90)) {
      s.nDeviceType = static_cast<int>(Pick(kDeviceTypes.size())) + 1;
      items.push_back(Item("DeviceType", Odd(kDeviceTypes[s.nDeviceType - 1])));
    }
    if (Chance(90)) {
      std::string text = Text(30);
      s.description = Kept(text, kNameChars);
      items.push_back(Item("File Description", text));
    }
    Shuffle(items);
    std::string all;
    for (const std::string& item : items) all += item;
    return Block("General", all) + Noise(true);
  }

  std::string ModuleBlock(Setup& s) {
    Module m;
    std::vector<std::string> items;
    if (Chance(85)) {
      m.nType = static_cast<int>(Pick(kModuleTypes.size())) + 1;
      items.push_back(Item("Type", Odd(kModuleTypes[m.nType - 1])));
    }
    if (Chance(85)) {
      m.nNumber = static_cast<int>(Pick(2));
      items.push_back(Item("Number", std::to_string(m.nNumber)));
    }
    Shuffle(items);
    s.modules.push_back(m);
    std::string all;
    for (const std::string& item : items) all += item;
    return Block("Module", all);
  }

  // One PORT block: its attributes in any order (the port number among them), then the
  // data lines lines[nFrom, nTo) with EMCALTEMP lines among them. A port given a second
  // time repeats its names, which the masks of its first block's lines were made from.
  std::string PortBlock(Setup& s, int nNumber, const std::vector<const Keyword*>& lines,
                        std::size_t nFrom, std::size_t nTo) {
    Port& port = s.ports[nNumber];
    bool bAgain = port.bInUse;
    Port p;
    p.bInUse = true;
    std::vector<std::string> items = {Item("PortNumber", Odd(std::to_string(nNumber)))};
    if (Chance(90)) {
      p.nType = static_cast<int>(Pick(kPortTypes.size())) + 1;
      items.push_back(Item("Type", Odd(kPortTypes[p.nType - 1])));
    }
    if (Chance(80)) {
      p.nFunction = static_cast<int>(Pick(kPortFunctions.size())) + 1;
      items.push_back(Item("Function", Odd(kPortFunctions[p.nFunction - 1])));
    }
    if (Chance(90)) {
      p.nModule = static_cast<int>(Pick(3)) - (Chance(10) ? 1 : 0);
      items.push_back(Item("ModuleNumber", std::to_string(p.nModule)));
    }
    if (Chance(90)) {
      p.nIndex = static_cast<int>(Pick(10));
      items.push_back(Item("Index", "+" + std::to_string(p.nIndex)));
    }
    std::string name = bAgain ? port.name : Name(), ccu = bAgain ? port.ccuName : Name();
    if (!name.empty() || Chance(50)) items.push_back(Item("Name", name));
    if (!ccu.empty() || Chance(50)) items.push_back(Item("CCUName", ccu));
    p.name = Kept(name, kNameChars);
    p.ccuName = Kept(ccu, kNameChars);
    Shuffle(items);
    for (std::size_t i = nFrom; i < nTo; ++i) {
      if (Chance(3)) items.push_back(Item("EMCalTemp", RealText(RealValue())));
      if (Chance(1)) items.push_back(Odd("<Start:Port>") + End());  // passed over inside a block
      items.push_back(DataLine(s, nNumber, *lines[i]));
    }
    port = p;
    std::string all;
    for (const std::string& item : items) all += item;
    return Block("Port", all);
  }

  std::string DataLine(Setup& s, int nPort, const Keyword& k) {
    Element e;
    e.nPort = nPort;
    e.name = k.szName;
    e.cType = k.cType;
    std::string value;
    if (k.cType == 'I') {
      e.nValue = static_cast<int>(Pick(200000)) - 1000;
      std::string sign = e.nValue < 0 ? "" : Chance(20) ? "+" : Chance(20) ? "00" : "";
      value = Odd(sign + std::to_string(e.nValue));
    } else if (k.cType == 'R') {
      if (Chance(3)) {
        value = Chance(50) ? "" : "none";  // no number: 0
      } else {
        e.dValue = RealValue();
        value = RealText(e.dValue);
      }
      if (e.name == "SETTLETIME") e.dValue = 0.0;  // whatever the file says
    } else {
      value = !k.words.empty() && Chance(70) ? std::string(k.words[Pick(k.words.size())])
                                             : Text(Chance(10) ? 50 : 20);
      e.text = Kept(value, kValueChars);
      value = Odd(value);
    }
    s.elements.push_back(e);
    return Item(k.szName, value);
  }

  std::mt19937 m_rng;
};

// The list a curve loads as: by voltage, a later point before an earlier one of the same
// voltage, the temperature entry at -1.0 volts.
inline std::vector<std::pair<double, double>> ExpectedList(const Curve& c) {
  std::vector<std::pair<double, double>> list;
  if (c.HasTemperatureEntry()) list.emplace_back(-1.0, -1.0);
  for (const CurvePoint& p : c.points) {
    auto at = std::find_if(list.begin(), list.end(),
                           [&](const auto& e) { return e.second >= p.dVolts; });
    list.insert(at, {p.dMoisture, p.dVolts});
  }
  return list;
}

// The elements of the application's structure for the curve read, in order: the
// temperature entry first (-1.0, -1.0), then the other entries of the list.
inline std::vector<std::pair<double, double>> ExpectedArray(const Curve& c) {
  std::vector<std::pair<double, double>> list = ExpectedList(c);
  std::stable_partition(list.begin(), list.end(), [](const auto& e) { return e.second == -1.0; });
  return list;
}

// The file the application's save writes for the curve it read: the temperature first
// (the one read, or the one a default entry got), then the points by voltage, those of
// one voltage in the order of the file.
inline std::string ExpectedSave(const Curve& c, double dTemperature) {
  auto f = [](double d) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "%f", d);
    return std::string(sz);
  };
  const std::string heading = "//\r\n//    \r\n//\r\n";
  std::string text;
  if (c.HasTemperatureEntry())
    text += heading + "<Start:Temperature>\r\nEMCalTemp : " + f(dTemperature) +
            "\r\n<End:Temperature>\r\n";
  std::vector<CurvePoint> points = c.points;
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& a, const auto& b) { return a.dVolts < b.dVolts; });
  for (const CurvePoint& p : points)
    text += heading + "<Start:Moisture>\r\nMoisture : " + f(p.dMoisture) + "\r\nVolts : " +
            f(p.dVolts) + "\r\n<End:Moisture>\r\n";
  return text;
}

}  // namespace setupgen

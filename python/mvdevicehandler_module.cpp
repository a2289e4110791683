// mvdevicehandler: the device handler as a Python module.
//
// One DeviceHandler owns a CMVDeviceHandler, a router connection, a notification sink and
// the notification queue the sink fills. Every library call runs with the interpreter's
// lock released, so other Python threads go on while a call waits for the device-handler
// thread. Arguments are checked here before they reach the library: a wrong type raises
// TypeError, a number its field cannot hold or a text that does not fit its field raises
// ValueError; what the library refuses comes back as mvdevicehandler.Error with its code.
#include "mvdevicehandler.h"
#include "mvdevicehandler_codes.h"
#include "notifyqueue.h"
#include "platform/mvtesthooks.h"

#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace mvdh::py;

namespace {

using Handler = CMVDeviceHandler;

// --- Codes --------------------------------------------------------------------------

constexpr int kMaxElement = 249;          // element numbers 0 to 249
// These three kinds are chosen by a record's source, not by a notification code. KindOf and Kinds
// share the constants, so the name a notification carries is the name wait_for accepts.
constexpr const char kOverflowKind[] = "QueueOverflow";
constexpr const char kReadingsKind[] = "BDSReadings";
constexpr const char kSetupKind[] = "BDSSetup";

// The entry of an operation's result: the device handler's own codes first, then the
// router's, which routed operations pass on unchanged.
const DHCodeInfo* ResultInfo(int nCode) {
  // The order decides when both kinds hold the same number: the device handler's own entry wins.
  // Null means neither knows the code, which Meaning and RaiseError accept.
  const DHCodeInfo* p = DHFindCode(nCode, DHCodeKind::Result);
  return p ? p : DHFindCode(nCode, DHCodeKind::Router);
}

// The entry of a code that ended the device-handler thread: a result code, a router code,
// a driver code, or a driver command's base combined with its cause.
const DHCodeInfo* ThreadCloseInfo(int nCode) {
  // An exact entry goes before the search for a base, so a code that merely happens to contain a
  // base's bits keeps its own name.
  if (const DHCodeInfo* p = ResultInfo(nCode)) return p;
  if (const DHCodeInfo* p = DHFindCode(nCode, DHCodeKind::Driver)) return p;
  const DHCodeInfo* pBase = nullptr;
  // A base matches when its bits are all set in the code, and the largest match is kept. With
  // bases 0x100 and 0x300, say, code 0x305 contains both and is reported as 0x300; code 0x105
  // contains the first alone.
  for (const DHCodeInfo& info : kDHCodes)
    if (info.kind == DHCodeKind::DriverBase && (nCode & info.nCode) == info.nCode &&
        (!pBase || info.nCode > pBase->nCode))
      pBase = &info;
  // Still null when no base fits; the callers then show an empty name and "unknown code".
  return pBase;
}

// Takes null so that a lookup's result can be passed straight in.
std::string Meaning(const DHCodeInfo* p) { return p ? p->szMeaning : "unknown code"; }

// Set while the module is initialised, from the class in kErrorSource. RaiseError calls it, so it
// has to be filled before a bound method can fail.
py::object g_errorType;  // mvdevicehandler.Error

// Builds the exception object itself instead of a message, so that a script can read code and
// operation as attributes. Needs the interpreter's lock.
[[noreturn]] void RaiseError(const char* szOperation, int nCode, const DHCodeInfo* pInfo) {
  // The order of the arguments is that of Error.__init__: code, operation, name, meaning. An
  // unknown code gives an empty name, which Error.__str__ leaves out.
  py::object error = g_errorType(nCode, szOperation, pInfo ? pInfo->szName : "", Meaning(pInfo));
  PyErr_SetObject(g_errorType.ptr(), error.ptr());
  // error_already_set picks up the Python error set on the line before, so the two statements
  // belong together; pybind11 hands it back to the interpreter at the binding's edge.
  throw py::error_already_set();
}

// Must run with the interpreter's lock held, because it may create a Python exception. Call and
// Lifecycle have taken the lock back by the time they return their result.
void Check(const char* szOperation, int nResult) {
  if (nResult != DH_OK) RaiseError(szOperation, nResult, ResultInfo(nResult));
}

// --- Arguments ----------------------------------------------------------------------

[[noreturn]] void Raise(PyObject* type, const std::string& s) {
  // The error must be set before the throw, since the C++ exception takes over the pending Python
  // error.
  PyErr_SetString(type, s.c_str());
  throw py::error_already_set();
}

std::string TypeName(py::handle h) { return Py_TYPE(h.ptr())->tp_name; }

// Every integer argument from a script goes through here with the limits of its field, so the
// casts in the callers lose nothing. Both limits are allowed values.
long long IntArg(py::handle h, const char* szName, long long nMin, long long nMax) {
  // A Python bool is a subclass of int and would pass PyLong_Check, so that True would count as
  // element 1; it is refused first.
  if (PyBool_Check(h.ptr()) || !PyLong_Check(h.ptr()))
    Raise(PyExc_TypeError, std::string(szName) + " must be an int, not " + TypeName(h));
  // For a number beyond 64 bits the conversion returns -1 and sets nOverflow without raising.
  // Testing the range alone would let 2**70 through Int32 as -1.
  int nOverflow = 0;
  long long n = PyLong_AsLongLongAndOverflow(h.ptr(), &nOverflow);
  if (nOverflow != 0 || n < nMin || n > nMax)
    Raise(PyExc_ValueError, std::string(szName) + " must be from " + std::to_string(nMin) +
                                " to " + std::to_string(nMax) + ", not " +
                                py::str(h).cast<std::string>());
  return n;
}

int Int32(py::handle h, const char* szName) {
  return static_cast<int>(IntArg(h, szName, std::numeric_limits<int>::min(),
                                 std::numeric_limits<int>::max()));
}

// Checks the range 0 to 249 and no more; whether the element is in use is left to the library,
// which answers with a result code.
int Element(py::handle h, const char* szName = "element") {
  return static_cast<int>(IntArg(h, szName, 0, kMaxElement));
}

// Takes ints as well as floats, but no bools. NaN and infinity pass, so a caller that cannot use
// them tests for them itself, as Deadline does.
double FloatArg(py::handle h, const char* szName) {
  if (PyBool_Check(h.ptr()) || !(PyFloat_Check(h.ptr()) || PyLong_Check(h.ptr())))
    Raise(PyExc_TypeError, std::string(szName) + " must be a number, not " + TypeName(h));
  double d = PyFloat_AsDouble(h.ptr());
  // -1.0 is a legal value and also the mark of a failed conversion; the pending Python error tells
  // the two apart.
  if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return d;
}

// A text of 8-bit characters as the library's fields hold it: UTF-8, at most nBytes bytes
// (the field's terminator not counted), no NUL inside.
std::string TextArg(py::handle h, const char* szName, std::size_t nBytes) {
  if (!PyUnicode_Check(h.ptr()))
    Raise(PyExc_TypeError, std::string(szName) + " must be a str, not " + TypeName(h));
  // The pointer belongs to the str object, which keeps the UTF-8 form cached; the copy into s
  // makes the result independent of that object.
  Py_ssize_t nSize = 0;
  const char* p = PyUnicode_AsUTF8AndSize(h.ptr(), &nSize);
  if (!p) {
    PyErr_Clear();
    Raise(PyExc_ValueError, std::string(szName) + " cannot be encoded as UTF-8");
  }
  std::string s(p, static_cast<std::size_t>(nSize));
  // The library gets the text as a zero-terminated pointer, so a NUL inside would silently cut off
  // the rest.
  if (s.find('\0') != std::string::npos)
    Raise(PyExc_ValueError, std::string(szName) + " must not contain a NUL character");
  // Bytes are counted, not characters: 'é' takes two, so a field of 80 bytes holds 40 of them.
  if (s.size() > nBytes)
    Raise(PyExc_ValueError, std::string(szName) + " is " + std::to_string(s.size()) +
                                " bytes in UTF-8; its field holds at most " +
                                std::to_string(nBytes));
  return s;
}

// A text of 16-bit characters (a name or path; a path-like object is taken by its
// os.fspath): at most nChars UTF-16 units, and as many UTF-8 bytes where the library
// counts those too.
std::u16string WideArg(py::handle h, const char* szName, std::size_t nChars, bool bUtf8Too) {
  py::object text = py::reinterpret_borrow<py::object>(h);
  if (!PyUnicode_Check(h.ptr())) {
    // Looks for __fspath__ first, so that an unrelated object gets an error naming the argument
    // rather than the one os.fspath would raise.
    if (!PyObject_HasAttrString(h.ptr(), "__fspath__"))
      Raise(PyExc_TypeError, std::string(szName) + " must be a str or a path, not " + TypeName(h));
    // os.fspath may also return bytes, hence the second check for a str below.
    text = py::module_::import("os").attr("fspath")(h);
    if (!PyUnicode_Check(text.ptr()))
      Raise(PyExc_TypeError, std::string(szName) + " must be a str path, not " + TypeName(text));
  }
  // Called for its checks: no NUL and no lone surrogate. The limit is out of reach on purpose,
  // because this text is measured in UTF-16 units further down.
  std::string sUtf8 = TextArg(text, szName, std::numeric_limits<std::size_t>::max());
  // The two counts differ outside ASCII: 100 characters of '€' are 100 UTF-16 units but 300 bytes
  // in UTF-8.
  if (bUtf8Too && sUtf8.size() > nChars)
    Raise(PyExc_ValueError, std::string(szName) + " is " + std::to_string(sUtf8.size()) +
                                " bytes in UTF-8; it may have at most " + std::to_string(nChars));
  // Naming the byte order keeps the codec from writing a byte order mark, which plain "utf-16"
  // would put in front of the name as an extra character.
  py::object utf16 = py::reinterpret_steal<py::object>(
      PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "strict"));
  if (!utf16) {
    PyErr_Clear();
    Raise(PyExc_ValueError, std::string(szName) + " cannot be encoded as UTF-16");
  }
  std::string sBytes = utf16.cast<py::bytes>();
  // Two bytes make one unit, and a character beyond U+FFFF takes two units; the length checked
  // below is therefore that of the field, not Python's len().
  std::u16string s(sBytes.size() / 2, u'\0');
  // Copying the bytes as they are relies on char16_t being little-endian in memory, to match the
  // codec above.
  std::memcpy(s.data(), sBytes.data(), s.size() * 2);
  if (s.size() > nChars)
    Raise(PyExc_ValueError, std::string(szName) + " is " + std::to_string(s.size()) +
                                " characters in UTF-16; its field holds at most " +
                                std::to_string(nChars));
  return s;
}

// Seconds to wait: None (or infinity) waits for good.
Clock::time_point Deadline(py::handle h) {
  // The largest time point stands for no deadline; DeviceHandler::Find takes the smaller of it and
  // its own short slice, so nothing is added to it.
  if (h.is_none()) return Clock::time_point::max();
  double d = FloatArg(h, "timeout");
  // NaN needs its own test, because it compares false with everything and would slip past d < 0.
  if (std::isnan(d) || d < 0) Raise(PyExc_ValueError, "timeout must be None or seconds >= 0");
  // The bound keeps the conversion below within range: 1e9 seconds are 1e18 ns, while a clock
  // counting nanoseconds in 64 bits ends near 9.2e18. Longer waits, over 31 years, count as
  // endless.
  if (std::isinf(d) || d > 1e9) return Clock::time_point::max();
  // A timeout of 0 gives the present moment, which turns the wait into a single look at the queue.
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(d));
}

// Reads a fixed field that may be filled to its last byte without a terminator, so the length is
// bounded by nCap. Bytes that are not UTF-8 become replacement characters instead of raising,
// since the text comes from outside the script.
py::str FieldText(const char* p, std::size_t nCap) {
  std::size_t n = strnlen(p, nCap);
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(n), "replace"));
}

// The counterpart of FieldText for 16-bit fields: ends at the terminator or at nCap units,
// whichever comes first.
py::str WideText(const WCHAR* p, std::size_t nCap) {
  std::size_t n = 0;
  while (n < nCap && p[n] != 0) ++n;
  // A fixed order also makes the decoder keep a leading U+FEFF as a character; with 0 it would
  // read it as a byte order mark and drop it.
  int nOrder = -1;  // little-endian
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF16(
      reinterpret_cast<const char*>(p), static_cast<Py_ssize_t>(n * 2), "replace", &nOrder));
}

// N comes from the array's type, so the list has the full length of the field, unused entries
// included.
template <std::size_t N, class T>
py::list ListOf(const T (&values)[N]) {
  py::list l;
  for (const T& v : values) l.append(v);
  return l;
}

// A sequence of exactly N items, each converted by `item`.
template <std::size_t N, class T, class F>
void FillFrom(py::handle h, const char* szName, T (&out)[N], F item) {
  // A str satisfies PySequence_Check too, and would otherwise fail later with a confusing error
  // about its first character.
  if (PyUnicode_Check(h.ptr()) || !PySequence_Check(h.ptr()))
    Raise(PyExc_TypeError, std::string(szName) + " must be a sequence, not " + TypeName(h));
  py::sequence seq = py::reinterpret_borrow<py::sequence>(h);
  // Neither padding nor cutting is done: the arrays have fixed positions, so a list of another
  // length is refused before an item is converted.
  if (seq.size() != N)
    Raise(PyExc_ValueError, std::string(szName) + " must have " + std::to_string(N) +
                                " items, not " + std::to_string(seq.size()));
  // `item` receives the field's name with the value, so its error names the argument the script
  // passed.
  for (std::size_t i = 0; i < N; ++i) out[i] = item(seq[i], szName);
}

float Float32(py::handle h, const char* szName) { return static_cast<float>(FloatArg(h, szName)); }

// --- Structures ---------------------------------------------------------------------

struct BdsSetup {
  // Zeroed at the start; the constructor bound in BindStructures then copies its three parts in.
  BDS_SETUP_STRUCT s{};
};

struct MoistureCurve {
  // Starts as zeros, so the positions are 0 here, not the empty mark -1; that mark is set by the
  // Python constructor alone.
  DH_Message_Moisture_Array_Structure s{};
};

// --- Notifications ------------------------------------------------------------------

struct Notification {
  // The form a script sees. It holds Python objects and may be made or destroyed under the
  // interpreter's lock only, which is why the queue stores plain Records and MakeNotification
  // converts them when they are taken out.
  std::string kind;
  int code = 0;
  // Filled by DataValue alone; None says that the notification is not about one element.
  py::object element = py::none();
  py::object value = py::none();
  // Filled for the library's own deliveries; the bulk density answers and the overflow record have
  // no sequence number and stay None.
  py::object seq = py::none();
  double time = 0.0;
  py::dict fields;
};

// Must stay free of Python calls: WaitFor's match runs it while the interpreter's lock is
// released.
const char* KindOf(const Record& r) {
  switch (r.source) {
    case RecordSource::BdsReadings: return kReadingsKind;
    case RecordSource::BdsSetup: return kSetupKind;
    case RecordSource::Overflow: return kOverflowKind;
    // Only this source carries a notification code worth looking up, so it goes on to the table
    // below.
    case RecordSource::Device: break;
  }
  const DHCodeInfo* p = DHFindCode(r.msg.nMsgCode, DHCodeKind::Notification);
  // A code without an entry is still delivered, under a general name and with its number in
  // `code`.
  return p ? p->szName : "Unknown";
}

// Why the unit was lost, in words: the link's error, the driver's, or the unanswered request.
std::string LinkDownCause(const DH_Msg_LinkDown& d) {
  // Driver and link errors can both be set. The text then reads "the unit could not be brought up:
  // ... (code); link error", the driver's part first.
  std::string s;
  if (d.nDriverError != 0)
    s = "the unit could not be brought up: " + Meaning(ThreadCloseInfo(d.nDriverError)) + " (" +
        std::to_string(d.nDriverError) + ")";
  if (d.nLinkError != 0) {
    const DHCodeInfo* p = DHFindCode(d.nLinkError, DHCodeKind::Link);
    std::string sLink = p ? p->szMeaning : "an error the link does not know";
    // The system error only refines a link error; on its own it adds nothing to the text.
    if (d.nSystemError != 0) sLink += " (" + std::string(std::strerror(d.nSystemError)) + ")";
    s = s.empty() ? sLink : s + "; " + sLink;
  }
  // With neither code set the loss came from silence, not from a reported error.
  return s.empty() ? "the unit left one request unanswered four times" : s;
}

template <std::size_t N>
py::dict Pairs(const int (&elements)[N], const int (&values)[N]) {
  py::dict d;
  // An element of -1 marks an unused place and is skipped, not taken as the end: elements {12, -1,
  // 14} with values {1, 0, 0} give {12: 1, 14: 0}.
  for (std::size_t i = 0; i < N; ++i)
    if (elements[i] != -1) d[py::int_(elements[i])] = values[i];
  return d;
}

// A payload field that is also the notification's value.
void SetValue(Notification& n, const char* szField, py::object value) {
  // The dictionary takes its own reference before the value is moved away. In the other order the
  // field would receive an empty object.
  n.fields[szField] = value;
  n.value = std::move(value);
}

// The value goes into n.value but not into the fields; the Notification's repr relies on that to
// print it once.
void DataValue(Notification& n, const DH_Msg_DataValue& v) {
  n.element = py::int_(v.nElement);
  n.fields["data_type"] = v.nDataType;
  // The type says which of the payload's value members counts, so no other is read. An unknown
  // type leaves the value None, and data_type still shows what came.
  switch (v.nDataType) {
    case DT_INTEGER: n.value = py::int_(v.nValue); break;
    case DT_REAL: n.value = py::float_(v.fValue); break;
    case DT_TEXT: n.value = FieldText(v.szValue, sizeof v.szValue); break;
    default: break;
  }
}

void DevicePayload(Notification& n, const DH_Windows_Msg_Structure& m) {
  const auto& p = m.payload;
  // Set before the switch, so that a delivery without a payload of its own has its number too.
  n.seq = py::int_(m.nSeqNum);
  switch (m.nMsgCode) {
    case DH_NOTIFY_ANALOGDATA:
    // Both codes carry the same payload and differ in their kind alone.
    case DH_NOTIFY_CYCLEDATA: DataValue(n, p.dataValue); break;
    case DH_NOTIFY_ERRORDATA:
      n.fields["error_number"] = p.codeText.nCode;
      SetValue(n, "text", FieldText(p.codeText.szText, sizeof p.codeText.szText));
      break;
    case DH_NOTIFY_VERSION:
      n.fields["version_type"] = p.codeText.nCode;
      SetValue(n, "text", FieldText(p.codeText.szText, sizeof p.codeText.szText));
      break;
    case DH_NOTIFY_WANDDATA:
      SetValue(n, "text", FieldText(p.szWandData, sizeof p.szWandData));
      break;
    case DH_NOTIFY_TARERESULT:
      // Exactly 1 counts as out of tare; another value reads as False.
      SetValue(n, "out_of_tare", py::bool_(p.tareResult.nOutOfTare == 1));
      n.fields["weight"] = p.tareResult.fWeight;
      n.fields["moisture"] = p.tareResult.fMoisture;
      break;
    case DH_NOTIFY_GATESTATUS:
      // The value is a dictionary from element number to state, holding just the places in use.
      SetValue(n, "gates", Pairs(p.gateStatus.nElements, p.gateStatus.nValues));
      break;
    case DH_NOTIFY_SWITCHES:
      SetValue(n, "switches", Pairs(p.switches.nElements, p.switches.nValues));
      break;
    case DH_NOTIFY_CCUCOMMDOWN:
    // A lost link and a unit that did not come up share one payload. The raw codes stay in the
    // fields for a script to test, while the value is the readable cause.
    case DH_NOTIFY_CCUNOTSTARTED:
      n.fields["link_error"] = p.linkDown.nLinkError;
      n.fields["system_error"] = p.linkDown.nSystemError;
      n.fields["driver_error"] = p.linkDown.nDriverError;
      SetValue(n, "cause", py::str(LinkDownCause(p.linkDown)));
      break;
    case DH_NOTIFY_DHTHREADCLOSE: {
      // The code can come from the device handler, the router or the driver, so the wider search
      // is used here, as it is in WaitFor.
      const DHCodeInfo* pInfo = ThreadCloseInfo(p.codeText.nCode);
      SetValue(n, "result", py::int_(p.codeText.nCode));
      n.fields["name"] = pInfo ? pInfo->szName : "";
      n.fields["meaning"] = Meaning(pInfo);
      break;
    }
    case DH_NOTIFY_RETARECOMPLETE: SetValue(n, "values", ListOf(p.retareComplete.nValues));
      break;
    // The other codes have nothing beyond kind, code, seq and time.
    default: break;
  }
}

// Turns a queued record into a Python object, with the interpreter's lock held. This happens on
// the script's thread after the record has left the queue, so the thread that delivers it never
// waits for Python.
py::object MakeNotification(const Record& r) {
  Notification n;
  n.kind = KindOf(r);
  // Seconds as a double from the clock's own start, so times can be subtracted from one another
  // but do not name a date.
  n.time = std::chrono::duration<double>(r.tArrived.time_since_epoch()).count();
  switch (r.source) {
    case RecordSource::Device:
      n.code = r.msg.nMsgCode;
      DevicePayload(n, r.msg);
      break;
    case RecordSource::BdsReadings:
      // These answers have no notification code, so the window message stands in for it.
      n.code = static_cast<int>(WM_BDS_READINGS);
      SetValue(n, "readings", ListOf(r.readings.fReadings));
      break;
    case RecordSource::BdsSetup:
      n.code = static_cast<int>(WM_BDS_SETUP);
      SetValue(n, "setup", py::cast(BdsSetup{r.setup}));
      break;
    case RecordSource::Overflow:
      // The code stays 0 and seq None, since this record comes from the queue itself; the value
      // says how many notifications the gap covers.
      SetValue(n, "lost", py::int_(r.nLost));
      break;
  }
  // Moved into the Python object, so its references are handed over rather than counted twice.
  return py::cast(std::move(n));
}

// --- The device handler -------------------------------------------------------------

class DeviceHandler;
// Guards g_live and is held just long enough to change or copy the set. Stopping a handler under
// it would make other handlers' constructors and destructors wait for the whole shutdown.
std::mutex g_liveLock;
std::set<DeviceHandler*> g_live;  // for the shutdown at the interpreter's exit

// Three kinds of thread meet here: scripts' threads in the bound methods, the library's thread in
// Proc, and whichever thread destroys the object. The interpreter's lock is released before
// m_lifecycle is waited for in Call and Lifecycle, and Proc takes neither lock, so a shutdown can
// wait for the library's thread while that thread delivers its last message.
class DeviceHandler {
 public:
  explicit DeviceHandler(std::size_t nQueue) : m_queue(nQueue) {
    // The sink exists before anything is started, because Init and the bulk density calls hand its
    // number to the library.
    m_hWnd = MVCreateWindow(&DeviceHandler::Proc, this);
    std::lock_guard<std::mutex> lock(g_liveLock);
    g_live.insert(this);
  }
  ~DeviceHandler() {
    {
      // Leaves the set first, so that the exit hook no longer finds a handler whose members are
      // about to go.
      std::lock_guard<std::mutex> lock(g_liveLock);
      g_live.erase(this);
    }
    // The lock may be released only by a thread that holds it, hence the test. Close can wait for
    // the library's thread to end, and other Python threads go on meanwhile.
    if (PyGILState_Check()) {
      py::gil_scoped_release nogil;
      Close();
    } else {
      Close();
    }
  }
  DeviceHandler(const DeviceHandler&) = delete;
  DeviceHandler& operator=(const DeviceHandler&) = delete;

  // A routed operation: the lock released, alongside other threads' operations.
  template <class F>
  int Call(F&& f) {
    // Declared before the shared lock, so on return the shared lock is given up first and the
    // interpreter's lock taken back after it. In the other order a thread could hold m_lifecycle
    // while waiting for Python. `f` runs without the interpreter's lock, so it must not touch a
    // Python object; the bindings convert arguments before and results after.
    py::gil_scoped_release nogil;
    std::shared_lock<std::shared_mutex> lock(m_lifecycle);
    return f(m_dh);
  }
  // Starting and stopping the thread: alone.
  template <class F>
  int Lifecycle(F&& f) {
    py::gil_scoped_release nogil;
    // Waits for the routed operations under way to return and keeps new ones out until `f` is
    // done, so none meets a thread that is half started or half stopped. `f` is bound by the same
    // rule as in Call.
    std::unique_lock<std::shared_mutex> lock(m_lifecycle);
    return f(m_dh);
  }
  template <class F>
  void Run(const char* szOperation, F&& f) {
    // The result is checked after Call has returned, when the interpreter's lock is held again and
    // an Error can be made.
    Check(szOperation, Call(std::forward<F>(f)));
  }

  void Init(const std::u16string& sDir, const std::u16string& sPort) {
    // The device-handler thread is one per process: the library refuses a second start
    // (651) while one runs, whichever handler asks.
    Check("init", Lifecycle([&](Handler&) {
            // The router connection is made at the first start and kept across shutdowns; a failed
            // attempt leaves m_nConn negative, so the next init tries again.
            if (m_nConn < 0) {
              // A router code leaves the lambda as the result, and Check raises it as init's
              // error.
              if (int nResult = Connect()) return nResult;
            }
            int nResult = m_dh.VQMVH_Init(m_nConn, sDir.c_str(), m_hWnd, sPort.c_str());
            if (nResult == DH_OK) m_bStarted = true;  // a refused second start leaves it running
            return nResult;
          }));
  }
  int Shutdown() {
    // Returns the raw code instead of raising, because shutdown() reports 308 while __exit__
    // passes over it.
    return Lifecycle([&](Handler&) {
      // A thread that did not end in time (311) is still there: the exit hook and the
      // with block's end try again.
      int nResult = m_dh.VQMVH_Shutdown();
      // Both results mean that no thread is left. After another one the flag stays set, so a later
      // attempt is not skipped.
      if (nResult == DH_OK || nResult == VQ_ERR_STRUCT_NOT_FOUND) m_bStarted = false;
      return nResult;
    });
  }
  // Read without m_lifecycle, so that asking does not wait for an init or a shutdown under way.
  bool Started() const { return m_bStarted; }
  // Called at the interpreter's exit, the lock released.
  void StopForExit() {
    std::unique_lock<std::shared_mutex> lock(m_lifecycle);
    // The result is dropped, as nobody is left to report it to.
    if (m_bStarted) m_dh.VQMVH_Shutdown();
    // Cleared whatever the result, so the exit hook followed by the destructor does not ask the
    // library twice.
    m_bStarted = false;
  }

  // The notification that `match` picks, waiting until tUntil; Ctrl-C ends the wait.
  std::optional<Record> Find(const NotificationQueue::Match& match, Clock::time_point tUntil) {
    for (;;) {
      // Python runs signal handlers only when its own code or PyErr_CheckSignals gets a turn, so a
      // long wait is cut into slices of 100 ms. A timeout of 0.25 s becomes waits of about 100,
      // 100 and 50 ms.
      Clock::time_point tSlice = Clock::now() + std::chrono::milliseconds(100);
      std::optional<Record> r;
      {
        py::gil_scoped_release nogil;
        // `match` is called here without the interpreter's lock and must be plain C++. The smaller
        // time keeps the last slice from running past the deadline.
        r = m_queue.Find(match, std::min(tSlice, tUntil));
      }
      // Tested after the look at the queue, so a timeout of 0 still finds a record that is already
      // there.
      if (r || Clock::now() >= tUntil) return r;
      // Needs the interpreter's lock, which came back at the end of the block above. A handler
      // that raised, as for Ctrl-C, ends the wait with its exception.
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }

  // A put-setup structure is read only when its request goes out, after the call has
  // returned: each stays until the handler is closed.
  BDS_SETUP_STRUCT* KeepSetup(const BDS_SETUP_STRUCT& s) {
    // A lock of its own is needed because routed operations share m_lifecycle and do not keep each
    // other out.
    std::lock_guard<std::mutex> lock(m_putLock);
    // A deque leaves its elements where they are when one is added at the end, so pointers given
    // out earlier stay valid; a vector would move them when it grows.
    m_putSetups.push_back(s);
    return &m_putSetups.back();
  }

  HWND Window() const { return m_hWnd; }
  NotificationQueue& Queue() { return m_queue; }

 private:
  // The first free router slot of an application.
  int Connect() {
    // Starts as "in use" so that the loop is entered, and is also what the caller gets when every
    // slot tried was taken.
    int nResult = VQ_ERR_SLOT_IN_USE;
    // Slot 0 is left out, as are the two slots tested below. The loop goes on only while slots are
    // taken; success or another error ends it at once.
    for (int nSlot = 1; nSlot < VQ_MAX_SLOTS && nResult == VQ_ERR_SLOT_IN_USE; ++nSlot)
      if (nSlot != DH_ROUTER_SLOT && nSlot != COMMS_ROUTER_SLOT)
        nResult = CVQMsgRouter::MRConnect(0, nSlot, &m_nConn, 0);
    // Init and Close tell from the sign whether there is a connection, so a failed attempt must
    // leave -1, whatever the call wrote.
    if (nResult != VQ_OK) m_nConn = -1;
    return nResult;
  }
  void Close() {
    // The order counts: first the library's thread is stopped, then the sink is removed, then the
    // connection that the thread used is given back.
    StopForExit();
    // Waits for a call of Proc on another thread to return, so afterwards nothing uses `this` and
    // the members can be destroyed.
    MVDestroyWindow(m_hWnd);
    if (m_nConn >= 0) CVQMsgRouter::MRDisconnect(m_nConn);
  }

  // The notification sink, on the device handler's thread: takes the record and queues it.
  static std::intptr_t Proc(HWND, std::uint32_t uMsg, std::uintptr_t, std::intptr_t lParam,
                            void* pContext) {
    // The pointer given to MVCreateWindow in the constructor; it stays valid because Close
    // unregisters the sink before the object goes.
    auto* self = static_cast<DeviceHandler*>(pContext);
    Record r;
    // Taken before the data is copied, so the time is that of arrival and not of the script's
    // reading.
    r.tArrived = Clock::now();
    switch (uMsg) {
      // This message only announces a delivery; its data is fetched from the handler here, while
      // the call is under way.
      case WM_DH_NOTIFY: self->m_dh.VQMVH_GetWinMsgData(r.msg); break;
      case WM_BDS_READINGS:
        r.source = RecordSource::BdsReadings;
        // The data is copied during the call, so the record does not depend on how long the
        // sender's memory lives. With a null lParam the structure stays as Record set it up.
        if (lParam) std::memcpy(&r.readings, reinterpret_cast<const void*>(lParam), sizeof r.readings);
        break;
      case WM_BDS_SETUP:
        r.source = RecordSource::BdsSetup;
        if (lParam) std::memcpy(&r.setup, reinterpret_cast<const void*>(lParam), sizeof r.setup);
        break;
      // Other messages are not queued, and the 0 tells the sender that they were not handled.
      default: return 0;
    }
    // A plain copy into the queue, without the interpreter's lock: the library's thread must not
    // wait for a script, least of all for one that is itself waiting in Shutdown.
    self->m_queue.Push(r);
    return 1;
  }

  CMVDeviceHandler m_dh;
  NotificationQueue m_queue;
  HWND m_hWnd = 0;
  // -1 until Connect succeeds; slots and connections are tested by sign.
  int m_nConn = -1;
  std::atomic<bool> m_bStarted{false};  // written under m_lifecycle
  // Shared by the routed operations, held alone while the thread is started or stopped.
  std::shared_mutex m_lifecycle;
  std::mutex m_putLock;
  std::deque<BDS_SETUP_STRUCT> m_putSetups;
};

// With the interpreter's lock held, so that no handler is destroyed meanwhile.
void ShutdownAllAtExit() {
  std::vector<DeviceHandler*> live;
  {
    std::lock_guard<std::mutex> lock(g_liveLock);
    live.assign(g_live.begin(), g_live.end());
  }
  // Works on the copy with g_liveLock free again, since each stop may wait for a thread to end.
  for (DeviceHandler* p : live) p->StopForExit();
}

// --- Notification kinds -------------------------------------------------------------

py::tuple Kinds() {
  // The table's notifications come first, in its order, then the three kinds that KindOf assigns
  // by source, so the list follows the table when a code is added.
  py::list l;
  for (const DHCodeInfo& info : kDHCodes)
    if (info.kind == DHCodeKind::Notification) l.append(info.szName);
  for (const char* sz : {kReadingsKind, kSetupKind, kOverflowKind}) l.append(sz);
  // A tuple, because the same function fills the module's KINDS, which a script should not be able
  // to alter in place.
  return py::tuple(l);
}

// Checks the name before the wait starts: a misspelt kind such as 'analogdata' would match no
// record, and without a timeout wait_for would not return.
std::string KindArg(py::handle h) {
  if (!PyUnicode_Check(h.ptr())) Raise(PyExc_TypeError, "kind must be a str, not " + TypeName(h));
  std::string s = h.cast<std::string>();
  py::tuple kinds = Kinds();
  for (py::handle k : kinds)
    if (k.cast<std::string>() == s) return s;
  // Lists the accepted names in the error, since the comparison is exact, upper and lower case
  // included.
  Raise(PyExc_ValueError, "unknown kind '" + s + "'; the kinds are " +
                              py::str(", ").attr("join")(kinds).cast<std::string>());
}

// --- Bindings -----------------------------------------------------------------------

const char* const kErrorSource = R"PY(
class Error(Exception):
    """A result of the device handler other than 0.

    code: the result code; name: its name (DH_OUT_OF_RANGE); meaning: what it means;
    operation: the method that got it (read_data, ...)."""

    def __init__(self, code, operation, name, meaning):
        super().__init__(code, operation, name, meaning)
        self.code = code
        self.operation = operation
        self.name = name
        self.meaning = meaning

    def __str__(self):
        name = f" {self.name}" if self.name else ""
        return f"{self.operation}: {self.code}{name} ({self.meaning})"
)PY";

const char* const kClassDoc = R"(One device handler: its thread, the unit on a serial port, its notifications.

DeviceHandler(queue_size=10000): queue_size is how many notifications the handler keeps
for the script. Every method but the notification ones calls the library; a result other
than 0 raises Error. Besides the codes each method names, any routed operation can give
308 (VQ_ERR_STRUCT_NOT_FOUND: no device-handler thread runs: never started, shut down, or
ended with DHThreadClose), 311 (VQ_ERR_TIMEOUT: no answer within 10 s) and, when it queues
a request, 601 (DH_TABLE_FULL). A method that asks the unit returns once the request is
queued; what the unit answers comes as notifications (get_notification, wait_for).
Use it as a context manager: leaving the with block shuts it down.)";

// The routed operations without an argument.
struct NoArgOp {
  const char* szName;
  // BindTables calls it through this member pointer. The name in the same row is both the Python
  // method and the operation that an Error reports.
  int (Handler::*pfn)();
  const char* szDoc;
};
// Each row becomes one method of DeviceHandler, so an operation of this shape needs no binding
// code of its own.
const NoArgOp kNoArgOps[] = {
    {"apply_setup", &Handler::VQMVH_ApplySetup,
     "Sends the configuration in memory to the unit: writes the unit's setup file, stores "
     "Active.dhs and Active.dhm, discards a loaded script, sends the NOVRAM values.\n"
     "Errors: 615 the unit's setup file could not be updated (a lost link is reported with "
     "CCUCommDown; restart_device_comms brings it back), 604, 606, 644 read-only."},
    {"execute_script", &Handler::VQMVH_ExecuteScript,
     "Runs the loaded script (again, once it has ended) from its first command. Errors: 652 "
     "after a failed load (clear_script, then load again). Then: the notifications of its "
     "steps and ScriptComplete; a step that finds a table full tries again 100 ms later."},
    {"cancel_script", &Handler::VQMVH_CancelScript, "Stops a running script; it can be run again."},
    {"clear_script", &Handler::VQMVH_ClearScript, "Discards the loaded script."},
    {"continue_script", &Handler::VQMVH_ContinueScript,
     "Lets a script go on that holds at a CHECKTARE which found the buckets out of tare."},
    {"read_switches", &Handler::VQMVH_ReadSwitches,
     "Asks the unit for the front panel's switches. Then: Switches."},
    {"calibrate_sandm", &Handler::VQMVH_CalibrateSANDM,
     "Starts the slope-and-motion sensor's calibration, followed by a retare. Then: "
     "RetareComplete."},
    {"bt_harvest_init", &Handler::VQMVH_BTharvestInit,
     "Queues the harvest cycle's start. Then: CycleData per element, FlushTriggered on a flush."},
    {"bt_harvest_cycle_once", &Handler::VQMVH_BTHarvestCycleOnce,
     "Queues one harvest cycle. Then: CycleData per element of the unit's harvest data."},
    {"bt_harvest_override", &Handler::VQMVH_BTHarvestOverride, "Queues the harvest cycle's override."},
    {"bt_harvest_trigger_flush", &Handler::VQMVH_BTHarvestTriggerFlush,
     "Queues a flush trigger. Then: FlushTriggered when the unit reports it."},
    {"bt_harvest_close", &Handler::VQMVH_BTHarvestClose, "Queues the harvest cycle's end."},
};

// The routed operations with one int.
struct IntOp {
  const char* szName;
  int (Handler::*pfn)(int);
  // Serves three times: as Python's keyword, in the text of an argument error and in the
  // docstring's call form.
  const char* szArg;
  bool bElement;  // an element number, 0 to 249; otherwise any 32-bit int
  const char* szDoc;
};
// With bElement false the number goes to the library unjudged: check_tare(7) passes the check here
// and comes back as Error 650.
const IntOp kIntOps[] = {
    {"check_tare", &Handler::VQMVH_CheckTare, "type", false,
     "Checks the tare: type 1 moisture, 2 weight, 3 both. Errors: 650 another type. Then: "
     "TareCheck (out_of_tare, weight, moisture)."},
    {"close_actuator", &Handler::VQMVH_CloseActuator, "element", true,
     "Closes the actuator whose ACTSTATUS element is `element`. Errors: 612 no element in "
     "use, 621 its port has no bucket letter. Then: GateStatus."},
    {"open_actuator", &Handler::VQMVH_OpenActuator, "element", true,
     "Opens the actuator whose ACTSTATUS element is `element`. Errors: 612 no element in "
     "use, 621 its port has no bucket letter. Then: GateStatus."},
    {"do_retare", &Handler::VQMVH_DoRetare, "cycle", false,
     "Retares the buckets (cycle 1; 2 every channel), unless a retare waits already. Then: "
     "RetareComplete, once the new tare values are saved in Active.dhs."},
    {"read_data", &Handler::VQMVH_ReadData, "element", true,
     "Reads element `element`. Errors: 612 no element in use. Then: AnalogData with the value."},
    {"restart_device_comms", &Handler::VQMVH_RestartDeviceComms, "mode", false,
     "Brings the unit up again on the same port (the way back after CCUCommDown): mode 2 "
     "runs the link in emulation, any other mode starts the unit as at start-up. Errors: "
     "the start-up's failure code; 311 when bringing the unit up takes longer than 10 s (it "
     "goes on). Then: mode 2 EmulationRestart; otherwise Switches and StartupComplete, or "
     "CCUNotStarted when the unit did not come up."},
    {"perform_internal_calibration", &Handler::VQMVH_PerformInternalCalibration, "value", false,
     "Queues the unit's internal calibration test `value`."},
};

// The bulk density commands the unit does not answer.
struct BdsOp {
  const char* szName;
  // Receives the handler's own sink, passed in by BindTables.
  int (Handler::*pfn)(HWND);
  const char* szDoc;
};
// The texts are short because BindTables adds to each the sentence that no answer follows.
const BdsOp kBdsOps[] = {
    {"bds_dump", &Handler::VQMVH_BDS_Dump, "Dumps the bulk density cup."},
    {"bds_level", &Handler::VQMVH_BDS_Level, "Levels the bulk density cup."},
    {"bds_tare_acc", &Handler::VQMVH_BDS_TareAcc, "Tares the cup's accelerometer."},
    {"bds_tare_lc", &Handler::VQMVH_BDS_TareLC, "Tares the cup's load cell."},
    {"bds_reset_setup", &Handler::VQMVH_BDS_ResetSetup, "Resets the cup's setup."},
    {"bds_open_cup", &Handler::VQMVH_BDS_OpenCup, "Opens the cup."},
    {"bds_close_cup", &Handler::VQMVH_BDS_CloseCup, "Closes the cup."},
};

// The operations on a file of the application directory, by its bare name.
struct NameOp {
  const char* szName;
  int (Handler::*pfn)(const WCHAR*);
  const char* szDoc;
};
const NameOp kNameOps[] = {
    {"save_setup_file", &Handler::VQMVH_SaveSetupFile,
     "Saves the configuration in memory as the setup file `name` (at most 80 characters), "
     "replaced whole or not at all. Errors: 604 name refused or file not opened, 606 write "
     "failed, 644 read-only."},
    {"delete_setup_file", &Handler::VQMVH_DeleteSetupFile,
     "Deletes the setup file `name`. Errors: 629."},
    {"delete_moisture_curve_file", &Handler::VQMVH_DeleteMoistureCurveFile,
     "Deletes the moisture-curve file `name`. Errors: 629."},
};

// The file listings: the first name, then the next ones.
struct ListOp {
  const char* szName;
  // Writes the name into a buffer of DH_FILENAME_CHARS units that BindTables provides.
  int (Handler::*pfn)(WCHAR*);
  const char* szDoc;
};
// The position in a listing is kept by the library, so a "next" row depends on an earlier call of
// the "first" row above it.
const ListOp kListOps[] = {
    {"get_first_setup_file", &Handler::VQMVH_GetFirstSetupFile,
     "Starts a listing of the *.dhs files and returns the first name. Errors: 627 none "
     "(DH_NO_MORE_FILES), 626 the previous listing could not be closed."},
    {"get_next_setup_file", &Handler::VQMVH_GetNextSetupFile,
     "The next name of that listing. Errors: 627 at the end, 628 without a listing."},
    {"get_first_moisture_curve", &Handler::VQMVH_GetFirstMoistureCurve,
     "Starts a listing of the *.dhm files and returns the first name. Errors: 627 none, 626."},
    {"get_next_moisture_curve", &Handler::VQMVH_GetNextMoistureCurve,
     "The next name of that listing. Errors: 627 at the end, 628 without a listing."},
};

// The texts for the unit's printer and display, refused when longer than the unit's field.
int Print(Handler& dh, int n, const char* sz) { return dh.VQMVH_Print(n, sz); }
// Takes a number just to share the signature that the text table needs; the binding passes 0 and
// it is dropped.
int DisplayMsg(Handler& dh, int, const char* sz) { return dh.VQMVH_DisplayMsg(sz); }
int PrintCalibrations(Handler& dh, int n, const char* sz) { return dh.VQMVH_PrintCalibrations(n, sz); }

void BindStructures(py::module_& m) {
  py::class_<BdsSetup>(m, "BDSSetup",
                       "The bulk density cup's 34-byte setup: three floats (setup_a), seven "
                       "16-bit words (words) and two floats (setup_b), as the unit uses them.")
      .def(py::init([](py::object a, py::object w, py::object b) {
             // The structure is packed: its fields are filled through aligned copies.
             float setupA[3], setupB[2];
             std::uint16_t words[7];
             // All three parts are converted before the structure is made, so a bad item raises
             // without leaving a half-filled setup.
             FillFrom(a, "setup_a", setupA, Float32);
             FillFrom(w, "words", words, [](py::handle h, const char* szName) {
               // The words are unsigned 16-bit, so the range is checked before the narrowing cast:
               // 65536 raises ValueError instead of turning into 0.
               return static_cast<std::uint16_t>(IntArg(h, szName, 0, 65535));
             });
             FillFrom(b, "setup_b", setupB, Float32);
             BdsSetup s;
             // The three copies fill the whole structure: 3 floats, 7 words and 2 floats are 12 +
             // 14 + 8 = 34 bytes.
             std::memcpy(s.s.fSetupA, setupA, sizeof setupA);
             std::memcpy(s.s.wSetup, words, sizeof words);
             std::memcpy(s.s.fSetupB, setupB, sizeof setupB);
             return s;
           }),
           py::arg("setup_a") = py::make_tuple(0.0, 0.0, 0.0),
           py::arg("words") = py::make_tuple(0, 0, 0, 0, 0, 0, 0),
           py::arg("setup_b") = py::make_tuple(0.0, 0.0))
      .def_property_readonly("setup_a", [](const BdsSetup& s) {
        float f[3];
        std::memcpy(f, s.s.fSetupA, sizeof f);
        // A new list at each access, so changing it leaves the setup as it was; a different setup
        // is made by constructing another BDSSetup.
        return ListOf(f);
      })
      .def_property_readonly("words", [](const BdsSetup& s) {
        std::uint16_t w[7];
        std::memcpy(w, s.s.wSetup, sizeof w);
        return ListOf(w);
      })
      .def_property_readonly("setup_b", [](const BdsSetup& s) {
        float f[2];
        std::memcpy(f, s.s.fSetupB, sizeof f);
        return ListOf(f);
      })
      .def("__eq__", [](const BdsSetup& a, const BdsSetup& b) {
        // Compares bytes, not numbers: 0.0 and -0.0 differ, while a NaN equals a NaN with the same
        // bits. The packed structure has no padding that could disturb the result.
        return std::memcmp(&a.s, &b.s, sizeof a.s) == 0;
      })
      .def("__repr__", [](py::object o) {
        // Written as a call that rebuilds the object, with each float shown at the value it has
        // after narrowing to 32 bits.
        return "BDSSetup(setup_a=" + py::repr(o.attr("setup_a")).cast<std::string>() +
               ", words=" + py::repr(o.attr("words")).cast<std::string>() +
               ", setup_b=" + py::repr(o.attr("setup_b")).cast<std::string>() + ")";
      });

  // The list properties return copies: curve.positions[3] = 5 changes a temporary list and not the
  // curve. To change an entry, read the list, alter it and assign all 21 items back.
  py::class_<MoistureCurve>(
      m, "MoistureCurve",
      "A moisture curve: 21 entries of position, moisture and volts (entry 0 the temperature "
      "entry, 1 to 20 the points; position -1 marks an empty entry), the curve's file name "
      "and its EM calibration temperature.")
      .def(py::init([]() {
        MoistureCurve c;
        // Without this a new curve would seem to have 21 points at position 0, as the structure
        // starts zeroed.
        std::fill(std::begin(c.s.nPositions), std::end(c.s.nPositions), -1);
        return c;
      }))
      .def_property(
          "positions", [](const MoistureCurve& c) { return ListOf(c.s.nPositions); },
          [](MoistureCurve& c, py::object v) { FillFrom(v, "positions", c.s.nPositions, Int32); })
      .def_property(
          "moisture", [](const MoistureCurve& c) { return ListOf(c.s.dMoisture); },
          [](MoistureCurve& c, py::object v) { FillFrom(v, "moisture", c.s.dMoisture, FloatArg); })
      .def_property(
          "volts", [](const MoistureCurve& c) { return ListOf(c.s.dVolts); },
          [](MoistureCurve& c, py::object v) { FillFrom(v, "volts", c.s.dVolts, FloatArg); })
      .def_property(
          "file_name",
          [](const MoistureCurve& c) { return WideText(c.s.szFileName, std::size(c.s.szFileName)); },
          [](MoistureCurve& c, py::object v) {
            // One unit is kept for the terminator. The conversion comes before the field is
            // cleared, so a refused name leaves the old one in place.
            std::u16string s = WideArg(v, "file_name", std::size(c.s.szFileName) - 1, false);
            // Clears the whole field, which ends the new name with zeros and leaves no tail of a
            // longer earlier one.
            std::fill(std::begin(c.s.szFileName), std::end(c.s.szFileName), u'\0');
            std::copy(s.begin(), s.end(), c.s.szFileName);
          })
      .def_property(
          "em_cal_temp", [](const MoistureCurve& c) { return c.s.dEMCalTemp; },
          [](MoistureCurve& c, py::object v) { c.s.dEMCalTemp = FloatArg(v, "em_cal_temp"); });
}

void BindNotification(py::module_& m) {
  py::class_<Notification>(
      m, "Notification",
      "One notification. kind: its name (AnalogData, GateStatus, ...); code: its "
      "notification code (the window message for BDSReadings and BDSSetup, 0 for "
      "QueueOverflow); element: the element of a data value (else None); value: its one "
      "value where it has one (else None); seq: the delivery's sequence number (None for the "
      "bulk density answers and QueueOverflow); time: when it arrived, on time.monotonic()'s "
      "clock; fields: the payload's fields by name, each also an attribute.")
      .def_readonly("kind", &Notification::kind)
      .def_readonly("code", &Notification::code)
      .def_readonly("element", &Notification::element)
      .def_readonly("value", &Notification::value)
      .def_readonly("seq", &Notification::seq)
      .def_readonly("time", &Notification::time)
      .def_readonly("fields", &Notification::fields)
      .def("__getattr__",
           [](const Notification& n, const std::string& s) -> py::object {
             // Python calls __getattr__ only after the normal lookup has failed, so n.gates reads
             // the field "gates", while a field named like one of the properties above would be
             // reached through n.fields alone.
             if (n.fields.contains(s)) return n.fields[py::str(s)];
             // It must be an AttributeError: hasattr and getattr with a default depend on that
             // type to see that a name is absent.
             Raise(PyExc_AttributeError, n.kind + " notification has no field '" + s + "'");
           })
      .def("__repr__", [](const Notification& n) {
        std::string s = "Notification(kind='" + n.kind + "', code=" + std::to_string(n.code);
        if (!n.element.is_none()) s += ", element=" + py::repr(n.element).cast<std::string>();
        // The value is printed when the fields do not show it already. AnalogData has an element
        // and prints value=...; GateStatus has none and shows its value as gates=...
        if (!n.element.is_none() || n.fields.empty())
          if (!n.value.is_none()) s += ", value=" + py::repr(n.value).cast<std::string>();
        for (auto item : n.fields)
          s += ", " + item.first.cast<std::string>() + "=" + py::repr(item.second).cast<std::string>();
        return s + ")";
      });
}

// The next notification: None when none comes in time.
py::object NextNotification(DeviceHandler& s, py::handle timeout) {
  // Fixed once before the wait, so the slices inside Find count against one deadline instead of
  // starting a new timeout each.
  Clock::time_point tUntil = Deadline(timeout);
  auto any = [](const Record&) { return NotificationQueue::Verdict::Take; };
  std::optional<Record> r = s.Find(any, tUntil);
  // An empty result means the deadline passed. The conversion takes place here because Find has
  // returned with the interpreter's lock held.
  return r ? MakeNotification(*r) : py::none();
}

// Keeps a reference to the Python DeviceHandler, so an iterator that is still in use keeps its
// handler alive.
class NotificationIterator {
 public:
  NotificationIterator(py::object handler, py::object timeout)
      : m_handler(std::move(handler)), m_timeout(std::move(timeout)) {}
  py::object Next() {
    // The timeout starts afresh at each step: it limits the silence between two notifications, not
    // the length of the whole loop.
    py::object n = NextNotification(m_handler.cast<DeviceHandler&>(), m_timeout);
    // Nothing is remembered about the end, so calling next() again waits for another timeout and
    // may still return a notification.
    if (n.is_none()) throw py::stop_iteration();
    return n;
  }

 private:
  py::object m_handler;
  py::object m_timeout;
};

py::object WaitFor(DeviceHandler& s, py::handle kind, py::handle timeout) {
  // Copied into a C++ string up front, because `match` reads it without the interpreter's lock.
  std::string sKind = KindArg(kind);
  Clock::time_point tUntil = Deadline(timeout);
  // A DHThreadClose queued before the kind waited for ends the wait: nothing follows it.
  auto match = [&](const Record& r) {
    // Tested before the thread's end, so wait_for('DHThreadClose') takes that record and returns
    // it instead of raising.
    if (sKind == KindOf(r)) return NotificationQueue::Verdict::Take;
    // The source is tested first, since the message is filled in for device records alone.
    if (r.source == RecordSource::Device && r.msg.nMsgCode == DH_NOTIFY_DHTHREADCLOSE)
      return NotificationQueue::Verdict::Peek;
    // Passed-over records stay in the queue in their order for get_notification.
    return NotificationQueue::Verdict::Skip;
  };
  std::optional<Record> r = s.Find(match, tUntil);
  if (!r) return py::none();
  // A record of another kind can only be the DHThreadClose that was peeked at. Its code becomes
  // the Error, and the record remains queued, so the next wait_for ends the same way until it is
  // taken out.
  if (sKind != KindOf(*r)) {
    int nCode = r->msg.payload.codeText.nCode;
    RaiseError("wait_for", nCode, ThreadCloseInfo(nCode));
  }
  return MakeNotification(*r);
}

void BindNotifications(py::class_<DeviceHandler>& c) {
  c.def("get_notification", &NextNotification, py::arg("timeout") = py::none(),
        "get_notification(timeout=None): the next notification, oldest first, or None when "
        "none comes within timeout seconds (None: wait for good).")
      .def(
          "notifications",
          [](py::object self, py::object timeout) {
            // The result is dropped; the call is there so that a bad timeout raises at
            // notifications() itself.
            Deadline(timeout);  // checked at the call, not at the first step
            return NotificationIterator(self, timeout);
          },
          py::arg("timeout") = py::none(),
          "notifications(timeout=None): iterates over the notifications as they come; the "
          "iteration ends when none comes within timeout seconds.")
      .def("wait_for", &WaitFor, py::arg("kind"), py::arg("timeout") = py::none(),
           "wait_for(kind, timeout=None): the first notification of that kind (a name of "
           "KINDS), taken out of the queue; the others stay for get_notification. None when "
           "none comes within timeout seconds. A DHThreadClose queued before it raises Error "
           "with the code that ended the thread (operation 'wait_for'); the DHThreadClose "
           "stays queued.")
      .def_property_readonly("queue_size", [](DeviceHandler& s) { return s.Queue().Capacity(); },
                             "How many notifications the handler keeps for the script.")
      .def_property_readonly("pending", [](DeviceHandler& s) { return s.Queue().Size(); },
                             "Notifications waiting in the handler's queue now.")
      .def_property_readonly(
          "lost", [](DeviceHandler& s) { return s.Queue().Lost(); },
          "Notifications not kept since the handler was made, because the queue was full; "
          "each gap is reported in the queue by a QueueOverflow notification.");
}

void BindLifecycle(py::class_<DeviceHandler>& c) {
  c.def(py::init([](py::object size) {
          // The lower limit of 1 leaves room for at least one notification. The number is checked
          // before a sink is registered.
          return std::make_unique<DeviceHandler>(
              static_cast<std::size_t>(IntArg(size, "queue_size", 1, 10'000'000)));
        }),
        py::arg("queue_size") = 10000)
      .def(
          "init",
          [](DeviceHandler& s, py::object dir, py::object port) {
            // The directory and the port are the two texts limited in UTF-8 bytes as well as in
            // UTF-16 units, which the last argument asks for; the file names are counted in units
            // alone. The -1 leaves room for the terminator.
            std::u16string sDir = WideArg(dir, "app_dir", DH_APPDIR_CHARS - 1, true);
            std::u16string sPort = WideArg(port, "port", DH_PORTNAME_CHARS - 1, true);
            s.Init(sDir, sPort);
          },
          py::arg("app_dir"), py::arg("port"),
          "init(app_dir, port): starts the device-handler thread and returns at once.\n\n"
          "app_dir: the application directory (setup, curve, script and the unit's program "
          "files); port: 'COMn:' (/dev/ttyS<n-1>) or a device path. Errors: 600 the thread "
          "cannot be created; 651 this or another DeviceHandler of the process runs (the "
          "device handler is one per process: shut it down first); a router code when no "
          "router slot is free. Then: the start-up "
          "(seconds) ends with StartupComplete, after CCUNotStarted when the unit did not come "
          "up; a failure ends the thread with DHThreadClose carrying its code (613: no setup "
          "file). Wait for StartupComplete before the first operation.")
      .def(
          "shutdown", [](DeviceHandler& s) { Check("shutdown", s.Shutdown()); },
          "shutdown(): stops the device-handler thread (waits up to 5 s for it). Errors: 308 "
          "the thread had ended already. Notifications still queued in the library are "
          "dropped; those the handler holds stay for get_notification.")
      .def("__enter__", [](py::object self) { return self; })
      .def(
          "__exit__",
          [](DeviceHandler& s, py::object, py::object, py::object) {
            // Entering the block does not start anything, so a block left before init, or after an
            // explicit shutdown(), has nothing to stop.
            if (!s.Started()) return false;
            // Calls Shutdown directly, because the check here lets one more code pass than the
            // bound shutdown() does.
            int nResult = s.Shutdown();
            // A thread that ended on its own (DHThreadClose) has nothing left to stop.
            if (nResult != VQ_ERR_STRUCT_NOT_FOUND) Check("shutdown", nResult);
            // False lets an exception raised inside the block go on to the caller.
            return false;
          },
          "Shuts the handler down when it runs (a thread that ended on its own is left be).")
      .def(
          "load_setup_file",
          [](DeviceHandler& s, py::object name) {
            std::u16string sName = WideArg(name, "name", DH_FILENAME_CHARS - 1, false);
            // Runs through Lifecycle and not Run, since the library stops and starts its thread in
            // this call; routed operations have to stay out meanwhile.
            Check("load_setup_file",
                  s.Lifecycle([&](Handler& dh) { return dh.VQMVH_LoadSetupFile(sName.c_str()); }));
          },
          py::arg("name"),
          "load_setup_file(name): stops a running device-handler thread, reads the setup as "
          "the start-up will, copies it over Active.dhs and starts the thread again (the "
          "notifications of a start-up follow). Without a running thread only the check and "
          "the copy are made. A setup the loader refuses never replaces Active.dhs; a thread "
          "that ran starts again on Active.dhs as it stands. Errors: 604 no such file (or no "
          "regular file, or larger than 1 MiB), 601 and 607 to 612 a setup the loader "
          "refuses, 614 copy failed, 634, or shutdown's and init's codes.")
      .def_property_readonly("started", &DeviceHandler::Started,
                             "Whether init succeeded and shutdown has not been called since.");
}

void BindTables(py::class_<DeviceHandler>& c) {
  // The row is captured by copy and its strings are literals, so the method does not depend on the
  // loop variable. pybind11 copies a docstring while it registers the method, so the text may be
  // built in a temporary.
  for (const NoArgOp& op : kNoArgOps)
    c.def(op.szName, [op](DeviceHandler& s) { s.Run(op.szName, [&](Handler& dh) { return (dh.*op.pfn)(); }); },
          (std::string(op.szName) + "()\n\n" + op.szDoc).c_str());
  for (const IntOp& op : kIntOps)
    c.def(
        op.szName,
        [op](DeviceHandler& s, py::object arg) {
          // Converted before Run, because reading a Python object needs the interpreter's lock
          // that Run releases. The row's flag picks the range: 0 to 249 or the full 32 bits.
          int n = op.bElement ? Element(arg, op.szArg) : Int32(arg, op.szArg);
          s.Run(op.szName, [&](Handler& dh) { return (dh.*op.pfn)(n); });
        },
        py::arg(op.szArg), (std::string(op.szName) + "(" + op.szArg + ")\n\n" + op.szDoc).c_str());
  for (const BdsOp& op : kBdsOps)
    c.def(
        op.szName,
        [op](DeviceHandler& s) {
          // Passes the handler's own sink as the window of the command.
          s.Run(op.szName, [&](Handler& dh) { return (dh.*op.pfn)(s.Window()); });
        },
        (std::string(op.szName) + "()\n\n" + op.szDoc +
         " The unit does not answer: a following bds_read_data or bds_get_setup shows the "
         "effect.")
            .c_str());
  for (const NameOp& op : kNameOps)
    c.def(
        op.szName,
        [op](DeviceHandler& s, py::object name) {
          // Held in a local so that the pointer given to the library stays valid throughout the
          // call.
          std::u16string sName = WideArg(name, "name", DH_FILENAME_CHARS - 1, false);
          s.Run(op.szName, [&](Handler& dh) { return (dh.*op.pfn)(sName.c_str()); });
        },
        py::arg("name"), (std::string(op.szName) + "(name)\n\n" + op.szDoc).c_str());
  for (const ListOp& op : kListOps)
    c.def(
        op.szName,
        [op](DeviceHandler& s) {
          // Zeroed, so that the buffer is terminated whatever the library writes into its front
          // part.
          WCHAR szName[DH_FILENAME_CHARS] = {};
          s.Run(op.szName, [&](Handler& dh) { return (dh.*op.pfn)(szName); });
          // Reached on success alone: at the end of a listing Run raises Error 627, and no empty
          // name is returned.
          return WideText(szName, std::size(szName));
        },
        (std::string(op.szName) + "() -> str\n\n" + op.szDoc).c_str());
}

void BindTexts(py::class_<DeviceHandler>& c) {
  struct TextOp {
    const char* szName;
    int (*pfn)(Handler&, int, const char*);
    // Also names the Python argument; null selects the form of the method that takes just a text.
    const char* szValueArg;  // null: no number
    // The limit in UTF-8 bytes, the terminator not counted, as TextArg measures it.
    std::size_t nChars;
    const char* szDoc;
  };
  static const TextOp kTextOps[] = {
      {"print", &Print, "element", DH_PRINT_CHARS,
       "print(element, text): prints a line of at most 80 bytes on the front panel's printer "
       "(element is kept with the request). Errors: 601."},
      {"display_msg", &DisplayMsg, nullptr, DH_PRINT_CHARS,
       "display_msg(text): shows a text of at most 80 bytes on the front panel's display. "
       "Errors: 601."},
      {"print_calibrations", &PrintCalibrations, "value", DH_CALSHEET_CHARS,
       "print_calibrations(value, text): prints the calibration sheet under the heading text "
       "(at most 24 bytes); value is kept with each line. Errors: 601 (the lines queued "
       "before it are printed)."},
  };
  for (const TextOp& op : kTextOps) {
    // The part common to both forms below. It captures the row by copy, since the methods outlive
    // this function's loop.
    auto call = [op](DeviceHandler& s, int nValue, py::handle text) {
      // A text that is too long raises here and is not cut, so what is printed or shown is the
      // text the script gave.
      std::string sText = TextArg(text, "text", op.nChars);
      s.Run(op.szName, [&](Handler& dh) { return op.pfn(dh, nValue, sText.c_str()); });
    };
    // Two registrations are needed because the Python signatures differ; the form without a number
    // passes 0.
    if (op.szValueArg)
      c.def(
          op.szName,
          [op, call](DeviceHandler& s, py::object value, py::object text) {
            call(s, Int32(value, op.szValueArg), text);
          },
          py::arg(op.szValueArg), py::arg("text"), op.szDoc);
    else
      c.def(
          op.szName, [call](DeviceHandler& s, py::object text) { call(s, 0, text); },
          py::arg("text"), op.szDoc);
  }
}

// Reads element `element` of the argument list, as ReadMultData takes them.
DH_Message_Array_Structure ElementList(py::handle h) {
  if (PyUnicode_Check(h.ptr()) || !PySequence_Check(h.ptr()))
    Raise(PyExc_TypeError, "elements must be a sequence of element numbers, not " + TypeName(h));
  py::sequence seq = py::reinterpret_borrow<py::sequence>(h);
  // Tested before the copy, as the structure has a fixed number of places. An empty sequence
  // passes with a count of 0 and is left to the library to refuse.
  if (seq.size() > DH_MAX_ARRAY_ELEMENTS)
    Raise(PyExc_ValueError, "elements may have at most 20 items, not " + std::to_string(seq.size()));
  DH_Message_Array_Structure list{};
  list.nCount = static_cast<int>(seq.size());
  // Each number is checked for 0 to 249, so one bad item raises before a request is made.
  for (std::size_t i = 0; i < seq.size(); ++i) list.nElements[i] = Element(seq[i], "elements[]");
  return list;
}

DH_Message_Data_Structure DataArg(int nElement, py::handle value, py::handle type) {
  DH_Message_Data_Structure data{};
  data.nElement = nElement;
  if (type.is_none()) {
    // The Python type picks the data type. Whatever is neither str nor float counts as an integer
    // and is judged by Int32 below, so True or None ends in a TypeError.
    if (PyUnicode_Check(value.ptr())) data.nDataType = DT_TEXT;
    else if (PyFloat_Check(value.ptr())) data.nDataType = DT_REAL;
    else data.nDataType = DT_INTEGER;
  } else {
    // Accepts what lies from DT_INTEGER to DT_TEXT, both included.
    data.nDataType = static_cast<int>(IntArg(type, "data_type", DT_INTEGER, DT_TEXT));
  }
  // An explicit type decides what is accepted: with DT_REAL an int 3 is stored as 3.0, while 3.5
  // with DT_INTEGER raises TypeError instead of being rounded.
  switch (data.nDataType) {
    case DT_INTEGER: data.nValue = Int32(value, "value"); break;
    case DT_REAL: data.dValue = FloatArg(value, "value"); break;
    default: {
      // One byte is kept back for the terminator, which the copy below includes through size() +
      // 1.
      std::string s = TextArg(value, "value", sizeof data.szValue - 1);
      std::memcpy(data.szValue, s.c_str(), s.size() + 1);
    }
  }
  return data;
}

// The bulk density reads: the readings arrive in the handler's copy, named by the message.
void BindBdsReads(py::class_<DeviceHandler>& c) {
  struct ReadOp {
    const char* szName;
    int (Handler::*pfn)(HWND, BDS_READINGS_STRUCT*);
    const char* szDoc;
  };
  static const ReadOp kReadOps[] = {
      {"bds_cycle_data", &Handler::VQMVH_BDS_CycleData,
       "bds_cycle_data(): asks for the readings of the cup's last dump cycle. Then: "
       "BDSReadings (readings: ten floats)."},
      {"bds_read_data", &Handler::VQMVH_BDS_ReadData,
       "bds_read_data(): asks for the cup's present readings. Then: BDSReadings (readings: "
       "ten floats)."},
  };
  for (const ReadOp& op : kReadOps)
    c.def(
        op.szName,
        [op](DeviceHandler& s) {
          // No buffer is passed; the readings come later as WM_BDS_READINGS, and Proc copies them
          // into the queue.
          s.Run(op.szName, [&](Handler& dh) { return (dh.*op.pfn)(s.Window(), nullptr); });
        },
        op.szDoc);
}

void BindOperations(py::class_<DeviceHandler>& c) {
  c.def(
       "get_module_info",
       [](DeviceHandler& s) {
         // Uses Call and not Run, because success here is the value DH_MODULE_INFO and not 0; Run
         // would raise it as an error.
         int nInfo = s.Call([](Handler& dh) { return dh.VQMVH_GetModuleInfo(); });
         if (nInfo != DH_MODULE_INFO) Check("get_module_info", nInfo);
         return nInfo;
       },
       "get_module_info() -> int: the module information value, always 126.")
      .def(
          "get_version_info",
          [](DeviceHandler& s, py::object type) {
            int n = Int32(type, "version_type");
            s.Run("get_version_info", [&](Handler& dh) { return dh.VQMVH_GetVersionInfo(0, n); });
          },
          py::arg("version_type"),
          "get_version_info(version_type): asks the unit for its version, 1 FOS, 2 IOS. "
          "Errors: 625 another type. Then: Version (version_type, text).")
      .def(
          "get_element_number",
          [](DeviceHandler& s, py::object port, py::object element) {
            std::string sPort = TextArg(port, "port", DH_TEXT_SIZE - 1);
            std::string sName =
                TextArg(element, "element", sizeof(DH_Message_Data_Structure::szValue) - 1);
            // Filled by the library while the interpreter's lock is released, which is why these
            // are plain ints; they become a tuple after Run has returned without an error.
            int nElement = -1, nType = 0;
            s.Run("get_element_number", [&](Handler& dh) {
              return dh.VQMVH_GetElementNumber(sPort.c_str(), sName.c_str(), &nElement, &nType);
            });
            return py::make_tuple(nElement, nType);
          },
          py::arg("port"), py::arg("element"),
          "get_element_number(port, element) -> (element, data_type): looks an element up by "
          "its port's and its own name (upper case, blanks removed, first 20 characters). "
          "element is -1 when the port has no such element; data_type DT_INTEGER, DT_REAL or "
          "DT_TEXT. Errors: 624 no such port.")
      .def(
          "get_element_name",
          [](DeviceHandler& s, py::object element) {
            int nElement = Element(element), nType = 0;
            // Both sized like the library's own fields and zeroed; FieldText reads no further than
            // their ends.
            char szPort[DH_TEXT_SIZE] = {}, szName[sizeof(DH_Message_Data_Structure::szValue)] = {};
            s.Run("get_element_name", [&](Handler& dh) {
              return dh.VQMVH_GetElementName(nElement, &nType, szPort, szName);
            });
            return py::make_tuple(nType, FieldText(szPort, sizeof szPort), FieldText(szName, sizeof szName));
          },
          py::arg("element"),
          "get_element_name(element) -> (data_type, port, name): describes element `element`. "
          "Errors: 633 not in use.");
  // One body serves both methods, as their buffers and results are alike.
  for (const char* szName : {"get_first_data_element", "get_next_data_element"}) {
    // Index 4 is the first letter after "get_": 'f' in get_first_data_element, 'n' in
    // get_next_data_element. A name added to the list must keep that pattern.
    bool bFirst = szName[4] == 'f';
    c.def(
        szName,
        [szName, bFirst](DeviceHandler& s) {
          int nElement = -1;
          char szElement[sizeof(DH_Message_Data_Structure::szValue)] = {}, szPort[DH_TEXT_SIZE] = {};
          s.Run(szName, [&](Handler& dh) {
            return bFirst ? dh.VQMVH_GetFirstDataElement(&nElement, szElement, szPort)
                          : dh.VQMVH_GetNextDataElement(&nElement, szElement, szPort);
          });
          return py::make_tuple(nElement, FieldText(szElement, sizeof szElement),
                                FieldText(szPort, sizeof szPort));
        },
        bFirst ? "get_first_data_element() -> (element, name, port): the first element in use. "
                 "Errors: 139 none in use (DH_NO_MORE_ELEMENTS)."
               : "get_next_data_element() -> (element, name, port): the next element in use "
                 "after the last one given. Errors: 139 at the end (the walk then starts again "
                 "from element 0).");
  }
  c.def(
       "load_script",
       [](DeviceHandler& s, py::object name) {
         std::u16string sName = WideArg(name, "name", DH_FILENAME_CHARS - 1, false);
         // The script's bulk density reads get no buffer of their own; their answers come through
         // the notification queue.
         s.Run("load_script", [&](Handler& dh) { return dh.VQMVH_LoadScript(sName.c_str(), nullptr); });
       },
       py::arg("name"),
       "load_script(name): reads and checks the script file `name` (each element, actuator "
       "and delayed actuation its steps need); its bulk density reads arrive as "
       "BDSReadings. Errors: 636 cannot be opened (or no regular file, or larger than "
       "1 MiB), 637 read failed, 638 too few fields, 639 unknown command or a NUL byte, 624 "
       "unknown port, 612 an element the port lacks, 621 an actuator without a bucket "
       "letter, 601 more than 100 commands (a delayed actuation counts twice), 641 a script "
       "is loaded already (clear_script discards it).")
      .def(
          "calculate_load_cell_coef",
          [](DeviceHandler& s, py::object a1, py::object a2, py::object b1, py::object b2,
             py::object cal) {
            // One structure for both directions: the five inputs are set here, and the library
            // adds the two coefficients, which are read after success alone.
            DH_Weight_Calibration_Data_Structure c{};
            c.dA1 = FloatArg(a1, "a1");
            c.dA2 = FloatArg(a2, "a2");
            c.dB1 = FloatArg(b1, "b1");
            c.dB2 = FloatArg(b2, "b2");
            c.dCal = FloatArg(cal, "cal");
            s.Run("calculate_load_cell_coef",
                  [&](Handler& dh) { return dh.VQMVH_CalculateLoadCellCoef(&c); });
            return py::make_tuple(c.dACoef, c.dBCoef);
          },
          py::arg("a1"), py::arg("a2"), py::arg("b1"), py::arg("b2"), py::arg("cal"),
          "calculate_load_cell_coef(a1, a2, b1, b2, cal) -> (a_coef, b_coef): the coefficients "
          "of a two-load-cell scale from the readings of cells A and B at two positions and "
          "the weight, so that a_coef*A + b_coef*B gives cal at both. Errors: 645 A1 + A2 "
          "below 0.4, 646 A1 and A2 closer than 0.2, 647 and 648 the same for B.")
      .def(
          "set_tare",
          [](DeviceHandler& s, py::object selection) {
            // The range is that of an unsigned 32-bit number, so the cast keeps every bit. The
            // bits add up: selection 3 takes moisture and weight together.
            auto n = static_cast<unsigned>(IntArg(selection, "selection", 0, 0xFFFFFFFFLL));
            s.Run("set_tare", [&](Handler& dh) { return dh.VQMVH_SetTare(n); });
          },
          py::arg("selection"),
          "set_tare(selection): takes the present readings as the tare: selection bits 1 "
          "moisture, 2 weight, 4 left and 8 right level detector. Errors: 601. No "
          "notification follows; the new tare values are saved in Active.dhs.")
      .def(
          "read_mult_data",
          [](DeviceHandler& s, py::object elements) {
            DH_Message_Array_Structure list = ElementList(elements);
            s.Run("read_mult_data", [&](Handler& dh) { return dh.VQMVH_ReadMultData(&list); });
          },
          py::arg("elements"),
          "read_mult_data(elements): reads 1 to 20 elements with one request. Errors: 612 no "
          "element or one not in use. Then: AnalogData for each.")
      .def(
          "read_data_continuous",
          [](DeviceHandler& s, py::object element, py::object period) {
            // The period is not limited to positive numbers, because a value below 1 is the way to
            // stop the reading.
            int nElement = Element(element), nPeriod = Int32(period, "period_ms");
            s.Run("read_data_continuous",
                  [&](Handler& dh) { return dh.VQMVH_ReadDataContinuous(nElement, nPeriod); });
          },
          py::arg("element"), py::arg("period_ms"),
          "read_data_continuous(element, period_ms): reads the element every period_ms ms "
          "until called again with a period below 1, which stops it (and returns after a "
          "further 200 ms). Errors: 612. Then: AnalogData at each period.")
      .def(
          "write_data",
          [](DeviceHandler& s, py::object element, py::object value, py::object type) {
            // The element is checked first, then the value is matched to its type, all before the
            // interpreter's lock is released.
            DH_Message_Data_Structure data = DataArg(Element(element), value, type);
            s.Run("write_data", [&](Handler& dh) { return dh.VQMVH_WriteData(data.nElement, &data); });
          },
          py::arg("element"), py::arg("value"), py::arg("data_type") = py::none(),
          "write_data(element, value, data_type=None): writes a value into the element in "
          "memory; the element takes the value's type (data_type, or DT_INTEGER for an int, "
          "DT_REAL for a float, DT_TEXT for a str). Nothing is sent or saved: apply_setup "
          "sends it, save_setup_file keeps it. Errors: 612 no element in use or a text too "
          "long for the element.")
      .def(
          "apply_em_cal_temp",
          [](DeviceHandler& s, py::object t) {
            double d = FloatArg(t, "temperature");
            s.Run("apply_em_cal_temp", [&](Handler& dh) { return dh.VQMVH_ApplyEMCalTemp(d); });
          },
          py::arg("temperature"),
          "apply_em_cal_temp(temperature): keeps it as the moisture curve's EM calibration "
          "temperature.")
      .def(
          "read_moisture_curve_data",
          [](DeviceHandler& s, py::object name) {
            std::u16string sName = WideArg(name, "name", DH_FILENAME_CHARS - 1, false);
            // Passed as an output. If the library refuses the file, Run raises and this local is
            // dropped, so a script does not get a partly filled curve.
            MoistureCurve curve;
            s.Run("read_moisture_curve_data", [&](Handler& dh) {
              return dh.VQMVH_ReadMoistureCurveData(sName.c_str(), &curve.s);
            });
            return curve;
          },
          py::arg("name"),
          "read_moisture_curve_data(name) -> MoistureCurve: loads the curve file into the "
          "moisture table (the running curve; Active.dhm is not changed) and returns its "
          "points. Errors: 604, 605, 607 to 610 a damaged file, 601 more than 21 points.")
      .def(
          "save_moisture_curve_data",
          [](DeviceHandler& s, py::object name, const MoistureCurve& curve) {
            std::u16string sName = WideArg(name, "name", DH_FILENAME_CHARS - 1, false);
            s.Run("save_moisture_curve_data", [&](Handler& dh) {
              return dh.VQMVH_SaveMoistureCurveData(sName.c_str(), &curve.s);
            });
          },
          py::arg("name"), py::arg("curve"),
          "save_moisture_curve_data(name, curve): replaces the moisture table by the curve's "
          "points and saves it as `name`. Errors: 601, 604, 606, 644.")
      .def(
          "bds_get_setup",
          [](DeviceHandler& s) {
            s.Run("bds_get_setup",
                  [&](Handler& dh) { return dh.VQMVH_BDS_GetSetup(s.Window(), nullptr); });
          },
          "bds_get_setup(): asks for the cup's setup. Then: BDSSetup (setup: a BDSSetup).")
      .def(
          "bds_put_setup",
          [](DeviceHandler& s, const BdsSetup& setup) {
            // The library gets a pointer to the handler's copy, not to the script's object, which
            // Python may free before the request goes out.
            BDS_SETUP_STRUCT* p = s.KeepSetup(setup.s);
            s.Run("bds_put_setup", [&](Handler& dh) { return dh.VQMVH_BDS_PutSetup(s.Window(), p); });
          },
          py::arg("setup"),
          "bds_put_setup(setup): writes a BDSSetup to the unit. No answer follows.")
      .def(
          "device_comm_logging",
          [](DeviceHandler& s, py::object flags, py::object mode, py::object path) {
            // All three arguments are converted before the call. An omitted path arrives as an
            // empty string, not as null.
            int nFlags = Int32(flags, "flags"), nMode = Int32(mode, "mode");
            std::u16string sPath = WideArg(path, "path", DH_APPDIR_CHARS - 1, false);
            s.Run("device_comm_logging", [&](Handler& dh) {
              return dh.VQMVH_DeviceCommLogging(nFlags, nMode, sPath.c_str());
            });
          },
          py::arg("flags"), py::arg("mode"), py::arg("path") = "",
          "device_comm_logging(flags, mode, path=''): sets the communication trace: flags a "
          "sum of 1 calls, 2 replies, 4 driver commands, 8 router traffic, 16 frames sent, 32 "
          "frames received, 64 notifications; mode 1 writes the lines to standard error, 4 "
          "into the diagnostic log; other modes drop them; path is kept, not written to.");
}

}  // namespace

PYBIND11_MODULE(mvdevicehandler, m) {
  m.doc() =
      "The device handler of the plot harvester's weighing and measuring equipment.\n\n"
      "    import mvdevicehandler as mvdh\n"
      "    with mvdh.DeviceHandler() as dh:\n"
      "        dh.init('/path/to/appdir', '/dev/ttyS0')\n"
      "        dh.wait_for('StartupComplete', 30)\n"
      "        ...\n";
  // Each docstring starts with its own call form; the types are in mvdevicehandler.pyi.
  py::options options;
  // The setting lasts as long as the options object lives, so it has to stay in scope until the
  // last method is bound.
  options.disable_function_signatures();
  m.attr("__version__") = MVDH_VERSION_STRING;
  m.attr("DT_INTEGER") = DT_INTEGER;
  m.attr("DT_REAL") = DT_REAL;
  m.attr("DT_TEXT") = DT_TEXT;
  m.attr("KINDS") = Kinds();

  // The class statement takes the exception's module from __name__ in this dictionary, so
  // tracebacks show mvdevicehandler.Error.
  py::dict scope;
  scope["__name__"] = "mvdevicehandler";
  py::exec(kErrorSource, scope);
  // Kept in the global before the classes are bound, so it is in place before a method can raise.
  g_errorType = scope["Error"];
  m.attr("Error") = g_errorType;

  // Registers BDSSetup and MoistureCurve with pybind11; MakeNotification can turn a setup into a
  // Python object only because of this.
  BindStructures(m);
  BindNotification(m);
  // The underscore marks a type that scripts get from notifications() and do not create;
  // accordingly no constructor is bound.
  py::class_<NotificationIterator>(m, "_NotificationIterator")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &NotificationIterator::Next);
  // One class object is handed to the Bind functions in turn, and each adds its group of methods
  // to the same Python type.
  py::class_<DeviceHandler> c(m, "DeviceHandler", kClassDoc);
  BindLifecycle(c);
  BindNotifications(c);
  BindTables(c);
  BindTexts(c);
  BindOperations(c);
  BindBdsReads(c);

  m.def(
      "_set_pause_divisor_for_tests",
      [](py::object n) {
        // The lower limit keeps a divisor of 0 out.
        mvdh::MVSetPauseDivisorForTests(static_cast<std::uint32_t>(IntArg(n, "divisor", 1, 1000)));
      },
      "For the module's own tests: divides the protocol's fixed pauses (1 restores them).");
  // Exposed as a module function because atexit needs a Python callable.
  m.def("_shutdown_all", &ShutdownAllAtExit);
  // Python runs atexit functions while the interpreter is still whole. A handler that a script
  // still refers to at the end may not reach its destructor, so its thread is stopped here.
  py::module_::import("atexit").attr("register")(m.attr("_shutdown_all"));
}

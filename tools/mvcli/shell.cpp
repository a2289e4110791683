#include "shell.h"

#include "bds.h"
#include "commands.h"
#include "setupnames.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <memory>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace mvcli {

namespace {

constexpr int kPollMs = 50;  // how often what arrives is shown while a line is awaited
// A longer line from a pipe is no command: it is refused whole.
constexpr std::size_t kMaxLineBytes = 65536;
const char* const kPrompt = "mvcli> ";

// Where the lines come from. Next waits for one, calling idle() meanwhile; false at the
// end of the input. A line too long to be a command comes as bTooLong, without its text.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual bool Next(std::string& sLine, bool& bTooLong, const std::function<void()>& idle) = 0;
};

// Waits until standard input can be read, calling idle() every kPollMs; false when the
// program is interrupted meanwhile.
bool AwaitInput(const std::function<void()>& idle) {
  for (;;) {
    if (Interrupted()) return false;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    int n = poll(&fd, 1, kPollMs);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read says what is wrong
    idle();
  }
}

// A pipe or a file: lines as they come, nothing shown.
class StreamInput : public LineSource {
 public:
  bool Next(std::string& sLine, bool& bTooLong, const std::function<void()>& idle) override {
    bTooLong = false;
    for (;;) {
      std::size_t nEnd = m_sBuffer.find('\n');
      if (nEnd != std::string::npos) {
        sLine = m_sBuffer.substr(0, nEnd);
        m_sBuffer.erase(0, nEnd + 1);
        if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
        return true;
      }
      if (m_bEnd) {
        if (m_sBuffer.empty()) return false;
        sLine.swap(m_sBuffer);  // a last line without its line feed
        m_sBuffer.clear();
        return true;
      }
      if (!AwaitInput(idle)) return false;
      char buf[4096];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        m_bEnd = true;
        continue;
      }
      m_sBuffer.append(buf, static_cast<std::size_t>(n));
      if (m_sBuffer.size() > kMaxLineBytes && m_sBuffer.find('\n') == std::string::npos) {
        // Too long to be a command: dropped up to its end.
        m_bSkipping = true;
        m_sBuffer.clear();
      }
      if (m_bSkipping) {
        std::size_t nLf = m_sBuffer.find('\n');
        if (nLf == std::string::npos) {
          m_sBuffer.clear();
          continue;
        }
        m_sBuffer.erase(0, nLf + 1);
        m_bSkipping = false;
        sLine.clear();
        bTooLong = true;
        return true;
      }
    }
  }

 private:
  std::string m_sBuffer;
  bool m_bEnd = false;
  bool m_bSkipping = false;
};

// A terminal: the prompt and line editing (libedit), with the history kept in its file.
class TerminalInput : public LineSource {
 public:
  TerminalInput(Console& console, Completer completer)
      : m_console(console), m_editor(stdin, stdout, kPrompt, std::move(completer), HistoryFile()) {
    // The terminal's own encoding for the characters typed (UTF-8 mostly).
    std::setlocale(LC_CTYPE, "");
  }

  bool Next(std::string& sLine, bool& bTooLong, const std::function<void()>& idle) override {
    m_console.SetInputLine(&m_editor);
    const bool bLine = m_editor.Read(sLine, idle);
    m_console.SetInputLine(nullptr);
    bTooLong = sLine.size() > kMaxLineBytes;
    if (bTooLong) sLine.clear();
    // Said once: the shell works on without it.
    if (!m_editor.HistoryProblem().empty() && !m_bProblemShown) {
      m_bProblemShown = true;
      m_console.Line("note: " + m_editor.HistoryProblem() + "; the lines typed are not kept");
    }
    return bLine;
  }

 private:
  Console& m_console;
  LineEditor m_editor;
  bool m_bProblemShown = false;
};

// The shell's own words beside the commands.
const char* const kShellWords[] = {"help", "quit", "exit"};

struct LineOutcome {
  bool bShow = false;  // a result to show
  bool bQuit = false;
  Result result;
};

// The commands of a line are parsed as the program's are, by a table of their own.
struct LineParser {
  CLI::App app{"the commands of mvcli shell"};
  Request request;
  MonitorOptions monitor;
  CLI::App* pMonitor = nullptr;
  LineParser() {
    AddCommands(app, request);
    pMonitor = AddMonitorCommand(app, monitor);
    app.require_subcommand(1, 1);
  }
};

std::vector<std::string> ShellWords() {
  LineParser parser;
  std::vector<std::string> words = CommandNames(parser.app);
  words.insert(words.end(), std::begin(kShellWords), std::end(kShellWords));
  return words;
}

std::vector<std::string> Lines(const std::string& sText) {
  std::vector<std::string> lines;
  std::size_t nStart = 0;
  while (nStart < sText.size()) {
    std::size_t nEnd = sText.find('\n', nStart);
    lines.push_back(sText.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart));
    if (nEnd == std::string::npos) break;
    nStart = nEnd + 1;
  }
  return lines;
}

Result Help(LineParser& parser, const std::vector<std::string>& words,
            const std::vector<std::string>& names) {
  Result r{"help", {}, {}, {}};
  if (words.size() > 1) {
    CLI::App* pCommand = nullptr;
    try {
      pCommand = parser.app.get_subcommand(words[1]);
    } catch (const CLI::OptionNotFound&) {
      r.status = Failure(kExitBadInput, UnknownCommandText(words[1], names));
      return r;
    }
    r.lines = Lines(pCommand->help());
    r.fields.String("help", pCommand->help());
    return r;
  }
  r.lines = {"Commands (help COMMAND tells more):"};
  for (const std::string& s : CommandList(parser.app)) r.lines.push_back(s);
  r.lines.push_back(Format("  %-19s %s", "help [COMMAND]", "this list, or what a command takes"));
  r.lines.push_back(Format("  %-19s %s", "quit, exit", "shut the device handler down and end (Ctrl-D too)"));
  jsonline::Array json;
  for (const std::string& s : names) json.Add(jsonline::Text(s));
  r.fields.Add("commands", json.Value());
  return r;
}

// What a command's words after its name are, for Tab.
enum class Takes { Elements, Actuators, BdsActions, Commands };
struct CommandTakes {
  const char* szCommand;
  Takes takes;
};
const CommandTakes kCommandTakes[] = {
    {"read", Takes::Elements},     {"watch", Takes::Elements},   {"write", Takes::Elements},
    {"monitor", Takes::Elements},  {"open", Takes::Actuators},   {"close", Takes::Actuators},
    {"bds", Takes::BdsActions},    {"help", Takes::Commands},
};

// PORT/ELEMENT names: the ports (each with its '/') until one is typed, then its elements.
std::vector<std::string> ElementRefs(const ElementTable& elements, const std::string& sWord) {
  std::vector<std::string> refs;
  const std::size_t nSlash = sWord.find('/');
  if (nSlash == std::string::npos) {
    for (const std::string& sPort : elements.Ports()) refs.push_back(sPort + "/");
    return refs;
  }
  const std::string sPort = sWord.substr(0, nSlash);
  for (const ElementInfo& info : elements.All())
    if (info.sPort == sPort) refs.push_back(sPort + "/" + info.sName);
  return refs;
}

// The options of a command, by their long names.
std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> options;
  for (const CLI::Option* pOption : command.get_options())
    for (const std::string& sName : pOption->get_lnames()) options.push_back("--" + sName);
  return options;
}

std::vector<std::string> Candidates(const std::vector<std::string>& before, const std::string& sWord,
                                    const std::vector<std::string>& names,
                                    const ElementTable& elements) {
  if (before.empty()) return names;
  if (!sWord.empty() && sWord[0] == '-') {
    LineParser parser;
    try {
      return OptionNames(*parser.app.get_subcommand(before[0]));
    } catch (const CLI::OptionNotFound&) {
      return {};
    }
  }
  for (const CommandTakes& t : kCommandTakes) {
    if (before[0] != t.szCommand) continue;
    switch (t.takes) {
      case Takes::Elements: return ElementRefs(elements, sWord);
      case Takes::Actuators: return elements.Actuators();
      case Takes::BdsActions: return BdsActions();
      case Takes::Commands: return names;
    }
  }
  return {};
}

}  // namespace

Completion CompleteShellLine(const std::string& sBefore, const std::vector<std::string>& names,
                             const ElementTable& elements) {
  std::vector<std::string> words;
  std::string sError;
  if (!SplitWords(sBefore, words, sError)) return {};
  std::string sWord;
  if (!sBefore.empty() && sBefore.back() != ' ' && sBefore.back() != '\t' && !words.empty()) {
    sWord = words.back();
    words.pop_back();
  }
  return CompleteWord(sWord, Candidates(words, sWord, names, elements));
}

namespace {

// Runs one line; names: the commands and the shell's own words.
LineOutcome RunLine(Session& session, MonitorConsole& console, const std::string& sLine,
                    bool bTooLong, const std::vector<std::string>& names) {
  LineOutcome out;
  out.bShow = true;
  Result& r = out.result;
  std::vector<std::string> words;
  std::string sError;
  if (bTooLong) {
    r.status = Failure(kExitBadInput, "a line of more than 64 KiB is no command");
    return out;
  }
  if (!SplitWords(sLine, words, sError)) {
    r.status = Failure(kExitBadInput, sError);
    return out;
  }
  if (words.empty()) {
    out.bShow = false;
    return out;
  }
  LineParser parser;
  const std::string& sFirst = words[0];
  r.sCommand = sFirst;
  if (sFirst == "quit" || sFirst == "exit") {
    out.bShow = false;
    out.bQuit = true;
    return out;
  }
  if (sFirst == "help" || sFirst == "--help" || sFirst == "-h") {
    r = Help(parser, words, names);
    return out;
  }
  if (sFirst[0] == '-') {
    r.status = Failure(kExitBadInput,
                       "options such as " + sFirst +
                           " go on mvcli's own command line (mvcli --json shell), not on a "
                           "line of the shell");
    return out;
  }
  if (std::find(names.begin(), names.end(), sFirst) == names.end()) {
    r.status = Failure(kExitBadInput, UnknownCommandText(sFirst, names));
    return out;
  }
  std::vector<std::string> args(words.rbegin(), words.rend());
  try {
    parser.app.parse(args);
  } catch (const CLI::CallForHelp&) {
    CLI::App* pCommand = parser.app.get_subcommand(sFirst);
    r.lines = Lines(pCommand->help());
    return out;
  } catch (const CLI::ParseError& e) {
    r.status = Failure(kExitBadInput, sFirst + ": " + e.what());
    return out;
  }
  Request& request = parser.request;
  request.sCommand = sFirst;
  if (parser.pMonitor->parsed()) {
    r.status = CheckMonitor(parser.monitor, session.Elements());
    if (r.status.Ok()) r.status = RunMonitor(session, console, parser.monitor);
    return out;
  }
  if (sFirst == "decode") {
    // Its lines and summary are its result (and its own JSON records with --json).
    request.decode.bJson = request.decode.bJson || console.Mode().bJson;
    out.bShow = false;
    r.status.nExit = RunDecode(request.decode, console);
    return out;
  }
  r.status = PreCheck(request, session.Elements(), session.AppDir());
  if (r.status.Ok()) r = Execute(session, request);
  return out;
}

}  // namespace

bool SplitWords(const std::string& sLine, std::vector<std::string>& words, std::string& sError) {
  words.clear();
  std::string sWord;
  bool bInWord = false;
  char cQuote = 0;
  for (std::size_t i = 0; i < sLine.size(); ++i) {
    const char c = sLine[i];
    if (cQuote) {
      if (c == cQuote) {
        cQuote = 0;
      } else if (c == '\\' && cQuote == '"' && i + 1 < sLine.size() &&
                 (sLine[i + 1] == '"' || sLine[i + 1] == '\\')) {
        sWord += sLine[++i];
      } else {
        sWord += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (bInWord) words.push_back(sWord);
      sWord.clear();
      bInWord = false;
    } else if (c == '#' && !bInWord) {
      break;
    } else {
      bInWord = true;
      if (c == '"' || c == '\'') {
        cQuote = c;
      } else if (c == '\\' && i + 1 < sLine.size()) {
        sWord += sLine[++i];
      } else {
        sWord += c;
      }
    }
  }
  if (cQuote) {
    sError = std::string("a ") + (cQuote == '"' ? "double" : "single") +
             " quote is not closed: " + sLine;
    return false;
  }
  if (bInWord) words.push_back(sWord);
  return true;
}

int RunShell(Session& session, MonitorConsole& console) {
  Status start = session.Start(false);
  if (!start.Ok()) {
    console.Result(Result{"shell", start, {}, {}});
    return start.nExit;
  }
  const bool bTerminal = isatty(STDIN_FILENO) == 1 && console.Terminal();
  const std::vector<std::string> names = ShellWords();
  std::unique_ptr<LineSource> input;
  if (bTerminal) {
    // The device handler's element list, or the setup file's names while it has none (a
    // unit that did not come up).
    const ElementTable setupNames = SetupNamesOf(session.AppDir());
    input = std::make_unique<TerminalInput>(console, [&, setupNames](const std::string& sBefore) {
      const ElementTable& elements = session.Elements().All().empty() ? setupNames : session.Elements();
      return CompleteShellLine(sBefore, names, elements);
    });
    console.Line("the device handler runs: type help for the commands, quit or Ctrl-D to end");
  } else {
    input = std::make_unique<StreamInput>();
  }
  int nExit = kExitOk;
  std::string sLine;
  bool bTooLong = false;
  while (!Terminated() && input->Next(sLine, bTooLong, [&session] { session.Idle(); })) {
    LineOutcome out = RunLine(session, console, sLine, bTooLong, names);
    if (out.bShow) console.Result(out.result);
    if (!out.result.status.Ok() && nExit == kExitOk) nExit = out.result.status.nExit;
    if (out.bQuit) break;
    // Ctrl-C ends the command under way; on a terminal the shell goes on.
    if (Interrupted()) {
      if (!bTerminal) break;
      ClearInterrupt();
    }
  }
  return nExit;
}

}  // namespace mvcli

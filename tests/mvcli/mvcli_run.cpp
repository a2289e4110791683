// Running the mvcli program and the other programs of its tests, and the checks of their
// output lines.
#include "mvcli_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <poll.h>
#include <thread>

RunOptions WithInput(const std::string& sInput) {
  RunOptions run;
  run.sInput = sInput;
  return run;
}

RunOptions Merged() {
  RunOptions run;
  run.bMerge = true;
  return run;
}

Outcome Run(const std::string& sProgram, std::vector<std::string> args, const TestDir& tmpDir,
            int nTimeoutMs, const RunOptions& run) {
  // args is this function's own copy, so the caller's list stays without the program name, which
  // by convention stands first in argv.
  args.insert(args.begin(), sProgram);
  // This program's environment with TMPDIR the test's folder and no settings of the
  // machine's own (the settings file and the variables are the test's), then run.env.
  std::map<std::string, std::string> vars;
  // Each entry is split at its first '=', so a value may hold more of them: A=b=c gives the name A
  // and the value b=c.
  for (char** p = environ; *p; ++p) {
    const std::string s = *p;
    vars[s.substr(0, s.find('='))] = s.substr(s.find('=') + 1);
  }
  vars["TMPDIR"] = tmpDir.Str();
  // Under AddressSanitizer a report must not pass for the program's own failure status.
  std::string& sAsan = vars["ASAN_OPTIONS"];
  // Options already set are kept and the new one joined by a colon: detect_leaks=0 becomes
  // detect_leaks=0:exitcode=86.
  sAsan += (sAsan.empty() ? "" : ":") + std::string("exitcode=86");
  vars["XDG_CONFIG_HOME"] = tmpDir.Str() + "/no-settings";
  vars.erase("MVCLI_PORT");
  vars.erase("MVCLI_DIR");
  for (const std::string& sSet : run.env) {
    const std::string sName = sSet.substr(0, sSet.find('=')), sValue = sSet.substr(sSet.find('=') + 1);
    if (sValue.empty())
      vars.erase(sName);
    else
      vars[sName] = sValue;
  }
  std::vector<std::string> env;
  for (const auto& [sName, sValue] : vars) env.push_back(sName + "=" + sValue);
  std::vector<char*> argv, envp;
  // argv and envp point into the strings of args and env, so neither vector may change from here
  // until the spawn.
  for (std::string& s : args) argv.push_back(s.data());
  for (std::string& s : env) envp.push_back(s.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int out[2], err[2], in[2];
  Outcome o;
  // With O_CLOEXEC the program keeps just the ends duplicated onto 0, 1 and 2. If it inherited
  // in[1] as well, it would hold its own input open and never read its end.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
    return o;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // When merged, both outputs share one pipe, which keeps the order of the writes. The error pipe
  // then has no writer left and ends at the first read.
  posix_spawn_file_actions_adddup2(&actions, run.bMerge ? out[1] : err[1], 2);
  pid_t pid = -1;
  int nSpawn = posix_spawn(&pid, sProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // These copies must go before the reading starts: a pipe reports its end once its last write end
  // is closed.
  close(out[1]);
  close(err[1]);
  close(in[0]);
  // The input is small: it fits the pipe whole.
  if (!run.sInput.empty() && write(in[1], run.sInput.data(), run.sInput.size()) < 0) return o;
  // Closing the write end is what gives the program the end of its input, also when there was none
  // to write.
  close(in[1]);
  auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&o.sOut, &o.sErr};
  // Counts the outputs still being read. A failed spawn starts at 0 and skips the loop; a count
  // above 0 after the loop means that the time ran out.
  int nOpen = nSpawn == 0 ? 2 : 0;
  bool bSignalled = false, bOutClosed = false;
  while (nOpen > 0 && std::chrono::steady_clock::now() < tEnd) {
    // The wait is cut into 100 ms pieces so that the deadline is looked at even while the program
    // prints nothing.
    const bool bReady = poll(fds, 2, 100) > 0;
    for (int i = 0; i < 2 && bReady; ++i) {
      // A pipe whose writer is gone may report POLLHUP without POLLIN; the read then returns 0 and
      // ends that output.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        // poll passes over a negative descriptor, so an ended output is not reported again.
        fds[i].fd = -1;
        --nOpen;
      }
    }
    // The whole text so far is searched, so a match split over two reads is still found;
    // bSignalled keeps the signal to one.
    if (!run.sSignalOn.empty() && !bSignalled &&
        (o.sErr.find(run.sSignalOn) != std::string::npos ||
         o.sOut.find(run.sSignalOn) != std::string::npos)) {
      kill(pid, run.nSignal);
      bSignalled = true;
    }
    // A reader that has had enough goes away, as head does.
    if (!bOutClosed && (run.bNoReader || (run.nCloseOutAfter > 0 && std::count(o.sOut.begin(), o.sOut.end(),
                                                                              '\n') >= run.nCloseOutAfter))) {
      close(out[0]);
      bOutClosed = true;
      // An output that already ended was counted down by the read loop and must not be counted
      // twice.
      if (fds[0].fd >= 0) --nOpen;
      fds[0].fd = -1;
    }
  }
  if (!bOutClosed) close(out[0]);
  close(err[0]);
  if (nSpawn != 0) return o;
  int nStatus = 0;
  // Out of time: the program is killed and reaped, nExit stays -1, and what was collected until
  // then is returned.
  if (nOpen > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &nStatus, 0);
    return o;
  }
  waitpid(pid, &nStatus, 0);
  // Death by a signal is told as shells do, 128 plus its number: SIGINT, 2, gives 130.
  o.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  return o;
}

namespace {

// The standard output of a run with --json, kept for the check of every record against
// the records' schema (MvcliRecords.MatchTheSchema): one file for each run.
void CollectRecords(const std::vector<std::string>& args, const RunOptions& run,
                    const Outcome& o) {
  // Merged output is left out because error lines would stand among the records.
  if (run.bMerge || std::find(args.begin(), args.end(), "--json") == args.end()) return;
  static std::atomic<int> nRuns{0};
  const ::testing::TestInfo* pTest = ::testing::UnitTest::GetInstance()->current_test_info();
  // The counter keeps several runs within one test from overwriting each other's file.
  const std::string sName = std::string(pTest ? pTest->test_suite_name() : "none") + "." +
                            (pTest ? pTest->name() : "none") + "-" + std::to_string(++nRuns);
  std::ofstream(std::string(MVCLI_RECORDS_DIR) + "/" + sName + ".stream.jsonl",
                std::ios::binary | std::ios::trunc)
      << o.sOut;
}

}  // namespace

Outcome RunMvcli(std::vector<std::string> args, const TestDir& tmpDir, int nTimeoutMs,
                 const RunOptions& run) {
  Outcome o = Run(MVCLI_PROGRAM, args, tmpDir, nTimeoutMs, run);
  CollectRecords(args, run, o);
  return o;
}

std::vector<std::string> LinesWith(const std::string& sText, std::vector<std::string> parts) {
  std::vector<std::string> lines;
  std::size_t nStart = 0;
  while (nStart < sText.size()) {
    std::size_t nEnd = sText.find('\n', nStart);
    // A last line without a newline is taken too: npos as the length means the rest of the text.
    std::string sLine = sText.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart);
    bool bAll = true;
    for (const std::string& p : parts) bAll = bAll && sLine.find(p) != std::string::npos;
    if (bAll) lines.push_back(sLine);
    // Without this break npos + 1 would wrap to 0 and the search would start over for ever.
    if (nEnd == std::string::npos) break;
    nStart = nEnd + 1;
  }
  return lines;
}

bool Has(const std::string& sText, std::vector<std::string> parts) {
  return !LinesWith(sText, std::move(parts)).empty();
}

std::vector<std::filesystem::path> RunDirs(const TestDir& tmp) {
  std::vector<std::filesystem::path> dirs;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.Path()))
    if (entry.path().filename().string().rfind("mvcli-", 0) == 0) dirs.push_back(entry.path());
  return dirs;
}

std::size_t PositionOf(const std::string& sText, std::vector<std::string> parts) {
  std::vector<std::string> lines = LinesWith(sText, std::move(parts));
  return lines.empty() ? std::string::npos : sText.find(lines.front());
}

std::vector<std::string> Failures(const Outcome& o) {
  std::vector<std::string> lines = LinesWith(o.sErr, {"mvcli: "});
  // LinesWith matches anywhere in a line; only lines that begin with the prefix are kept.
  std::erase_if(lines, [](const std::string& s) { return s.rfind("mvcli: ", 0) != 0; });
  return lines;
}

bool HasProgress(const std::string& sOut) {
  return Has(sOut, {"start-up:"}) || Has(sOut, {"] -> "}) || Has(sOut, {"run directory"});
}

void ExpectInOrder(const std::string& sText, const std::vector<std::vector<std::string>>& steps) {
  std::size_t nLast = 0;
  for (const auto& parts : steps) {
    std::size_t nAt = PositionOf(sText, parts);
    // A failed ASSERT leaves this function only; the calling test goes on. The message uses
    // parts[0], so each step needs at least one part.
    ASSERT_NE(nAt, std::string::npos) << parts[0] << "\n" << sText;
    // Equal positions pass, so two neighbouring steps may match the same line.
    EXPECT_GE(nAt, nLast) << parts[0] << " out of order\n" << sText;
    nLast = nAt;
  }
}

std::string ProgramOnPath(const std::string& sName) {
  const char* szPath = std::getenv("PATH");
  std::string sDirs = szPath ? szPath : "/usr/bin:/bin";
  // The last entry sets nEnd to the size, so the next nStart lies one past it and ends the loop.
  for (std::size_t nStart = 0, nEnd; nStart <= sDirs.size(); nStart = nEnd + 1) {
    nEnd = sDirs.find(':', nStart);
    if (nEnd == std::string::npos) nEnd = sDirs.size();
    const std::string sFile = sDirs.substr(nStart, nEnd - nStart) + "/" + sName;
    // An empty entry in PATH is skipped, not taken as the current directory.
    if (nEnd > nStart && access(sFile.c_str(), X_OK) == 0) return sFile;
  }
  return "";
}

bool Eventually(const std::function<bool()>& test, double dSeconds) {
  const auto tEnd = std::chrono::steady_clock::now() + std::chrono::duration<double>(dSeconds);
  // The test runs before the clock is read, so it is tried at least once, even with dSeconds 0.
  while (!test()) {
    if (std::chrono::steady_clock::now() > tEnd) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

std::string ResultRecord(const Outcome& o) {
  // The match is on the exact text, without blanks around the colon; of several result records the
  // last counts.
  std::vector<std::string> results = LinesWith(o.sOut, {"{\"record\":\"result\""});
  return results.empty() ? "" : results.back();
}

#!/usr/bin/env python3
"""Golden transcripts: a few whole conversations of mvcli with the bundled simulator,
recorded once and compared on every run.

Each scenario runs the built mvcli with --json against the built ccusim, which mvcli
starts itself (--simulator names a small wrapper that adds the byte capture and, where the
scenario needs one, a command channel). Two transcripts come out of a run:

  SCENARIO.frames.jsonl  the frames on the line, as `mvcli decode --raw --json` reads the
                         simulator's byte capture
  SCENARIO.mvcli.jsonl   mvcli's own JSON records (the notifications and the results)

Both are normalised (Normalise below) so that what only the clock, the machine or the run
decides does not count; everything else must match the recorded file exactly.

  golden.py --mvcli BIN --ccusim BIN --data DIR --golden DIR --work DIR SCENARIO
  GOLDEN_UPDATE=1 golden.py ...   write the recorded files anew instead of comparing
"""
import argparse
import difflib
import fcntl
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import termios
import time

# A step of a shell scenario is a line for mvcli's shell, given once the line before it
# has its result, or ("sim", COMMAND): a command the simulator has run before the next
# step is given.
SCENARIOS = {
    # The main job: start-up, plot weight, moisture, a gate opened and closed, retare, tare
    # check, shutdown.
    "main_job": {"args": []},
    # The sample plot cycle script, run to ScriptComplete.
    "plot_cycle": {"args": ["run-script", "--continue-after-tare", "{data}/scripts/PlotCycle.txt"]},
    # The bulk density cup: readings, its setup changed and read back, a tare, a dump and
    # the dump cycle's readings. Its answers come as window messages of their own, which
    # may pass the start-up's Switches notification: the read first lets that through.
    "bulk_density": {"shell": ["read PLOTWEIGHT/CURWEIGHT", "bds read", "bds setup", "bds put-setup f1=812.5 n3=7",
                               "bds tare-acc", "bds dump", "bds cycle"]},
    # A unit that stops answering: the read that finds it silent ends with the link down;
    # once it speaks again, RestartDeviceComms brings it up, the request left from the
    # failed read goes out again, and a read of another element succeeds after it.
    "lost_line": {"shell": ["read PLOTWEIGHT/CURWEIGHT", ("sim", "silent on"),
                            "read PLOTWEIGHT/CURWEIGHT", ("sim", "silent off"), "restart",
                            "read MOISTURESENSOR/MOISTURE"],
                  "exit": 1},
    # A line on the printer, then the calibration sheet.
    "print_out": {"shell": ['print "PLOT 12  4.25 kg"', 'print-calibrations "NORTH FIELD"']},
}

RUN_TIMEOUT_S = 180

# ---------------------------------------------------------------------------------------
# Normalising
# ---------------------------------------------------------------------------------------

# Keys that only the clock decides: mvcli's seconds and wall clock, the capture's times, and
# where in the capture file a frame stood (the simulator writes what one read gave it as
# one line, so the lines follow the scheduling, not the conversation).
DROPPED_KEYS = {"time", "wall_time", "answer_time", "line"}
VERSION_KEYS = {"mvcli_version", "library_version"}
# The calibration sheet prints the date and the time of day (the decoder writes a line
# feed of a text as \n).
SHEET_CLOCK = re.compile(r"Date: [A-Z][a-z]+ \d{1,2}, \d{4}\\nTime: \d{1,2}:\d{2}\\n")
PTY = re.compile(r"/dev/pts/\d+")


def NormaliseText(s, tmp):
    s = s.replace(tmp, "<tmp>")
    s = re.sub(r"<tmp>/mvcli-\w{6}", "<run>", s)
    return PTY.sub("<pty>", s)


def NormaliseValue(v, tmp):
    if isinstance(v, str):
        return NormaliseText(v, tmp)
    if isinstance(v, list):
        return [NormaliseValue(x, tmp) for x in v]
    if isinstance(v, dict):
        return {k: NormaliseValue(x, tmp) for k, x in v.items()}
    return v


def Normalise(record, tmp):
    out = {}
    for key, value in record.items():
        if key in DROPPED_KEYS:
            continue
        out[key] = "<version>" if key in VERSION_KEYS else NormaliseValue(value, tmp)
    # A print text with the clock in it: the text without it, and no bytes (they hold the
    # clock and its check value).
    text = out.get("fields", {}).get("text") if isinstance(out.get("fields"), dict) else None
    if out.get("record") == "frame" and text and SHEET_CLOCK.search(text):
        out["fields"]["text"] = SHEET_CLOCK.sub(lambda _: r"Date: <date>\nTime: <time>\n", text)
        out["bytes"] = None
    return out


def IsNotification(record, name):
    return record.get("record") == "notification" and record.get("name") == name


def OrderStartupSwitches(records):
    """Start-up queues a switch query and then StartupComplete; on StartupComplete mvcli
    reads the units of measure, which the device handler answers from its memory at once.
    Which of the two answers comes first is the scheduler's choice: they are put in one
    order here, the switches first, each with the sequence number of its place."""
    for i in range(len(records) - 2):
        first, second = records[i + 1], records[i + 2]
        if (IsNotification(records[i], "StartupComplete") and IsNotification(second, "Switches")
                and IsNotification(first, "AnalogData") and first.get("element") == "GENERAL/UNITOFMEASURE"):
            first["seq"], second["seq"] = second["seq"], first["seq"]
            records[i + 1], records[i + 2] = second, first
    return records


def WrittenBeforeClose(record):
    """The link discards what the simulator has not yet read when it closes the port (at a
    link error, at shutdown). So the copy of a frame that it writes just before it gives up
    may be missing from the capture, whole or in part, and so may its answer to the unit's
    last frame. Such a copy (sent to the unit, unanswered, sent again or cut) is left out,
    and so is the summary, which counts it."""
    return record.get("record") == "summary" or (
        record.get("record") == "frame" and record["dir"] == "to_unit" and record["answer"] is None
        and (record["resend"] or record["damage"] is not None))


def UnreadLastAnswer(records):
    frames = [r for r in records if r.get("record") == "frame"]
    if frames and frames[-1]["dir"] == "from_unit":
        frames[-1]["answer"] = "<at shutdown>"
    return records


def NormaliseLines(text, tmp):
    records = [Normalise(json.loads(raw), tmp) for raw in text.splitlines()]
    records = UnreadLastAnswer([r for r in records if not WrittenBeforeClose(r)])
    records = OrderStartupSwitches(records)
    return "".join(json.dumps(r, ensure_ascii=False, separators=(",", ":")) + "\n" for r in records)


# ---------------------------------------------------------------------------------------
# Running a scenario
# ---------------------------------------------------------------------------------------

class CommandChannel:
    """The simulator's command file, a FIFO that it reads as commands come."""

    def __init__(self, path):
        os.mkfifo(path)
        # Read and write: the open does not wait for the simulator, and the FIFO stays
        # open whichever side comes first.
        self.fd = os.open(path, os.O_RDWR)

    def Unread(self):
        buf = bytearray(4)
        fcntl.ioctl(self.fd, termios.FIONREAD, buf)
        return int.from_bytes(buf, sys.byteorder)

    def WaitRead(self, deadline):
        while self.Unread() > 0:
            if time.monotonic() > deadline:
                raise RuntimeError("the simulator does not read its commands")
            time.sleep(0.01)

    def Run(self, command, deadline):
        # The simulator runs every line of one read before it reads again: once the comment
        # line written after the command is taken too, the command has been run.
        for line in (command, "#"):
            os.write(self.fd, (line + "\n").encode())
            self.WaitRead(deadline)

    def Close(self):
        os.close(self.fd)


def Environment(tmp):
    env = {k: v for k, v in os.environ.items()
           if k not in ("MVCLI_PORT", "MVCLI_DIR", "MVDH_LOG_LEVEL", "MVDH_LOG_FILE")}
    env["TMPDIR"] = tmp
    env["XDG_CONFIG_HOME"] = os.path.join(tmp, "no-settings")
    # A sanitizer's report must not pass for one of mvcli's own exit statuses.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "exitcode=86"]))
    return env


def RunScenario(name, opts, tmp):
    scenario = SCENARIOS[name]
    capture = os.path.join(tmp, "line.cap")
    extra = ["--capture", capture]
    channel = None
    steps = scenario.get("shell")
    if steps and any(isinstance(s, tuple) for s in steps):
        channel = CommandChannel(os.path.join(tmp, "commands"))
        extra += ["--commands", os.path.join(tmp, "commands")]
    wrapper = os.path.join(tmp, "ccusim")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec %s \"$@\" %s\n" % (shlex.quote(opts.ccusim), " ".join(map(shlex.quote, extra))))
    os.chmod(wrapper, 0o755)

    args = [opts.mvcli, "--json", "--simulator", wrapper]
    args += [a.format(data=opts.data) for a in scenario.get("args", [])]
    if steps:
        args.append("shell")
    deadline = time.monotonic() + RUN_TIMEOUT_S
    with open(os.path.join(tmp, "mvcli.err"), "w") as err:
        proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                                env=Environment(tmp), text=True, bufsize=1)
        records = []
        try:
            for step in steps or []:
                if isinstance(step, tuple):
                    channel.Run(step[1], deadline)
                    continue
                proc.stdin.write(step + "\n")
                proc.stdin.flush()
                # The step is over with its result record.
                while True:
                    line = proc.stdout.readline()
                    if not line:
                        raise RuntimeError("mvcli ended before the result of: " + step)
                    records.append(line)
                    if line.startswith('{"record":"result"'):
                        break
            proc.stdin.close()
            records += proc.stdout.readlines()
            status = proc.wait(timeout=max(1, deadline - time.monotonic()))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if channel:
                channel.Close()
    frames = subprocess.run([opts.mvcli, "decode", "--raw", "--json", capture],
                            capture_output=True, text=True, env=Environment(tmp))
    if frames.returncode != 0:
        raise RuntimeError("mvcli decode failed: " + frames.stderr)
    return status, NormaliseLines(frames.stdout, tmp), NormaliseLines("".join(records), tmp)


# ---------------------------------------------------------------------------------------
# Comparing
# ---------------------------------------------------------------------------------------

def Compare(path, actual, work):
    name = os.path.basename(path)
    if os.environ.get("GOLDEN_UPDATE"):
        with open(path, "w") as f:
            f.write(actual)
        print("recorded", path)
        return True
    try:
        with open(path) as f:
            expected = f.read()
    except FileNotFoundError:
        expected = ""
    if actual == expected:
        return True
    kept = os.path.join(work, name)
    with open(kept, "w") as f:
        f.write(actual)
    sys.stdout.writelines(difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                               path, kept))
    print("%s differs from the recorded transcript (this run's is %s)" % (name, kept))
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--mvcli", "--ccusim", "--data", "--golden", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    opts = parser.parse_args()
    os.makedirs(opts.work, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="golden-%s-" % opts.scenario, dir=opts.work)
    status, frames, records = RunScenario(opts.scenario, opts, tmp)
    expected_status = SCENARIOS[opts.scenario].get("exit", 0)
    ok = status == expected_status
    if not ok:
        print("mvcli ended with status %d, not %d; its progress is in %s/mvcli.err"
              % (status, expected_status, tmp))
        # A run that went wrong is no transcript to record.
        if os.environ.get("GOLDEN_UPDATE"):
            return 1
    base = os.path.join(opts.golden, opts.scenario)
    ok = Compare(base + ".frames.jsonl", frames, opts.work) and ok
    ok = Compare(base + ".mvcli.jsonl", records, opts.work) and ok
    if ok:
        shutil.rmtree(tmp)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""ops_bench.py: the read figures of ops_bench, from Python.

Runs the simulator on a line paced at 9600 baud both ways (ccusim --pace), starts the
device handler through the mvdevicehandler module with its designed pauses, and times
  - single reads, each from an idle handler: read_data to its AnalogData from
    get_notification, against the line time before the value can be there (request, the
    unit's ACK, its reply: 37 bytes, 38.5 ms);
  - 16 reads issued together: the first read_data to the last AnalogData, against the
    line time of one request carrying all 16 letters up to its reply (132.3 ms);
  - the queue's own delay: from a notification's arrival in the module to the moment
    get_notification returns it in the waiting thread.
Then it runs the C++ ops_bench with the same counts (unless --no-cxx) and prints both
figures side by side. A benchmark, not a test: it prints figures and fails only when it
cannot measure.

    PYTHONPATH=build/python/module /usr/bin/python3 tools/bench/ops_bench.py
"""
import argparse
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import mvdevicehandler as mvdh

TOP = pathlib.Path(__file__).resolve().parents[2]
BYTE_MS = 10 * 1000.0 / 9600  # 8N1: ten bits a byte
CONTROL_BYTES = 11
SINGLE_WIRE_MS = (11 + CONTROL_BYTES + 15) * BYTE_MS
MERGED = [("PLOTWEIGHT", "CURWEIGHT"), ("PLOTWEIGHT", "CURVOLTS"), ("PLOTWEIGHT", "TOTALWEIGHT"),
          ("PLOTWEIGHT", "UNCOMPWEIGHT"), ("PLOTWEIGHT", "QUARTERWEIGHT"),
          ("PLOTWEIGHT", "QUARTERVOLTS"), ("TESTWEIGHT", "CURWEIGHT"), ("TESTWEIGHT", "CURVOLTS"),
          ("SLOPESENSOR", "SMSENSORWEIGHT"), ("SLOPESENSOR", "SMSENSORVOLTS"),
          ("SLOPESENSOR", "SMZEROWEIGHT"), ("SLOPESENSOR", "SMFACTOR"),
          ("MOISTURESENSOR", "MOISTURE"), ("MOISTURESENSOR", "MOISTVOLTS"),
          ("MOISTURESENSOR", "ABSMOIST"), ("MOISTURESENSOR", "EMTEMP")]
# One request carrying every letter and a zero byte; the reply adds 4 bytes a letter.
MERGED_WIRE_MS = ((9 + 17) + CONTROL_BYTES + (9 + 17 + 4 * 16)) * BYTE_MS


def analog(dh, count, delays):
    """The time the last of `count` AnalogData came, noting each one's queue delay."""
    last = None
    for _ in range(count):
        n = dh.wait_for("AnalogData", 10)
        if n is None:
            sys.exit("ops_bench.py: a read got no answer")
        now = time.monotonic()
        delays.append((now - n.time) * 1000.0)
        last = now
    return last


def measure(dh, reads, rounds):
    number = lambda port, name: dh.get_element_number(port, name)[0]  # noqa: E731
    plot = number("PLOTWEIGHT", "CURWEIGHT")
    merged = [number(*e) for e in MERGED]
    if min(merged) < 0:
        sys.exit("ops_bench.py: an element of the merged reads is missing from the setup")
    delays, single, together = [], [], []
    for _ in range(reads):
        time.sleep(0.15)
        t0 = time.monotonic()
        dh.read_data(plot)
        single.append((analog(dh, 1, delays) - t0) * 1000.0)
    for _ in range(rounds):
        time.sleep(0.15)
        t0 = time.monotonic()
        for e in merged:
            dh.read_data(e)
        together.append((analog(dh, len(merged), delays) - t0) * 1000.0)
    return single, together, delays


def cxx_figures(ops_bench, reads, rounds):
    out = subprocess.run(
        [ops_bench, "--startups", "1", "--reads", str(reads), "--merged", str(rounds),
         "--back-to-back", "1", "--listings", "1", "--unasked", "1", "--alloc-reads", "1",
         "--continuous-readings", "2", "--idle-seconds", "1"],
        capture_output=True, text=True, check=True).stdout
    median = lambda pattern: float(re.search(pattern, out).group(1))  # noqa: E731
    # Its medians in ms, held against the same line times as the Python figures.
    return (median(r"single reads \(\d+, each from an idle handler\): median ([\d.]+) ms"),
            median(r"16 reads issued together \(\d+ rounds\): median ([\d.]+) ms"))


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--reads", type=int, default=100, help="single reads (100)")
    p.add_argument("--merged", type=int, default=20, help="rounds of 16 reads together (20)")
    p.add_argument("--ccusim", default=str(TOP / "build/bin/ccusim"), help="the simulator program")
    p.add_argument("--ops-bench", default=str(TOP / "build/tools/bench/ops_bench"),
                   help="the C++ benchmark")
    p.add_argument("--no-cxx", action="store_true", help="do not run the C++ benchmark")
    a = p.parse_args(argv)

    with tempfile.TemporaryDirectory(prefix="ops_bench_py.") as tmp:
        app = pathlib.Path(tmp, "app")
        app.mkdir()
        for name in ("Default.dhs", "Default.dhm", "DIZA-IOS.1", "SETUP1.Z"):
            shutil.copy(TOP / "data" / name, app / name)
        link = str(pathlib.Path(tmp, "ccu"))
        sim = subprocess.Popen([a.ccusim, "--pace", "--link", link, "--ios", "IOS - DIZA 2.14",
                                "--set", "A=12.5"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        sim.stdout.readline()
        try:
            with mvdh.DeviceHandler() as dh:
                dh.init(app, link)
                print("start-up with its designed pauses, about 10 s", flush=True)
                if dh.wait_for("StartupComplete", 60) is None:
                    sys.exit("ops_bench.py: the unit did not come up")
                time.sleep(1.0)
                while dh.get_notification(0.2) is not None:
                    pass
                single, together, delays = measure(dh, a.reads, a.merged)
        finally:
            sim.stdin.write("quit\n")
            sim.stdin.flush()
            sim.wait(10)

    py_single = statistics.median(single) / SINGLE_WIRE_MS
    py_merged = statistics.median(together) / MERGED_WIRE_MS
    print(f"single read from Python ({a.reads}): median {statistics.median(single):.1f} ms, "
          f"wire time {SINGLE_WIRE_MS:.1f} ms: {py_single:.3f}")
    print(f"16 reads issued together from Python ({a.merged} rounds): median "
          f"{statistics.median(together):.1f} ms, one request carrying all {MERGED_WIRE_MS:.1f} ms: "
          f"{py_merged:.3f}")
    print(f"queue delay, arrival to get_notification's return: median "
          f"{statistics.median(delays):.3f} ms, max {max(delays):.3f} ms ({len(delays)} notifications)")
    if a.no_cxx:
        return 0
    cxx_single_ms, cxx_merged_ms = cxx_figures(a.ops_bench, a.reads, a.merged)
    print(f"\n{'Figure (call to AnalogData / wire time)':<44} {'C++':>8} {'Python':>8} {'Python/C++':>11}")
    for label, cxx, py in (("single read", cxx_single_ms / SINGLE_WIRE_MS, py_single),
                           ("16 reads issued together", cxx_merged_ms / MERGED_WIRE_MS, py_merged)):
        print(f"{label:<44} {cxx:>8.3f} {py:>8.3f} {py / cxx:>11.3f}")
    print("(goal: Python/C++ within 1.02)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

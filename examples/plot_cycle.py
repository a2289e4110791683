#!/usr/bin/env python3
"""plot_cycle.py: runs plot cycles on the harvester's unit and writes one CSV row per plot.

Each cycle opens the hopper, which drops the plot into the weigh bucket and the test
chamber, lets the weights settle, closes the hopper, reads the plot weight, the moisture
and the test weight with one request, and empties both buckets.

    plot_cycle.py --dir APP_DIR --port PORT --out FILE.csv [--plots N]
"""
import argparse
import csv
import datetime
import sys
import time

import mvdevicehandler as mvdh

READINGS = [("plot weight", "PLOTWEIGHT", "CURWEIGHT"), ("moisture", "MOISTURESENSOR", "MOISTURE"),
            ("test weight", "TESTWEIGHT", "CURWEIGHT")]
GATES = ("HOPPERGATE", "PLOTBUCKETGATE", "TESTBUCKETGATE")
OPEN = 2  # the gate status of an open actuator


def wait(dh, kind, timeout=30):
    n = dh.wait_for(kind, timeout)
    if n is None:
        sys.exit(f"plot_cycle: no {kind} within {timeout} s")
    return n


def move(dh, gate, opening):
    """Opens or closes the actuator and waits until the unit reports it so."""
    (dh.open_actuator if opening else dh.close_actuator)(gate)
    while (wait(dh, "GateStatus").gates.get(gate) == OPEN) != opening:
        pass


def read_all(dh, elements):
    dh.read_mult_data(elements)
    values = {}
    while len(values) < len(elements):
        n = wait(dh, "AnalogData")
        if n.element in elements:
            values[n.element] = n.value
    return [values[e] for e in elements]


def run(app_dir, port, out, plots, settle_s=1.0):
    with mvdh.DeviceHandler() as dh:
        dh.init(app_dir, port)
        wait(dh, "StartupComplete", 60)
        number = lambda port_name, name: dh.get_element_number(port_name, name)[0]  # noqa: E731
        elements = [number(port_name, name) for _, port_name, name in READINGS]
        hopper, plot_gate, test_gate = (number(g, "ACTSTATUS") for g in GATES)
        with open(out, "w", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(["time"] + [label for label, _, _ in READINGS])
            for _ in range(plots):
                move(dh, hopper, True)
                time.sleep(settle_s)
                move(dh, hopper, False)
                values = read_all(dh, elements)
                writer.writerow([datetime.datetime.now().isoformat(timespec="seconds")] + values)
                f.flush()
                for gate in (plot_gate, test_gate):
                    move(dh, gate, True)
                    move(dh, gate, False)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--dir", required=True, help="the application directory")
    p.add_argument("--port", required=True, help="the unit's serial port (COMn: or a device path)")
    p.add_argument("--out", required=True, help="the CSV file to write")
    p.add_argument("--plots", type=int, default=1, help="plot cycles to run (1)")
    a = p.parse_args(argv)
    try:
        run(a.dir, a.port, a.out, a.plots)
    except mvdh.Error as e:
        sys.exit(f"plot_cycle: {e}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Reads, gates, retares, scripts and the bulk density cup from Python, against the
simulator: each operation's notifications arrive as objects with their payload by name."""
import time

import mvdevicehandler as mvdh
from conftest import element, values_of


def test_a_read_brings_the_units_value(dh, sim):
    plot = element(dh, "PLOTWEIGHT", "CURWEIGHT")
    sim.command("set A 12.5")
    dh.read_data(plot)
    n = dh.wait_for("AnalogData", 10)
    assert (n.kind, n.code, n.element, n.data_type) == ("AnalogData", 3000, plot, mvdh.DT_REAL)
    assert n.value == 12.5
    assert n.seq > 0 and n.time <= time.monotonic()


def test_a_multiple_read_brings_each_value(dh, sim):
    plot = element(dh, "PLOTWEIGHT", "CURWEIGHT")
    moisture = element(dh, "MOISTURESENSOR", "MOISTURE")
    sim.command("set A 3.25")
    dh.read_mult_data([plot, moisture])
    got = {}
    while len(got) < 2:
        n = dh.wait_for("AnalogData", 10)
        assert n is not None
        got[n.element] = n.value
    assert got[plot] == 3.25 and moisture in got


def test_a_continuous_read_comes_each_period_until_stopped(dh):
    plot = element(dh, "PLOTWEIGHT", "CURWEIGHT")
    dh.read_data_continuous(plot, 100)
    arrivals = [dh.wait_for("AnalogData", 5) for _ in range(4)]
    assert all(n is not None and n.element == plot for n in arrivals)
    dh.read_data_continuous(plot, 0)
    # A reading under way when it stopped may still come; then nothing more.
    while dh.wait_for("AnalogData", 0.5) is not None:
        pass
    assert dh.wait_for("AnalogData", 0.5) is None


def test_a_gate_opens_and_closes(dh):
    hopper = element(dh, "HOPPERGATE", "ACTSTATUS")
    dh.open_actuator(hopper)
    opened = dh.wait_for("GateStatus", 10)
    dh.close_actuator(hopper)
    closed = dh.wait_for("GateStatus", 10)
    assert opened.gates[hopper] == 2, "open"
    assert closed.gates[hopper] != 2
    assert opened.value is opened.gates


def test_a_retare_completes_and_a_tare_check_judges_the_readings(dh, sim):
    dh.do_retare(1)
    retare = dh.wait_for("RetareComplete", 15)
    assert len(retare.values) == 4
    sim.command("set P 5.0")  # the weigh bucket is not empty
    dh.check_tare(2)
    tare = dh.wait_for("TareCheck", 10)
    assert tare.out_of_tare is True and tare.weight > 0


def test_the_sample_plot_cycle_runs_to_script_complete(dh):
    dh.load_script("PlotCycle.txt")
    dh.execute_script()
    kinds = []
    for n in dh.notifications(timeout=30):
        kinds.append(n.kind)
        if n.kind == "ScriptComplete":
            break
    assert kinds[-1] == "ScriptComplete"
    assert kinds.count("GateStatus") == 6 and kinds.count("AnalogData") == 2
    assert kinds.index("TareCheck") < kinds.index("SaveData")


def test_the_bulk_density_cup_answers_with_readings_and_its_setup(dh, sim):
    sim.command("cup fill 0.5")
    dh.bds_tare_lc()
    sim.wait_cup_commands(1)
    sim.command("cup fill 0.25")
    dh.bds_read_data()
    readings = dh.wait_for("BDSReadings", 10)
    assert readings.code == 33171 and len(readings.readings) == 10
    assert readings.readings[0] == 0.25, "net weight"

    put = mvdh.BDSSetup([1.5, 2.5, 3.5], [1, 2, 3, 4, 5, 6, 65535], [7.25, 8.0])
    dh.bds_put_setup(put)
    dh.bds_get_setup()
    got = dh.wait_for("BDSSetup", 10)
    assert got.setup == put and got.value == put


def test_a_value_the_setup_holds_is_written_and_read_back(dh):
    warn = element(dh, "GENERAL", "WGTRETAREWARN")
    dh.write_data(warn, 0.75)
    dh.read_data(warn)
    assert values_of(dh, warn, 1) == [0.75]
    assert dh.get_element_name(warn) == (mvdh.DT_REAL, "GENERAL", "WGTRETAREWARN")

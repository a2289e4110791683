"""Start-up, shutdown, a lost line and its recovery, errors with their codes, and two
threads calling at once."""
import threading
import time

import pytest

import mvdevicehandler as mvdh
from conftest import element, start, values_of


def test_the_start_up_ends_with_startup_complete_and_the_switches(dh):
    assert dh.started
    assert dh.wait_for("Switches", 5) is not None
    assert dh.get_module_info() == 126
    number, name, port = dh.get_first_data_element()
    assert dh.get_element_number(port, name)[0] == number


def test_a_with_block_shuts_the_handler_down(app_dir, sim):
    with mvdh.DeviceHandler() as dh:
        start(dh, app_dir, sim)
        plot = element(dh, "PLOTWEIGHT", "CURWEIGHT")
    assert not dh.started
    with pytest.raises(mvdh.Error) as e:
        dh.read_data(plot)
    assert (e.value.code, e.value.operation, e.value.name) == (308, "read_data", "VQ_ERR_STRUCT_NOT_FOUND")
    with pytest.raises(mvdh.Error) as e:
        dh.shutdown()
    assert e.value.code == 308


def test_a_with_block_left_by_an_exception_shuts_down_and_lets_it_through(app_dir, sim):
    with pytest.raises(KeyError):
        with mvdh.DeviceHandler() as dh:
            start(dh, app_dir, sim)
            raise KeyError("the script's own fault")
    assert not dh.started


def test_two_threads_call_at_once(dh, sim):
    plot = element(dh, "PLOTWEIGHT", "CURWEIGHT")
    sim.command("set A 2.5")
    failures = []

    def reads():
        try:
            for _ in range(10):
                dh.read_data(plot)
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(e)

    def lookups():
        try:
            for _ in range(200):
                assert dh.get_element_number("PLOTWEIGHT", "CURWEIGHT")[0] == plot
                assert dh.get_element_name(plot)[2] == "CURWEIGHT"
        except Exception as e:  # noqa: BLE001
            failures.append(e)

    threads = [threading.Thread(target=f) for f in (reads, lookups, reads)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not failures
    # Reads asked for while one waits go out together, so fewer may come than were asked.
    assert values_of(dh, plot, 1) == [2.5]


def test_a_thread_waiting_for_a_notification_lets_another_make_the_call_that_brings_it(dh):
    plot = element(dh, "PLOTWEIGHT", "CURWEIGHT")
    entering = threading.Event()
    got = []

    def wait():
        entering.set()
        got.append(dh.wait_for("AnalogData", 15))

    t = threading.Thread(target=wait)
    t.start()
    entering.wait()
    time.sleep(0.1)  # well inside the wait
    dh.read_data(plot)  # needs the interpreter's lock the waiting thread must have let go
    t.join()
    assert got[0] is not None and got[0].element == plot


def test_a_second_start_is_refused_while_a_handler_runs(dh, app_dir, sim):
    other = mvdh.DeviceHandler()
    for handler in (other, dh):
        with pytest.raises(mvdh.Error) as e:
            handler.init(app_dir, sim.link)
        assert (e.value.code, e.value.name, e.value.operation) == (651, "DH_THREAD_RUNNING", "init")
    assert not other.started and dh.started
    plot = element(dh, "PLOTWEIGHT", "CURWEIGHT")
    dh.read_data(plot)
    assert values_of(dh, plot, 1)

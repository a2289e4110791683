"""A lost line reported with its cause and brought back, and a thread that ends on a
failure."""
import pytest

import mvdevicehandler as mvdh
from conftest import element, values_of


def test_a_lost_line_is_reported_with_its_cause_and_recovered_by_a_restart(dh, sim):
    plot = element(dh, "PLOTWEIGHT", "CURWEIGHT")
    # The start-up's last exchanges are over once a read has been answered: the comms
    # thread listens when the line goes.
    dh.read_data(plot)
    values_of(dh, plot, 1)
    sim.command("cut")
    down = dh.wait_for("CCUCommDown", 15)
    assert (down.link_error, down.system_error, down.driver_error) == (1, 5, 0)  # EIO
    assert down.cause.startswith("the line was cut: reading from the serial port failed")
    assert down.value == down.cause

    assert sim.restore().startswith("/dev/")
    sim.command("set A 4.5")
    dh.restart_device_comms(1)
    assert dh.wait_for("StartupComplete", 20) is not None
    dh.read_data(plot)
    assert values_of(dh, plot, 1) == [4.5]


def test_a_start_up_without_a_setup_ends_the_wait_with_the_threads_code(tmp_path, sim):
    empty = tmp_path / "empty"
    empty.mkdir()
    with mvdh.DeviceHandler() as dh:
        dh.init(empty, sim.link)
        with pytest.raises(mvdh.Error) as e:
            dh.wait_for("StartupComplete", 30)
        assert (e.value.code, e.value.operation, e.value.name) == (613, "wait_for", "DH_FILE_NOT_FOUND")
        close = dh.get_notification(0)
        assert (close.kind, close.result, close.value) == ("DHThreadClose", 613, 613)

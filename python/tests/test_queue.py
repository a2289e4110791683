"""The handler's notification queue: wait_for keeps the others in order, the iteration
ends on a quiet line, and a full queue loses no notification silently."""
import time

import mvdevicehandler as mvdh
from conftest import element, start


def reads_of(dh, names):
    return [element(dh, port, name) for port, name in names]


READS = [("PLOTWEIGHT", "CURWEIGHT"), ("TESTWEIGHT", "CURWEIGHT"),
         ("MOISTURESENSOR", "MOISTURE"), ("GENERAL", "WGTRETAREWARN")]


def test_wait_for_keeps_the_other_notifications_in_order(dh):
    dh.wait_for("Switches", 5)
    elements = reads_of(dh, READS)
    dh.read_mult_data(elements)
    dh.read_switches()
    assert dh.wait_for("Switches", 10) is not None
    later = [dh.get_notification(10) for _ in elements]
    assert [n.kind for n in later] == ["AnalogData"] * len(elements)
    assert sorted(n.element for n in later) == sorted(elements)
    assert [n.seq for n in later] == sorted(n.seq for n in later)


def test_the_iteration_ends_when_the_line_is_quiet(dh):
    dh.wait_for("Switches", 5)
    start = time.monotonic()
    assert list(dh.notifications(timeout=0.3)) == []
    assert time.monotonic() - start >= 0.3
    assert dh.get_notification(0) is None


def test_a_full_queue_reports_what_it_lost_where_it_lost_it(app_dir, sim):
    with mvdh.DeviceHandler(queue_size=2) as dh:
        assert dh.queue_size == 2
        start(dh, app_dir, sim)  # StartupComplete taken; Switches may follow
        dh.wait_for("Switches", 5)
        elements = reads_of(dh, READS)
        dh.read_mult_data(elements)  # four AnalogData into room for two
        deadline = time.monotonic() + 10
        while dh.lost < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        assert dh.lost == 2
        kept = [dh.get_notification(0) for _ in range(3)]
        assert [n.kind for n in kept] == ["AnalogData", "AnalogData", "QueueOverflow"]
        assert (kept[2].lost, kept[2].value, kept[2].code, kept[2].seq) == (2, 2, 0, None)
        # Room again: what comes next is kept behind the report.
        dh.read_data(elements[0])
        assert dh.get_notification(10).kind == "AnalogData"
        assert dh.lost == 2

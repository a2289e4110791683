"""Bad arguments are refused before they reach the library: wrong types with TypeError,
numbers outside their field and texts that do not fit with ValueError."""
import pathlib

import pytest

import mvdevicehandler as mvdh

TOO_LONG_PORT = "P" * 84  # the port name's field holds 83 bytes


@pytest.mark.parametrize("call, error, words", [
    (lambda dh: dh.read_data("55"), TypeError, "element must be an int, not str"),
    (lambda dh: dh.read_data(1.0), TypeError, "element must be an int, not float"),
    (lambda dh: dh.read_data(True), TypeError, "element must be an int, not bool"),
    (lambda dh: dh.read_data(250), ValueError, "element must be from 0 to 249, not 250"),
    (lambda dh: dh.read_data(-1), ValueError, "element must be from 0 to 249, not -1"),
    (lambda dh: dh.open_actuator(2**70), ValueError, "from 0 to 249"),
    (lambda dh: dh.check_tare(2**31), ValueError, "type must be from -2147483648 to 2147483647"),
    (lambda dh: dh.set_tare(-1), ValueError, "selection must be from 0 to 4294967295"),
    (lambda dh: dh.read_mult_data(list(range(21))), ValueError, "at most 20 items, not 21"),
    (lambda dh: dh.read_mult_data("55"), TypeError, "sequence of element numbers"),
    (lambda dh: dh.read_mult_data([1, "2"]), TypeError, "elements[] must be an int"),
    (lambda dh: dh.read_data_continuous(1, 2.5), TypeError, "period_ms must be an int"),
    (lambda dh: dh.write_data(1, None), TypeError, "value must be an int"),
    (lambda dh: dh.write_data(1, 1.5, data_type=4), ValueError, "data_type must be from 1 to 3"),
    (lambda dh: dh.write_data(1, "x" * 262), ValueError, "262 bytes in UTF-8; its field holds at most 261"),
    (lambda dh: dh.print(0, "x" * 81), ValueError, "81 bytes in UTF-8; its field holds at most 80"),
    (lambda dh: dh.display_msg("é" * 41), ValueError, "82 bytes in UTF-8"),
    (lambda dh: dh.print_calibrations(0, "h" * 25), ValueError, "at most 24"),
    (lambda dh: dh.display_msg("a\0b"), ValueError, "must not contain a NUL"),
    (lambda dh: dh.display_msg("\ud800"), ValueError, "cannot be encoded as UTF-8"),
    (lambda dh: dh.display_msg(b"bytes"), TypeError, "text must be a str, not bytes"),
    (lambda dh: dh.get_element_number(TOO_LONG_PORT, "X"), ValueError, "port is 84 bytes"),
    (lambda dh: dh.save_setup_file("n" * 83), ValueError, "83 characters in UTF-16; its field holds at most 82"),
    (lambda dh: dh.load_script(b"PlotCycle.txt"), TypeError, "name must be a str or a path"),
    (lambda dh: dh.init("d" * 260, "COM1:"), ValueError, "app_dir is 260 bytes in UTF-8; it may have at most 259"),
    (lambda dh: dh.init("é" * 130, "COM1:"), ValueError, "260 bytes in UTF-8"),
    (lambda dh: dh.init(42, "COM1:"), TypeError, "app_dir must be a str or a path, not int"),
    (lambda dh: dh.calculate_load_cell_coef(1, 2, 3, "4", 5), TypeError, "b2 must be a number"),
    (lambda dh: dh.get_notification(-1), ValueError, "timeout must be None or seconds >= 0"),
    (lambda dh: dh.get_notification(float("nan")), ValueError, "timeout"),
    (lambda dh: dh.get_notification("1"), TypeError, "timeout must be a number"),
    (lambda dh: dh.notifications(-1), ValueError, "timeout"),
    (lambda dh: dh.wait_for("Analogdata", 0), ValueError, "unknown kind 'Analogdata'; the kinds are AnalogData, "),
    (lambda dh: dh.wait_for(3000, 0), TypeError, "kind must be a str"),
    (lambda dh: mvdh.BDSSetup([1, 2], [0] * 7, [0, 0]), ValueError, "setup_a must have 3 items, not 2"),
    (lambda dh: mvdh.BDSSetup([1, 2, 3], [0] * 6 + [65536], [0, 0]), ValueError, "words must be from 0 to 65535"),
    (lambda dh: mvdh.DeviceHandler(queue_size=0), ValueError, "queue_size must be from 1"),
])
def test_bad_arguments_are_refused_before_the_library(call, error, words):
    dh = mvdh.DeviceHandler()
    with pytest.raises(error) as e:
        call(dh)
    assert words in str(e.value)
    assert dh.pending == 0, "nothing reached the library"


def test_an_element_number_not_in_use_reaches_the_library(dh):
    unused = 249
    with pytest.raises(mvdh.Error) as e:
        dh.open_actuator(unused)
    assert e.value.code == 612


def test_paths_may_be_path_objects(dh, app_dir):
    # A file listing and a name given as a path both work.
    first = dh.get_first_setup_file()
    assert first.endswith(".dhs")
    dh.save_setup_file(pathlib.PurePath("Trial.dhs"))
    assert (app_dir / "Trial.dhs").exists()


def test_calls_before_init_give_the_librarys_code():
    dh = mvdh.DeviceHandler()
    with pytest.raises(mvdh.Error) as e:
        dh.read_data(10)
    assert e.value.code == 301 and e.value.name == "VQ_ERR_INVALID_CONNECTION"
    with pytest.raises(mvdh.Error) as e:
        dh.get_module_info()
    assert e.value.code == 301
    assert not dh.started

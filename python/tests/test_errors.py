"""What the library refuses raises mvdevicehandler.Error with the code, its name, its
meaning from the code table and the operation. One handler serves the file: none of these
calls changes the unit or the setup."""
import pytest

import mvdevicehandler as mvdh


@pytest.mark.parametrize("call, code, name", [
    (lambda dh: dh.read_data(249), 612, "DH_OUT_OF_RANGE"),
    (lambda dh: dh.get_element_name(249), 633, "DH_ELEMENT_NOT_IN_USE"),
    (lambda dh: dh.check_tare(7), 650, "DH_BAD_CHECK_TARE_TYPE"),
    (lambda dh: dh.get_version_info(3), 625, "DH_BAD_VERSION_TYPE"),
    (lambda dh: dh.get_element_number("NOSUCHPORT", "X"), 624, "DH_PORT_NOT_FOUND"),
    (lambda dh: dh.load_script("missing.txt"), 636, "DH_SCRIPT_OPEN_FAILED"),
    (lambda dh: dh.read_mult_data([]), 612, "DH_OUT_OF_RANGE"),
    (lambda dh: dh.calculate_load_cell_coef(0.1, 0.1, 1.0, 2.0, 10.0), 645, "DH_LOADCELL_A_SUM"),
])
def test_a_refused_call_raises_error_with_its_code_and_meaning(shared_dh, call, code, name):
    with pytest.raises(mvdh.Error) as e:
        call(shared_dh)
    assert (e.value.code, e.value.name) == (code, name)
    assert e.value.meaning and str(code) in str(e.value)


def test_error_meanings_are_those_of_the_code_table(shared_dh):
    with pytest.raises(mvdh.Error) as e:
        shared_dh.read_data(249)
    assert e.value.meaning.startswith("a value out of range: an element number that names no element in use")

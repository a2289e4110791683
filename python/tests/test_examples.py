"""The README's example and examples/plot_cycle.py, run against the simulator."""
import contextlib
import csv
import importlib.util
import io
import pathlib
import re

import mvdevicehandler as mvdh
from conftest import PAUSE_DIVISOR, Simulator

TOP = pathlib.Path(__file__).resolve().parents[2]


def readme_example():
    text = (TOP / "README.md").read_text()
    section = text[text.index("## Python"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_readme_example_has_five_lines_and_prints_the_plot_weight(app_dir, tmp_path):
    sim = Simulator(tmp_path / "ccu", "--set", "A=12.5")
    try:
        code = readme_example()
        assert len(code.strip().splitlines()) == 5
        code = code.replace('"/home/trials/appdir"', repr(str(app_dir)))
        code = code.replace('"/dev/ttyUSB0"', repr(sim.link))
        mvdh._set_pause_divisor_for_tests(PAUSE_DIVISOR)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(code, "README.md", "exec"), {})
        assert out.getvalue() == "plot weight 12.5\n"
    finally:
        sim.stop()


def load_example():
    found = importlib.util.spec_from_file_location("plot_cycle", TOP / "examples" / "plot_cycle.py")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_plot_cycle_writes_one_row_per_plot(app_dir, tmp_path):
    sim = Simulator(tmp_path / "ccu", "--batch", "8", "5", "--set", "M=5.2")
    try:
        mvdh._set_pause_divisor_for_tests(PAUSE_DIVISOR)
        out = tmp_path / "plots.csv"
        assert load_example().main(["--dir", str(app_dir), "--port", sim.link,
                                    "--out", str(out), "--plots", "2"]) == 0
    finally:
        sim.stop()
    rows = list(csv.reader(out.open()))
    assert rows[0] == ["time", "plot weight", "moisture", "test weight"]
    assert len(rows) == 3
    for row in rows[1:]:
        plot, moisture, test = map(float, row[1:])
        assert plot > 0 and test > 0, "the hopper dropped the plot into both buckets"

"""The module against the control-unit simulator: the ccusim program on a pseudo-terminal
behind a fixed link name (which follows a cut and restored line), a fresh application
directory from the sample data, and a device handler brought up on them."""
import os
import pathlib
import shutil
import subprocess
import time

import pytest

import mvdevicehandler as mvdh

CCUSIM = os.environ.get("MVDH_CCUSIM", "ccusim")
DATA = pathlib.Path(os.environ.get("MVDH_DATA_DIR", pathlib.Path(__file__).parents[2] / "data"))
APP_FILES = ("Default.dhs", "Default.dhm", "DIZA-IOS.1", "MVBT-IOS.1", "SETUP1.Z", "SETUPBT.Z")
# The start-up's designed pauses take about 9 s; the tests shorten them.
PAUSE_DIVISOR = 20


class Simulator:
    """The ccusim program; commands go to its standard input."""

    def __init__(self, link, *args):
        self.link = str(link)
        self.proc = subprocess.Popen(
            [CCUSIM, "--link", self.link, "--ios", "IOS - DIZA 2.14", *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.device = self.proc.stdout.readline().strip()
        assert self.device.startswith("/dev/"), "ccusim did not start"

    def command(self, line):
        """Runs a command that prints nothing, and returns once the simulator has run it:
        its answer to the "stats" that follows comes after."""
        self.write(line)
        assert self.ask("stats").startswith("received="), f"{line} printed something"

    def write(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def ask(self, line):
        """A command that answers with one line."""
        self.write(line)
        return self.proc.stdout.readline().strip()

    def restore(self, timeout=5):
        """Brings a cut line back; returns once the link names the new device."""
        device = self.ask("restore")
        deadline = time.monotonic() + timeout
        while os.path.realpath(self.link) != device:
            assert time.monotonic() < deadline, "the link did not follow the restored line"
            time.sleep(0.01)
        return device

    def wait_cup_commands(self, count, timeout=10):
        """Until the cup has received `count` sub-commands."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if int(self.ask("cup").split("; sub-commands ")[1].split()[0]) >= count:
                return
            time.sleep(0.02)
        raise AssertionError(f"the cup did not get {count} sub-commands")

    def stop(self):
        if self.proc.poll() is None:
            self.write("quit")
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def make_app_dir(path):
    path.mkdir(exist_ok=True)
    for name in APP_FILES:
        shutil.copy(DATA / name, path / name)
    for script in (DATA / "scripts").iterdir():
        shutil.copy(script, path / script.name)
    return path


@pytest.fixture
def app_dir(tmp_path):
    return make_app_dir(tmp_path / "app")


@pytest.fixture
def sim(tmp_path):
    s = Simulator(tmp_path / "ccu")
    yield s
    s.stop()


def start(handler, app_dir, sim):
    mvdh._set_pause_divisor_for_tests(PAUSE_DIVISOR)
    handler.init(app_dir, sim.link)
    assert handler.wait_for("StartupComplete", 30) is not None
    return handler


@pytest.fixture
def dh(app_dir, sim):
    handler = mvdh.DeviceHandler()
    start(handler, app_dir, sim)
    yield handler
    if handler.started:
        handler.shutdown()


@pytest.fixture(scope="module")
def shared_dh(tmp_path_factory):
    """One handler for the tests of a file that change nothing on the unit or in the setup."""
    base = tmp_path_factory.mktemp("shared")
    s = Simulator(base / "ccu")
    handler = mvdh.DeviceHandler()
    try:
        start(handler, make_app_dir(base / "app"), s)
        yield handler
    finally:
        if handler.started:
            handler.shutdown()
        s.stop()


def element(dh, port, name):
    number, _ = dh.get_element_number(port, name)
    assert number >= 0, f"{port}/{name} is not in the setup"
    return number


def values_of(dh, number, count, timeout=10):
    """The values of the next `count` AnalogData of element `number`."""
    values = []
    while len(values) < count:
        n = dh.wait_for("AnalogData", timeout)
        assert n is not None, f"only {len(values)} of {count} values came"
        if n.element == number:
            values.append(n.value)
    return values

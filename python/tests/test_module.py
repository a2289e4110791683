"""The module's own surface: the type stubs name what the module has, and a wait without
a timeout ends on a signal."""
import ast
import pathlib
import signal
import time

import pytest

import mvdevicehandler as mvdh

STUBS = pathlib.Path(mvdh.__file__).with_name("mvdevicehandler.pyi")


def stub_names():
    tree = ast.parse(STUBS.read_text())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    members = {}
    for name, node in classes.items():
        members[name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)} | {
            n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
    top = {n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)} | set(classes)
    return top, members


def public(obj):
    return {n for n in dir(obj) if not n.startswith("_")}


def test_the_stubs_name_every_public_name_of_the_module_and_no_other():
    top, members = stub_names()
    assert public(mvdh) == {n for n in top if not n.startswith("_")}
    assert "__version__" in top and mvdh.__version__
    assert public(mvdh.DeviceHandler) == members["DeviceHandler"] - {"__init__", "__enter__", "__exit__"}
    assert public(mvdh.BDSSetup) == members["BDSSetup"] - {"__init__"}
    assert public(mvdh.MoistureCurve) == members["MoistureCurve"] - {"__init__"}


def test_each_operation_documents_its_call_form():
    for name in public(mvdh.DeviceHandler):
        doc = getattr(mvdh.DeviceHandler, name).__doc__
        assert doc, name
        if callable(getattr(mvdh.DeviceHandler, name)):
            assert doc.startswith(name + "("), name


def test_a_signal_ends_a_wait_without_timeout():
    dh = mvdh.DeviceHandler()

    class Stop(Exception):
        pass

    def handler(signum, frame):
        raise Stop()

    old = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        start = time.monotonic()
        with pytest.raises(Stop):
            dh.get_notification()
        assert time.monotonic() - start < 5
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)

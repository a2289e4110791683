"""cmake --install puts the module and its stubs under the prefix's Python path, where the
interpreter it was built for imports it; configure picks that interpreter, and says when
the module cannot be built."""
import os
import pathlib
import subprocess
import sys


def test_the_installed_module_imports_from_the_prefixs_dist_packages(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run([os.environ["MVDH_CMAKE"], "--install", os.environ["MVDH_BUILD_DIR"],
                    "--prefix", str(prefix)], check=True, capture_output=True)
    site = prefix / "lib" / "python3" / "dist-packages"
    assert (site / "mvdevicehandler.pyi").is_file()
    env = dict(os.environ, PYTHONPATH=str(site))
    out = subprocess.run(
        [sys.executable, "-c", "import mvdevicehandler as m; print(m.__file__); print(m.DeviceHandler().get_module_info.__doc__)"],
        env=env, check=True, capture_output=True, text=True).stdout.splitlines()
    assert pathlib.Path(out[0]).parent == site
    assert out[1].startswith("get_module_info()")


SOURCE = pathlib.Path(__file__).resolve().parents[2]


def configure(build, *args, path=None):
    env = dict(os.environ, PATH=path or os.environ["PATH"])
    env.pop("Python3_ROOT_DIR", None)
    return subprocess.run([os.environ["MVDH_CMAKE"], "-S", str(SOURCE), "-B", str(build),
                           "-DMVDH_BUILD_TESTS=OFF", "-DMVDH_BUILD_TOOLS=OFF", *args],
                          env=env, check=True, capture_output=True, text=True)


def test_configure_takes_the_system_python3_over_one_earlier_on_the_path(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    (bin_dir / "python3").symlink_to(sys.executable)
    out = configure(tmp_path / "build", path=f"{bin_dir}:{os.environ['PATH']}").stdout
    assert f"Python module: built for {sys.executable} " in out


def test_configure_says_plainly_when_pybind11_is_missing(tmp_path):
    result = configure(tmp_path / "build", "-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON")
    assert "Python module: NOT built" in result.stderr
    assert "python3-dev pybind11-dev" in " ".join(result.stderr.split())

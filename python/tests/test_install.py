"""cmake --install puts the module and its stubs under the prefix's Python path, where the
interpreter it was built for imports it."""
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

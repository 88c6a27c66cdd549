"""cmake --install puts the package into the interpreter's site directory."""

import os
import pathlib
import site
import subprocess
import sys

import pytest

from conftest import H2_AIR

BUILD = os.environ.get("MX_BUILD_DIR")
PREFIX = os.environ.get("MX_INSTALL_PREFIX")
SITE = os.environ.get("MX_PYTHON_INSTALL_DIR")

pytestmark = pytest.mark.skipif(not (BUILD and PREFIX and SITE), reason="run by ctest, which names the build")


def test_the_configured_place_is_a_site_directory_of_this_interpreter():
    site_dirs = [os.path.realpath(d) for d in site.getsitepackages()]
    assert os.path.realpath(os.path.join(PREFIX, SITE)) in site_dirs


def test_installed_package_imports_and_works(tmp_path):
    # cmake itself runs without a sanitizer's runtime that the module's tests preload.
    plain = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run(["cmake", "--install", BUILD, "--prefix", tmp_path], check=True, capture_output=True, env=plain,
                   timeout=300)
    package = tmp_path / SITE / "mixtab"
    assert {"__init__.py", "__init__.pyi", "py.typed"} <= {p.name for p in package.iterdir()}
    script = (
        "import mixtab, sys; m = mixtab.Mechanism(sys.argv[1]); "
        "print(mixtab.__file__); print(len(m.species))"
    )
    env = dict(os.environ, PYTHONPATH=str(tmp_path / SITE))
    out = subprocess.run([sys.executable, "-c", script, H2_AIR], env=env, check=True, capture_output=True,
                         text=True, cwd=tmp_path).stdout.split()
    assert pathlib.Path(out[0]).is_relative_to(tmp_path)
    assert out[1] == "10"

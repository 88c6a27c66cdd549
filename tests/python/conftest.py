"""Fixtures of the module's tests: the build's tools, the bundled mechanisms
and a linking file made from one of them."""

import csv
import io
import os
import pathlib
import subprocess

import pytest

SOURCE = pathlib.Path(os.environ.get("MX_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BIN = pathlib.Path(os.environ.get("MX_BIN_DIR", SOURCE / "build" / "bin"))
REFERENCE = SOURCE.parent / "shared" / "reference"
H2_AIR = SOURCE / "data" / "h2_air.inp"
CH4_AIR = SOURCE / "data" / "ch4_air.inp"


def tool(name, *args, cwd=None, check=True):
    """Runs a tool of the build; its standard output."""
    exe = BIN / name
    if not exe.exists():
        pytest.skip(f"{exe} not built")
    run = subprocess.run([str(exe), *map(str, args)], cwd=cwd, capture_output=True, text=True)
    if check and run.returncode != 0:
        raise AssertionError(f"{name} {' '.join(map(str, args))} failed:\n{run.stderr}")
    return run.stdout


def csv_rows(text):
    return list(csv.DictReader(io.StringIO(text)))


@pytest.fixture(scope="session")
def h2_link(tmp_path_factory):
    """The bundled hydrogen mechanism as a linking file."""
    path = tmp_path_factory.mktemp("link") / "h2.bin"
    tool("mvinterp", H2_AIR, "-o", path)
    return path


@pytest.fixture(scope="session")
def h2(h2_link):
    import mixtab

    return mixtab.Mechanism(str(h2_link))

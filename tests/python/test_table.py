"""table: eqtable's numbers to the last digit, its HDF5 datasets through
h5py, settings errors in the keywords' names, and two tables at once."""

import re
import threading
import time

import numpy as np
import pytest

import mixtab
from conftest import CH4_AIR, H2_AIR, csv_rows, tool

# Small tables over every axis, laminar and averaged.
CASES = {
    "h2-axes": (H2_AIR, ["--fuel", "H2:1", "--points", "11", "--P", "1,3", "--heat-loss", "0,0.4"],
                dict(fuel={"H2": 1}, points=11, P=[1, 3], heat_loss=[0, 0.4])),
    "ch4-mass-uniform": (CH4_AIR, ["--fuel-Y", "CH4:1", "--T-fuel", "350", "--grid", "uniform", "--points", "9",
                                   "--species", "CO,H2O", "--continuation"],
                         dict(fuel_Y="CH4:1", T_fuel=350, grid="uniform", points=9, species=["CO", "H2O"],
                              continuation=True)),
    "h2-beta": (H2_AIR, ["--fuel", "H2:1", "--points", "9", "--pdf", "beta", "--variance-levels", "4",
                         "--heat-loss", "0.2"],
                dict(fuel="H2:1", points=9, pdf="beta", variance_levels=4, heat_loss=0.2)),
    "ch4-burke-schumann-programs-route": (
        CH4_AIR, ["--fuel", "CH4:1", "--points", "7", "--complete-combustion", "burke-schumann", "--programs-route"],
        dict(fuel={"CH4": 1}, points=7, complete_combustion="burke-schumann", programs_route=True)),
}


def run_eqtable(tmp_path, mech, args, *more):
    tool("eqtable", "--mech", mech, "--quiet", "-j", "2", *args, *more, cwd=tmp_path)


@pytest.mark.parametrize("case", CASES)
def test_table_matches_eqtable_csv(tmp_path, case):
    mech, args, kwargs = CASES[case]
    run_eqtable(tmp_path, mech, args, "-o", tmp_path / "t.csv")
    rows = csv_rows((tmp_path / "t.csv").read_text())
    t = mixtab.table(mixtab.Mechanism(str(mech)), threads=2, **kwargs)
    assert list(t) == list(rows[0])
    shape = tuple(len(t[a]) for a in ("P", "heat_loss", "S", "Z") if a in t)
    for name, values in t.items():
        if name in ("P", "heat_loss", "S", "Z"):
            column = np.unique([float(r[name]) for r in rows])
            np.testing.assert_array_equal(values, column, err_msg=name)
        else:
            assert values.shape == shape, name
            np.testing.assert_array_equal(values.ravel(), [float(r[name]) for r in rows], err_msg=name)
    assert t.units["T_eq"] == "K" and t.units["P"] == "Pa" and t.units["h"] == "J/kg"


@pytest.mark.parametrize("case", CASES)
def test_round_trip_through_h5py_matches_eqtable_hdf5(tmp_path, case):
    h5py = pytest.importorskip("h5py")
    mech, args, kwargs = CASES[case]
    run_eqtable(tmp_path, mech, args, "--hdf5", tmp_path / "cli.h5", "-o", tmp_path / "ignored.csv")
    t = mixtab.table(str(mech), **kwargs)
    with h5py.File(tmp_path / "py.h5", "w") as f:
        for name, values in t.items():
            f[name] = values
            f[name].attrs["units"] = t.units[name]
        for name, value in t.attrs.items():
            f.attrs[name] = value
    with h5py.File(tmp_path / "cli.h5") as cli, h5py.File(tmp_path / "py.h5") as py:
        assert sorted(cli) == sorted(py)
        for name in cli:
            assert cli[name].shape == py[name].shape, name
            np.testing.assert_array_equal(cli[name][()], py[name][()], err_msg=name)
            assert cli[name].attrs["units"].decode() == py[name].attrs["units"], name
        # The settings name the files of the run; the rest is the table's.
        for name in ("mechanism_sha256", "fuel", "oxidizer"):
            assert cli.attrs[name].decode() == py.attrs[name], name
        for name in ("stoichiometric_Z", "T_fuel", "T_min", "P"):
            np.testing.assert_array_equal(cli.attrs[name], py.attrs[name], err_msg=name)


def test_keyword_files_are_eqtable_files(tmp_path):
    """hdf5=, output=, fixed= write what eqtable writes."""
    run_eqtable(tmp_path, H2_AIR, ["--preset", "dilmar", "--fixed", "cli", "-o", "cli.csv"])
    # Paths as str or os.PathLike.
    t = mixtab.table(H2_AIR, preset="dilmar", fixed=tmp_path / "py", output=str(tmp_path / "py.csv"))
    assert (tmp_path / "py.csv").read_bytes() == (tmp_path / "cli.csv").read_bytes()
    files = sorted(p.name for p in (tmp_path / "cli").iterdir())
    assert files and files == sorted(p.name for p in (tmp_path / "py").iterdir())
    for name in files:
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes(), name
    assert t["Z"].shape == (101,)


def test_print_config_is_eqtable_print_config(tmp_path):
    args = ["--fuel", "CH4:1", "--P", "1,5", "--heat-loss", "0,0.5", "--points", "21", "--keep-going"]
    expected = tool("eqtable", "--mech", CH4_AIR, *args, "--print-config")
    got = mixtab.table(str(CH4_AIR), fuel="CH4:1", P=[1, 5], heat_loss=[0, 0.5], points=21, keep_going=True,
                       print_config=True)
    # The CSV goes to standard output there; here the table comes back.
    assert 'output = "-"\n' in expected
    assert got == expected.replace('output = "-"\n', "")


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(fuel="XE:1"), "fuel: unknown species 'XE'"),
        (dict(fuel_Y={"H2": None}), "fuel_Y of 'H2': None is not a number"),
        (dict(fuel="H2:1", fuel_Y="H2:1"), "give fuel or fuel_Y, not both"),
        (dict(fuel="H2:1", heat_loss=[0, 1.5]), r"heat_loss: values must lie in \[0, 1\]"),
        (dict(fuel="H2:1", points=1), "points: at least 2 points are needed"),
        (dict(fuel="H2:1", preset="other"), "preset: dilmar or ostrel, not 'other'"),
        (dict(fuel="H2:1", pdf="gauss"), "pdf: only beta"),
        (dict(fuel="H2:1", species=["XE"]), "species: unknown species 'XE'"),
        (dict(fuel="H2:1", T_fuel=-3), "^T_fuel: temperatures must be positive"),
        (dict(fuel="H2:1", output="-"), "output: a file name"),
    ],
)
def test_bad_settings_raise_value_error(kwargs, message):
    with pytest.raises(ValueError, match=message):
        mixtab.table(str(H2_AIR), **kwargs)


def test_config_file_under_the_keywords(tmp_path):
    config = tmp_path / "t.toml"
    config.write_text('fuel = "H2:1"\npoints = 11\nP = [1.0, 2.0]\n')
    t = mixtab.table(str(H2_AIR), config=str(config), points=9)
    direct = mixtab.table(str(H2_AIR), fuel="H2:1", points=9, P=[1, 2])
    assert list(t) == list(direct)
    for name in direct:
        np.testing.assert_array_equal(t[name], direct[name], err_msg=name)
    # A keyword wins over the file's option and the one it excludes.
    assert 'fuel-Y = "H2:1"' in mixtab.table(str(H2_AIR), config=str(config), fuel_Y="H2:1", print_config=True)

    config.write_text('fuel = "H2:1"\npionts = 11\n')
    with pytest.raises(ValueError, match=r"t\.toml:2: .*pionts"):
        mixtab.table(str(H2_AIR), config=str(config))


@pytest.mark.parametrize("keyword", ["fule", "T-fuel", "mech_file"])
def test_unknown_keyword_raises_type_error(keyword):
    with pytest.raises(TypeError, match=f"unexpected keyword argument '{keyword}'"):
        mixtab.table(str(H2_AIR), **{keyword: "H2:1"})


def test_missing_mechanism_raises_value_error(tmp_path):
    with pytest.raises(ValueError, match="cannot open mechanism file"):
        mixtab.table(str(tmp_path / "none.inp"), fuel="H2:1")


def test_two_tables_at_once_from_python_threads():
    kwargs = dict(fuel="CH4:1", points=41, heat_loss=[0, 0.3, 0.6], threads=2)
    mech = mixtab.Mechanism(str(CH4_AIR))
    alone = mixtab.table(mech, **kwargs)
    results, errors, spans = [None, None], [], [None, None]

    def work(i):
        try:
            start = time.monotonic()
            results[i] = mixtab.table(mech, **kwargs)
            spans[i] = (start, time.monotonic())
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    # The tables run without the GIL: this thread keeps running meanwhile.
    # Ticks are counted inside the calls, not by their number, so a loaded
    # machine that wakes this thread late cannot fail the test.
    ticks = []
    while any(t.is_alive() for t in threads):
        ticks.append(time.monotonic())
        time.sleep(0.001)
    for t in threads:
        t.join()
    assert not errors
    assert any(a < tick < b for tick in ticks for a, b in spans)
    for r in results:
        assert list(r) == list(alone)
        for name in alone:
            np.testing.assert_array_equal(r[name], alone[name], err_msg=name)


def test_failed_points_raise_error_or_come_back_as_nan(tmp_path):
    # Products at 100 K lie below the temperature range the solver brackets.
    kwargs = dict(fuel="H2:1", points=21, heat_loss=[0, 1], T_min=100)
    with pytest.raises(mixtab.Error, match=r"points? failed .*heat_loss = 1, P = 101325 Pa"):
        mixtab.table(str(H2_AIR), hdf5=str(tmp_path / "t.h5"), **kwargs)
    assert not (tmp_path / "t.h5").exists()

    with pytest.warns(UserWarning, match="given as NaN"):
        t = mixtab.table(str(H2_AIR), keep_going=True, **kwargs)
    status = t["status"]
    assert status.shape == t["T_eq"].shape == (1, 2, 21)
    np.testing.assert_array_equal(status == 0, np.isnan(t["T_eq"]))
    assert status[0, 0].all() and not status[0, 1].all()


@pytest.mark.parametrize("program, function", [("eqtable", "table"), ("fltable", "flamelets")])
def test_every_option_is_a_keyword_listed_in_help(program, function):
    options = set(re.findall(r"--([A-Za-z][A-Za-z0-9-]*)", tool(program, "--help")))
    keywords = {o.replace("-", "_") for o in options} - {"help"}
    assert {"mech", "fuel_Y", "T_min", "heat_loss", "threads", "print_config"} <= keywords
    doc = getattr(mixtab, function).__doc__
    signature = doc.splitlines()[0]
    for k in sorted(keywords):
        assert re.search(rf"\b{k}: ", signature), f"{k} is no keyword"
        assert re.search(rf"^{k} +\S", doc, re.M), f"{k} is not described"

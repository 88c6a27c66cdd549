"""flamelets: fltable's library to the last digit (CSV and HDF5), settings
errors in the keywords' names, the same arrays on any number of threads and
without the GIL."""

import threading
import time

import numpy as np
import pytest

import mixtab
from conftest import H2_AIR, csv_rows, tool

# Small libraries: laminar over two pressures, and averaged.
CASES = {
    "h2-two-P": (["--fuel", "H2:1", "--points", "9", "--P", "1,2", "--chi-st-levels", "3"],
                 dict(fuel={"H2": 1}, points=9, P=[1, 2], chi_st_levels=3)),
    "h2-beta-chi-st": (["--fuel", "H2:1", "--points", "9", "--chi-st", "1,10", "--pdf", "beta",
                        "--variance-levels", "3", "--progress-variable", "H2O"],
                       dict(fuel="H2:1", points=9, chi_st=[1, 10], pdf="beta", variance_levels=3,
                            progress_variable=["H2O"])),
    "h2-s-curve": (["--fuel", "H2:1", "--points", "11", "--s-curve", "--lambda-levels", "4"],
                   dict(fuel="H2:1", points=11, s_curve=True, lambda_levels=4)),
}
AXES = ("P", "heat_loss", "Z", "S")


def run_fltable(tmp_path, args):
    tool("fltable", "--mech", H2_AIR, "--quiet", "-j", "2", *args, "-o", "cli.csv", "--hdf5", "cli.h5",
         cwd=tmp_path)


@pytest.mark.parametrize("case", CASES)
def test_flamelets_match_fltable_csv_and_hdf5(tmp_path, case):
    args, kwargs = CASES[case]
    run_fltable(tmp_path, args)
    t = mixtab.flamelets(str(H2_AIR), threads=2, **kwargs)

    rows = csv_rows((tmp_path / "cli.csv").read_text())
    per_flamelet = [n for n in ("chi_st", "lambda") if n in rows[0]]
    fields = [n for n in rows[0] if n not in AXES and n not in per_flamelet]
    assert fields and all(t[n].ndim == (5 if "S" in t else 4) for n in fields)
    for name in fields:
        np.testing.assert_array_equal(t[name].ravel(), [float(r[name]) for r in rows], err_msg=name)
    # Each CSV row names its flamelet's chi_st (and lambda on the S-curve).
    per_row = t["T"].size // t["chi_st"].size
    for name in per_flamelet:
        np.testing.assert_array_equal(np.repeat(t[name].ravel(), per_row), [float(r[name]) for r in rows],
                                      err_msg=name)

    h5py = pytest.importorskip("h5py")
    with h5py.File(tmp_path / "cli.h5") as cli:
        assert sorted(cli) == sorted(t)
        for name in cli:
            assert cli[name].dtype.kind == t[name].dtype.kind, name
            np.testing.assert_array_equal(cli[name][()], t[name], err_msg=name)
            assert cli[name].attrs["units"].decode() == t.units[name], name
        assert cli.attrs["settings"].decode().replace('output = "cli.csv"\nhdf5 = "cli.h5"\n', "") == \
            t.attrs["settings"]
        for name in ("mechanism_sha256", "fuel", "oxidizer"):
            assert cli.attrs[name].decode() == t.attrs[name], name


def test_library_shape_and_files(tmp_path):
    with pytest.warns(UserWarning, match="1 flamelet extinguished without a mixing state"):
        t = mixtab.flamelets(H2_AIR, fuel="H2:1", points=9, heat_loss=[0, 0.2], chi_st_levels=3,
                             output=tmp_path / "py.csv", plot=str(tmp_path / "py.svg"))
    # Three levels and the extinguished flamelet on every (P, heat_loss) line;
    # with heat loss, the unburnt mixture has no temperature at h(Z).
    assert t["T"].shape == (1, 2, 4, 9) and t["chi_q"].shape == (1, 2)
    np.testing.assert_array_equal(t["status"][0, :, -1], [2, 3])
    np.testing.assert_array_equal(t["status"][..., :-1], 1)
    assert np.isnan(t["T"][0, 1, -1]).all() and not np.isnan(t["T"][0, 0]).any()
    assert t.units["hrr"] == "W/m3" and t.units["chi_q"] == "1/s"
    run_fltable(tmp_path, ["--fuel", "H2:1", "--points", "9", "--heat-loss", "0,0.2", "--chi-st-levels", "3",
                           "--plot", "cli.svg"])
    assert (tmp_path / "py.csv").read_bytes() == (tmp_path / "cli.csv").read_bytes()
    assert (tmp_path / "py.svg").read_bytes() == (tmp_path / "cli.svg").read_bytes()


def test_print_config_is_fltable_print_config():
    expected = tool("fltable", "--mech", H2_AIR, "--fuel", "H2:1", "--chi-st", "1,10", "--print-config")
    got = mixtab.flamelets(str(H2_AIR), fuel="H2:1", chi_st=[1, 10], print_config=True)
    assert got == expected.replace('output = "-"\n', "")


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(chi_st_lvls=3), TypeError, r"flamelets\(\) got an unexpected keyword argument 'chi_st_lvls'"),
        (dict(variance_levles=3), TypeError, "did you mean 'variance_levels'"),
        (dict(chi_st=[1, 10], chi_st_levels=3), ValueError, "give chi_st or chi_st_levels, not both"),
        (dict(chi_st=[10, 1]), ValueError, "chi_st: ascending values"),
        (dict(chi_st_levels=1), ValueError, "chi_st_levels: at least 2 levels are needed"),
        (dict(progress_variable="XE"), ValueError, "progress_variable: unknown species 'XE'"),
        (dict(points=2), ValueError, "points: at least 3 points are needed"),
        (dict(output="-"), ValueError, "output: a file name"),
    ],
)
def test_bad_settings_raise(kwargs, error, message):
    with pytest.raises(error, match=message):
        mixtab.flamelets(str(H2_AIR), **{"fuel": "H2:1", **kwargs})


def test_threads_give_the_same_arrays():
    kwargs = dict(fuel="H2:1", points=9, P=[1, 2], heat_loss=[0, 0.2], chi_st_levels=3)
    one = mixtab.flamelets(str(H2_AIR), threads=1, **kwargs)
    four = mixtab.flamelets(str(H2_AIR), threads=4, **kwargs)
    assert list(one) == list(four)
    for name in one:
        np.testing.assert_array_equal(one[name], four[name], err_msg=name)


def test_runs_without_the_gil():
    kwargs = dict(fuel="H2:1", points=9, P=[1, 2], chi_st_levels=3, threads=1)
    result = {}

    def work():
        start = time.monotonic()
        result["t"] = mixtab.flamelets(str(H2_AIR), **kwargs)
        result["span"] = (start, time.monotonic())

    worker = threading.Thread(target=work)
    worker.start()
    ticks = []  # inside the call, however late a loaded machine wakes this thread
    while worker.is_alive():
        ticks.append(time.monotonic())
        time.sleep(0.001)
    worker.join()
    a, b = result["span"]
    assert any(a < tick < b for tick in ticks)
    assert result["t"]["T"].shape == (2, 1, 4, 9)


def test_failed_equilibrium_start_raises_error(tmp_path):
    # Products at 100 K lie below the temperature range the solver brackets.
    with pytest.raises(mixtab.Error, match="the equilibrium start failed"):
        mixtab.flamelets(str(H2_AIR), fuel="H2:1", points=9, chi_st_levels=2, heat_loss=[0, 1], T_min=100,
                         hdf5=tmp_path / "t.h5")
    assert not (tmp_path / "t.h5").exists()

"""equilibrate: every problem code against eqstate's CSV to the last digit,
compositions in either form, constraints, and the failures."""

import subprocess
import sys
import threading

import numpy as np
import pytest

import mixtab
from conftest import H2_AIR, csv_rows, tool

ATM = 101325.0  # Pa
AIR = {"H2": 2, "O2": 1, "N2": 3.76}
AIR_TEXT = "H2:2,O2:1,N2:3.76"
# Each CSV column as the attribute of the result and its factor from CGS (atm for P).
COLUMNS = {
    "T": ("T", 1.0), "P": ("P", ATM), "v": ("v", 1e-3), "h": ("h", 1e-4), "u": ("u", 1e-4),
    "s": ("s", 1e-4), "W": ("W", 1.0), "c": ("sound_speed", 1e-2),
}


def eqstate(mech_path, *args):
    return csv_rows(tool("eqstate", "--mech", mech_path, "--csv", *args))


def expect_same(state, row, suffix, species):
    for col, (attr, factor) in COLUMNS.items():
        assert getattr(state, attr) == float(row[col + suffix]) * factor, col + suffix
    if suffix == "":
        expected = np.array([float(row["X_" + k]) for k in species])
        np.testing.assert_array_equal(state.X, expected)


@pytest.mark.parametrize("problem", ["tp", "tv", "ts", "pv", "hp", "ps", "uv", "hv", "sv", "cj"])
def test_every_problem_matches_eqstate(h2, h2_link, problem):
    T, P = (1200.0, 2.5) if problem[0] in "tc" else (800.0, 2.5)
    (row,) = eqstate(h2_link, "--problem", problem, "--T", T, "--P", P, "--X", AIR_TEXT)
    r = mixtab.equilibrate(h2, problem, T=T, P=P * ATM, X=AIR)
    expect_same(r, row, "", h2.species)
    expect_same(r.initial, row, "0", h2.species)
    if problem == "cj":
        assert r.detonation_speed == float(row["cdet"]) * 1e-2
        assert 1900 < r.detonation_speed < 2100
    else:
        assert r.detonation_speed is None
    np.testing.assert_allclose(r.Y.sum(), 1.0, rtol=1e-12)


def test_mass_fractions_arrays_estimates_and_constraints_match_eqstate(h2, h2_link):
    species = list(h2.species)
    y = np.zeros(len(species))
    y[species.index("H2")], y[species.index("O2")], y[species.index("N2")] = 0.03, 0.2, 0.77
    (row,) = eqstate(h2_link, "--problem", "hp", "--T", 400, "--P", 1, "--Y", "H2:0.03,O2:0.2,N2:0.77",
                     "--T-estimate", 2500)
    for Y in (y, {"H2": 0.03, "O2": 0.2, "N2": 0.77}):
        expect_same(mixtab.equilibrate(h2, "hp", T=400, P=ATM, Y=Y, T_estimate=2500), row, "", species)

    (row,) = eqstate(h2_link, "--problem", "tp", "--T", 2000, "--P", 1, "--X", AIR_TEXT, "--constrain", "OH:0.01")
    r = mixtab.equilibrate(h2, "tp", T=2000, P=ATM, X=AIR, constrain={"OH": 0.01})
    expect_same(r, row, "", species)
    assert r.X[species.index("OH")] == pytest.approx(0.01, rel=1e-3)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(problem="xy", T=300, P=ATM, X=AIR), "unknown code 'xy'"),
        (dict(T=300, P=ATM), "give one of X and Y"),
        (dict(T=300, P=ATM, X=AIR, Y=AIR), "give one of X and Y"),
        (dict(T=300, P=ATM, X={"H2": 1, "XE": 1}), "X: unknown species 'XE'"),
        (dict(T=300, P=ATM, X={"H2": -1, "O2": 1}), "X: negative fraction for 'H2'"),
        (dict(T=300, P=ATM, Y={"H2": 0.0}), "Y: the fractions sum to zero"),
        (dict(T=300, P=ATM, X={}), "X: no species given"),
        (dict(T=300, P=ATM, X=[0.5, 0.5]), "X: a dict {species: value} or 10 values"),
        (dict(T=300, P=ATM, X={"H2": float("nan")}), "X: .* is not a number"),
        (dict(T=300, P=ATM, X={"H2": "a lot"}), "X of 'H2': 'a lot' is not a number"),
        (dict(T=0, P=ATM, X=AIR), "T: temperatures must be positive"),
        (dict(T=300, P=1e12 * ATM, X=AIR), "P: .* is outside the valid range"),
        (dict(T=300, P=ATM, X=AIR, T_estimate=-1), "T_estimate: temperatures must be positive"),
        (dict(T=300, P=ATM, X=AIR, constrain={"OH": 2}), "constrain: the mole fraction of 'OH'"),
        (dict(T=300, P=ATM, X=AIR, constrain={"XE": 0.1}), "constrain: unknown species 'XE'"),
    ],
)
def test_bad_input_raises_value_error(h2, kwargs, message):
    problem = kwargs.pop("problem", "hp")
    with pytest.raises(ValueError, match=message):
        mixtab.equilibrate(h2, problem, **kwargs)


def test_failed_solve_raises_error_and_the_interpreter_goes_on(h2):
    with pytest.raises(mixtab.Error) as failure:
        mixtab.equilibrate(h2, "tp", T=2000, P=ATM, X=AIR, constrain={"H2O": 0.9})
    assert "ERROR RETURNING FROM VELQUOR !" in str(failure.value)
    assert "No equilibrium found at T = 2.000000E+03 K" in str(failure.value)
    # Nothing of the failed solve is left for the next one.
    assert mixtab.equilibrate(h2, "tp", T=2000, P=ATM, X=AIR).T == 2000.0


def test_temperature_outside_the_fits_warns(h2):
    with pytest.warns(UserWarning, match="T = 5000 K is outside the range of the mechanism's fits, 300 to 3500 K"):
        mixtab.equilibrate(h2, "tp", T=5000, P=ATM, X=AIR)


def test_states_from_several_threads_are_those_of_one(h2):
    codes = ["tp", "hp", "uv", "cj"] * 4
    alone = [mixtab.equilibrate(h2, c, T=1000, P=ATM, X=AIR).T for c in codes]
    got = [None] * len(codes)

    def work(i):
        got[i] = mixtab.equilibrate(h2, codes[i], T=1000, P=ATM, X=AIR).T

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(codes))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == alone


def test_first_calls_from_several_threads_at_once_finish():
    # A fresh interpreter whose first arrays are those of calls made at about
    # the same time (a fixture or an earlier test would have made some).
    script = """
import sys, threading
import mixtab
mech = mixtab.Mechanism(sys.argv[1])
kwargs = dict(T=1000, P=101325.0, X={"H2": 2, "O2": 1, "N2": 3.76})
threads = [threading.Thread(target=mixtab.equilibrate, args=(mech, "hp"), kwargs=kwargs) for _ in range(16)]
for t in threads:
    t.start()
for t in threads:
    t.join()
"""
    try:
        run = subprocess.run([sys.executable, "-c", script, H2_AIR], capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("the calls did not finish within 120 s")
    assert run.returncode == 0, run.stderr

"""rates: mvrates' numbers to the last digit, and its refusals."""

import numpy as np
import pytest

import mixtab
from conftest import csv_rows, tool

ATM = 101325.0


def mvrates(mech_path, *args):
    text = tool("mvrates", "--mech", mech_path, "--csv", *args)
    reactions, species = text.split("species,wdot,cdot,ddot\n")
    return csv_rows(reactions), csv_rows("species,wdot,cdot,ddot\n" + species)


@pytest.mark.parametrize(
    "T, P_atm, given",
    [
        (1500.0, 1.0, {"X": {"H2": 2, "O2": 1, "N2": 3.76}}),
        (900.0, 20.0, {"X": {"H2": 0.3, "O2": 0.2, "H": 0.01, "OH": 0.02, "HO2": 1e-4, "N2": 0.5}}),
        (2200.0, 0.5, {"Y": {"H2": 0.02, "O2": 0.2, "H2O": 0.05, "N2": 0.73}}),
    ],
)
def test_rates_match_mvrates(h2, h2_link, T, P_atm, given):
    ((key, comp),) = given.items()
    text = ",".join(f"{k}:{v!r}" for k, v in comp.items())
    reactions, species = mvrates(h2_link, "--T", T, "--P", P_atm, "--" + key, text)
    r = mixtab.rates(h2, T, P_atm * ATM, **given)
    for col, attr in [("kf", "kf"), ("kr", "kr"), ("Kc", "Kc"), ("q", "q")]:
        np.testing.assert_array_equal(getattr(r, attr), [float(row[col]) for row in reactions], err_msg=col)
    for col in ("wdot", "cdot", "ddot"):
        np.testing.assert_array_equal(getattr(r, col), [float(row[col]) for row in species], err_msg=col)
    np.testing.assert_allclose(r.X.sum(), 1.0, rtol=1e-12)
    assert np.any(r.q != 0)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((1500.0, ATM), {}, "give one of X and Y"),
        ((0.5, ATM, {"H2": 1}), {}, "T: .* is outside the valid range"),
        ((1500.0, ATM, {"XE": 1}), {}, "X: unknown species 'XE'"),
        ((1.0, ATM, {"H2": 1, "O2": 1}), {}, "the rates at T = 1 K, P = 1 atm are not finite"),
    ],
)
@pytest.mark.filterwarnings("ignore:T = 1 K is outside")
def test_bad_states_raise_value_error(h2, args, kwargs, message):
    with pytest.raises(ValueError, match=message):
        mixtab.rates(h2, *args, **kwargs)

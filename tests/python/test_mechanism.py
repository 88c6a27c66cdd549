"""Mechanism: names, weights and composition, the species' thermodynamic
functions, and loading failures."""

import numpy as np
import pytest

import mixtab
from conftest import CH4_AIR, H2_AIR, REFERENCE, tool


def test_text_and_linking_file_give_one_mechanism(h2, h2_link):
    text = mixtab.Mechanism(str(H2_AIR))
    assert list(text.species) == list(h2.species)
    assert list(h2.elements) == ["H", "O", "N", "AR"]
    assert text.n_reactions == h2.n_reactions == 23
    for T in (300.0, 1234.5, 3000.0):
        np.testing.assert_array_equal(text.cp(T), h2.cp(T))
        np.testing.assert_array_equal(text.h(T), h2.h(T))


@pytest.mark.parametrize("path", [H2_AIR, CH4_AIR])
def test_weights_are_the_composition_times_atomic_weights(path):
    m = mixtab.Mechanism(str(path))
    assert m.composition.shape == (len(m.species), len(m.elements))
    atomic = {"H": 1.008, "O": 15.999, "C": 12.011, "N": 14.007, "AR": 39.948}
    expected = m.composition @ np.array([atomic[e] for e in m.elements])
    np.testing.assert_allclose(m.molecular_weights, expected, rtol=1e-4)


def test_species_functions_are_consistent_and_si(h2):
    k = list(h2.species).index("N2")
    # N2 at 1000 K: cp about 32.7 J/(mol K), h - h(298) about 21.5 kJ/mol.
    assert h2.cp(1000.0)[k] == pytest.approx(32.7e3, rel=0.01)
    assert h2.h(1000.0)[k] - h2.h(298.15)[k] == pytest.approx(21.46e6, rel=0.01)
    # dh/dT = cp and ds/dT = cp/T within a fit range.
    T, dT = 1500.0, 1e-2
    np.testing.assert_allclose((h2.h(T + dT) - h2.h(T - dT)) / (2 * dT), h2.cp(T), rtol=1e-6)
    np.testing.assert_allclose((h2.s(T + dT) - h2.s(T - dT)) / (2 * dT), h2.cp(T) / T, rtol=1e-6)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda tmp: tmp / "missing.inp", "cannot open mechanism file"),
        (lambda tmp: tmp / "empty.inp", "cannot load mechanism"),
        (lambda tmp: tmp / "bad.inp", "bad.inp:3:"),
    ],
    ids=["missing", "empty", "bad-species"],
)
def test_bad_files_raise_value_error(tmp_path, make, message):
    (tmp_path / "empty.inp").write_bytes(b"\x00\x00\x00\x07garbage")
    (tmp_path / "bad.inp").write_text("ELEMENTS H O END\nSPECIES\nH2 XX\nEND\n")
    with pytest.raises(ValueError, match=message):
        mixtab.Mechanism(str(make(tmp_path)))


def test_species_only_is_refused_clearly():
    with pytest.raises(ValueError, match="species_only needs"):
        mixtab.Mechanism(str(H2_AIR), species_only=True)


@pytest.mark.parametrize("T", [0.0, -5.0, 2e6, float("nan")])
def test_species_functions_refuse_bad_temperatures(h2, T):
    with pytest.raises(ValueError, match="T: "):
        h2.cp(T)


@pytest.mark.skipif(not (REFERENCE / "gri30.inp").exists(), reason="no reference mechanisms")
def test_mechanism_from_outside_the_tree():
    m = mixtab.Mechanism(str(REFERENCE / "gri30.inp"))
    assert len(m.species) == 53 and m.n_reactions == 325
    assert "CH4" in list(m.species)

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


def h2_with_plog(tmp_path):
    """The hydrogen mechanism with one reaction the linking file cannot hold."""
    text = H2_AIR.read_text()
    head, tail = text.rsplit("END", 1)
    path = tmp_path / "plog.inp"
    path.write_text(head + "H2+O2=2OH 1.0E13 0.0 40000.\n PLOG/1.0 1.0E13 0.0 40000./\nEND" + tail)
    return path


@pytest.mark.parametrize("how", ["species_only", "reactions_in_error"])
def test_species_and_thermo_alone_give_the_same_equilibrium(tmp_path, h2, how):
    if how == "species_only":
        m = mixtab.Mechanism(H2_AIR, species_only=True)  # a path as os.PathLike
    else:
        with pytest.warns(UserWarning, match="reactions left out .*PLOG.*species and thermo only"):
            m = mixtab.Mechanism(str(h2_with_plog(tmp_path)))
    assert m.n_reactions == 0 and list(m.species) == list(h2.species)
    np.testing.assert_array_equal(m.molecular_weights, h2.molecular_weights)
    X = {"H2": 2, "O2": 1, "N2": 3.76}
    a, b = (mixtab.equilibrate(x, "hp", T=300.0, P=101325.0, X=X) for x in (m, h2))
    assert a.T == b.T
    np.testing.assert_array_equal(a.X, b.X)
    with pytest.raises(ValueError, match="has no reactions"):
        mixtab.rates(m, 1000.0, 101325.0, X)


def test_species_only_is_mvinterp_species_only(tmp_path):
    link = tmp_path / "species.bin"
    tool("mvinterp", CH4_AIR, "--species-only", "-o", link)
    a, b = mixtab.Mechanism(str(link)), mixtab.Mechanism(str(CH4_AIR), species_only=True)
    assert list(a.species) == list(b.species) and a.n_reactions == b.n_reactions == 0
    for T in (300.0, 2500.0):
        np.testing.assert_array_equal(a.h(T), b.h(T))


@pytest.mark.parametrize("T", [0.0, -5.0, 2e6, float("nan")])
def test_species_functions_refuse_bad_temperatures(h2, T):
    with pytest.raises(ValueError, match="T: "):
        h2.cp(T)


@pytest.mark.skipif(not (REFERENCE / "gri30.inp").exists(), reason="no reference mechanisms")
def test_mechanism_from_outside_the_tree():
    m = mixtab.Mechanism(str(REFERENCE / "gri30.inp"))
    assert len(m.species) == 53 and m.n_reactions == 325
    assert "CH4" in list(m.species)

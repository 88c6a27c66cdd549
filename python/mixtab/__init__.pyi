import os
from typing import Mapping, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

Fractions = Union[Mapping[str, float], Sequence[float], npt.NDArray[np.float64]]
Reals = Union[float, Sequence[float]]
Path = Union[str, os.PathLike[str]]

class Error(RuntimeError):
    """A failed solve or a stop in the library, with the library's message."""

class Mechanism:
    def __init__(self, path: Path, thermo: Optional[Path] = None, species_only: bool = False) -> None: ...
    @property
    def path(self) -> str: ...
    @property
    def species(self) -> npt.NDArray[np.str_]: ...
    @property
    def elements(self) -> npt.NDArray[np.str_]: ...
    @property
    def molecular_weights(self) -> npt.NDArray[np.float64]:
        """kg/kmol"""
    @property
    def composition(self) -> npt.NDArray[np.int32]:
        """atoms of each element in each species, shape (species, elements)"""
    @property
    def n_reactions(self) -> int: ...
    def cp(self, T: float) -> npt.NDArray[np.float64]:
        """J/(kmol K) per species at T (K)"""
    def h(self, T: float) -> npt.NDArray[np.float64]:
        """J/kmol per species at T (K)"""
    def s(self, T: float) -> npt.NDArray[np.float64]:
        """J/(kmol K) per species at T (K), standard state"""

class State:
    T: float  # K
    P: float  # Pa
    v: float  # m3/kg
    h: float  # J/kg
    u: float  # J/kg
    s: float  # J/(kg K)
    W: float  # kg/kmol
    sound_speed: float  # m/s
    X: npt.NDArray[np.float64]
    Y: npt.NDArray[np.float64]

class Equilibrium(State):
    initial: State
    detonation_speed: Optional[float]  # m/s, problem "cj" only

class Rates:
    """CGS units with moles, as mvrates gives them."""
    kf: npt.NDArray[np.float64]
    kr: npt.NDArray[np.float64]
    Kc: npt.NDArray[np.float64]  # (mol/cm3)^dn
    q: npt.NDArray[np.float64]  # mol/(cm3 s)
    wdot: npt.NDArray[np.float64]  # mol/(cm3 s)
    cdot: npt.NDArray[np.float64]  # mol/(cm3 s)
    ddot: npt.NDArray[np.float64]  # mol/(cm3 s)
    X: npt.NDArray[np.float64]

class Table(dict[str, npt.NDArray]):
    units: dict[str, str]
    attrs: dict[str, str]
    def __init__(self, data: Mapping[str, npt.NDArray], units: Mapping[str, str], attrs: Mapping[str, str]) -> None: ...

def equilibrate(
    mech: Mechanism,
    problem: str = "hp",
    *,
    T: float,  # K
    P: float,  # Pa
    X: Optional[Fractions] = None,
    Y: Optional[Fractions] = None,
    T_estimate: Optional[float] = None,  # K
    P_estimate: Optional[float] = None,  # Pa
    constrain: Optional[Mapping[str, float]] = None,
) -> Equilibrium: ...

def rates(
    mech: Mechanism,
    T: float,  # K
    P: float,  # Pa
    X: Optional[Fractions] = None,
    *,
    Y: Optional[Fractions] = None,
) -> Rates: ...

def table(
    mech: Union[Mechanism, Path],
    *,
    preset: Optional[str] = None,
    thermo: Optional[Path] = None,
    fuel: Optional[Union[str, Mapping[str, float]]] = None,
    fuel_Y: Optional[Union[str, Mapping[str, float]]] = None,
    oxidizer: Optional[Union[str, Mapping[str, float]]] = None,
    oxidizer_Y: Optional[Union[str, Mapping[str, float]]] = None,
    T_fuel: Optional[float] = None,  # K
    T_oxidizer: Optional[float] = None,  # K
    T_min: Optional[float] = None,  # K
    P: Optional[Reals] = None,  # atm
    heat_loss: Optional[Reals] = None,  # 1
    points: Optional[int] = None,
    grid: Optional[str] = None,
    grid_file: Optional[Path] = None,
    anchor: Optional[float] = None,
    species: Optional[Union[str, Sequence[str]]] = None,
    complete_combustion: Optional[str] = None,
    threads: Optional[int] = None,
    quiet: Optional[bool] = None,
    keep_going: Optional[bool] = None,
    continuation: Optional[bool] = None,
    programs_route: Optional[bool] = None,
    output: Optional[Path] = None,
    hdf5: Optional[Path] = None,
    fixed: Optional[Path] = None,
    plot: Optional[Path] = None,
    pdf: Optional[str] = None,
    variance_levels: Optional[int] = None,
    variance_file: Optional[Path] = None,
    mean_points: Optional[int] = None,
    mean_grid_file: Optional[Path] = None,
    config: Optional[Path] = None,
    print_config: bool = False,
) -> Union[Table, str]: ...

def flamelets(
    mech: Union[Mechanism, Path],
    *,
    thermo: Optional[Path] = None,
    fuel: Optional[Union[str, Mapping[str, float]]] = None,
    fuel_Y: Optional[Union[str, Mapping[str, float]]] = None,
    oxidizer: Optional[Union[str, Mapping[str, float]]] = None,
    oxidizer_Y: Optional[Union[str, Mapping[str, float]]] = None,
    T_fuel: Optional[float] = None,  # K
    T_oxidizer: Optional[float] = None,  # K
    T_min: Optional[float] = None,  # K
    P: Optional[Reals] = None,  # atm
    heat_loss: Optional[Reals] = None,  # 1
    chi_st: Optional[Reals] = None,  # 1/s
    chi_st_levels: Optional[int] = None,
    progress_variable: Optional[Union[str, Sequence[str]]] = None,
    s_curve: Optional[bool] = None,
    lambda_levels: Optional[int] = None,
    points: Optional[int] = None,
    grid: Optional[str] = None,
    grid_file: Optional[Path] = None,
    anchor: Optional[float] = None,
    species: Optional[Union[str, Sequence[str]]] = None,
    threads: Optional[int] = None,
    quiet: Optional[bool] = None,
    keep_going: Optional[bool] = None,
    output: Optional[Path] = None,
    hdf5: Optional[Path] = None,
    plot: Optional[Path] = None,
    pdf: Optional[str] = None,
    variance_levels: Optional[int] = None,
    variance_file: Optional[Path] = None,
    config: Optional[Path] = None,
    print_config: bool = False,
) -> Union[Table, str]: ...

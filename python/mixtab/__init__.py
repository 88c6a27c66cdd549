"""Thermochemistry of gas mixtures: mechanisms, equilibrium states, reaction
rates and tables against the mixture fraction.

SI units (K, Pa, J/kg, m3/kg, m/s, kg/kmol) except where a function says
otherwise: `rates` gives CGS with moles as the command mvrates does, and
`table` takes pressures in atm as eqtable's --P does.
"""

from ._mixtab import (
    Equilibrium,
    Error,
    Mechanism,
    Rates,
    State,
    equilibrate,
    flamelets,
    rates,
    table,
)


class Table(dict):
    """A table from `table()` or `flamelets()`: dataset name -> NumPy array.

    units: dataset name -> unit text, as the HDF5 datasets' "units" attribute.
    attrs: the HDF5 file's attributes (mechanism, streams, settings).
    """

    def __init__(self, data, units, attrs):
        super().__init__(data)
        self.units = dict(units)
        self.attrs = dict(attrs)


__all__ = [
    "Equilibrium",
    "Error",
    "Mechanism",
    "Rates",
    "State",
    "Table",
    "equilibrate",
    "flamelets",
    "rates",
    "table",
]

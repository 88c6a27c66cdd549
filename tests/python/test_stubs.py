"""The type stubs name the same arguments, in the same order, as the module."""

import ast
import pathlib
import re

import pytest

import mixtab

STUBS = ast.parse((pathlib.Path(mixtab.__file__).parent / "__init__.pyi").read_text())


def stub_params(name):
    (fn,) = [n for n in ast.walk(STUBS) if isinstance(n, ast.FunctionDef) and n.name == name]
    a = fn.args
    return [p.arg for p in a.posonlyargs + a.args + a.kwonlyargs if p.arg != "self"]


@pytest.mark.parametrize("name", ["equilibrate", "rates", "table", "flamelets"])
def test_stub_arguments_are_the_module_arguments(name):
    signature = getattr(mixtab, name).__doc__.splitlines()[0]
    module = re.findall(r"(\w+): ", signature[signature.index("(") :])
    assert stub_params(name) == module

# SPDX-License-Identifier: Apache-2.0
"""The type stubs describe the module as it is."""

import ast
import inspect
import pathlib

import nb57

STUBS = pathlib.Path(__file__).resolve().parents[1] / "nb57" / "__init__.pyi"
ALIASES = {"AudioLike", "BytesLike", "ComfortNoise", "DTypeLike", "PathLike"}


def stub_tree():
    return ast.parse(STUBS.read_text())


def test_stubs_name_every_public_name():
    names = set()
    for node in stub_tree().body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets)
    assert names - ALIASES == set(nb57.__all__) | {"__version__"}


def test_stub_classes_match_the_classes():
    for node in stub_tree().body:
        if not isinstance(node, ast.ClassDef):
            continue
        declared = {n.name for n in node.body if isinstance(n, ast.FunctionDef) and not n.name.startswith("_")}
        declared |= {n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
        actual = {name for name in dir(getattr(nb57, node.name)) if not name.startswith("_")}
        assert declared == actual, node.name
        dunders = {n.name for n in node.body if isinstance(n, ast.FunctionDef) and n.name.startswith("__")}
        assert all(hasattr(getattr(nb57, node.name), d) for d in dunders), node.name


def test_every_public_function_is_documented():
    for name in nb57.__all__:
        obj = getattr(nb57, name)
        if callable(obj) and not isinstance(obj, type(nb57.FRAME_DTYPE)):
            assert inspect.getdoc(obj) and len(inspect.getdoc(obj)) > 80, name

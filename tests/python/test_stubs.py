"""The type stubs (quorvel_rs.pyi) say what the live module says: every public name of the
module (constants too) has a stub, and every stubbed class, function, method and property
has the live docstring and (for callables) the live parameters, kinds and defaults. Every
public class and function has a docstring."""

from __future__ import annotations

import ast
import inspect

import pytest

import quorvel
from conftest import ROOT
from quorvel import quorvel_rs

STUBS = ROOT / "python" / "quorvel" / "quorvel_rs.pyi"


def stub_module() -> ast.Module:
    return ast.parse(STUBS.read_text(encoding="utf-8"))


def public_names() -> list[str]:
    return sorted(n for n in dir(quorvel_rs) if not n.startswith("_"))


def live_doc(obj) -> str | None:
    doc = obj.__doc__
    return inspect.cleandoc(doc) if doc else None


def stub_parameters(node: ast.FunctionDef, drop_self: bool) -> list[tuple[str, str, object]]:
    args = node.args
    positional = [*args.posonlyargs, *args.args]
    defaults = [inspect.Parameter.empty] * (len(positional) - len(args.defaults)) + [
        ast.literal_eval(d) for d in args.defaults]
    out = [(a.arg, "positional", d) for a, d in zip(positional, defaults)]
    out += [(a.arg, "keyword", inspect.Parameter.empty if d is None else ast.literal_eval(d))
            for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return out[1:] if drop_self else out


def live_parameters(obj, drop_self: bool) -> list[tuple[str, str, object]]:
    kinds = {inspect.Parameter.KEYWORD_ONLY: "keyword"}
    params = list(inspect.signature(obj).parameters.values())
    out = [(p.name, kinds.get(p.kind, "positional"), p.default) for p in params]
    return out[1:] if drop_self else out


def is_property(node: ast.FunctionDef) -> bool:
    return any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)


def is_static(node: ast.FunctionDef) -> bool:
    return any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in node.decorator_list)


def stubbed() -> dict[str, ast.AST]:
    return {node.name: node for node in stub_module().body
            if isinstance(node, (ast.ClassDef, ast.FunctionDef))}


def test_every_public_name_is_stubbed_and_documented() -> None:
    stubs = stubbed()
    for name in public_names():
        obj = getattr(quorvel_rs, name)
        if not callable(obj):
            continue
        assert name in stubs, f"{name} has no stub"
        assert live_doc(obj), f"{name} has no docstring"
    # The package re-exports the module, plus what it writes in Python itself.
    written_in_python = {"ParquetFileSource", "WriteSummary", "write_tokens"}
    assert sorted(set(quorvel.__all__) - written_in_python) == public_names()


def test_every_public_constant_is_stubbed() -> None:
    annotated = {node.target.id for node in stub_module().body
                 if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name)}
    for name in public_names():
        if not callable(getattr(quorvel_rs, name)):
            assert name in annotated, f"{name} has no stub"


@pytest.mark.parametrize("name", [n for n, node in stubbed().items() if isinstance(node, ast.FunctionDef)])
def test_function_stub_matches(name: str) -> None:
    node, live = stubbed()[name], getattr(quorvel_rs, name)
    assert ast.get_docstring(node) == live_doc(live)
    assert stub_parameters(node, drop_self=False) == live_parameters(live, drop_self=False)


@pytest.mark.parametrize("name", [n for n, node in stubbed().items() if isinstance(node, ast.ClassDef)])
def test_class_stub_matches(name: str) -> None:
    node, live = stubbed()[name], getattr(quorvel_rs, name)
    assert ast.get_docstring(node) == live_doc(live), name
    for member in node.body:
        if not isinstance(member, ast.FunctionDef):
            continue
        where = f"{name}.{member.name}"
        if member.name == "__init__":
            assert stub_parameters(member, drop_self=True) == live_parameters(live, False), where
            continue
        if member.name.startswith("__"):
            continue
        attribute = inspect.getattr_static(live, member.name)
        callable_member = getattr(live, member.name)
        # A property documents itself; a static method's docstring is its function's.
        documented = attribute if is_property(member) else callable_member
        assert ast.get_docstring(member) == live_doc(documented), where
        if is_property(member):
            continue
        static = is_static(member)
        assert static == isinstance(attribute, staticmethod), where
        assert stub_parameters(member, drop_self=not static) == live_parameters(
            callable_member, drop_self=not static), where


def test_help_shows_the_docstrings() -> None:
    import pydoc

    text = pydoc.render_doc(quorvel_rs.train_bpe, renderer=pydoc.plaintext)
    assert "Train a byte-level BPE vocabulary" in text
    text = pydoc.render_doc(quorvel_rs.BPETokenizer, renderer=pydoc.plaintext)
    assert "special=True" in text and "encoding=None" in text


def test_docstrings_cite_only_names_the_package_has() -> None:
    # An upper-case identifier in a docstring reads as a constant of the package (or, named
    # QUORVEL_*, an environment variable); one the package does not export sends the reader
    # looking for nothing.
    import re

    docs = [ast.get_docstring(node) or "" for node in ast.walk(stub_module())
            if isinstance(node, (ast.ClassDef, ast.FunctionDef))]
    cited = {name for doc in docs for name in re.findall(r"\b[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+\b", doc)}
    missing = {name for name in cited if not name.startswith("QUORVEL_") and not hasattr(quorvel, name)}
    assert missing == set()

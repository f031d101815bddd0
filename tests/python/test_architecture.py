"""docs/ARCHITECTURE.md's dependency lines name exactly the subsystems each subsystem's
CMakeLists.txt builds on, so that the map of the code cannot drift from the build."""

from __future__ import annotations

import re

from conftest import ROOT

COMPONENT = re.compile(r"quorvel_component\((\w+)(.*?)\)", re.S)


def folder(library: str) -> str:
    return "load_tokenizer/hf" if library == "load_hf" else library


def built_on() -> set[tuple[str, str]]:
    """(dependency, dependent) for every quorvel_* library a component's DEPS names."""
    edges = set()
    for cmake in (ROOT / "src").rglob("CMakeLists.txt"):
        for name, body in COMPONENT.findall(cmake.read_text(encoding="utf-8")):
            deps = re.split(r"\b(?:TESTS|SOURCES)\b", body.split("DEPS", 1)[1])[0] if "DEPS" in body else ""
            edges |= {(folder(dep), folder(name)) for dep in re.findall(r"\bquorvel_(\w+)", deps)}
    return edges


def documented() -> set[tuple[str, str]]:
    text = (ROOT / "docs" / "ARCHITECTURE.md").read_text(encoding="utf-8")
    edges = set()
    for line in re.findall(r"^    (.*←.*)$", text, re.M):
        parts = [[name.strip() for name in part.split(",")] for part in line.split("←")]
        for left, right in zip(parts, parts[1:]):
            if right == ["binding"]:
                continue  # the binding builds on everything; its build is not a component
            edges |= {(dep, dependent) for dep in left for dependent in right}
    return edges


def test_dependency_lines_match_the_build() -> None:
    edges = built_on()
    assert edges, "no component found"
    assert documented() == edges


# The headers that use each Abseil library a component may link (the hash containers hash
# with absl::Hash by default, so they use absl::hash too).
ABSEIL_HEADERS = {
    "flat_hash_map": ("absl/container/flat_hash_map.h",),
    "flat_hash_set": ("absl/container/flat_hash_set.h",),
    "hash": ("absl/hash/", "absl/container/flat_hash_"),
    "strings": ("absl/strings/",),
    "core_headers": ("absl/base/thread_annotations.h",),
}


def test_components_link_only_the_abseil_they_include() -> None:
    for cmake in (ROOT / "src").rglob("CMakeLists.txt"):
        here = cmake.parent
        sources = [p for p in here.rglob("*") if p.suffix in (".h", ".cc")
                   and not any((d / "CMakeLists.txt").exists() for d in p.parents if here in d.parents)]
        included = " ".join(re.findall(r"#include [<\"](absl/[^>\"]+)", " ".join(
            p.read_text(encoding="utf-8") for p in sources)))
        for name, body in COMPONENT.findall(cmake.read_text(encoding="utf-8")):
            for library in re.findall(r"\babsl::(\w+)", body):
                assert library in ABSEIL_HEADERS, f"add absl::{library}'s headers to the table"
                assert any(h in included for h in ABSEIL_HEADERS[library]), (
                    f"{name} links absl::{library}, which none of its files uses")

"""Shared fixtures. Data from the shared test folder (QUORVEL_SHARED, default ../shared
beside the checkout) is optional: tests that need it skip when it is missing."""

from __future__ import annotations

import json
import os
from functools import cache
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SHARED = Path(os.environ.get("QUORVEL_SHARED", ROOT.parent / "shared"))
FIXTURES = Path(__file__).resolve().parent / "fixtures"

R50K_PATTERN = r"""'(?:[sdmt]|ll|ve|re)| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+"""
END_OF_TEXT = "<|endoftext|>"


def shared_path(*parts: str) -> Path:
    """A path inside the shared test folder; skips the test when it is absent."""
    path = SHARED.joinpath(*parts)
    if not path.exists():
        pytest.skip(f"shared test data not found: {path} (set QUORVEL_SHARED)")
    return path


def corpus_names() -> list[str]:
    folder = SHARED / "corpus"
    return sorted(p.stem for p in folder.glob("*.jsonl")) if folder.exists() else ["<missing>"]


@cache
def _documents(name: str) -> tuple[str, ...]:
    path = shared_path("corpus", f"{name}.jsonl")
    with path.open(encoding="utf-8") as f:
        return tuple(json.loads(line)["text"] for line in f if line.strip())


def corpus_documents(name: str) -> tuple[str, ...]:
    """The documents of one shared corpus, in file order."""
    if name == "<missing>":
        pytest.skip(f"shared corpora not found under {SHARED} (set QUORVEL_SHARED)")
    return _documents(name)


def rank_file_names() -> list[str]:
    folder = SHARED / "vocab" / "tiktoken"
    return sorted(p.name for p in folder.glob("*.tiktoken")) if folder.exists() else ["<missing>"]


def rank_file(name: str) -> Path:
    if name == "<missing>":
        pytest.skip(f"shared rank files not found under {SHARED} (set QUORVEL_SHARED)")
    return shared_path("vocab", "tiktoken", name)

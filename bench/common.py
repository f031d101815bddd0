"""Helpers shared by the benchmarks: locating the shared corpora and timing."""

from __future__ import annotations

import json
import os
import time
from collections.abc import Callable
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SHARED = Path(os.environ.get("QUORVEL_SHARED", ROOT.parent / "shared"))
R50K_PATTERN = r"""'(?:[sdmt]|ll|ve|re)| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+"""


def corpus(name: str) -> list[str]:
    path = SHARED / "corpus" / f"{name}.jsonl"
    with path.open(encoding="utf-8") as f:
        return [json.loads(line)["text"] for line in f if line.strip()]


def corpus_names() -> list[str]:
    return sorted(p.stem for p in (SHARED / "corpus").glob("*.jsonl"))


def megabytes(docs: list[str]) -> float:
    return sum(len(d.encode()) for d in docs) / 1e6


def best_seconds_interleaved(runs: list[Callable[[], object]], repeat: int) -> list[float]:
    """The fastest of `repeat` runs of each of `runs`, taken in turns (one of each per
    round), so that a slow spell of the machine falls on every side alike."""
    best = [float("inf")] * len(runs)
    for _ in range(repeat):
        for i, run in enumerate(runs):
            start = time.perf_counter()
            run()
            best[i] = min(best[i], time.perf_counter() - start)
    return best


def best_seconds(run: Callable[[], object], repeat: int) -> float:
    """Fastest of `repeat` runs (the least disturbed by the rest of the machine)."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best

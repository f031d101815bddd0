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


def best_seconds_interleaved(runs: list[Callable[[], object]], repeat: int,
                             min_seconds: float = 0.0, max_passes: int = 500) -> list[float]:
    """The fastest pass of each of `runs`, taken in turns (one of each per round), so that a
    slow spell of the machine falls on every side alike. Each side runs `repeat` passes and,
    while its passes add up to less than `min_seconds`, more (up to `max_passes`): a pass of
    a few milliseconds is easily disturbed, and the best of three of them says little. A
    run with a `prepare` method has it called, untimed, before each of its passes."""
    best = [float("inf")] * len(runs)
    spent = [0.0] * len(runs)
    passes = [0] * len(runs)

    def wants_more(i: int) -> bool:
        return passes[i] < repeat or (spent[i] < min_seconds and passes[i] < max_passes)

    while any(wants_more(i) for i in range(len(runs))):
        for i, run in enumerate(runs):
            if not wants_more(i):
                continue
            if hasattr(run, "prepare"):
                run.prepare()
            start = time.perf_counter()
            run()
            seconds = time.perf_counter() - start
            best[i] = min(best[i], seconds)
            spent[i] += seconds
            passes[i] += 1
    return best


def best_seconds(run: Callable[[], object], repeat: int) -> float:
    """Fastest of `repeat` runs (the least disturbed by the rest of the machine)."""
    return best_seconds_interleaved([run], repeat)[0]

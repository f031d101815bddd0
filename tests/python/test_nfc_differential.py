"""NFC as HuggingFace applies it: qwen3.json (an `NFC` normalizer) gives HuggingFace's ids
on every combining mark beside a mark of each combining class, on every canonical
composition with and without a mark between its two characters, and on triples of each
mark a scan finds HuggingFace ordering otherwise than the newest Unicode (unicodedata2) with
marks of every class."""

from __future__ import annotations

import itertools
from functools import cache

import pytest
import unicodedata2
from tokenizers import Tokenizer as HfTokenizer

from conftest import shared_path
from test_unicode_differential import assert_same_rows
from quorvel import BPETokenizer


@cache
def qwen3() -> tuple[BPETokenizer, HfTokenizer]:
    path = shared_path("vocab", "hf", "qwen3.json")
    return BPETokenizer.from_hf(path), HfTokenizer.from_file(str(path))


def assert_same_ids(texts: list[str]) -> None:
    ours, reference = qwen3()
    expected = [e.ids for e in reference.encode_batch(texts, add_special_tokens=False)]
    assert_same_rows("qwen3", texts, ours.encode_batch(texts), expected)


@cache
def marks() -> tuple[str, ...]:
    return tuple(chr(c) for c in range(0x110000)
                 if not 0xD800 <= c <= 0xDFFF and unicodedata2.combining(chr(c)))


@cache
def one_mark_per_class() -> tuple[str, ...]:
    first = {}
    for mark in marks():
        first.setdefault(unicodedata2.combining(mark), mark)
    return tuple(first[combining] for combining in sorted(first))


@cache
def marks_hf_orders_otherwise() -> tuple[str, ...]:
    """The marks that HuggingFace's NFC orders otherwise than Unicode now does (it does not
    know their class): beside the overlay mark U+0334 (class 1), or for class 1 itself the
    acute accent (230)."""
    nfc = qwen3()[1].normalizer

    def probe(mark: str) -> str:
        return f"x{mark}\u0334" if unicodedata2.combining(mark) > 1 else f"x\u0301{mark}"
    return tuple(mark for mark in marks()
                 if nfc.normalize_str(probe(mark)) != unicodedata2.normalize("NFC", probe(mark)))


def test_mark_pairs() -> None:
    assert_same_ids([f"a{mark}{other}" for mark in marks() for other in one_mark_per_class()]
                    + [f"a{other}{mark}" for mark in marks() for other in one_mark_per_class()])


def test_compositions() -> None:
    texts = []
    for c in range(0x110000):
        parts = unicodedata2.decomposition(chr(c)).split() if not 0xD800 <= c <= 0xDFFF else []
        if len(parts) != 2 or parts[0].startswith("<"):
            continue
        first, second = (chr(int(part, 16)) for part in parts)
        texts.append(first + second)
        texts.extend(f"{first}{mark}{second}" for mark in one_mark_per_class())
    assert_same_ids(texts)


def test_mark_triples() -> None:
    found = marks_hf_orders_otherwise()
    # The marks assigned after Unicode 9.0 (U+0D3B, U+1ABF, ...), about 120 with Unicode 17.
    assert len(found) >= 100 and "\u0d3b" in found and "\u0301" not in found
    others = one_mark_per_class()
    assert_same_ids([f"a{a}{b}{c}" for mark in found for b, c in itertools.product(others, others)
                     for a, b, c in ((mark, b, c), (b, mark, c), (b, c, mark))])

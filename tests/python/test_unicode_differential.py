"""Every assigned code point through every splitting scheme, in a few contexts: ids identical
to tiktoken (rank files) and HuggingFace `tokenizers` (tokenizer.json files).

The code points come from the newest Unicode Character Database installed (unicodedata2),
so those assigned after the references' version are checked too: the references treat
them as unassigned, and so must quorvel. Unassigned and private-use code points all split
alike; a sample of them goes along."""

from __future__ import annotations

import itertools
from functools import cache

import awkward as ak
import numpy as np
import pytest
import unicodedata2
from tokenizers import Tokenizer as HfTokenizer

from conftest import shared_path
from test_hf_differential import TOKENIZERS, comparable, pair, reference_ids
from test_rank_file_differential import named_encoding
from quorvel import SentencePieceTokenizer

# Alone, after a space, before "'s", between letters, after digits.
CONTEXTS = ("{}", " {}", "{}'s", "a{}b", "12{}")


@cache
def code_points() -> tuple[int, ...]:
    def kept(c: int) -> bool:
        category = unicodedata2.category(chr(c))
        return category != "Cs" and (category not in ("Cn", "Co") or c % 251 == 0)
    return tuple(c for c in range(0x110000) if kept(c))


def texts_of(points) -> list[str]:
    """Each code point alone in each context, and then in long texts, which the scanners
    read 64 bytes at a time with vector class tables: runs of 40 code points, each in every
    context, the contexts in one text."""
    singles = [context.format(chr(c)) for c in points for context in CONTEXTS]
    runs = [" ".join(context.format(chr(c)) for c in points[i:i + 40] for context in CONTEXTS)
            for i in range(0, len(points), 40)]
    return singles + runs


def assert_same_rows(scheme: str, texts: list[str], got, expected: list[list[int]]) -> None:
    """Compares the flat ids and row lengths at once; names the first differing texts."""
    got_counts = np.asarray(ak.num(got))
    got_ids = np.asarray(ak.flatten(got))
    counts = np.fromiter(map(len, expected), dtype=np.int64, count=len(expected))
    ids = np.fromiter(itertools.chain.from_iterable(expected), dtype=np.uint32, count=int(counts.sum()))
    if np.array_equal(got_counts, counts) and np.array_equal(got_ids, ids):
        return
    differing = [text for text, row, want in zip(texts, got, expected) if row.tolist() != want]
    pytest.fail(f"{scheme}: {len(differing)} of {len(texts)} texts differ, first: "
                + ", ".join(" ".join(f"U+{ord(ch):04X}" for ch in t[:24]) for t in differing[:8]))


RANK_FILE_ENCODINGS = ["r50k_base", "cl100k_base", "o200k_base"]
# cl100k-118 is left out: its reference is tiktoken with cl100k_base's expression.
HF_FILES = [name for name in TOKENIZERS if not name.endswith("-shuffled") and name != "cl100k-118"]


def check_rank_file_encoding(name: str, points) -> None:
    ours, reference = named_encoding(name)
    texts = texts_of(points)
    assert_same_rows(name, texts, ours.encode_batch(texts), reference.encode_ordinary_batch(texts))


def check_tokenizer_json(name: str, tmp_root: str, points) -> None:
    ours, reference = pair(name, tmp_root)
    texts = comparable(name, reference, texts_of(points))
    assert_same_rows(name, texts, ours.encode_batch(texts), reference_ids(name, reference, texts))


def check_llama2(points) -> None:
    path = shared_path("vocab", "hf", "llama2.json")
    ours, reference = SentencePieceTokenizer.from_hf(path), HfTokenizer.from_file(str(path))
    texts = texts_of(points)
    expected = [e.ids for e in reference.encode_batch(texts, add_special_tokens=False)]
    assert_same_rows("llama2", texts, ours.encode_batch(texts), expected)


@pytest.fixture(scope="module")
def tmp_root(tmp_path_factory) -> str:
    return str(tmp_path_factory.mktemp("tokenizer-json"))


@pytest.mark.parametrize("name", RANK_FILE_ENCODINGS)
def test_every_code_point_equals_tiktoken(name: str) -> None:
    check_rank_file_encoding(name, code_points())


@pytest.mark.parametrize("name", HF_FILES)
def test_every_code_point_equals_tokenizers(name: str, tmp_root: str) -> None:
    check_tokenizer_json(name, tmp_root, code_points())


def test_every_code_point_equals_tokenizers_sentencepiece() -> None:
    check_llama2(code_points())


# str documents with surrogates: pairs, lone ones, pairs in the wrong order, beside text and
# a special token.
SURROGATE_TEXTS = ["\ud83d\udc4d", "a\ud83d\udc4db", "\ud83d", "\udc4d", "\udc4d\ud83d",
                   "x\ud800 y\udfff z", "\ud83d\udc4d\ud83d", " \ud83d's", "<|endoftext|>\udfff"]


@pytest.mark.parametrize("name", RANK_FILE_ENCODINGS)
def test_surrogates_equal_tiktoken(name: str) -> None:
    ours, reference = named_encoding(name)
    expected = [reference.encode(text, allowed_special="all") for text in SURROGATE_TEXTS]
    assert [ours.encode(text).tolist() for text in SURROGATE_TEXTS] == expected
    assert [row.tolist() for row in ours.encode_batch(SURROGATE_TEXTS)] == expected
    assert [row.tolist() for row in ours.encode_batch(tuple(SURROGATE_TEXTS))] == expected
    assert ours.encode("\ud83d\udc4d").tolist() == ours.encode("\U0001f44d").tolist()


def test_surrogates_in_sentencepiece_documents() -> None:
    # HuggingFace refuses such a str; quorvel reads it as tiktoken does.
    ours = SentencePieceTokenizer.from_hf(shared_path("vocab", "hf", "llama2.json"))
    cleaned = [text.encode("utf-16", "surrogatepass").decode("utf-16", "replace")
               for text in SURROGATE_TEXTS]
    expected = [ours.encode(text).tolist() for text in cleaned]
    assert [ours.encode(text).tolist() for text in SURROGATE_TEXTS] == expected
    assert [row.tolist() for row in ours.encode_batch(SURROGATE_TEXTS)] == expected
    assert ours.encode_no_normalize("\ud83d").tolist() == ours.encode_no_normalize("\ufffd").tolist()

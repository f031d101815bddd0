"""Every id identical to tiktoken on the same ranks, splitting rules and special token."""

from __future__ import annotations

from functools import cache

import numpy as np
import pytest
import tiktoken
from tiktoken.load import load_tiktoken_bpe

from conftest import END_OF_TEXT, R50K_PATTERN, corpus_documents, corpus_names, rank_file, rank_file_names
from generated_text import random_texts
from quorvel import BPETokenizer
from quorvel.__main__ import default_rank_file


BUNDLED = "bundled-r50k"


@cache
def tokenizers(name: str) -> tuple[BPETokenizer, tiktoken.Encoding]:
    path = default_rank_file() if name == BUNDLED else rank_file(name)
    ranks = load_tiktoken_bpe(str(path))
    reference = tiktoken.Encoding(
        name=f"reference-{name}",
        pat_str=R50K_PATTERN,
        mergeable_ranks=ranks,
        special_tokens={END_OF_TEXT: len(ranks)},
    )
    return BPETokenizer.from_tiktoken(path), reference


def assert_same_ids(ours: BPETokenizer, reference: tiktoken.Encoding, texts) -> None:
    for i, text in enumerate(texts):
        expected = reference.encode(text, allowed_special="all")
        got = ours.encode(text)
        assert got.dtype == np.uint32
        if got.tolist() != expected:
            first = next((k for k, (a, b) in enumerate(zip(got.tolist(), expected)) if a != b),
                         min(len(got), len(expected)))
            pytest.fail(f"text {i}: first difference at id {first}: "
                        f"{reference.decode(expected[max(0, first - 5):first + 5])!r}")


@pytest.mark.parametrize("rank_name", rank_file_names())
@pytest.mark.parametrize("corpus", corpus_names())
def test_corpus_ids_equal_reference(rank_name: str, corpus: str) -> None:
    ours, reference = tokenizers(rank_name)
    assert_same_ids(ours, reference, corpus_documents(corpus))


@pytest.mark.parametrize("rank_name", [BUNDLED, *rank_file_names()])
def test_generated_text_ids_equal_reference(rank_name: str) -> None:
    ours, reference = tokenizers(rank_name)
    assert_same_ids(ours, reference, random_texts(seed=11, count=300))
    # Long runs cross every internal length threshold (short keys, merge strategies).
    assert_same_ids(ours, reference, ["a" * n for n in (15, 16, 32, 33, 1000)]
                    + [" " * 70 + "x", "1" * 200, "\u3000" * 9 + "b", "x" * 100_000])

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


# Named encodings: from_tiktoken(path, encoding=name) against tiktoken's own Encoding of that
# name, whose pattern, special tokens and file hash come from tiktoken's installed tables.
ENCODING_FILES = {"r50k_base": "r50k_base.tiktoken", "cl100k_base": "cl100k_base.tiktoken",
                  "o200k_base": "o200k_base.tiktoken", "o200k_harmony": "o200k_base.tiktoken"}
# tiktoken builds "gpt2" from GPT-2's own vocabulary files, whose ranks are r50k's; the rank
# file stands in for them.
ALIAS_FILES = {"gpt2": "r50k_base.tiktoken"}


@cache
def named_encoding(name: str) -> tuple[BPETokenizer, tiktoken.Encoding]:
    from tiktoken_ext import openai_public

    path = rank_file({**ENCODING_FILES, **ALIAS_FILES}[name])

    def load_local(url: str, expected_hash: str | None = None) -> dict[bytes, int]:
        assert url.endswith(ENCODING_FILES[name])
        return load_tiktoken_bpe(str(path), expected_hash)  # checks the published hash

    def load_gpt2_files(**files: str) -> dict[bytes, int]:
        return load_tiktoken_bpe(str(path))

    originals = openai_public.load_tiktoken_bpe, openai_public.data_gym_to_mergeable_bpe_ranks
    openai_public.load_tiktoken_bpe = load_local
    openai_public.data_gym_to_mergeable_bpe_ranks = load_gpt2_files
    try:
        reference = tiktoken.Encoding(**getattr(openai_public, name)())
    finally:
        openai_public.load_tiktoken_bpe, openai_public.data_gym_to_mergeable_bpe_ranks = originals
    return BPETokenizer.from_tiktoken(path, encoding=name), reference


def with_special_tokens(texts: list[str], specials: list[str]) -> list[str]:
    """Each text with special tokens put between, inside and around its words."""
    out = []
    for i, text in enumerate(texts):
        words = text.split(" ")
        for k in range(0, len(words), 7):
            words[k] = specials[(i + k) % len(specials)].join([words[k][:3], words[k][3:]])
        out.append(specials[i % len(specials)] + " ".join(words))
    return out


def assert_same_batches(ours: BPETokenizer, reference: tiktoken.Encoding, texts) -> None:
    texts = list(texts)
    got = [row.tolist() for row in ours.encode_batch(texts)]
    assert got == reference.encode_batch(texts, allowed_special="all")
    plain = [row.tolist() for row in ours.encode_batch(texts, special=False)]
    assert plain == reference.encode_ordinary_batch(texts)


@pytest.mark.parametrize("name", ENCODING_FILES)
@pytest.mark.parametrize("corpus", corpus_names())
def test_named_encoding_corpus_ids_equal_tiktoken(name: str, corpus: str) -> None:
    ours, reference = named_encoding(name)
    assert_same_batches(ours, reference, corpus_documents(corpus))


@pytest.mark.parametrize("name", [*ENCODING_FILES, *ALIAS_FILES])
def test_named_encoding_special_tokens_equal_tiktoken(name: str) -> None:
    ours, reference = named_encoding(name)
    specials = sorted(reference.special_tokens_set)
    texts = with_special_tokens(random_texts(seed=13, count=100), specials)
    assert_same_batches(ours, reference, texts)
    for text in texts[:20]:
        assert ours.encode(text).tolist() == reference.encode(text, allowed_special="all")
        assert ours.encode(text, special=False).tolist() == reference.encode_ordinary(text)
    assert ours.vocab_size == reference.n_vocab


@pytest.mark.parametrize("name, file", [
    ("cl100k_base", "r50k_base.tiktoken"),
    ("r50k_base", "cl100k_base.tiktoken"),
    # The shared folder has no p50k rank file; r50k's is not it either.
    ("p50k_base", "r50k_base.tiktoken"),
    ("p50k_edit", "r50k_base.tiktoken"),
    ("gpt2", "cl100k_base.tiktoken"),
])
def test_named_encoding_refuses_another_file(name: str, file: str) -> None:
    path = rank_file(file)
    with pytest.raises(RuntimeError, match=rf"^Rank file .*{file} is not the {name} rank file"):
        BPETokenizer.from_tiktoken(path, encoding=name)


def test_named_encoding_arguments() -> None:
    path = rank_file("r50k_base.tiktoken")
    with pytest.raises(ValueError, match="unknown encoding 'gpt3'; known encodings: gpt2, "
                       "r50k_base, p50k_base, p50k_edit, cl100k_base, o200k_base, o200k_harmony$"):
        BPETokenizer.from_tiktoken(path, encoding="gpt3")
    with pytest.raises(TypeError):
        BPETokenizer.from_tiktoken(path, encoding=b"r50k_base")
    with pytest.raises(TypeError):
        BPETokenizer.from_tiktoken(path, "r50k_base")  # keyword only
    # Without an encoding, and with encoding=None: today's loader.
    assert BPETokenizer.from_tiktoken(path, encoding=None).vocab_size == 50257

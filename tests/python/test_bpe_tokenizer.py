"""BPETokenizer as Python sees it: encode / decode contracts, getters, argument errors and
the module surface. Uses the r50k vocabulary bundled with the package."""

from __future__ import annotations

import pathlib
import random
from functools import cache

import numpy as np
import pytest

import quorvel
from quorvel import BPETokenizer, PretokenizerIter
from quorvel.__main__ import default_rank_file


@cache
def r50k() -> BPETokenizer:
    return BPETokenizer.from_tiktoken(default_rank_file())


def test_str_bytes_and_bytearray_encode_alike() -> None:
    text = "Hello world, it's 12345 apples!!  \n\n  ok — naïve 東京<|endoftext|>x"
    expected = r50k().encode(text)
    assert expected.dtype == np.uint32 and expected.ndim == 1
    for variant in (text.encode(), bytearray(text.encode())):
        np.testing.assert_array_equal(r50k().encode(variant), expected)
    assert r50k().encode("").tolist() == []
    assert r50k().encode(input="hello world").tolist() == [31373, 995]


def test_decode_round_trips_arbitrary_bytes() -> None:
    rng = random.Random(5)
    for _ in range(300):
        data = bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 300)))
        assert r50k().decode(r50k().encode(data)) == data
    # Repeated encodes hit the pretoken cache and must not change the ids.
    text = "The same sentence twice. " * 3
    assert r50k().encode(text).tolist() == r50k().encode(text).tolist()


@pytest.mark.parametrize(
    "tokens",
    [
        [31373, 995],
        np.array([31373, 995], dtype=np.uint32),
        np.array([31373, 995], dtype=np.int64),   # other element types take the sequence path
        np.array([31373, 995], dtype=">u4"),      # byte-swapped: converted, never misread
        (31373, 995),
    ],
)
def test_decode_accepts_ids_in_many_forms(tokens) -> None:
    assert r50k().decode(tokens) == b"hello world"


def test_decode_edge_cases() -> None:
    tokenizer = r50k()
    assert tokenizer.decode([]) == b""
    assert isinstance(tokenizer.decode([64]), bytes)
    with pytest.raises(TypeError):
        tokenizer.decode("abc")
    with pytest.raises(TypeError):
        tokenizer.decode([1.5])
    with pytest.raises(OverflowError):
        tokenizer.decode([-1])
    with pytest.raises(OverflowError):
        tokenizer.decode([2**32])
    with pytest.raises(ValueError):
        tokenizer.decode([tokenizer.vocab_size])
    with pytest.raises(ValueError):
        tokenizer.decode(np.array([0, 2**32 - 1], dtype=np.uint32))
    strided = np.arange(10, dtype=np.uint32)[::2]
    with pytest.raises(TypeError, match=r"^The given array is not contiguous or is misaligned\.$"):
        tokenizer.decode(strided)


@pytest.mark.parametrize(
    "document, message",
    [
        (pathlib.Path("corpus.txt"), "expected str or bytes, got <class 'pathlib.PosixPath'>; to encode files, use encode_files"),
        (42, "expected str or bytes, got <class 'int'>"),
        (memoryview(b"x"), "expected str or bytes, got <class 'memoryview'>"),
    ],
)
def test_encode_refuses_non_documents(document, message) -> None:
    with pytest.raises(TypeError) as error:
        r50k().encode(document)
    assert str(error.value) == message


def test_getters_build_fresh_objects() -> None:
    tokenizer = r50k()
    vocab = tokenizer.vocab
    assert vocab == tokenizer.vocab and vocab is not tokenizer.vocab
    assert len(vocab) == tokenizer.vocab_size == 50257
    assert list(vocab) == sorted(vocab)
    assert vocab[50256] == b"<|endoftext|>" and vocab[31373] == b"hello"
    merges = tokenizer.merges
    assert len(merges) == 50000
    assert merges[0] == (b" ", b"t")  # id 256, the first merge
    assert b"".join(merges[-1]) == vocab[50255]
    assert repr(tokenizer) == "Tokenizer { vocab_size: 50257, merges_count: 50000, byte_remapping: true }"


def test_module_surface() -> None:
    assert BPETokenizer.__module__ == "builtins"
    assert BPETokenizer.__text_signature__ == "()"
    assert BPETokenizer.encode.__text_signature__ == "($self, input, *, special=True)"
    assert BPETokenizer.decode.__text_signature__ == "($self, tokens)"
    assert BPETokenizer.from_tiktoken.__text_signature__ == "(path, *, encoding=None)"
    assert quorvel.pretokenizer.__text_signature__ == "(text)"
    assert BPETokenizer.encode.__doc__.startswith(
        "Encode a single document (str or bytes) with the main tokenizer,\n"
        "whose pretoken cache persists across calls.")
    assert BPETokenizer.vocab_size.__doc__.startswith("Size of the vocabulary")
    # `special` is keyword-only and taken by its truth.
    tokenizer = r50k()
    for call in (tokenizer.encode, tokenizer.encode_batch, tokenizer.encode_files):
        with pytest.raises(TypeError):
            call(["x"] if call != tokenizer.encode else "x", False)
    assert tokenizer.encode("<|endoftext|>", special=0).tolist() == \
        tokenizer.encode("<|endoftext|>", special=False).tolist() != [50256]
    assert tokenizer.encode("<|endoftext|>", special=True).tolist() == [50256]
    with pytest.raises(TypeError):
        tokenizer.encode("x", specials=False)
    # The static loader works on the class and on an instance alike.
    assert r50k().from_tiktoken(default_rank_file()).vocab_size == 50257
    with pytest.raises(TypeError):
        PretokenizerIter()
    with pytest.raises(TypeError):
        class Sub(BPETokenizer):  # noqa: F841 - not subclassable
            pass

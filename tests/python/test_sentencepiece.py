"""SentencePieceTokenizer and load_hf_json as Python sees them: construction, encode and
encode_batch with their errors, decode round trips, getters, borrow rules, and the few places
where this tokenizer deliberately differs from the HuggingFace reference."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap
import threading
from functools import cache

import awkward as ak
import numpy as np
import pytest
from tokenizers import Tokenizer as HfTokenizer

from conftest import ROOT, corpus_documents, shared_path
from quorvel import BPETokenizer, SentencePieceTokenizer, load_hf_json

MARKER = "\u2581"


@cache
def llama2() -> SentencePieceTokenizer:
    return SentencePieceTokenizer.from_hf(shared_path("vocab", "hf", "llama2.json"))


def rows(result) -> list[list[int]]:
    return [list(map(int, row)) for row in result]


def small_json(vocab: dict[str, int], merges: list[str], drop_bytes: tuple[int, ...] = (),
               **top) -> str:
    """A byte-fallback model: <0xHH> pieces at ids 0-255 (less `drop_bytes`), then `vocab`."""
    pieces = {f"<0x{b:02X}>": b for b in range(256) if b not in drop_bytes}
    pieces.update(vocab)
    model = {"type": "BPE", "vocab": pieces, "merges": merges, "byte_fallback": True,
             "unk_token": None, "fuse_unk": False}
    return json.dumps({"version": "1.0", "model": model, **top})


# --- the class -------------------------------------------------------------------------------


def test_class_surface() -> None:
    with pytest.raises(TypeError):
        SentencePieceTokenizer()
    assert SentencePieceTokenizer.__module__ == "builtins"
    assert SentencePieceTokenizer.__doc__.startswith("SentencePiece-style BPE tokenizer")
    tok = llama2()
    assert repr(tok) == "SentencePieceBPE { vocab_size: 32000, merges_count: 58980 }"
    assert repr(tok.from_hf(shared_path("vocab", "hf", "llama2.json"))) == repr(tok)
    signatures = {name: getattr(SentencePieceTokenizer, name).__text_signature__
                  for name in ("encode", "encode_no_normalize", "encode_batch", "decode", "from_hf")}
    assert signatures == {"encode": "($self, input, *, special=True)",
                          "encode_no_normalize": "($self, input)",
                          "encode_batch":
                              "($self, inputs, *, special=True, skip_nulls=False, output=\"awkward\")",
                          "decode": "($self, tokens)", "from_hf": "(path)"}
    assert SentencePieceTokenizer.encode.__doc__.startswith(
        "Encode a single document, with a pretoken cache that persists across\ncalls.")
    with pytest.raises(TypeError):
        tok.encode_no_normalize("x", special=False)  # no added tokens there to begin with
    assert SentencePieceTokenizer.encode_batch.__doc__.endswith("Documents must be valid UTF-8.")


def test_from_hf_errors(tmp_path) -> None:
    with pytest.raises(RuntimeError, match="^Only byte_fallback tokenizers are supported"):
        SentencePieceTokenizer.from_hf(shared_path("vocab", "hf", "gpt2.json"))
    with pytest.raises(RuntimeError, match="^Failed to read "):
        SentencePieceTokenizer.from_hf(tmp_path / "missing.json")
    broken = tmp_path / "broken.json"
    broken.write_text("{")
    with pytest.raises(RuntimeError, match="^Failed to parse .*broken.json: Failed to parse tokenizer JSON: "):
        SentencePieceTokenizer.from_hf(broken)


def test_encode() -> None:
    tok = llama2()
    ids = tok.encode("Hello world")
    assert ids.dtype == np.uint32 and ids.ndim == 1
    assert ids.tolist() == [22557, 1526]
    assert tok.encode("").tolist() == []
    with pytest.raises(TypeError, match="^expected str, got <class 'bytes'>$"):
        tok.encode(b"Hello")
    with pytest.raises(TypeError):
        tok.encode()
    # The text is taken as normalized already: no marker is prepended, spaces stay spaces.
    assert tok.encode_no_normalize(f"{MARKER}Hello{MARKER}world").tolist() == [22557, 1526]
    assert tok.encode_no_normalize("Hello").tolist() != tok.encode("Hello").tolist()


# --- encode_batch ----------------------------------------------------------------------------


DOCS = ["Hello world", "", "  two  spaces ", "caf\u00e9 \u4f60\u597d <s>x</s>", "\n\r\n\t"]


@pytest.mark.parametrize(
    "inputs",
    [DOCS, tuple(DOCS), [d.encode() for d in DOCS], ak.Array(DOCS),
     ak.Array([d.encode() for d in DOCS])],
    ids=["list-str", "tuple-str", "list-bytes", "ak-str", "ak-bytes"],
)
def test_encode_batch_rows_equal_encode(inputs) -> None:
    result = llama2().encode_batch(inputs)
    assert rows(result) == [llama2().encode(d).tolist() for d in DOCS]


def test_encode_batch_empty_and_refused() -> None:
    assert len(llama2().encode_batch([])) == 0
    with pytest.raises(TypeError, match="^expected a list of str"):
        llama2().encode_batch("text")


@pytest.mark.parametrize(
    "third, message",
    [
        (b"abcd\xffef", "invalid utf-8 sequence of 1 bytes from index 4"),
        (b"ab\xe0\xa0x", "invalid utf-8 sequence of 2 bytes from index 2"),
        (b"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"),
    ],
)
def test_encode_batch_invalid_utf8(third: bytes, message: str) -> None:
    docs = [b"fine", "caf\u00e9".encode(), third, b"\xff"]
    with pytest.raises(ValueError) as error:
        llama2().encode_batch(docs)
    assert str(error.value) == f"invalid UTF-8 in document: {message}"


def test_encode_batch_huge_document_is_encoded_whole() -> None:
    text = "".join(corpus_documents("man_en"))[:2_500_000]  # more than 2 chunk targets
    assert rows(llama2().encode_batch([text, "x"]))[0] == llama2().encode(text).tolist()


THREAD_PROBE = textwrap.dedent("""
    import hashlib, sys
    sys.path[:0] = {path!r}
    import awkward as ak, numpy as np
    from conftest import corpus_documents, shared_path
    from quorvel import SentencePieceTokenizer
    tok = SentencePieceTokenizer.from_hf(shared_path("vocab", "hf", "llama2.json"))
    docs = list(corpus_documents("man_en")) + list(corpus_documents("man_zh"))
    result = tok.encode_batch(docs)
    flat = ak.to_numpy(ak.flatten(result)); counts = ak.to_numpy(ak.num(result))
    print(hashlib.sha256(flat.tobytes() + counts.astype(np.int64).tobytes()).hexdigest())
""")


def test_encode_batch_does_not_depend_on_thread_count() -> None:
    shared_path("corpus", "man_en.jsonl")
    digests = set()
    for threads in (1, 3):
        env = dict(os.environ, QUORVEL_NUM_THREADS=str(threads))
        code = THREAD_PROBE.format(path=[str(ROOT / "tests" / "python"), *sys.path])
        done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                              text=True, timeout=600)
        assert done.returncode == 0, done.stderr
        digests.add(done.stdout)
    assert len(digests) == 1


def test_encode_runs_while_a_batch_runs() -> None:
    tok = SentencePieceTokenizer.from_hf(shared_path("vocab", "hf", "llama2.json"))
    docs = list(corpus_documents("man_en")) * 2
    expected = tok.encode("naïve x").tolist()
    wrong: list[list[int]] = []
    batch = threading.Thread(target=tok.encode_batch, args=(docs,))
    batch.start()
    while batch.is_alive():
        # With a fresh encode state while the batch shares the tokenizer: never refused.
        if (ids := tok.encode("naïve x").tolist()) != expected:
            wrong.append(ids)
        assert tok.vocab_size == 32000  # shared calls go on
    batch.join()
    assert wrong == []


# --- decode and getters ----------------------------------------------------------------------


def test_decode_round_trips() -> None:
    tok = llama2()
    for doc in list(corpus_documents("man_de"))[:40] + [" leading", "  two", "a\u00e9\u4f60\U0001f600", ""]:
        assert tok.decode(tok.encode(doc)) == doc.encode()


def test_decode_inputs() -> None:
    tok = llama2()
    ids = tok.encode("Hello world")
    assert tok.decode(ids) == b"Hello world"
    assert tok.decode(ids.astype(np.int64)) == b"Hello world"
    assert tok.decode(ids.tolist() + [tok.vocab_size]) == b"Hello world"
    assert tok.decode([]) == b""
    assert tok.decode([3 + 0xE4]) == "\ufffd".encode()  # <0xE4> alone is no character
    with pytest.raises(TypeError):
        tok.decode("Hello")
    with pytest.raises(OverflowError):
        tok.decode([2**32])
    with pytest.raises(TypeError):
        tok.decode(np.zeros(4, dtype=np.uint32)[::2])


def test_getters() -> None:
    tok = llama2()
    assert tok.vocab_size == 32000
    vocab = tok.vocab
    assert vocab == tok.vocab and vocab is not tok.vocab
    assert vocab[1] == b"<s>" and vocab[3] == b"\x00" and vocab[22557] == f"{MARKER}Hello".encode()
    assert list(vocab) == sorted(vocab)
    merges = tok.merges
    assert len(merges) == 58980
    assert merges[:3] == [(MARKER.encode(), b"t"), (b"i", b"n"), (b"e", b"r")]


# --- load_hf_json ----------------------------------------------------------------------------


def test_load_hf_json_accepts_str_bytes_and_bytearray() -> None:
    text = shared_path("vocab", "hf", "llama2.json").read_text(encoding="utf-8")
    loaded = [load_hf_json(text), load_hf_json(text.encode()), load_hf_json(bytearray(text.encode()))]
    assert all(isinstance(tok, SentencePieceTokenizer) for tok in loaded)
    sample = "".join(list(corpus_documents("man_fr"))[:5])
    expected = llama2().encode(sample).tolist()
    for tok in loaded:
        assert repr(tok) == repr(llama2())
        assert tok.encode(sample).tolist() == expected
        assert tok.merges == llama2().merges


def test_load_hf_json_without_byte_fallback_is_a_bpe_tokenizer() -> None:
    path = shared_path("vocab", "hf", "gpt2.json")
    tok = load_hf_json(path.read_bytes())
    assert isinstance(tok, BPETokenizer)
    assert tok.encode("hello world").tolist() == BPETokenizer.from_hf(path).encode("hello world").tolist()


@pytest.mark.parametrize(
    "data, error, message",
    [
        (42, TypeError, "expected tokenizer.json contents as str or bytes, got <class 'int'>"),
        ("\ud800", TypeError, "expected tokenizer.json contents as str or bytes, got <class 'str'>"),
        (memoryview(b"{}"), TypeError,
         "expected tokenizer.json contents as str or bytes, got <class 'memoryview'>"),
        ("{", RuntimeError, "Failed to parse tokenizer JSON: "),
        ('{"model": {"vocab": {}, "merges": [], "byte_fallback": true}}', RuntimeError,
         "byte_fallback is set but the vocab has no <0xHH> byte tokens"),
        (small_json({}, [], normalizer={"type": "NFKC"}), RuntimeError,
         "Unsupported normalizer type for SentencePiece tokenizers: NFKC"),
    ],
)
def test_load_hf_json_errors(data, error, message) -> None:
    with pytest.raises(error) as raised:
        load_hf_json(data)
    assert str(raised.value).startswith(message)


# --- where this tokenizer differs from the reference by design -------------------------------


def test_first_merge_of_a_repeated_pair_counts() -> None:
    # "a b" is listed at ranks 0 and 2. The merge list is read in priority order and the
    # first rule for a pair is the one that counts; the reference keeps the last one, so for
    # it "b x" (rank 1) goes first.
    text = small_json({"a": 256, "b": 257, "x": 258, "ab": 259, "bx": 260}, ["a b", "b x", "a b"])
    ours, reference = load_hf_json(text), HfTokenizer.from_str(text)
    assert ours.encode_no_normalize("abx").tolist() == [259, 258]
    assert reference.encode("abx", add_special_tokens=False).ids == [256, 260]


def test_characters_with_partial_byte_fallback_keep_the_bytes_they_have() -> None:
    # Without a piece for byte 0xBD, "你" (E4 BD A0) contributes the pieces of the bytes that
    # have one; the reference drops the whole character when any byte is missing.
    text = small_json({"a": 256}, [], drop_bytes=(0xBD,))
    ours, reference = load_hf_json(text), HfTokenizer.from_str(text)
    assert ours.encode_no_normalize("a\u4f60").tolist() == [256, 0xE4, 0xA0]
    assert reference.encode("a\u4f60", add_special_tokens=False).ids == [256]

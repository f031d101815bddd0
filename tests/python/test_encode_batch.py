"""encode_batch: every row equals encode of that document, whatever the input form, the
thread count or the way huge documents are cut; exact errors; concurrency."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap
import threading
from functools import cache

import awkward as ak
import numpy as np
import pytest

from conftest import ROOT, corpus_documents, corpus_names
from quorvel import BPETokenizer
from quorvel.__main__ import default_rank_file


@cache
def r50k() -> BPETokenizer:
    return BPETokenizer.from_tiktoken(default_rank_file())


def rows(result) -> list[list[int]]:
    return [list(map(int, row)) for row in result]


def singles(docs) -> list[list[int]]:
    return [r50k().encode(d).tolist() for d in docs]


DOCS = ["Hello world", "", "it's 12345 <|endoftext|> apples!!", "naïve café 東京\n\n  "]


@pytest.mark.parametrize(
    "inputs",
    [
        DOCS,
        tuple(DOCS),
        [d.encode() for d in DOCS],
        [d.encode() if i % 2 else bytearray(d.encode()) for i, d in enumerate(DOCS)],
        ak.Array(DOCS),
        ak.Array([d.encode() for d in DOCS]),
        ak.without_parameters(ak.Array([d.encode() for d in DOCS])),  # lists of uint8
    ],
    ids=["list-str", "tuple-str", "list-bytes", "bytes-and-bytearray", "ak-str", "ak-bytes", "ak-uint8"],
)
def test_rows_equal_single_encodes(inputs) -> None:
    result = r50k().encode_batch(inputs)
    assert isinstance(result, ak.Array)
    assert rows(result) == singles(DOCS)
    assert str(ak.type(result).content) in ("var * uint32",)


def test_numpy_arrays_of_str_and_bytes_are_sequences() -> None:
    assert rows(r50k().encode_batch(np.array(DOCS))) == singles(DOCS)
    assert rows(r50k().encode_batch(np.array([d.encode() for d in DOCS], dtype=object))) == singles(DOCS)


def test_empty_batches() -> None:
    assert len(r50k().encode_batch([])) == 0
    assert len(r50k().encode_batch(ak.Array(["x"])[:0])) == 0
    assert rows(r50k().encode_batch(ak.Array(["", ""]))) == [[], []]


@pytest.mark.parametrize(
    "inputs, message",
    [
        ("a str", "expected a list of str, a list of bytes, or an awkward Array of strings"),
        (42, "expected a list of str, a list of bytes, or an awkward Array of strings"),
        # Only sequences: a set has no order, a dict gives its keys, a generator no length.
        ({"a", "b"}, "expected a list of str, a list of bytes, or an awkward Array of strings"),
        ({"a": 1}, "expected a list of str, a list of bytes, or an awkward Array of strings"),
        ((d for d in DOCS), "expected a list of str, a list of bytes, or an awkward Array of strings"),
        (iter(DOCS), "expected a list of str, a list of bytes, or an awkward Array of strings"),
        (["a", b"b"], "all documents in a batch must be of the same type (a list of str or a list of bytes)"),
        ([b"a", "b"], "all documents in a batch must be of the same type (a list of str or a list of bytes)"),
        (["a", 3], "expected str or bytes, got <class 'int'>"),
        (ak.Array([[1, 2], [3]]), "awkward input must be an array of strings or bytestrings"),
    ],
)
def test_refused_inputs(inputs, message) -> None:
    with pytest.raises(TypeError) as error:
        r50k().encode_batch(inputs)
    assert str(error.value) == message


@pytest.mark.parametrize("corpus", corpus_names())
def test_corpus_rows_equal_single_encodes(corpus: str) -> None:
    docs = list(corpus_documents(corpus))
    assert rows(r50k().encode_batch(docs)) == singles(docs)


def huge_document() -> str:
    """Tens of MB of real text (or generated words without the shared corpora)."""
    try:
        base = "".join(corpus_documents("man_en"))
    except pytest.skip.Exception:
        base = " ".join(f"word{i % 977} and, it's {i}!" for i in range(200_000))
    return (base * (1 + 24_000_000 // len(base)))[:24_000_000]


def test_huge_document_is_cut_and_joined_back() -> None:
    doc = huge_document()
    digits = "7" * 3_000_000  # no cut point: one piece
    result = r50k().encode_batch([doc, digits, doc[:1000]])
    assert rows(result) == singles([doc, digits, doc[:1000]])


THREAD_PROBE = textwrap.dedent("""
    import hashlib, sys
    sys.path[:0] = {path!r}
    from test_encode_batch import huge_document, r50k
    import numpy as np
    docs = [huge_document()[:6_000_000], "small", ""] * 2
    result = r50k().encode_batch(docs)
    import awkward as ak
    flat = ak.to_numpy(ak.flatten(result)); counts = ak.to_numpy(ak.num(result))
    print(hashlib.sha256(flat.tobytes() + counts.astype(np.int64).tobytes()).hexdigest())
""")


def run_probe(script: str, threads: int | None = None) -> str:
    env = dict(os.environ)
    if threads is not None:
        env["QUORVEL_NUM_THREADS"] = str(threads)
    code = script.format(path=[str(ROOT / "tests" / "python"), *sys.path])
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_results_do_not_depend_on_thread_count() -> None:
    digests = {run_probe(THREAD_PROBE, n) for n in (1, 2, 8)}
    assert len(digests) == 1


def test_without_awkward_returns_list_of_arrays() -> None:
    script = textwrap.dedent("""
        import sys
        sys.modules["awkward"] = None  # makes `import awkward` fail
        sys.path[:0] = {path!r}
        from quorvel import BPETokenizer
        from quorvel.__main__ import default_rank_file
        tokenizer = BPETokenizer.from_tiktoken(default_rank_file())
        out = tokenizer.encode_batch(["hello world", "", "it's"])
        print(type(out).__name__, [a.dtype.name for a in out], [a.tolist() for a in out])
        print(tokenizer.encode_batch([]))
    """)
    assert run_probe(script) == (
        "list ['uint32', 'uint32', 'uint32'] [[31373, 995], [], [270, 338]]\n[]\n")


def test_concurrent_batches_and_encode() -> None:
    tokenizer = BPETokenizer.from_tiktoken(default_rank_file())
    doc = huge_document()[:8_000_000]
    expected = r50k().encode(doc).tolist()
    results, errors = [], []
    started = threading.Event()

    def batch() -> None:
        started.set()
        results.append(rows(tokenizer.encode_batch([doc, "x"]))[0])

    threads = [threading.Thread(target=batch) for _ in range(2)]
    for t in threads:
        t.start()
    started.wait()
    # While batches hold the tokenizer shared with the lock released, encode runs on a
    # pooled fork instead of failing or waiting; shared calls go on.
    while any(t.is_alive() for t in threads):
        if tokenizer.encode("x").tolist() != [87]:
            errors.append("wrong ids")
        assert tokenizer.vocab_size == 50257
    for t in threads:
        t.join()
    assert results == [expected, expected]
    assert errors == []

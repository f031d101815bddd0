"""encode_files: rows equal encode_batch of the same documents read in Python, for every
format and compression; how bare paths choose their format; empty, broken, changing and
size-less files (pipes, FIFOs, standard input); unreadable JSON Lines lines; the errors of
unreadable files and unsupported sources."""

from __future__ import annotations

import ctypes
import ctypes.util
import errno
import gzip
import json
import os
import pathlib
import re
import subprocess
import sys
import threading
from functools import cache

import awkward as ak
import numpy as np
import pytest

from conftest import corpus_documents, corpus_names, shared_path
from quorvel import BPETokenizer, JsonlFileSource, SkippedLinesWarning, TextFileSource
from quorvel.__main__ import default_rank_file

END_OF_TEXT = b"<|endoftext|>"
COMPRESSED_SUFFIXES = ("", ".gz", ".zst", ".zstd")


@cache
def r50k() -> BPETokenizer:
    return BPETokenizer.from_tiktoken(default_rank_file())


@cache
def _libzstd() -> ctypes.CDLL:
    # The module links libzstd, so the shared library is always there; Python has no zstd.
    lib = ctypes.CDLL(ctypes.util.find_library("zstd") or "libzstd.so.1")
    lib.ZSTD_compressBound.restype = ctypes.c_size_t
    lib.ZSTD_compressBound.argtypes = [ctypes.c_size_t]
    lib.ZSTD_compress.restype = ctypes.c_size_t
    lib.ZSTD_compress.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p,
                                  ctypes.c_size_t, ctypes.c_int]
    lib.ZSTD_isError.argtypes = [ctypes.c_size_t]
    return lib


def zstd_compress(data: bytes) -> bytes:
    lib = _libzstd()
    out = ctypes.create_string_buffer(lib.ZSTD_compressBound(len(data)))
    size = lib.ZSTD_compress(out, len(out), data, len(data), 3)
    assert not lib.ZSTD_isError(size)
    return out.raw[:size]


def write(path: pathlib.Path, data: bytes) -> pathlib.Path:
    """Writes `data` to `path`, compressed as the name's suffix says."""
    if path.name.endswith(".gz"):
        data = gzip.compress(data, compresslevel=1)
    elif path.name.endswith((".zst", ".zstd")):
        data = zstd_compress(data)
    path.write_bytes(data)
    return path


def flat_and_counts(result) -> tuple[np.ndarray, np.ndarray]:
    return ak.to_numpy(ak.flatten(result)), ak.to_numpy(ak.num(result))


def assert_same_rows(result, expected) -> None:
    ids, counts = flat_and_counts(result)
    expected_ids, expected_counts = flat_and_counts(expected)
    np.testing.assert_array_equal(counts, expected_counts)
    np.testing.assert_array_equal(ids, expected_ids)


def rows(result) -> list[list[int]]:
    return [list(map(int, row)) for row in result]


@pytest.mark.parametrize("corpus", corpus_names())
def test_corpus_files_equal_batches_of_their_documents(corpus: str, tmp_path) -> None:
    docs = list(corpus_documents(corpus))
    jsonl = shared_path("corpus", f"{corpus}.jsonl").read_bytes()
    text = shared_path("corpus", f"{corpus}.txt").read_bytes()
    by_line = r50k().encode_batch(docs)
    by_separator = r50k().encode_batch([p for p in text.split(END_OF_TEXT) if p])
    whole = r50k().encode_batch([text])
    for suffix in COMPRESSED_SUFFIXES:
        jsonl_path = write(tmp_path / f"{corpus}.jsonl{suffix}", jsonl)
        text_path = write(tmp_path / f"{corpus}.txt{suffix}", text)
        assert_same_rows(r50k().encode_files(jsonl_path), by_line)
        assert_same_rows(r50k().encode_files(JsonlFileSource([jsonl_path])), by_line)
        assert_same_rows(r50k().encode_files(str(text_path)), whole)
        assert_same_rows(r50k().encode_files(TextFileSource([text_path])), whole)
        assert_same_rows(r50k().encode_files(TextFileSource([text_path], END_OF_TEXT)),
                         by_separator)
        assert_same_rows(r50k().encode_files(TextFileSource([text_path], b"")), whole)


def test_many_files_in_one_call(tmp_path) -> None:
    docs = [list(corpus_documents(name)) for name in corpus_names()]
    paths = [write(tmp_path / f"{i}.jsonl{COMPRESSED_SUFFIXES[i % 4]}",
                   b"".join(json.dumps({"text": d}).encode() + b"\n" for d in group))
             for i, group in enumerate(docs)]
    expected = r50k().encode_batch([d for group in docs for d in group])
    assert_same_rows(r50k().encode_files(paths), expected)


def test_one_huge_text_file_is_one_row_equal_to_encode(tmp_path) -> None:
    base = b"".join(shared_path("corpus", f"{name}.txt").read_bytes() for name in corpus_names())
    text = (base * (1 + 20_000_000 // len(base)))[:20_000_000]
    path = write(tmp_path / "huge.txt", text)
    result = r50k().encode_files(path)
    assert len(result) == 1
    np.testing.assert_array_equal(ak.to_numpy(result[0]), r50k().encode(text))


def test_first_path_decides_the_format(tmp_path) -> None:
    lines = write(tmp_path / "a.jsonl", b'{"text": "from jsonl"}\n')
    looks_like_lines = write(tmp_path / "b.txt", b'{"text": "from txt"}\n')
    encode = r50k().encode
    assert rows(r50k().encode_files([lines, looks_like_lines])) == [
        encode("from jsonl").tolist(), encode("from txt").tolist()]
    assert rows(r50k().encode_files([looks_like_lines, lines])) == [
        encode(looks_like_lines.read_bytes()).tolist(), encode(lines.read_bytes()).tolist()]
    assert len(r50k().encode_files([])) == 0


@pytest.mark.parametrize("suffix", COMPRESSED_SUFFIXES)
def test_empty_files(tmp_path, suffix: str) -> None:
    empty_text = write(tmp_path / f"empty.txt{suffix}", b"")
    empty_jsonl = write(tmp_path / f"empty.jsonl{suffix}", b"")
    assert rows(r50k().encode_files(str(empty_text))) == [[]]
    assert rows(r50k().encode_files(TextFileSource([empty_text], b""))) == [[]]
    assert rows(r50k().encode_files(TextFileSource([empty_text], b"|"))) == []
    assert rows(r50k().encode_files(empty_jsonl)) == []
    assert rows(r50k().encode_files(JsonlFileSource([empty_jsonl]))) == []


def test_every_gzip_member_and_zstd_frame_is_read(tmp_path) -> None:
    halves = [[json.dumps({"text": f"row {i}"}).encode() + b"\n" for i in range(start, start + 500)]
              for start in (0, 500)]
    expected = r50k().encode_batch([f"row {i}" for i in range(1000)])
    gz = tmp_path / "two.jsonl.gz"
    gz.write_bytes(b"".join(gzip.compress(b"".join(half)) for half in halves))
    zst = tmp_path / "two.jsonl.zst"
    zst.write_bytes(b"".join(zstd_compress(b"".join(half)) for half in halves))
    for path in (gz, zst):
        assert_same_rows(r50k().encode_files(path), expected)


UNREADABLE_LINES = [
    b'{"text": "first"}',
    b"42",
    b'{"text": 5}',
    b'{"body": "no text field"}',
    b'{"text": "unterminated',
    b'"}',
    b"\r",
    b'{"text": "inner \\"quote\\" and\\nnewline"}\r',
    b"",
    b'{"meta": {"text": "nested"}, "text": "last"}',
]


def test_unreadable_json_lines_raise_or_are_skipped_and_counted(tmp_path) -> None:
    path = write(tmp_path / "mixed.jsonl.gz", b"\n".join(UNREADABLE_LINES))
    for source in (path, JsonlFileSource([path])):
        with pytest.raises(ValueError) as error:
            r50k().encode_files(source)
        assert str(error.value) == (f"{path}: line 2: not a JSON object: The JSON element does "
                                    "not have the requested type.")
    skipping = JsonlFileSource([path], skip_invalid=True)
    assert skipping.skip_invalid and not JsonlFileSource([path]).skip_invalid
    with pytest.warns(UserWarning, match="^skipped 5 unreadable JSON Lines lines$") as caught:
        result = r50k().encode_files(skipping)
    assert [(type(w.message), w.message.count) for w in caught] == [(SkippedLinesWarning, 5)]
    assert caught[0].filename == __file__  # attributed to the caller
    expected = ["first", 'inner "quote" and\nnewline', "last"]
    assert rows(result) == [r50k().encode(d).tolist() for d in expected]
    with pytest.raises(ValueError, match=r"mixed\.jsonl\.gz: line 1: no field \"body\"$"):
        r50k().encode_files(JsonlFileSource([path], field="body"))
    # A byte-order mark opening the file is no part of the first line.
    bom = write(tmp_path / "bom.jsonl", b'\xef\xbb\xbf{"text": "x"}\n')
    assert rows(r50k().encode_files(bom)) == [r50k().encode("x").tolist()]


def test_self_overlapping_separator_splits_as_the_whole_file(tmp_path) -> None:
    # Runs of 1 to 5 line feeds around the cut points of every chunk size and thread count:
    # the documents are those of splitting the whole file from its start.
    pieces = [b"doc %d" % i + b"\n" * (1 + i % 5) for i in range(300_000)]
    data = b"".join(pieces)
    path = write(tmp_path / "runs.txt", data)
    expected = r50k().encode_batch([p for p in data.split(b"\n\n") if p])
    script = (
        "import sys, hashlib, numpy as np, awkward as ak\n"
        "from quorvel import BPETokenizer, TextFileSource\n"
        "from quorvel.__main__ import default_rank_file\n"
        "r = BPETokenizer.from_tiktoken(default_rank_file()).encode_files("
        "TextFileSource([sys.argv[1]], separator=b'\\n\\n'))\n"
        "np.save(sys.argv[2], ak.to_numpy(ak.flatten(r)))\n"
        "np.save(sys.argv[3], ak.to_numpy(ak.num(r)))\n")
    for threads in ("1", "3"):
        ids, counts = tmp_path / f"ids{threads}.npy", tmp_path / f"counts{threads}.npy"
        subprocess.run([sys.executable, "-c", script, str(path), str(ids), str(counts)],
                       env=dict(os.environ, QUORVEL_NUM_THREADS=threads), check=True)
        expected_ids, expected_counts = flat_and_counts(expected)
        np.testing.assert_array_equal(np.load(counts), expected_counts)
        np.testing.assert_array_equal(np.load(ids), expected_ids)


def test_fifo_and_standard_input_are_read_to_their_end(tmp_path) -> None:
    docs = [f"line {i} of a pipe" for i in range(5000)]
    data = "".join(json.dumps({"text": d}) + "\n" for d in docs).encode()
    fifo = tmp_path / "pipe.jsonl"
    os.mkfifo(fifo)
    writer = threading.Thread(target=fifo.write_bytes, args=(data,))
    writer.start()
    assert_same_rows(r50k().encode_files(fifo), r50k().encode_batch(docs))
    writer.join()
    script = ("import sys\nfrom quorvel import BPETokenizer, JsonlFileSource\n"
              "from quorvel.__main__ import default_rank_file\n"
              "r = BPETokenizer.from_tiktoken(default_rank_file()).encode_files("
              "JsonlFileSource(['/dev/stdin']))\n"
              "print(len(r), sum(len(row) for row in r))\n")
    done = subprocess.run([sys.executable, "-c", script], input=data, capture_output=True,
                          check=True)
    expected = r50k().encode_batch(docs)
    assert done.stdout.decode().split() == [str(len(docs)), str(len(ak.flatten(expected)))]


TRUNCATE_SCRIPT = """
import os, sys, threading
from quorvel import BPETokenizer, TextFileSource
from quorvel.__main__ import default_rank_file
path = sys.argv[1]
tokenizer = BPETokenizer.from_tiktoken(default_rank_file())
outcome = []
def encode():
    try:
        tokenizer.encode_files(TextFileSource([path], separator=b"<|endoftext|>"))
        outcome.append("no error")
    except OSError as error:
        outcome.append(f"OSError {error}")
worker = threading.Thread(target=encode)
worker.start()
# Once the file is open, cut it short: the rest of it is read after that.
while not any(os.path.realpath(f"/proc/self/fd/{fd}") == path for fd in os.listdir("/proc/self/fd")):
    if not worker.is_alive():
        break
os.truncate(path, 100)
worker.join()
print(outcome[0])
"""


def test_file_truncated_while_encoded_raises_oserror(tmp_path) -> None:
    base = b"".join(shared_path("corpus", f"{name}.txt").read_bytes() for name in corpus_names())
    path = write(tmp_path / "shrinking.txt", (base * (1 + 60_000_000 // len(base)))[:60_000_000])
    done = subprocess.run([sys.executable, "-c", TRUNCATE_SCRIPT, str(path.resolve())],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr  # not killed by a signal
    assert done.stdout.startswith("OSError [Errno 5] the file shrank while being read")
    assert done.stdout.rstrip().endswith(f": '{path.resolve()}'")


def test_separators_across_files_and_paths_of_every_kind(tmp_path) -> None:
    a = write(tmp_path / "a.txt", b"one||two||||three||")
    b = write(tmp_path / "b.txt.zst", b"||four")
    expected = [r50k().encode(d).tolist() for d in ("one", "two", "three", "four")]
    for paths in ([a, b], [str(a), str(b)], [bytes(a), bytes(b)], (a, b)):
        assert rows(r50k().encode_files(TextFileSource(paths, separator=b"||"))) == expected


def test_missing_second_path_raises_and_returns_nothing(tmp_path) -> None:
    first = write(tmp_path / "first.jsonl", b'{"text": "fine"}\n')
    missing = tmp_path / "missing.jsonl"
    for source in ([first, missing], JsonlFileSource([first, missing])):
        with pytest.raises(FileNotFoundError) as error:
            r50k().encode_files(source)
        assert (error.value.errno, error.value.filename) == (errno.ENOENT, str(missing))
        assert str(error.value) == f"[Errno 2] No such file or directory: '{missing}'"
    corrupt = tmp_path / "corrupt.txt.gz"
    corrupt.write_bytes(gzip.compress(b"x" * 10000)[:-20])
    with pytest.raises(OSError, match=f": '{re.escape(str(corrupt))}'$") as error:
        r50k().encode_files([first, corrupt])
    assert error.value.filename == str(corrupt)
    with pytest.raises(IsADirectoryError) as error:
        r50k().encode_files(tmp_path)
    assert (error.value.errno, error.value.filename) == (errno.EISDIR, str(tmp_path))


@pytest.mark.parametrize(
    "source, message",
    [
        (42, "expected a TextFileSource/JsonlFileSource, a path, or a list of paths, got <class 'int'>"),
        (None, "expected a TextFileSource/JsonlFileSource, a path, or a list of paths, got <class 'NoneType'>"),
        ([1], "argument 'source': expected str, bytes or os.PathLike object, not int"),
    ],
)
def test_unsupported_sources(source, message: str) -> None:
    with pytest.raises(TypeError) as error:
        r50k().encode_files(source)
    assert str(error.value) == message


def test_lock_released_while_encoding(tmp_path) -> None:
    text = b"".join(shared_path("corpus", f"{name}.txt").read_bytes() for name in corpus_names())
    path = write(tmp_path / "big.txt", text)
    tokenizer = BPETokenizer.from_tiktoken(default_rank_file())
    results, errors = [], []
    worker = threading.Thread(target=lambda: results.append(tokenizer.encode_files(path)))
    worker.start()
    # While encode_files holds the tokenizer shared with the lock released, encode fails at
    # once instead of waiting, and shared calls go on.
    while worker.is_alive():
        try:
            tokenizer.encode("x")
        except RuntimeError as error:
            errors.append(str(error))
        assert tokenizer.vocab_size == 50257
    worker.join()
    assert set(errors) <= {"Already borrowed"}
    np.testing.assert_array_equal(ak.to_numpy(results[0][0]), r50k().encode(text))

"""encode_files: rows equal encode_batch of the same documents read in Python, for every
format and compression; how bare paths choose their format; empty and broken files; the
errors of unreadable files and unsupported sources."""

from __future__ import annotations

import ctypes
import ctypes.util
import errno
import gzip
import json
import pathlib
import re
import threading
from functools import cache

import awkward as ak
import numpy as np
import pytest

from conftest import corpus_documents, corpus_names, shared_path
from quorvel import BPETokenizer, JsonlFileSource, TextFileSource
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


def test_gzip_file_of_two_members_reads_the_first(tmp_path) -> None:
    path = tmp_path / "two.txt.gz"
    path.write_bytes(gzip.compress(b"first member") + gzip.compress(b" and the second"))
    assert rows(r50k().encode_files(path)) == [r50k().encode("first member").tolist()]


def test_unreadable_json_lines_yield_no_document(tmp_path) -> None:
    lines = [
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
    path = write(tmp_path / "mixed.jsonl", b"\n".join(lines))
    expected = ["first", 'inner "quote" and\nnewline', "last"]
    assert rows(r50k().encode_files(path)) == [r50k().encode(d).tolist() for d in expected]
    body = JsonlFileSource([path], field="body")
    assert rows(r50k().encode_files(body)) == [r50k().encode("no text field").tolist()]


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
    with pytest.raises(OSError, match=f"^{re.escape(str(corrupt))}: "):
        r50k().encode_files([first, corrupt])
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

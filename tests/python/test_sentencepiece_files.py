"""SentencePieceTokenizer.encode_files: rows equal encode_batch of the same documents, for
every format and compression; files are never cut."""

from __future__ import annotations

from functools import cache

import pytest

from conftest import corpus_documents, shared_path
from quorvel import JsonlFileSource, SentencePieceTokenizer, TextFileSource
from test_encode_files import COMPRESSED_SUFFIXES, END_OF_TEXT, assert_same_rows, write


@cache
def llama2() -> SentencePieceTokenizer:
    return SentencePieceTokenizer.from_hf(shared_path("vocab", "hf", "llama2.json"))


@pytest.mark.parametrize("corpus", ["man_en", "man_ja"])
def test_files_equal_batches_of_their_documents(corpus: str, tmp_path) -> None:
    docs = list(corpus_documents(corpus))
    jsonl = shared_path("corpus", f"{corpus}.jsonl").read_bytes()
    text = shared_path("corpus", f"{corpus}.txt").read_bytes()
    by_line = llama2().encode_batch(docs)
    by_separator = llama2().encode_batch([p for p in text.split(END_OF_TEXT) if p])
    whole = llama2().encode_batch([text])
    for suffix in COMPRESSED_SUFFIXES:
        jsonl_path = write(tmp_path / f"{corpus}.jsonl{suffix}", jsonl)
        text_path = write(tmp_path / f"{corpus}.txt{suffix}", text)
        assert_same_rows(llama2().encode_files(jsonl_path), by_line)
        assert_same_rows(llama2().encode_files(JsonlFileSource([jsonl_path])), by_line)
        assert_same_rows(llama2().encode_files(TextFileSource([text_path], END_OF_TEXT)),
                         by_separator)
        assert_same_rows(llama2().encode_files([str(text_path)]), whole)


def test_huge_file_is_one_row_equal_to_encode(tmp_path) -> None:
    text = "".join(corpus_documents("man_en"))[:5_000_000]
    path = write(tmp_path / "huge.txt", text.encode())
    rows = llama2().encode_files(path)
    assert len(rows) == 1
    assert list(map(int, rows[0])) == llama2().encode(text).tolist()


def test_errors_match_the_byte_level_tokenizer(tmp_path) -> None:
    with pytest.raises(TypeError, match=r"^expected a TextFileSource/JsonlFileSource, a path, or a list of paths, got <class 'int'>$"):
        llama2().encode_files(42)
    with pytest.raises(OSError, match="missing.txt"):
        llama2().encode_files([write(tmp_path / "a.txt", b"x"), tmp_path / "missing.txt"])
    assert len(llama2().encode_files([])) == 0

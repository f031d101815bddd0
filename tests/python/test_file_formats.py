"""How files are read by their names and contents: the one reading of file names
(file_format), JSON Lines lines as Python's json reads them, gzip padding, and the
Parquet names that the text readers refuse."""

from __future__ import annotations

import gzip
import json
import pathlib

import pytest

from quorvel import BPETokenizer, JsonlFileSource, TextFileSource
from quorvel.quorvel_rs import file_format
from quorvel.token_files import file_kind


def r50k() -> BPETokenizer:
    return BPETokenizer()


def texts(result) -> list[bytes]:
    tokenizer = r50k()
    return [tokenizer.decode(row) for row in result]


@pytest.mark.parametrize("name, kind, compression", [
    ("a.jsonl", "jsonl", None),
    ("X.JSONL", "jsonl", None),
    ("dir/a.Jsonl.ZST", "jsonl", "zstd"),
    ("a.jsonl.zstd", "jsonl", "zstd"),
    ("UPPER.TXT.GZ", "text", "gzip"),
    ("a.parquet", "parquet", None),
    ("A.PARQUET", "parquet", None),
    ("a.parquet.gz", "parquet", "gzip"),
    ("a.parquet.zst", "parquet", "zstd"),
    ("a.jsonl.gz.zst", "text", "zstd"),  # one compression suffix at most
    ("plain", "text", None),
    (b"a.jsonl.gz", "jsonl", "gzip"),
    (pathlib.Path("d/a.txt.gz"), "text", "gzip"),
])
def test_file_format_reads_names_without_regard_to_case(name, kind, compression) -> None:
    assert file_format(name) == (kind, compression)
    # A compressed Parquet name goes to the text readers, which refuse it.
    assert file_kind(name) == ("text" if kind == "parquet" and compression else kind)


def test_file_format_takes_only_paths() -> None:
    with pytest.raises(TypeError):
        file_format(5)


def test_suffixes_in_any_case_are_read_by_their_name(tmp_path) -> None:
    jsonl = tmp_path / "X.JSONL"
    jsonl.write_text('{"text": "first"}\n{"text": "second"}\n')
    packed = tmp_path / "UPPER.TXT.GZ"
    packed.write_bytes(gzip.compress(b"whole file"))
    assert texts(r50k().encode_files(jsonl)) == [b"first", b"second"]
    assert texts(r50k().encode_files(packed)) == [b"whole file"]
    assert texts(r50k().encode_files(TextFileSource([packed]))) == [b"whole file"]


# Lines that Python's json reads as an object holding a string "text", and lines that it
# does not; each must be read by the engine exactly when json reads it.
JSON_LINES = [
    '{"text":"first"}{"text":"second"}',
    '{"text":"a",}',
    '{"text":"a"} x',
    '{"text":"a"} {}',
    '{"text":"a", "other": [1,,2]}',
    '{"text":"a", "other": tru}',
    '{"text":"first", "text":"last"}',
    '{"text":"first", "text": 5}',
    '{"text": 5, "text":"last"}',
    '{"te\\u0078t":"escaped key"}',
    '  {"text":"spaces around"}  \t',
    '{"text":"a"}\r',
    '[{"text":"a"}]',
]


def python_json_text(line: str) -> str | None:
    try:
        value = json.loads(line)
    except json.JSONDecodeError:
        return None
    text = value.get("text") if isinstance(value, dict) else None
    return text if isinstance(text, str) else None


def test_json_lines_are_read_as_pythons_json_reads_them(tmp_path) -> None:
    path = tmp_path / "lines.jsonl"
    path.write_text("".join(f'{line}\n{{"text": "after {i}"}}\n'
                            for i, line in enumerate(JSON_LINES)))
    expected: list[bytes] = []
    for i, line in enumerate(JSON_LINES):
        text = python_json_text(line)
        if text is not None:
            expected.append(text.encode())
        expected.append(f"after {i}".encode())
    with pytest.warns(UserWarning, match="^skipped 8 unreadable JSON Lines lines$"):
        result = r50k().encode_files(JsonlFileSource([path], skip_invalid=True))
    assert texts(result) == expected
    with pytest.raises(ValueError, match=r"lines\.jsonl: line 1: not JSON"):
        r50k().encode_files(path)


@pytest.mark.parametrize("tail, readable", [
    (b"\0" * 512, True),                 # tape-block padding, as gzip -d and Python read it
    (b"\0" * 100_000, True),             # padding across several reads
    (b"", True),
    (b"garbage", False),                 # gzip -d: trailing garbage
    (b"\0" * 10 + b"x", False),          # gzip -d: garbage after padding
])
def test_gzip_zero_padding_after_the_last_member(tmp_path, tail: bytes, readable: bool) -> None:
    path = tmp_path / "padded.txt.gz"
    path.write_bytes(gzip.compress(b"hello ") + gzip.compress(b"world") + tail)
    if readable:
        assert gzip.decompress(path.read_bytes()) == b"hello world"
        assert texts(r50k().encode_files(path)) == [b"hello world"]
    else:
        with pytest.raises(OSError) as error:
            r50k().encode_files(path)
        assert error.value.filename == str(path)


@pytest.mark.parametrize("name, source, message", [
    ("t.parquet", TextFileSource, "a Parquet file is read by ParquetFileSource"),
    ("t.parquet", JsonlFileSource, "a Parquet file is read by ParquetFileSource"),
    ("t.parquet.gz", None, "a compressed Parquet file cannot be read: Parquet compresses"),
    ("T.PARQUET.ZST", TextFileSource, "a compressed Parquet file cannot be read"),
])
def test_parquet_names_are_refused_by_the_text_readers(tmp_path, name, source, message) -> None:
    path = tmp_path / name
    path.write_bytes(gzip.compress(b"PAR1 not text PAR1"))
    with pytest.raises(ValueError, match=f"^{path}: {message}"):
        r50k().encode_files(path if source is None else source([path]))

"""Parquet files: ParquetFileSource, and .parquet paths, in encode_files, train_bpe and the
command line give the rows of encode_batch on the same texts, row group by row group; the
errors of missing columns, other column types and a missing pyarrow."""

from __future__ import annotations

import pickle
import subprocess
import sys
import textwrap
from functools import cache
from pathlib import Path

import pytest

from conftest import ROOT, corpus_documents, shared_path
from quorvel import BPETokenizer, SentencePieceTokenizer, pretokenized_counts, train_bpe
from quorvel.__main__ import default_rank_file
from quorvel.parquet import ParquetFileSource

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")


@cache
def r50k() -> BPETokenizer:
    return BPETokenizer.from_tiktoken(default_rank_file())


def rows(result) -> list[list[int]]:
    return [list(map(int, row)) for row in result]


@cache
def texts() -> list[str]:
    return [d for name in ("man_en", "man_ja", "code_python") for d in corpus_documents(name)[:150]]


def write(path: Path, docs, row_group_size: int = 64, **columns) -> Path:
    pq.write_table(pa.table({"text": docs, **columns}), path, row_group_size=row_group_size)
    return path


def test_row_groups_and_shards_give_the_rows_of_encode_batch(tmp_path: Path) -> None:
    docs = texts()
    first = write(tmp_path / "a.parquet", docs[:300], id=list(range(300)))
    second = write(tmp_path / "b.parquet", docs[300:], row_group_size=1000)
    assert pq.ParquetFile(first).num_row_groups == 5
    expected = rows(r50k().encode_batch(docs))
    for source in (ParquetFileSource([first, second]),
                   ParquetFileSource([str(first), str(second)], batch_rows=7),
                   [first, second]):
        assert rows(r50k().encode_files(source)) == expected
    assert rows(r50k().encode_files(str(first))) == expected[:300]
    copy = pickle.loads(pickle.dumps(ParquetFileSource([first, second], batch_rows=7)))
    assert repr(copy) == "ParquetFileSource(paths=[2 files], column='text', batch_rows=7)"
    assert rows(r50k().encode_files(copy)) == expected
    arrow = pa.array(r50k().encode_files([first, second], output="arrow"))
    assert arrow.to_pylist() == expected


def test_other_column_and_sentencepiece(tmp_path: Path) -> None:
    docs = texts()[:100]
    path = write(tmp_path / "c.parquet", [f"x{i}" for i in range(100)], body=docs)
    assert rows(r50k().encode_files(ParquetFileSource(path, column="body"))) == \
        rows(r50k().encode_batch(docs))
    sp = SentencePieceTokenizer.from_hf(str(shared_path("vocab", "hf", "llama2.json")))
    assert rows(sp.encode_files(ParquetFileSource(path, column="body", batch_rows=9))) == \
        rows(sp.encode_batch(docs))


def test_nulls_are_refused_unless_skipped(tmp_path: Path) -> None:
    path = write(tmp_path / "n.parquet", ["a b", None, "c", None], row_group_size=2)
    with pytest.raises(TypeError, match=r"^Arrow input holds 1 null values"):
        r50k().encode_files(path)
    assert rows(r50k().encode_files(ParquetFileSource(path, skip_nulls=True))) == \
        rows(r50k().encode_batch(["a b", "c"]))


def test_missing_and_other_columns_fail_clearly(tmp_path: Path) -> None:
    path = write(tmp_path / "m.parquet", ["a"], n=[1])
    with pytest.raises(ValueError, match=r"m\.parquet: no column 'body' \(columns: text, n\)$"):
        ParquetFileSource(path, column="body")
    with pytest.raises(TypeError, match=r"m\.parquet: column 'n' holds int64, not strings"):
        r50k().encode_files(ParquetFileSource(path, column="n"))
    other = tmp_path / "other.parquet"
    pq.write_table(pa.table({"body": ["a"]}), other)
    with pytest.raises(ValueError, match=r"no column 'text'"):
        r50k().encode_files(other)  # a bare path means column "text"
    with pytest.raises(FileNotFoundError):
        r50k().encode_files(tmp_path / "missing.parquet")


def test_training_on_parquet_equals_training_on_joined_bytes(tmp_path: Path) -> None:
    docs = texts()
    path = write(tmp_path / "t.parquet", docs, row_group_size=50)
    joined = "<|endoftext|>".join(docs).encode()
    expected = train_bpe(joined, 600, ["<|endoftext|>"])
    assert train_bpe(path, 600, ["<|endoftext|>"]) == expected
    assert train_bpe(ParquetFileSource(path, batch_rows=33), 600, ["<|endoftext|>"]) == expected
    assert sorted(pretokenized_counts(path)) == sorted(pretokenized_counts(joined))


def test_missing_pyarrow_names_the_extra(tmp_path: Path) -> None:
    path = write(tmp_path / "x.parquet", ["a"])
    script = textwrap.dedent(f"""
        import sys
        sys.modules["pyarrow"] = None  # as if it were not installed
        import quorvel
        for call in (lambda: quorvel.train_bpe({str(path)!r}, 300, []),
                     lambda: quorvel.ParquetFileSource({str(path)!r})):
            try:
                call()
            except ImportError as error:
                print(error)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         cwd=ROOT / "tests", timeout=120)
    assert out.stdout.splitlines() == [
        "The 'parquet' feature is not enabled: reading parquet files needs pyarrow "
        "(pip install quorvel[parquet])"] * 2, out.stderr


def test_command_line_reads_and_writes_parquet(tmp_path: Path) -> None:
    docs = texts()[:120]
    folder = tmp_path / "shards"
    folder.mkdir()
    write(folder / "0.parquet", docs[:70], body=docs[:70], row_group_size=30)
    write(folder / "1.parquet", docs[70:], body=docs[70:])
    expected = rows(r50k().encode_batch(docs))

    def run(*args: str) -> str:
        done = subprocess.run([sys.executable, "-m", "quorvel", "--field", "body", *args],
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        return done.stdout

    lines = run(str(folder / "1.parquet")).splitlines()
    assert lines[0] == f"{folder / '1.parquet'}#0\t{len(expected[70])}"
    assert lines[-1] == f"total\t{sum(map(len, expected[70:]))}"

    out = tmp_path / "out"
    summary = run("--output", str(out), "--format", "parquet", "--no-progress", str(folder))
    assert summary.startswith(f"120 documents, {sum(map(len, expected))} tokens, ")
    assert summary.endswith(f": {out}.parquet\n")
    table = pq.read_table(f"{out}.parquet")
    assert table.schema.field("ids").type == pa.large_list(pa.uint16())  # r50k fits
    assert table.column("ids").to_pylist() == expected
    assert not list(tmp_path.glob(".out*"))  # no temporary file left behind

    run("--output", str(out), "--no-progress", str(folder))  # the .npy pair from Parquet input
    import numpy as np
    ids, offsets = np.load(f"{out}.ids.npy"), np.load(f"{out}.offsets.npy")
    assert [ids[a:b].tolist() for a, b in zip(offsets[:-1], offsets[1:])] == expected


def _bad_shard(kind: str, tmp_path: Path) -> tuple[Path, type]:
    """A shard that cannot be read, and the OSError subclass it is to raise."""
    path = tmp_path / f"{kind}.parquet"
    if kind == "missing":
        return path, FileNotFoundError
    if kind == "directory":
        path.mkdir()
        return path, IsADirectoryError
    data = write(tmp_path / "whole.parquet", texts()[:200]).read_bytes()
    # Not Parquet at all; or a Parquet file cut short, its footer kept.
    path.write_bytes(b"plain text, not Parquet" if kind == "garbage"
                     else data[: len(data) // 2] + data[-8:])
    return path, OSError


@pytest.mark.parametrize("kind", ["missing", "directory", "garbage", "truncated"])
def test_unreadable_shard_is_an_oserror_naming_it(tmp_path: Path, kind: str) -> None:
    good = write(tmp_path / "good.parquet", texts()[:10])
    bad, expected = _bad_shard(kind, tmp_path)
    calls = [lambda: r50k().encode_files([good, bad]),  # the bad one opened while reading
             lambda: train_bpe(ParquetFileSource([good, bad]), 300, []),
             lambda: ParquetFileSource([bad])]  # the first one checked at once
    for call in calls:
        with pytest.raises(OSError) as error:
            call()
        assert isinstance(error.value, expected), repr(error.value)
        assert error.value.filename == str(bad) and error.value.errno is not None
        assert str(error.value).endswith(f": '{bad}'")

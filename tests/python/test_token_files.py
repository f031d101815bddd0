"""write_tokens writes the token files trainers read: each format read back by a reader of
its own (NumPy, a Megatron index reader written here from the layout, pyarrow) gives the ids
of `encode` per document, with bos / eos where asked; shards fall on document boundaries
and concatenate to the unsharded output; a run killed at any point and resumed gives the
same files byte for byte."""

from __future__ import annotations

import gzip
import json
import os
import signal
import struct
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import numpy as np
import pytest

from conftest import rank_file
from quorvel import BPETokenizer, JsonlFileSource, TextFileSource, TokenWriter, load_hf_json
from quorvel.__main__ import default_rank_file

MEGATRON_DTYPES = {8: np.uint16, 4: np.int32}


def read_megatron(prefix: str) -> tuple[np.dtype, list[list[int]]]:
    """The documents of PREFIX.bin / PREFIX.idx, read as trainers read them."""
    index = Path(prefix + ".idx").read_bytes()
    assert index[:9] == b"MMIDIDX\x00\x00"
    version, code, sequences, entries = struct.unpack_from("<QBQQ", index, 9)
    assert version == 1 and entries == sequences + 1
    at = 9 + 8 + 1 + 8 + 8
    sizes = np.frombuffer(index, np.int32, sequences, at)
    pointers = np.frombuffer(index, np.int64, sequences, at + 4 * sequences)
    documents = np.frombuffer(index, np.int64, entries, at + 12 * sequences)
    assert len(index) == at + 12 * sequences + 8 * entries
    assert documents.tolist() == list(range(entries))
    dtype = np.dtype(MEGATRON_DTYPES[code])
    data = np.memmap(prefix + ".bin", dtype=dtype, mode="r") if sizes.sum() else np.zeros(0, dtype)
    assert pointers.tolist() == (np.cumsum([0, *sizes[:-1]]) * dtype.itemsize).tolist()[:sequences]
    return dtype, [data[p // dtype.itemsize: p // dtype.itemsize + n].tolist()
                   for p, n in zip(pointers, sizes)]


def read_rows(prefix: str, format: str) -> tuple[np.dtype, list[list[int]]]:
    """The documents of one output in any format."""
    if format == "megatron":
        return read_megatron(prefix)
    if format == "parquet":
        import pyarrow.parquet as pq

        column = pq.read_table(prefix + ".parquet").column("ids")
        return np.dtype(column.type.value_type.to_pandas_dtype()), column.to_pylist()
    ids = np.load(prefix + ".ids.npy") if format == "npy" else None
    offsets = np.load(prefix + ".offsets.npy")
    if format == "bin":
        dtype = np.uint16 if Path(prefix + ".bin").stat().st_size == 2 * offsets[-1] else np.uint32
        ids = np.fromfile(prefix + ".bin", dtype=dtype)
    assert offsets[0] == 0 and offsets[-1] == len(ids)
    return ids.dtype, [ids[a:b].tolist() for a, b in zip(offsets[:-1], offsets[1:])]


@pytest.fixture(scope="module")
def tokenizer() -> BPETokenizer:
    return BPETokenizer.from_tiktoken(default_rank_file())


DOCS = ["hello world", "", "naïve café — 東京 it's", "<|endoftext|> inside", "x" * 3000]


def write_corpus(folder: Path) -> list[str]:
    """A JSON Lines file, a gzip one and a plain-text one with a separator; their docs."""
    folder.mkdir()
    (folder / "a.jsonl").write_text("".join(json.dumps({"text": d}) + "\n" for d in DOCS[:3]))
    with gzip.open(folder / "b.jsonl.gz", "wt") as f:
        f.writelines(json.dumps({"text": d}) + "\n" for d in DOCS[3:])
    return DOCS


@pytest.mark.parametrize("format", ["npy", "bin", "megatron", "parquet"])
@pytest.mark.parametrize("eos, bos", [(None, None), ("<|endoftext|>", None), (50256, 0)])
def test_every_format_reads_back_as_encode(tokenizer, tmp_path, format, eos, bos) -> None:
    if format == "parquet":
        pytest.importorskip("pyarrow")
    docs = write_corpus(tmp_path / "in")
    prefix = str(tmp_path / "out")
    done = tokenizer.write_tokens(tmp_path / "in", prefix, format=format, eos=eos, bos=bos)
    ends = ([] if eos is None else [50256])
    starts = ([] if bos is None else [0])
    expected = [starts + tokenizer.encode(d).tolist() + ends for d in docs]
    dtype, rows = read_rows(prefix, format)
    assert dtype == np.uint16  # r50k fits
    assert rows == expected
    assert (done.documents, done.tokens) == (len(docs), sum(map(len, expected)))
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["in", "out.manifest.json", *(Path(f).name for f in done.files)])


def test_megatron_index_of_two_documents_byte_for_byte(tokenizer, tmp_path) -> None:
    # "hello world" is [31373, 995]; "!" is [0]: sizes 3 and 2 with eos.
    prefix = str(tmp_path / "two")
    tokenizer.write_tokens(iter([["hello world", "!"]]), prefix, format="megatron", eos=50256)
    expected_index = (b"MMIDIDX\x00\x00" + struct.pack("<QBQQ", 1, 8, 2, 3)
                      + struct.pack("<2i", 3, 2) + struct.pack("<2q", 0, 6)
                      + struct.pack("<3q", 0, 1, 2))
    assert Path(prefix + ".idx").read_bytes() == expected_index
    assert Path(prefix + ".bin").read_bytes() == struct.pack("<5H", 31373, 995, 50256, 0, 50256)


def test_dtype_is_chosen_by_vocabulary_and_refused_when_too_narrow(tmp_path) -> None:
    o200k = BPETokenizer.from_tiktoken(rank_file("o200k_base.tiktoken"), encoding="o200k_base")
    prefix = str(tmp_path / "wide")
    o200k.write_tokens(iter([["hello world"]]), prefix, format="megatron")
    assert read_megatron(prefix) == (np.dtype(np.int32), [o200k.encode("hello world").tolist()])
    with pytest.raises(ValueError, match="dtype='uint16' cannot hold the ids"):
        o200k.write_tokens(iter([["x"]]), prefix, dtype="uint16")
    with pytest.raises(ValueError, match="megatron files hold uint16 or int32"):
        o200k.write_tokens(iter([["x"]]), prefix, format="megatron", dtype="uint32")


@pytest.mark.parametrize("bad, message", [
    ({"eos": "hello world"}, "is not one token of this vocabulary"),
    ({"bos": 10**6}, "is not an id of this vocabulary"),
    ({"format": "csv"}, "format must be one of"),
    ({"shard_tokens": 0}, "shard_tokens must be a positive integer"),
    ({"shard_tokens": 5, "shard_bytes": 10}, "not both"),
    ({"resume": True}, "resume needs file inputs"),
])
def test_bad_options_are_refused_before_anything_is_written(tokenizer, tmp_path, bad,
                                                            message) -> None:
    with pytest.raises(ValueError, match=message):
        tokenizer.write_tokens(iter([["x"]]), tmp_path / "out", **bad)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("format", ["bin", "parquet"])
def test_shards_end_on_documents_and_concatenate_to_the_whole(tokenizer, tmp_path,
                                                              format) -> None:
    if format == "parquet":
        pytest.importorskip("pyarrow")
    docs = [f"document number {i} " * (i % 7 + 1) for i in range(300)]
    whole = str(tmp_path / "whole")
    tokenizer.write_tokens(iter([docs]), whole, format=format, eos=50256)
    _, expected = read_rows(whole, format)
    sharded = str(tmp_path / "part")
    done = tokenizer.write_tokens(iter([docs[:100], docs[100:]]), sharded, format=format,
                                  eos=50256, shard_bytes=1000)
    shards = sorted({Path(f).name.split(".")[0] for f in done.files})
    assert shards == [f"part-{i:05d}" for i in range(len(shards))] and len(shards) > 3
    rows = []
    for name in shards:
        _, part = read_rows(str(tmp_path / name), format)
        tokens = sum(map(len, part))
        assert tokens >= 500 or name == shards[-1]  # closed at the first boundary past it
        assert tokens - len(part[-1]) < 500
        rows += part
    assert rows == expected
    manifest = json.loads(Path(done.manifest).read_text())
    assert [s["name"] for s in manifest["shards"]] == shards
    assert manifest["complete"] and manifest["tokens"] == sum(map(len, expected))


def test_file_sources_and_separators(tokenizer, tmp_path) -> None:
    (tmp_path / "a.txt").write_bytes(b"one\n\ntwo\n\n\nthree")
    (tmp_path / "b.jsonl").write_text('{"body": "four"}\n{"other": 1}\n')
    out = str(tmp_path / "o")
    tokenizer.write_tokens(TextFileSource([tmp_path / "a.txt"], separator=b"\n\n"), out)
    assert read_rows(out, "npy")[1] == [tokenizer.encode(t).tolist()
                                        for t in ["one", "two", "\nthree"]]
    done = tokenizer.write_tokens(
        JsonlFileSource([tmp_path / "b.jsonl"], field="body", skip_invalid=True), out)
    assert (done.documents, done.lines_skipped) == (1, 1)
    with pytest.raises(ValueError, match="line 2"):
        tokenizer.write_tokens([tmp_path / "b.jsonl"], out, field="body")


def test_token_writer_as_the_output_of_encode_calls(tokenizer, tmp_path) -> None:
    writer = TokenWriter(tmp_path / "w", format="bin", dtype="uint32")
    assert tokenizer.encode_batch(["a b", "c"], output=writer) is None
    (tmp_path / "d.txt").write_text("file text")
    assert tokenizer.encode_files(tmp_path / "d.txt", output=writer) is None
    assert (writer.documents, writer.tokens) == (3, 5)
    writer.finish()
    assert (writer.documents, writer.tokens) == (3, 5)  # the counts stay
    with pytest.raises(ValueError, match="finished"):
        tokenizer.encode_batch(["x"], output=writer)
    assert read_rows(str(tmp_path / "w"), "bin")[1] == [
        tokenizer.encode(t).tolist() for t in ["a b", "c", "file text"]]


# --- resumption ---------------------------------------------------------------------------

KILLED_RUN = textwrap.dedent("""
    import sys, quorvel.token_files as tf
    from quorvel import BPETokenizer
    from quorvel.__main__ import default_rank_file
    tf.RUN_BYTES = 1  # a checkpoint after every file
    BPETokenizer.from_tiktoken(default_rank_file()).write_tokens(
        sys.argv[1], sys.argv[2], format=sys.argv[3], eos="<|endoftext|>", shard_tokens=3000,
        resume=True)
""")


def many_files(folder: Path) -> None:
    folder.mkdir()
    for i in range(40):
        lines = [json.dumps({"text": f"file {i} line {j} " * (j % 5 + 1)}) for j in range(60)]
        (folder / f"{i:03d}.jsonl").write_text("\n".join(lines) + "\n")


def outputs(folder: Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir()) if p.is_file()}


@pytest.mark.parametrize("format", ["megatron", "npy"])
def test_killed_and_resumed_runs_give_identical_files(tmp_path, format) -> None:
    many_files(tmp_path / "in")
    (tmp_path / "whole").mkdir()
    command = [sys.executable, "-c", KILLED_RUN, str(tmp_path / "in")]
    subprocess.run([*command, str(tmp_path / "whole" / "t"), format], check=True)
    expected = outputs(tmp_path / "whole")
    assert len([n for n in expected if n.endswith(".bin") or n.endswith(".ids.npy")]) > 3

    (tmp_path / "killed").mkdir()
    target = [*command, str(tmp_path / "killed" / "t"), format]
    for delay in (0.3, 0.5, 0.7, 0.9, 1.1, 1.3):
        run = subprocess.Popen(target)
        time.sleep(delay)
        run.send_signal(signal.SIGKILL)
        run.wait()
    subprocess.run(target, check=True)
    assert outputs(tmp_path / "killed") == expected


def test_resume_refuses_another_tokenizer_or_changed_options(tokenizer, tmp_path) -> None:
    many_files(tmp_path / "in")
    out = tmp_path / "out"
    tokenizer.write_tokens(tmp_path / "in", out, eos=50256)
    again = tokenizer.write_tokens(tmp_path / "in", out, eos=50256, resume=True)
    assert again.inputs_skipped == 40 and again.bytes_read == 0
    with pytest.raises(ValueError, match="eos was 50256, now None"):
        tokenizer.write_tokens(tmp_path / "in", out, resume=True)
    changed = json.loads(tokenizer.to_hf_json())
    changed["model"]["merges"] = changed["model"]["merges"][:-1]  # the last rank, unmerged
    with pytest.raises(ValueError, match="the tokenizer differs"):
        load_hf_json(json.dumps(changed)).write_tokens(tmp_path / "in", out, eos=50256,
                                                       resume=True)


def test_rerun_replaces_an_earlier_output_whole(tokenizer, tmp_path) -> None:
    many_files(tmp_path / "in")
    out = tmp_path / "out"
    first = tokenizer.write_tokens(tmp_path / "in", out, format="bin", shard_tokens=2000)
    files = sorted(tmp_path / "in" / name for name in os.listdir(tmp_path / "in"))
    with pytest.raises(ValueError, match="it is complete with 40 inputs"):
        tokenizer.write_tokens(files + [files[0]], out, format="bin", shard_tokens=2000,
                               resume=True)
    second = tokenizer.write_tokens(files[:2], out, format="bin", shard_tokens=2000)
    assert len(second.files) < len(first.files)
    assert sorted(os.listdir(tmp_path)) == sorted(
        ["in", "out.manifest.json", *(Path(f).name for f in second.files)])


def test_parquet_without_pyarrow_is_refused_before_writing(tokenizer, tmp_path,
                                                           monkeypatch) -> None:
    monkeypatch.setitem(sys.modules, "pyarrow", None)
    monkeypatch.setitem(sys.modules, "pyarrow.parquet", None)
    with pytest.raises(ImportError, match=r"writing parquet files needs pyarrow"):
        tokenizer.write_tokens(iter([["x"]]), tmp_path / "out", format="parquet")
    assert os.listdir(tmp_path) == []

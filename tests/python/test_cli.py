"""The command line encodes files, directories and standard input with the bundled
vocabulary, and saves ids as .npy files that NumPy loads directly."""

from __future__ import annotations

import gzip
import json
import subprocess
import sys

import numpy as np
import pytest

from conftest import ROOT, shared_path
from quorvel import BPETokenizer, load_hf_json
from quorvel.__main__ import default_rank_file


def run(*args: str, stdin: bytes = b"") -> str:
    done = subprocess.run([sys.executable, "-m", "quorvel", *args], input=stdin,
                          capture_output=True, check=True)
    return done.stdout.decode()


def test_counts_and_ids_from_standard_input() -> None:
    assert run("--ids", stdin=b"hello world") == "-\t2\t31373 995\ntotal\t2\n"


def test_dash_and_process_substitution_read_their_contents(tmp_path) -> None:
    assert run("-", "--ids", stdin=b"hello world") == "-\t2\t31373 995\ntotal\t2\n"
    done = subprocess.run(["bash", "-c", f"{sys.executable} -m quorvel <(echo hello world)"],
                          capture_output=True, check=True)
    assert done.stdout.decode().splitlines()[-1] == "total\t3"  # with the final line feed


def test_unreadable_lines_fail_or_are_skipped_and_counted(tmp_path) -> None:
    path = tmp_path / "a.jsonl"
    path.write_text('{"text": "hello"}\n{"txt": "typo"}\n{"text": "world"}\n')
    done = subprocess.run([sys.executable, "-m", "quorvel", "--field", "txt", str(path)],
                          capture_output=True)
    assert done.returncode == 1
    assert done.stderr.decode() == f'quorvel: {path}: line 1: no field "txt"\n'
    assert run("--skip-invalid", str(path)).splitlines()[-2:] == ["total\t2", "skipped\t1"]
    out = tmp_path / "out"
    summary = run("--skip-invalid", "--output", str(out), "--no-progress", str(path))
    assert summary.startswith("2 documents, 2 tokens, 1 invalid lines skipped, ")


def test_failed_rerun_leaves_earlier_results_and_resumes(tmp_path) -> None:
    good, bad = tmp_path / "good.txt", tmp_path / "bad.jsonl"
    good.write_text("hello world")
    bad.write_text("not json\n")
    out = tmp_path / "out"
    run("--output", str(out), "--no-progress", str(good))
    before = {p.name: p.read_bytes() for p in tmp_path.glob("out.*.npy")}
    assert sorted(before) == ["out.ids.npy", "out.offsets.npy"]
    done = subprocess.run([sys.executable, "-m", "quorvel", "--output", str(out), str(good),
                           str(bad)], capture_output=True)
    assert done.returncode == 1
    assert {p.name: p.read_bytes() for p in tmp_path.glob("out.*.npy")} == before
    # What the failed run wrote before the bad file waits under temporary names for --resume.
    bad.write_text('{"text": "fixed"}\n')
    summary = run("--output", str(out), "--resume", str(good), str(bad))
    assert summary.startswith("2 documents, 3 tokens, 1 inputs already written, ")
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "bad.jsonl", "good.txt", "out.ids.npy", "out.manifest.json", "out.offsets.npy"]


def test_added_tokens_as_ordinary_text() -> None:
    assert run("--ids", stdin=b"a<|endoftext|>") == "-\t2\t64 50256\ntotal\t2\n"
    plain = BPETokenizer.from_tiktoken(default_rank_file()).encode("a<|endoftext|>", special=False)
    assert run("--ids", "--no-special", stdin=b"a<|endoftext|>") == (
        f"-\t{len(plain)}\t{' '.join(map(str, plain.tolist()))}\ntotal\t{len(plain)}\n")


@pytest.mark.parametrize("name", ["llama2.json", "gpt2.json"])
def test_any_tokenizer_json(name: str, tmp_path) -> None:
    path = shared_path("vocab", "hf", name)
    tokenizer = load_hf_json(path.read_bytes())
    text = "Hello world, it's <s> here"
    for flags, special in (([], True), (["--no-special"], False)):
        ids = tokenizer.encode(text, special=special).tolist()
        assert run("--ids", "--vocab", str(path), *flags, stdin=text.encode()) == (
            f"-\t{len(ids)}\t{' '.join(map(str, ids))}\ntotal\t{len(ids)}\n")


def test_sample_file_split_into_documents() -> None:
    lines = run("--separator", "<|endoftext|>", str(ROOT / "examples" / "sample.txt")).splitlines()
    assert [line.split("\t")[0] for line in lines] == [
        f"{ROOT / 'examples' / 'sample.txt'}#0", f"{ROOT / 'examples' / 'sample.txt'}#1", "total"]
    counts = [int(line.split("\t")[1]) for line in lines]
    assert counts[2] == counts[0] + counts[1] > 0


def test_missing_file_is_reported(tmp_path) -> None:
    missing = tmp_path / "missing.txt"
    for extra in ([], ["--output", str(tmp_path / "out")]):
        done = subprocess.run([sys.executable, "-m", "quorvel", *extra, str(missing)],
                              capture_output=True)
        assert done.returncode == 1
        assert done.stderr.decode() == f"quorvel: {missing}: No such file or directory\n"
    assert list(tmp_path.iterdir()) == []  # no partial output is left behind


def make_corpus(root) -> list[str]:
    """A directory of JSON Lines and plain-text files, some compressed, some hidden; returns
    the documents of the visible files in path order."""
    (root / "sub").mkdir(parents=True)
    (root / ".hidden").mkdir()
    (root / ".hidden" / "skipped.txt").write_text("never read")
    (root / ".skipped.txt").write_text("never read")
    lines = ["first line", "", "naïve café — 東京"]
    (root / "a.jsonl").write_text("".join(json.dumps({"text": t}) + "\n" for t in lines))
    (root / "b.txt.gz").write_bytes(gzip.compress("whole file, it's one document".encode()))
    (root / "sub" / "c.txt").write_text("a file\n\nin a sub-directory")
    return [*lines, "whole file, it's one document", "a file\n\nin a sub-directory"]


def test_directory_saved_as_ids_and_offsets(tmp_path) -> None:
    docs = make_corpus(tmp_path / "in")
    out = tmp_path / "out"
    done = subprocess.run([sys.executable, "-m", "quorvel", "--output", str(out), "--no-progress",
                           str(tmp_path / "in")], capture_output=True, check=True)
    assert done.stdout.decode().startswith(f"{len(docs)} documents, ")
    assert done.stderr == b""
    ids = np.load(f"{out}.ids.npy", mmap_mode="r")
    offsets = np.load(f"{out}.offsets.npy")
    assert ids.dtype == np.uint16 and offsets.dtype == np.int64  # r50k fits in uint16
    tokenizer = BPETokenizer.from_tiktoken(default_rank_file())
    expected = [tokenizer.encode(d).tolist() for d in docs]
    assert offsets.tolist() == np.cumsum([0] + [len(e) for e in expected]).tolist()
    assert [ids[offsets[i]:offsets[i + 1]].tolist() for i in range(len(docs))] == expected


def test_documents_named_by_file_and_position(tmp_path) -> None:
    make_corpus(tmp_path)
    lines = run("--separator", "\n\n", str(tmp_path)).splitlines()
    names = [line.split("\t")[0] for line in lines]
    assert names == [*(f"{tmp_path / 'a.jsonl'}#{i}" for i in range(3)),
                     f"{tmp_path / 'b.txt.gz'}#0",
                     f"{tmp_path / 'sub' / 'c.txt'}#0", f"{tmp_path / 'sub' / 'c.txt'}#1", "total"]




def test_output_options_need_output() -> None:
    done = subprocess.run([sys.executable, "-m", "quorvel", "--format", "megatron", "--eos", "0"],
                          input=b"x", capture_output=True)
    assert done.returncode == 2
    assert done.stderr.decode().splitlines()[-1].endswith("--format, --eos needs --output")


def run_failing(*args: str, stdin: bytes = b"", code: str | None = None):
    """The command's exit status and standard error; `code` runs first in its process."""
    command = [sys.executable, "-m", "quorvel", *args] if code is None else [
        sys.executable, "-c",
        f"import runpy, sys; {code}; sys.argv = ['quorvel', *{list(args)!r}]; "
        "runpy.run_module('quorvel', run_name='__main__')"]
    done = subprocess.run(command, input=stdin, capture_output=True)
    return done.returncode, done.stderr.decode()


@pytest.mark.parametrize("args, status, message", [
    (["--separator", ""], 2, "--separator must not be empty"),
    (["--format", "parquet"], 2, "--format needs --output"),
    (["--output", "{tmp}/o", "--shard-tokens", "0"], 2,
     "argument --shard-tokens: expected a positive integer, got '0'"),
    (["--output", "{tmp}/o", "--shard-bytes", "x"], 2,
     "argument --shard-bytes: expected a positive integer, got 'x'"),
    (["--no-such-flag"], 2, "unrecognized arguments: --no-such-flag"),
    (["--output", "{tmp}/o", "--eos", "hello world"], 1, "eos='hello world' is not one token"),
    (["--vocab", "{tmp}/missing.tiktoken"], 1, "{tmp}/missing.tiktoken"),
    (["{tmp}/t.parquet.gz"], 1, "{tmp}/t.parquet.gz: a compressed Parquet file cannot be read"),
])
def test_every_error_is_one_line_with_usage_errors_exiting_2(tmp_path, args, status,
                                                              message) -> None:
    (tmp_path / "t.parquet.gz").write_bytes(gzip.compress(b"PAR1"))
    code, stderr = run_failing(*(a.format(tmp=tmp_path) for a in args), stdin=b"x")
    assert code == status
    assert stderr.startswith("quorvel: ") and message.format(tmp=tmp_path) in stderr
    assert stderr.count("\n") == 1 and stderr.endswith("\n")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["t.parquet.gz"]  # nothing written


def test_an_internal_error_is_one_line_too(tmp_path) -> None:
    code, stderr = run_failing(
        "--output", str(tmp_path / "o"), code="import quorvel.token_files as t; "
        "t.write_tokens = None; import quorvel; "
        "quorvel.write_tokens = lambda *a, **k: (_ for _ in ()).throw(quorvel.InternalError('x'))")
    assert (code, stderr) == (1, "quorvel: x\n")


def test_writing_parquet_without_pyarrow_says_writing(tmp_path) -> None:
    code, stderr = run_failing(
        "--output", str(tmp_path / "o"), "--format", "parquet", "--no-progress",
        code="sys.modules['pyarrow'] = None; sys.modules['pyarrow.parquet'] = None")
    assert code == 1
    assert stderr.startswith("quorvel: The 'parquet' feature is not enabled: writing parquet "
                             "files needs pyarrow")
    assert list(tmp_path.iterdir()) == []


def test_names_are_escaped_in_the_tab_separated_lines(tmp_path) -> None:
    folder = tmp_path / "in"
    folder.mkdir()
    names = {"tab\there.txt": "tab\\there.txt", "line\nfeed.txt": "line\\nfeed.txt",
             "back\\slash\r.txt": "back\\\\slash\\r.txt"}
    for name in names:
        (folder / name).write_text("hello")
    (folder.joinpath(b"latin\xe9.txt".decode("utf-8", "surrogateescape"))).write_text("hello")
    lines = run(str(folder)).splitlines()
    assert len(lines) == 5 and all(line.count("\t") == 1 for line in lines)
    assert sorted(line.split("\t")[0] for line in lines[:-1]) == sorted(
        [f"{folder}/{shown}" for shown in names.values()] + [f"{folder}/latin\\xe9.txt"])


def test_a_new_run_removes_what_a_failed_one_left(tmp_path) -> None:
    good, bad = tmp_path / "good.txt", tmp_path / "bad.jsonl"
    good.write_text("hello world")
    bad.write_text("not json\n")
    out = tmp_path / "out"
    code, stderr = run_failing("--output", str(out), "--no-progress", str(good), str(bad))
    assert code == 1 and stderr == f"quorvel: {bad}: line 1: not JSON: " + stderr.split(
        "not JSON: ")[1]
    assert any(p.name.endswith(".tmp") for p in tmp_path.iterdir())  # kept for --resume
    run("--output", str(out), "--no-progress", str(good))
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "bad.jsonl", "good.txt", "out.ids.npy", "out.manifest.json", "out.offsets.npy"]

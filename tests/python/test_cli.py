"""The command line encodes files and standard input with the bundled vocabulary."""

from __future__ import annotations

import subprocess
import sys

from conftest import ROOT


def run(*args: str, stdin: bytes = b"") -> str:
    done = subprocess.run([sys.executable, "-m", "quorvel", *args], input=stdin,
                          capture_output=True, check=True)
    return done.stdout.decode()


def test_counts_and_ids_from_standard_input() -> None:
    assert run("--ids", stdin=b"hello world") == "-\t2\t31373 995\ntotal\t2\n"


def test_sample_file_split_into_documents() -> None:
    lines = run("--separator", "<|endoftext|>", str(ROOT / "examples" / "sample.txt")).splitlines()
    assert [line.split("\t")[0] for line in lines] == [
        f"{ROOT / 'examples' / 'sample.txt'}#0", f"{ROOT / 'examples' / 'sample.txt'}#1", "total"]
    counts = [int(line.split("\t")[1]) for line in lines]
    assert counts[2] == counts[0] + counts[1] > 0


def test_missing_file_is_reported() -> None:
    done = subprocess.run([sys.executable, "-m", "quorvel", "/nonexistent/file.txt"],
                          capture_output=True)
    assert done.returncode == 1 and b"quorvel:" in done.stderr

"""Interpreter shutdown while quorvel calls run on daemon threads. Such a thread is ended
when it takes the interpreter lock back during shutdown, by an unwinding of its stack that
no handler may swallow: the process must still exit cleanly. Each case runs in its own
process, several times, since the moment the main thread returns decides which path ends
the threads."""

from __future__ import annotations

import subprocess
import sys
import textwrap

import pytest

from conftest import shared_path

# `call()` is run in a loop by two daemon threads each; the main thread returns once both
# are inside their first call.
CHILD = """
import os, tempfile, threading, time
from quorvel import BPETokenizer, SentencePieceTokenizer, train_bpe
text = open({corpus!r}, encoding="utf-8").read()
bpe = BPETokenizer.from_tiktoken({rank_file!r})
sp = SentencePieceTokenizer.from_hf({llama2!r})
path = os.path.join(tempfile.mkdtemp(), "doc.txt")
with open(path, "w", encoding="utf-8") as f:
    f.write(text * 4)
{call}
started = threading.Barrier(3)
def loop():
    started.wait()
    while True:
        call()
for _ in range(2):
    threading.Thread(target=loop, daemon=True).start()
started.wait()
time.sleep(0.2)
"""

CALLS = {
    "BPETokenizer.encode": "def call(): bpe.encode(text * 8)",
    "BPETokenizer.encode_batch": "def call(): bpe.encode_batch([text] * 40)",
    "BPETokenizer.encode_files": "def call(): bpe.encode_files([path] * 4)",
    "SentencePieceTokenizer.encode": "def call(): sp.encode(text * 4)",
    "SentencePieceTokenizer.encode_batch": "def call(): sp.encode_batch([text] * 20)",
    "SentencePieceTokenizer.encode_files": "def call(): sp.encode_files([path] * 2)",
    "train_bpe": "def call(): train_bpe(text.encode() * 4, 1000, [])",
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_exit_with_calls_running_on_daemon_threads(call):
    script = CHILD.format(
        corpus=str(shared_path("corpus", "man_en.txt")),
        rank_file=str(shared_path("vocab", "tiktoken", "r50k_base.tiktoken")),
        llama2=str(shared_path("vocab", "hf", "llama2.json")),
        call=textwrap.dedent(call),
    )
    for _ in range(3):
        child = subprocess.run(
            [sys.executable, "-c", script], capture_output=True, text=True, timeout=120
        )
        assert child.returncode == 0 and "FATAL" not in child.stderr, child.stderr[-2000:]

"""Ctrl-C during long calls: each case runs in its own process, which sends itself SIGINT
while the call runs. KeyboardInterrupt must come within half a second, and the tokenizer
must encode correctly afterwards."""

from __future__ import annotations

import json
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import shared_path

# Runs in the child. `setup` defines `call()` (the long call) and `check()` (whether the
# tokenizer still encodes correctly). The call holds the interpreter lock at times, so no
# thread of the child could send the signal on time: the parent sends it.
HARNESS = """
import json, os, sys, time
{setup}
print("calling", flush=True)
outcome = "returned"
try:
    call()
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
except BaseException as error:
    outcome = repr(error)
done = time.monotonic()  # the same clock in every process
print(json.dumps({{"outcome": outcome, "done": done, "check": check()}}))
"""

R50K = "from quorvel import BPETokenizer\nt = BPETokenizer.from_tiktoken({rank_file!r})\n"

# A few MB of varied real text, repeated: the tokenizer's caches never make it trivial.
TEXT = "text = open({corpus!r}, encoding='utf-8').read()\n"

CASES = {
    # The child has not imported numpy when the interrupt comes.
    "encode of one large document": """
# Bytes, viewed in place: a str this large would spend its first seconds becoming UTF-8.
doc = (text.encode() * 200)[:1_200_000_000]  # seconds of work even at several hundred MB/s
def call(): t.encode(doc)
def check(): return "numpy" not in sys.modules or t.encode("hello world").tolist() == [31373, 995]
""",
    "encode_batch of 200 MB": """
import awkward  # imported first, so that the signal comes while encoding
docs = [text] * (200_000_000 // len(text))
def call():
    while True:  # however fast one pass is, the signal finds the call running
        t.encode_batch(docs)
def check(): return [list(row) for row in t.encode_batch(["hello world"])] == [[31373, 995]]
""",
    "encode_files": """
import tempfile
path = os.path.join(tempfile.mkdtemp(), "big.txt")
with open(path, "w", encoding="utf-8") as f:
    for _ in range(25):
        f.write(text)
def call():
    while True:
        t.encode_files([path] * 8)
def check(): return t.encode("hello world").tolist() == [31373, 995]
""",
    # No writer ever opens the pipe, so reading it blocks for good: waiting for it must not.
    "encode_files of a pipe that stays silent": """
import tempfile
path = os.path.join(tempfile.mkdtemp(), "pipe.txt")
os.mkfifo(path)
def call(): t.encode_files([path])
def check(): return t.encode("hello world").tolist() == [31373, 995]
""",
    "train_bpe": """
import glob
from quorvel import train_bpe
data = b"".join(open(p, "rb").read() for p in sorted(glob.glob({corpora!r})))
def call():
    while True:  # one training takes under 2 s when the machine is quick
        train_bpe(data, 300_000, [])
def check(): return train_bpe(b"ab ab ab", 257, [])[1] == [(b"a", b"b")]
""",
    # Bytes without a separator are one document, counted by one task: seconds of work.
    "pretokenized_counts of bytes": """
from quorvel import pretokenized_counts
data = text.encode() * 100
def call():
    while True:
        pretokenized_counts(data)
def check():
    return sorted(pretokenized_counts(b"hello world<|endoftext|>hello")) == [
        (b" world", 1), (b"hello", 2)]
""",
    "train_bpe counting bytes": """
from quorvel import train_bpe
data = text.encode() * 100
def call():
    while True:
        train_bpe(data, 300, [])
def check(): return train_bpe(b"ab ab ab", 257, [])[1] == [(b"a", b"b")]
""",
    "SentencePieceTokenizer.encode_no_normalize": """
from quorvel import SentencePieceTokenizer
sp = SentencePieceTokenizer.from_hf({llama2!r})
expected = sp.encode_no_normalize("\u2581hello\u2581world").tolist()
doc = text * 20
def call():
    while True:
        sp.encode_no_normalize(doc)
def check(): return sp.encode_no_normalize("\u2581hello\u2581world").tolist() == expected
""",
    # The first call that makes an array imports numpy; here that import is slow.
    "the first import of numpy": """
import importlib.abc
class SlowFirstNumpyImport(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name == "numpy":
            sys.meta_path.remove(self)
            time.sleep(60)
        return None
assert "numpy" not in sys.modules
sys.meta_path.insert(0, SlowFirstNumpyImport())
def call(): t.encode("hello world")
def check(): return t.encode("hello world").tolist() == [31373, 995]
""",
}


@pytest.mark.parametrize("case", CASES)
def test_interrupt_is_prompt_and_leaves_the_tokenizer_usable(case: str) -> None:
    rank_file = str(shared_path("vocab", "tiktoken", "r50k_base.tiktoken"))
    corpus = shared_path("corpus", "man_en.txt")
    setup = R50K.format(rank_file=rank_file) + TEXT.format(corpus=str(corpus))
    corpora = str(corpus.parent / "*.txt")
    llama2 = str(shared_path("vocab", "hf", "llama2.json"))
    setup += (textwrap.dedent(CASES[case]).replace("{corpora!r}", repr(corpora))
              .replace("{llama2!r}", repr(llama2)))
    child = subprocess.Popen([sys.executable, "-c", HARNESS.format(setup=setup)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "calling\n", child.stderr.read()
        # Well into the call, which runs for many seconds (past its arguments' conversion,
        # such as CPython making the UTF-8 form of a large str, which cannot be cut short).
        time.sleep(2.0)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        child.kill()
    assert child.returncode == 0, err
    result = json.loads(out.strip().splitlines()[-1])
    # The call must still have been running when the signal came, else nothing was tested.
    assert result["outcome"] == "KeyboardInterrupt", result
    result["latency"] = result["done"] - sent
    assert result["latency"] < 0.5, result
    assert result["check"], result

"""Thread control, fork safety and sharing: the pool size changes between calls without
changing any result; a process that has encoded can fork at once (even while another of
its threads is mid-batch) with parent and children encoding on; and many threads can use
one tokenizer at the same time."""

from __future__ import annotations

import hashlib
import json
import multiprocessing
import os
import signal
import subprocess
import sys
import threading
import time
from functools import cache

import awkward as ak
import numpy as np
import pytest

import quorvel
from quorvel import BPETokenizer, JsonlFileSource
from quorvel.__main__ import default_rank_file
from test_encode_batch import huge_document


def digest(result) -> str:
    """The ids and row lengths of an encode_batch result, hashed (fast for millions of ids)."""
    ids = ak.to_numpy(ak.flatten(result)).astype(np.uint32)
    counts = ak.to_numpy(ak.num(result)).astype(np.int64)
    return hashlib.sha256(ids.tobytes() + counts.tobytes()).hexdigest()


@cache
def r50k() -> BPETokenizer:
    return BPETokenizer.from_tiktoken(default_rank_file())


def sample_batch() -> list[str]:
    # A document large enough to be cut into pieces, and small ones around it.
    return [huge_document()[:3_000_000], "Hello world", "", "it's 12345 apples!!"] * 3


@pytest.fixture
def restore_threads():
    saved = quorvel.get_num_threads()
    yield
    quorvel.set_num_threads(saved)


def test_thread_count_changes_between_calls_and_never_the_results(restore_threads, tmp_path):
    docs = sample_batch()
    jsonl = tmp_path / "docs.jsonl"
    jsonl.write_text("".join(json.dumps({"text": d}) + "\n" for d in docs[:4]))
    outcomes = set()
    cpus = len(os.sched_getaffinity(0))
    for n in (1, 2, 3, 1):
        if n > cpus:
            with pytest.warns(RuntimeWarning, match="more than the"):
                quorvel.set_num_threads(n)
        else:
            quorvel.set_num_threads(n)
        assert quorvel.get_num_threads() == min(n, cpus)
        batch = digest(r50k().encode_batch(docs))
        files = digest(r50k().encode_files(JsonlFileSource([str(jsonl)])))
        outcomes.add((batch, files))
    assert len(outcomes) == 1


@pytest.mark.parametrize(
    "value, error, message",
    [
        (0, ValueError, "n must be a positive integer, got 0"),
        (-3, ValueError, "n must be a positive integer, got -3"),
        (2.0, TypeError, "argument 'n': expected int, got <class 'float'>"),
        (True, TypeError, "argument 'n': expected int, got <class 'bool'>"),
    ],
)
def test_refused_thread_counts(restore_threads, value, error, message):
    with pytest.raises(error) as raised:
        quorvel.set_num_threads(value)
    assert str(raised.value) == message


def test_thread_counts_above_the_cpus_are_capped_with_a_warning(restore_threads):
    # Like QUORVEL_NUM_THREADS: more threads than CPUs only compete for them.
    cpus = len(os.sched_getaffinity(0))
    for n in (cpus + 1, 4097, 2**40):
        with pytest.warns(RuntimeWarning) as warned:
            quorvel.set_num_threads(n)
        assert [str(w.message) for w in warned] == [
            f"set_num_threads({n}) is more than the {cpus} CPUs this process may use; "
            f"using {cpus} threads"]
        assert quorvel.get_num_threads() == cpus


def os_threads() -> int:
    return len(os.listdir("/proc/self/task"))


def encode_in_child(index: int) -> tuple[str, int]:
    # Runs in a forked child: the tokenizer and its pooled forks came from the parent. The
    # pool's threads are the child's own, started by this batch and still there after it.
    return digest(r50k().encode_batch(sample_batch()[index:])), os_threads()


def test_forked_children_encode_like_the_parent(restore_threads):
    quorvel.set_num_threads(2)
    parent = [digest(r50k().encode_batch(sample_batch()[i:])) for i in range(4)]
    with multiprocessing.get_context("fork").Pool(4) as children:
        results = children.map_async(encode_in_child, range(4)).get(timeout=300)
    assert [digest for digest, _ in results] == parent
    if os.path.isdir("/proc/self/task"):  # a child whose pool lost its threads has one
        assert all(threads >= 2 for _, threads in results), results
    assert digest(r50k().encode_batch(sample_batch())) == parent[0]


def wait_for_child(pid: int, seconds: float) -> int:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    pytest.fail("the forked child hung")


@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # a Python thread is running
def test_fork_while_another_thread_is_mid_batch(restore_threads):
    quorvel.set_num_threads(2)
    tokenizer = BPETokenizer.from_tiktoken(default_rank_file())
    docs = sample_batch()
    expected = digest(r50k().encode_batch(docs))
    expected_small = r50k().encode(docs[1]).tolist()
    in_batch = threading.Event()

    def batches() -> None:
        for _ in range(3):
            in_batch.set()
            assert digest(tokenizer.encode_batch(docs)) == expected

    busy = threading.Thread(target=batches)
    busy.start()
    in_batch.wait()
    time.sleep(0.05)
    pid = os.fork()
    if pid == 0:  # the child: its copy of the busy thread does not exist
        signal.alarm(120)
        ok = False
        try:
            ok = digest(tokenizer.encode_batch(docs)) == expected
            # The parent thread's borrow of the tokenizer is not carried over.
            ok = ok and tokenizer.encode(docs[1]).tolist() == expected_small
        finally:
            os._exit(0 if ok else 1)
    busy.join()
    assert wait_for_child(pid, 300) == 0
    assert digest(tokenizer.encode_batch(docs)) == expected


# Runs in its own process: a fork while another thread is deep in a long batch must return
# at once, the child must encode, and the parent's batch must finish unharmed.
FORK_DURING_BATCH = """
import os, sys, threading, time
from quorvel import BPETokenizer
t = BPETokenizer.from_tiktoken({rank_file!r})
docs = ["Hello world, it's 12345 apples!! " * 30_000] * 100
expected = [len(r) for r in t.encode_batch(docs[:2])]
started = threading.Event()
outcome = []
def batch():
    started.set()
    outcome.append([len(r) for r in t.encode_batch(docs)][:2] == expected)
busy = threading.Thread(target=batch)
busy.start()
started.wait()
time.sleep(0.3)
before = time.monotonic()
pid = os.fork()
if pid == 0:
    ok = t.encode("hello world").tolist() == [31373, 995]
    ok = ok and [len(r) for r in t.encode_batch(docs[:2])] == expected
    os._exit(0 if ok else 1)
forked_in = time.monotonic() - before
_, status = os.waitpid(pid, 0)
busy.join()
print(forked_in, os.waitstatus_to_exitcode(status), outcome)
"""


def fork_script_outcome(script: str) -> str:
    """Runs a script that forks while another thread works: the fork must return within a
    second and the child must encode; returns what the script printed after those two."""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    forked_in, child_status, outcome = run.stdout.split(maxsplit=2)
    assert float(forked_in) < 1.0
    assert child_status == "0"
    return outcome.strip()


def test_fork_returns_at_once_while_another_thread_runs_a_long_batch() -> None:
    script = FORK_DURING_BATCH.format(rank_file=str(default_rank_file()))
    assert fork_script_outcome(script) == "[True]"


# The same while another thread waits inside encode_files for a FIFO's writer: the reading
# thread holds nothing a fork needs.
FORK_DURING_FIFO_READ = """
import os, sys, threading, time
from quorvel import BPETokenizer
t = BPETokenizer.from_tiktoken({rank_file!r})
fifo = {fifo!r}
os.mkfifo(fifo)
rows = []
reader = threading.Thread(target=lambda: rows.extend(t.encode_files([fifo])))
reader.start()
time.sleep(0.5)  # the reader is now blocked opening or reading the FIFO
before = time.monotonic()
pid = os.fork()
if pid == 0:
    os._exit(0 if t.encode("hello world").tolist() == [31373, 995] else 1)
forked_in = time.monotonic() - before
_, status = os.waitpid(pid, 0)
with open(fifo, "w") as writer:
    writer.write("hello world")
reader.join()
print(forked_in, os.waitstatus_to_exitcode(status), [r.tolist() for r in rows])
"""


def test_fork_returns_at_once_while_another_thread_waits_on_a_fifo(tmp_path) -> None:
    script = FORK_DURING_FIFO_READ.format(rank_file=str(default_rank_file()),
                                          fifo=str(tmp_path / "fifo.txt"))
    assert fork_script_outcome(script) == "[[31373, 995]]"


def test_many_threads_share_one_tokenizer(restore_threads) -> None:
    quorvel.set_num_threads(2)
    tokenizer = BPETokenizer.from_tiktoken(default_rank_file())
    docs = sample_batch()[:4]
    small = ["Hello world", "it's 12345 apples!!", "", "naïve café"]
    batch_expected = digest(r50k().encode_batch(docs))
    small_expected = [r50k().encode(d).tolist() for d in small]
    failures = []
    deadline = time.monotonic() + 3.0

    def hammer(index: int) -> None:
        try:
            while time.monotonic() < deadline:
                if index % 2:
                    if digest(tokenizer.encode_batch(docs)) != batch_expected:
                        failures.append("encode_batch ids")
                else:
                    for doc, ids in zip(small, small_expected):
                        if tokenizer.encode(doc).tolist() != ids:
                            failures.append(f"encode ids of {doc!r}")
        except BaseException as error:  # any exception is a failure here
            failures.append(repr(error))

    # Daemons with a bounded join: a deadlock fails the test instead of hanging the run.
    threads = [threading.Thread(target=hammer, args=(i,), daemon=True) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    assert not any(t.is_alive() for t in threads), "threads sharing a tokenizer hung"
    assert failures == []

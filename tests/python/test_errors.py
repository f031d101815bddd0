"""Errors by kind: each bad argument or input raises the ordinary Python exception for it,
with a clear message, and never costs more than the input itself."""

from __future__ import annotations

import errno
import json
import os
import subprocess
import sys

import awkward as ak
import pytest

from conftest import shared_path
from quorvel import (BPETokenizer, JsonlFileSource, SentencePieceTokenizer, TextFileSource,
                     load_hf_json, pretokenized_counts, train_bpe)
from quorvel.__main__ import default_rank_file
from test_encode_files import write


def r50k_json_with_added_token(extra_id: int) -> str:
    """The bundled r50k vocabulary as tokenizer.json, its one added token given `extra_id`."""
    data = json.loads(BPETokenizer.from_tiktoken(default_rank_file()).to_hf_json())
    data["added_tokens"] = [{"id": extra_id, "content": "<|extra|>", "special": True,
                             "single_word": False, "lstrip": False, "rstrip": False,
                             "normalized": False}]
    return json.dumps(data)


@pytest.mark.parametrize(
    "call",
    [
        lambda p: BPETokenizer.from_tiktoken(p),
        lambda p: BPETokenizer.from_hf(p),
        lambda p: BPETokenizer.from_tiktoken(os.fsencode(p)),
        lambda p: BPETokenizer.from_tiktoken(default_rank_file()).encode_files([p]),
        lambda p: TextFileSource([p]),
        lambda p: train_bpe(p, 300, []),
    ],
    ids=["from_tiktoken", "from_hf", "bytes path", "encode_files", "TextFileSource",
         "train_bpe"],
)
def test_path_with_nul_is_refused_not_cut(call) -> None:
    # The part before the NUL names a real file: cutting there would load it.
    with pytest.raises(ValueError, match="embedded null byte"):
        call(str(default_rank_file()) + "\x00junk")


def test_awkward_arrays_with_missing_values_are_type_errors() -> None:
    tokenizer = BPETokenizer.from_tiktoken(default_rank_file())
    for array in (ak.Array(["a", None]), ak.Array([None, None]), ak.Array([b"x", None])):
        with pytest.raises(TypeError,
                           match="^awkward input must be an array of strings or bytestrings$"):
            tokenizer.encode_batch(array)
    assert tokenizer.encode_batch(ak.Array(["a", "b"])).to_list() == [[64], [65]]


@pytest.mark.parametrize("token_id", [99_999_999, 2**31, 2**32 - 1])
def test_token_ids_far_past_the_vocabulary_are_refused_cheaply(token_id: int) -> None:
    # Refused while reading the file, before any table indexed by id is built.
    with pytest.raises(RuntimeError, match=f"token id {token_id} .* is too large"):
        load_hf_json(r50k_json_with_added_token(token_id))
    # Gaps of reasonable size still load: an added token a little past the vocabulary.
    assert load_hf_json(r50k_json_with_added_token(60_000)).vocab_size == 60_001


def run_python(code: str, **env: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-W", "always", "-c", code], capture_output=True,
                          text=True, env={**os.environ, **env}, timeout=120)


# A setting never keeps quorvel from loading: a malformed one is ignored with a warning,
# an empty one (VAR= in a shell) silently, and the calls work with the default.
SETTING_CHECK = ("import quorvel; print(quorvel.get_num_threads()); "
                 "print(quorvel.BPETokenizer.from_hf(sys.argv[1]).encode_batch(['a b'] * 3))")


@pytest.mark.parametrize(
    ("name", "value", "warning"),
    [(name, value, f"RuntimeWarning: {name} must be a {kind} integer, got '{value}'; using ")
     for name, kind, values in (("QUORVEL_NUM_THREADS", "positive", ["abc", "0", "-2", "1.5"]),
                                ("QUORVEL_CACHE_MB", "non-negative", ["abc", "-1", "1.5", "64MB"]))
     for value in values]
    + [(name, "", None) for name in ("QUORVEL_NUM_THREADS", "QUORVEL_CACHE_MB")],
)
def test_malformed_settings_warn_and_leave_the_default(name, value, warning) -> None:
    path = str(shared_path("vocab/hf/gpt2.json"))
    default = subprocess.run([sys.executable, "-c", "import sys;" + SETTING_CHECK, path],
                             capture_output=True, text=True, timeout=120,
                             env={k: v for k, v in os.environ.items() if k != name})
    done = subprocess.run([sys.executable, "-W", "always", "-c", "import sys;" + SETTING_CHECK,
                           path], capture_output=True, text=True, timeout=120,
                          env={**os.environ, name: value})
    assert done.returncode == 0, done.stderr
    assert done.stdout == default.stdout
    if warning is None:
        assert done.stderr == ""
    else:
        assert warning in done.stderr


@pytest.mark.parametrize("value", ["0", "1", "256"])
def test_cache_setting_changes_no_id(value: str) -> None:
    code = ("import quorvel, sys; t = quorvel.BPETokenizer.from_hf(sys.argv[1]); "
            "print(t.encode('caching changes no id, caching changes no id ' * 200).tolist())")
    path = str(shared_path("vocab/hf/gpt2.json"))
    runs = [subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True,
                           env={**os.environ, **env}, timeout=120)
            for env in ({}, {"QUORVEL_CACHE_MB": value})]
    assert runs[0].returncode == 0 and runs[1].returncode == 0, runs[1].stderr
    assert runs[1].stdout == runs[0].stdout


def test_thread_setting_above_the_cpus_is_capped_with_a_warning() -> None:
    cpus = len(os.sched_getaffinity(0))
    done = run_python("import quorvel; print(quorvel.get_num_threads())",
                      QUORVEL_NUM_THREADS="1000000")
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{cpus}\n"
    assert (f"RuntimeWarning: QUORVEL_NUM_THREADS=1000000 is more than the {cpus} CPUs this "
            f"process may use; using {cpus} threads") in done.stderr
    done = run_python("import quorvel; print(quorvel.get_num_threads())",
                      QUORVEL_NUM_THREADS="1")
    assert (done.stdout, done.stderr) == ("1\n", "")


@pytest.mark.parametrize(
    "args, message",
    [
        (["--vocab", "/nonexistent/vocab.tiktoken", "x.txt"],
         "quorvel: Failed to read /nonexistent/vocab.tiktoken: No such file or directory\n"),
        (["/nonexistent/input.txt"], "quorvel: /nonexistent/input.txt: No such file or directory\n"),
        (["--vocab", "{bad}", "x.txt"], None),
    ],
    ids=["missing vocabulary", "missing input", "malformed tokenizer.json"],
)
def test_command_line_errors_are_one_line(tmp_path, args, message) -> None:
    bad = tmp_path / "bad.json"
    bad.write_text('{"model": {"vocab": {"a": -1}}}')
    args = [str(bad) if a == "{bad}" else a for a in args]
    done = subprocess.run([sys.executable, "-m", "quorvel", *args], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 1
    assert "Traceback" not in done.stderr
    assert done.stderr.startswith("quorvel: ") and done.stderr.count("\n") == 1, done.stderr
    if message is not None:
        assert done.stderr == message



OUT_OF_MEMORY = """
import resource
import awkward, numpy  # imported before the limit
from quorvel import BPETokenizer
from quorvel.__main__ import default_rank_file
t = BPETokenizer.from_tiktoken(default_rank_file())
doc = "hello world " * 20_000_000  # 40 million ids, 160 MB: more than the limit leaves room for
with open("/proc/self/statm") as statm:
    used = int(statm.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + (150 << 20), resource.RLIM_INFINITY))
try:
    t.encode_batch([doc])
    print("returned")
except MemoryError:
    print("MemoryError")
except BaseException as error:
    print(repr(error))
"""


def test_running_out_of_memory_is_memory_error() -> None:
    if not os.path.exists("/proc/self/statm"):
        pytest.skip("needs /proc to size the memory limit")
    # One thread: no pool thread needs to be started under the limit.
    done = run_python(OUT_OF_MEMORY, QUORVEL_NUM_THREADS="1")
    assert (done.stdout, done.returncode) == ("MemoryError\n", 0), done.stderr


# ---- a file that cannot be read: the same OSError from every entry point ---------------

def _unreadable(kind: str, tmp_path):
    """A path that cannot be read, and the errno expected for it (EIO for corrupt data)."""
    if kind == "missing":
        return tmp_path / "missing.txt", errno.ENOENT
    if kind == "directory":
        (tmp_path / "folder.txt").mkdir()
        return tmp_path / "folder.txt", errno.EISDIR
    path = write(tmp_path / f"corrupt.txt{kind}", " ".join(map(str, range(20_000))).encode())
    path.write_bytes(path.read_bytes()[:-40])  # cut short: the stream ends early
    return path, errno.EIO


_SOURCE_CALLS = {
    "encode_files(paths)": lambda p: BPETokenizer.from_tiktoken(default_rank_file()).encode_files([p]),
    "encode_files(TextFileSource)":
        lambda p: BPETokenizer.from_tiktoken(default_rank_file()).encode_files(TextFileSource([p])),
    "SentencePiece encode_files": lambda p: SentencePieceTokenizer.from_hf(
        shared_path("vocab", "hf", "llama2.json")).encode_files(JsonlFileSource([p])),
    "train_bpe(path)": lambda p: train_bpe(p, 300, []),
    "train_bpe(TextFileSource)": lambda p: train_bpe(TextFileSource([p], separator=b"\n"), 300, []),
    "pretokenized_counts(path)": lambda p: pretokenized_counts(p),
    "write_tokens": lambda p: BPETokenizer.from_tiktoken(default_rank_file()).write_tokens(
        TextFileSource([p]), p.parent / "ids"),
}


# What the training calls say failed, before the system's reason.
_FAILURE_WORDS = {"train_bpe(path)": "Failed to open file: ",
                  "pretokenized_counts(path)": "Failed to open file: ",
                  "train_bpe(TextFileSource)": "FileSource processing failed: "}


@pytest.mark.parametrize("kind", ["missing", "directory", ".gz", ".zst"])
@pytest.mark.parametrize("name", list(_SOURCE_CALLS))
def test_unreadable_file_is_the_oserror_of_its_errno(name, kind, tmp_path) -> None:
    path, number = _unreadable(kind, tmp_path)
    with pytest.raises(OSError) as error:
        _SOURCE_CALLS[name](path)
    words = _FAILURE_WORDS.get(name, "")
    assert error.value.strerror.startswith(words), error.value
    error.value.strerror = error.value.strerror[len(words):]
    # The subclass of the errno (FileNotFoundError, IsADirectoryError; OSError for EIO).
    assert type(error.value) is type(OSError(number, "")), error.value
    assert (error.value.errno, error.value.filename) == (number, str(path))
    if kind.startswith("."):  # what went wrong with the data, not only that it did
        assert "end" in error.value.strerror, error.value
    else:
        assert error.value.strerror == os.strerror(number)

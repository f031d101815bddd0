"""train_bpe and pretokenized_counts: argument rules, result shape, the three corpus readers
(bytes, path, file source) and independence from the number of threads."""

from __future__ import annotations

import base64
import gzip
import json
import os
import random
import re
import subprocess
import sys
from collections import Counter
from pathlib import Path

import pytest
import regex

import quorvel
from conftest import END_OF_TEXT, R50K_PATTERN, corpus_documents
from generated_text import random_texts
from quorvel import (
    BPETokenizer,
    InternalError,
    JsonlFileSource,
    TextFileSource,
    pretokenized_counts,
    train_bpe,
)

R50K = regex.compile(R50K_PATTERN)
SEP = END_OF_TEXT.encode()
MODES = ["huggingface", "raw_token_ids", "assembled_bytes"]


def reference_counts(data: bytes, separator: bytes) -> Counter:
    docs = data.split(separator) if separator else [data]
    return Counter(p.encode() for d in docs if d for p in R50K.findall(d.decode()))


def sample_corpus() -> bytes:
    docs = corpus_documents("man_en")[:40] + corpus_documents("man_ru")[:10]
    return SEP.join(d.encode() for d in docs)


# ---- pretokenized_counts --------------------------------------------------------------


@pytest.mark.parametrize(
    "text, separator, expected",
    [
        (b"hello world<|endoftext|>hello", None, {b"hello": 2, b" world": 1}),
        # As one document, pretokens run across what would have been the separator.
        (b"hello world<|endoftext|>hello", b"",
         {b"hello": 2, b" world": 1, b"<|": 1, b"endoftext": 1, b"|>": 1}),
        (b"a||b|", b"|", {b"a": 1, b"b": 1}),
        (b"", None, {}),
    ],
)
def test_pretokenized_counts_examples(text, separator, expected) -> None:
    got = pretokenized_counts(text, separator=separator)
    assert isinstance(got, list) and all(isinstance(e, tuple) and len(e) == 2 for e in got)
    assert dict(got) == expected and len(got) == len(expected)


def test_pretokenized_counts_equal_the_splitting_expression() -> None:
    data = sample_corpus() + SEP + SEP.join(t.encode() for t in random_texts(4, 200))
    assert Counter(dict(pretokenized_counts(data))) == reference_counts(data, SEP)


@pytest.mark.parametrize(
    "args, kwargs, name",
    [
        (("text",), {}, "text"),
        ((bytearray(b"text"),), {}, "text"),
        ((b"text", "sep"), {}, "separator"),
        ((), {"text": b"x", "separator": 1}, "separator"),
        ((), {"separator": b"x"}, "text"),
        ((b"x",), {"other": 1}, "other"),
    ],
)
def test_pretokenized_counts_refuses_bad_arguments(args, kwargs, name) -> None:
    with pytest.raises(TypeError, match=name):
        pretokenized_counts(*args, **kwargs)


def test_progress_lines_go_to_the_process_streams(capfd) -> None:
    pretokenized_counts(b"a b c")
    err = capfd.readouterr().err.splitlines()
    assert err[0] == f"Using {quorvel_threads()} threads for pretokenization"
    assert err[1].startswith("Pretokenization took ")
    train_bpe(b"ab ab", 258, [])
    out = capfd.readouterr().out.splitlines()
    assert out == ["2 unique words", "Starting merges"]


def quorvel_threads() -> int:
    env = os.environ.get("QUORVEL_NUM_THREADS", "")
    cpus = len(os.sched_getaffinity(0))
    return min(int(env), cpus) if env.isdigit() and int(env) > 0 else cpus


# ---- train_bpe: result shape and rules ------------------------------------------------


def test_result_shape() -> None:
    specials = ["<|endoftext|>", "<|pad|>"]
    vocab, merges = train_bpe(sample_corpus(), 700, specials)
    assert isinstance(vocab, dict) and isinstance(merges, list)
    assert list(vocab) == list(range(700))
    assert all(vocab[b] == bytes([b]) for b in range(256))
    assert [vocab[256], vocab[257]] == [s.encode() for s in specials]
    assert len(merges) == 700 - 258
    for k, merge in enumerate(merges):
        assert isinstance(merge, tuple) and all(isinstance(part, bytes) for part in merge)
        assert vocab[258 + k] == merge[0] + merge[1]


def test_first_merges_of_a_tiny_corpus() -> None:
    vocab, merges = train_bpe(b"ab<|endoftext|>ab<|endoftext|>ab<|endoftext|>bc<|endoftext|>bc",
                              258, ["<|endoftext|>"])
    assert merges == [(b"a", b"b")] and vocab[257] == b"ab"
    # A space ranks after every printable byte in the huggingface order only.
    data = b" a<|endoftext|>ab"
    assert train_bpe(data, 257, [])[1] == [(b"a", b"b")]
    assert train_bpe(data, 257, [], tie_breaking="raw_token_ids")[1] == [(b" ", b"a")]
    assert train_bpe(data, 257, [], "assembled_bytes")[1] == [(b" ", b"a")]


@pytest.mark.parametrize(
    "data, vocab_size, specials, size, merge_count",
    [
        (b"", 300, [], 256, 0),  # no pretokens, no pairs
        (b"abc abc", 100, ["<|endoftext|>"], 257, 0),  # smaller than bytes + specials
        (b"abc abc", 257, ["<|endoftext|>"], 257, 0),
        (b"abc abc", 0, [], 256, 0),
    ],
)
def test_no_merges_when_nothing_to_do(data, vocab_size, specials, size, merge_count) -> None:
    vocab, merges = train_bpe(data, vocab_size, specials)
    assert len(vocab) == size and len(merges) == merge_count


def test_argument_errors() -> None:
    with pytest.raises(InternalError, match=r"^vocab_size must be less than 2\^32$"):
        train_bpe(b"x", 2**32, [])
    assert not isinstance(InternalError("x"), Exception)
    # A user's mistake: an ordinary ValueError, that is also the promised InternalError.
    with pytest.raises(ValueError, match=r"^vocab_size must be less than 2\^32$") as error:
        train_bpe(b"x", 2**40, [])
    assert isinstance(error.value, InternalError)
    with pytest.raises(OverflowError, match="vocab_size"):
        train_bpe(b"x", -1, [])
    with pytest.raises(OverflowError, match="vocab_size"):
        train_bpe(b"x", 2**64, [])
    with pytest.raises(TypeError, match="vocab_size"):
        train_bpe(b"x", 300.0, [])
    with pytest.raises(TypeError, match="special_tokens"):
        train_bpe(b"x", 300, "<|endoftext|>")
    with pytest.raises(TypeError, match="special_tokens"):
        train_bpe(b"x", 300, [b"<|endoftext|>"])
    with pytest.raises(TypeError, match="tie_breaking"):
        train_bpe(b"x", 300, [], 1)
    with pytest.raises(TypeError, match="separator"):
        train_bpe(b"x", 300, [], separator="|")
    with pytest.raises(TypeError, match="in_data must be bytes, a path, or a FileSource"):
        train_bpe(12, 300, [])
    with pytest.raises(TypeError, match="in_data must be bytes, a path, or a FileSource"):
        train_bpe([b"x"], 300, [])
    with pytest.raises(TypeError):
        train_bpe(b"x", 300)
    # An index-like vocab_size is accepted.
    assert len(train_bpe(b"x", True, [])[0]) == 256


def test_tie_breaking_must_be_exact() -> None:
    message = ("tie_breaking must be 'huggingface', 'raw_token_ids', or 'assembled_bytes', "
               'got "HuggingFace"')
    with pytest.raises(ValueError) as error:
        train_bpe(b"x", 300, [], "HuggingFace")
    assert str(error.value) == message
    with pytest.raises(ValueError) as error:
        train_bpe(b"x", 300, [], 'a"\n')
    assert str(error.value).endswith(r'got "a\"\n"')
    # The order of the checks: vocab_size before tie_breaking before touching any file.
    with pytest.raises(InternalError):
        train_bpe("/nonexistent", 2**32, [], "nope")
    with pytest.raises(ValueError):
        train_bpe("/nonexistent", 300, [], "nope")


def test_paths(tmp_path: Path) -> None:
    missing = tmp_path / "missing.txt"
    with pytest.raises(FileNotFoundError) as error:
        train_bpe(str(missing), 300, [])
    assert str(error.value) == (
        f"[Errno 2] Failed to open file: No such file or directory: '{missing}'")
    parquet = tmp_path / "corpus.parquet"  # read as Parquet, not as text (test_parquet.py)
    with pytest.raises(FileNotFoundError):
        train_bpe(parquet, 300, [])
    hidden = tmp_path / ".parquet"  # no extension: read as text
    hidden.write_bytes(b"ab ab")
    assert train_bpe(hidden, 257, [])[1] == [(b"a", b"b")]
    with pytest.raises(IsADirectoryError, match=f"Is a directory: '{tmp_path}'"):
        train_bpe(str(tmp_path), 300, [])


def test_bytes_path_and_file_sources_agree(tmp_path: Path) -> None:
    data = sample_corpus()
    docs = data.split(SEP)
    text = tmp_path / "corpus.txt"
    text.write_bytes(data)
    with gzip.open(tmp_path / "corpus.txt.gz", "wb") as f:
        f.write(data)
    jsonl = tmp_path / "corpus.jsonl"
    jsonl.write_text("".join(json.dumps({"text": d.decode()}) + "\n" for d in docs))
    with gzip.open(tmp_path / "corpus.jsonl.gz", "wt") as f:
        f.write(jsonl.read_text())

    expected = train_bpe(data, 1200, ["<|endoftext|>"])
    assert train_bpe(text, 1200, ["<|endoftext|>"]) == expected
    assert train_bpe(str(text), 1200, ["<|endoftext|>"], separator=SEP) == expected
    # A bare path is read as encode_files reads it: decompressed, and JSON Lines by name.
    for path in ("corpus.txt.gz", "corpus.jsonl", "corpus.jsonl.gz"):
        assert train_bpe(tmp_path / path, 1200, ["<|endoftext|>"]) == expected, path
    counts = sorted(pretokenized_counts(data))
    for path in ("corpus.txt", "corpus.txt.gz", "corpus.jsonl.gz"):
        assert sorted(pretokenized_counts(tmp_path / path)) == counts, path
    for source in [TextFileSource([text], separator=SEP), JsonlFileSource([jsonl]),
                   TextFileSource([str(tmp_path / "corpus.txt.gz")], separator=SEP),
                   JsonlFileSource([tmp_path / "corpus.jsonl.gz"])]:
        assert train_bpe(source, 1200, ["<|endoftext|>"]) == expected, repr(source)

    # A plain and a compressed copy together count every pretoken twice.
    doubled = train_bpe(data + SEP + data, 1200, [])
    both = TextFileSource([text, tmp_path / "corpus.txt.gz"], separator=SEP)
    assert train_bpe(both, 1200, []) == doubled


def test_file_source_progress_and_failures(tmp_path: Path, capfd) -> None:
    text = tmp_path / "a.txt"
    text.write_bytes(b"ab ab")
    train_bpe(TextFileSource([text]), 257, [])
    err = capfd.readouterr().err.splitlines()
    # What is read, how it is read, how much and how long: no debug dumps.
    assert err[:2] == [f"FileSource: processing 1 files across {quorvel_threads()} threads",
                       f'Processing "{text}" (text, one document, uncompressed)']
    assert re.fullmatch(rf'Counted "{re.escape(str(text))}": 5 B in [0-9.]+(ns|µs|ms|s)', err[2])
    train_bpe(text, 257, [], separator=b"|")  # a bare path: the file's progress too
    assert f'Processing "{text}" (text split at "|", uncompressed)' in capfd.readouterr().err
    lines = tmp_path / "lines.jsonl"
    lines.write_bytes(b'{"text": "ab ab"}\n{"txt": "ab"}\n')
    missing = tmp_path / "missing.jsonl.zst"
    with pytest.raises(FileNotFoundError) as error:
        train_bpe(JsonlFileSource([lines, missing], skip_invalid=True), 300, [])
    assert error.value.filename == str(missing)
    # Corrupt compressed data fails instead of training on what came before it.
    corrupt = tmp_path / "corrupt.txt.gz"
    corrupt.write_bytes(gzip.compress(b"ab " * 10000)[:-30])
    for source in (TextFileSource([corrupt]), corrupt):
        with pytest.raises(OSError, match=r"unexpected end of gzip data.*: '.*corrupt\.txt\.gz'$"):
            train_bpe(source, 300, [])
    with pytest.raises(ValueError, match=r'lines\.jsonl: line 2: no field "text"$'):
        train_bpe(lines, 300, [])
    with pytest.warns(UserWarning, match="^skipped 1 unreadable JSON Lines lines$"):
        assert train_bpe(JsonlFileSource([lines], skip_invalid=True), 257, [])[1] == [(b"a", b"b")]


# ---- the same result on any number of threads -----------------------------------------

THREADS_SCRIPT = """
import sys, hashlib
from quorvel import JsonlFileSource, TextFileSource, train_bpe
text, jsonl = sys.argv[1], sys.argv[2]
inputs = [open(text, "rb").read(), TextFileSource([text], separator=b"<|endoftext|>"),
          JsonlFileSource([jsonl])]
for mode in ("huggingface", "raw_token_ids", "assembled_bytes"):
    for in_data in inputs:
        vocab, merges = train_bpe(in_data, 2000, ["<|endoftext|>"], mode)
        print(mode, hashlib.sha256(repr((sorted(vocab.items()), merges)).encode()).hexdigest())
"""


def test_same_result_with_1_2_and_8_threads(tmp_path: Path) -> None:
    data = sample_corpus()
    text = tmp_path / "corpus.txt"
    text.write_bytes(data)
    jsonl = tmp_path / "corpus.jsonl"
    jsonl.write_text("".join(json.dumps({"text": d.decode()}) + "\n" for d in data.split(SEP)))
    outputs = set()
    for threads in ("1", "2", "8"):
        env = dict(os.environ, QUORVEL_NUM_THREADS=threads,
                   PYTHONPATH=os.pathsep.join(sys.path))
        run = subprocess.run([sys.executable, "-c", THREADS_SCRIPT, str(text), str(jsonl)],
                             env=env, capture_output=True, text=True, check=True)
        used = min(int(threads), len(os.sched_getaffinity(0)))  # capped at the CPUs
        assert f"Using {used} threads for pretokenization" in run.stderr
        results = [line for line in run.stdout.splitlines() if line.startswith(tuple(MODES))]
        assert len(results) == 9 and len(set(results)) == 3, "bytes and file sources agree"
        outputs.add("\n".join(results))
    assert len(outputs) == 1


def test_any_bytes_are_counted_and_trained(tmp_path: Path) -> None:
    # Not UTF-8: the pieces are unspecified, but every byte lands in exactly one of them.
    rng = random.Random(9)
    data = bytes(rng.randrange(256) for _ in range(200_000))
    counts = pretokenized_counts(data, separator=b"")
    assert sum(len(piece) * count for piece, count in counts) == len(data)
    vocab, merges = train_bpe(data, 400, [])
    assert len(vocab) == 400
    assert all(vocab[256 + k] == a + b for k, (a, b) in enumerate(merges))


# ---- a trained vocabulary as a rank file ----------------------------------------------


def test_rank_file_from_trained_vocabulary_round_trips(tmp_path: Path) -> None:
    data = sample_corpus()
    vocab, _ = train_bpe(data, 3000, [])
    assert len(set(vocab.values())) == len(vocab), "no token bytes twice on this corpus"
    rank_file = tmp_path / "trained.tiktoken"
    rank_file.write_text("".join(f"{base64.b64encode(t).decode()} {i}\n"
                                 for i, t in vocab.items()))
    tokenizer = BPETokenizer.from_tiktoken(rank_file)
    assert tokenizer.vocab_size == 3001  # "<|endoftext|>" follows the ranks
    for doc in data.split(SEP)[:20]:
        ids = tokenizer.encode(doc)
        assert tokenizer.decode(ids) == doc
        assert int(ids.max()) < 3000
    # The training text compresses: merges learned from it apply to it.
    ids = tokenizer.encode(data.split(SEP)[0])
    assert len(ids) < len(data.split(SEP)[0]) / 2


def test_public_names() -> None:
    assert quorvel.train_bpe is train_bpe and quorvel.pretokenized_counts is pretokenized_counts
    assert train_bpe.__text_signature__ == (
        '(in_data, vocab_size, special_tokens, tie_breaking="huggingface", separator=None)')
    assert pretokenized_counts.__text_signature__ == "(text, separator=None)"

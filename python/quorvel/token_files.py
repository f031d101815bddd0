"""Writing a corpus to the token files that training frameworks read.

``write_tokens`` encodes files (or documents in memory) and streams the ids to disk
through a ``TokenWriter``: the engine writes each batch while the next is encoded, so
memory stays a few batches whatever the corpus's size. Around that it keeps a manifest,
``PREFIX.manifest.json``, rewritten atomically after every run of inputs, from which a
rerun with ``resume=True`` goes on where a killed one stopped, giving the same files byte
for byte; Parquet shards are made here from the engine's finished ids (through pyarrow).
"""

from __future__ import annotations

import contextlib
import dataclasses
import hashlib
import json
import os
import sys
import threading
import time
import warnings
from collections.abc import Iterable, Iterator
from pathlib import Path
from typing import Any

from quorvel.quorvel_rs import (FileSource, JsonlFileSource, SkippedLinesWarning,
                                TextFileSource, TokenWriter, file_format)
from quorvel.parquet import ParquetFileSource

FORMATS = ("npy", "bin", "megatron", "parquet")
DTYPES = ("uint16", "uint32", "int32")

# Inputs handed to one encode_files call: a run ends at this much on disk or this many
# files, and after each run the position is made durable and the manifest rewritten. A
# checkpoint (two fsyncs and a manifest) every 256 MB costs well under 1% of encoding it;
# a killed run loses at most that much work.
RUN_BYTES = 256 << 20
RUN_FILES = 4096

# Rows per Parquet row group: 64Ki documents of a few thousand ids are tens of MB.
PARQUET_ROW_GROUP_ROWS = 1 << 16

MANIFEST_VERSION = 1


@dataclasses.dataclass(frozen=True)
class WriteSummary:
    """What ``write_tokens`` did: the documents and tokens (bos and eos included) of the
    whole output, the bytes of the inputs this call read (their size on disk; 0 for
    documents in memory), how long it took, the output's files in order, the manifest,
    the inputs skipped as already written by an earlier run (``resume``), and the JSON
    Lines lines skipped as unreadable (``skip_invalid``)."""

    documents: int
    tokens: int
    bytes_read: int
    seconds: float
    files: list[str]
    manifest: str
    inputs_skipped: int = 0
    lines_skipped: int = 0


# --- inputs ---------------------------------------------------------------------------


def file_kind(path: str | os.PathLike) -> str:
    """Which reader takes a file, by its name as the engine reads names (file_format):
    "jsonl" (``*.jsonl``, optionally followed by .gz, .zst or .zstd, in any case),
    "parquet" (``*.parquet``) or "text". A compressed Parquet name is "text": the file
    readers refuse it, saying that Parquet compresses its pages itself."""
    kind, compression = file_format(path)
    return "text" if kind == "parquet" and compression is not None else kind


def expand_paths(paths: Iterable[str | os.PathLike]) -> list[str]:
    """The paths given, with every file below each directory whose path below it has no
    part starting with a dot, in sorted order, in place of the directory."""
    files: list[str] = []
    for given in paths:
        path = Path(os.fsdecode(os.fspath(given)))
        if not path.is_dir():
            files.append(str(path))
            continue
        found = (p for p in path.rglob("*")
                 if not any(part.startswith(".") for part in p.relative_to(path).parts))
        files.extend(sorted(str(p) for p in found if p.is_file()))
    return files


@dataclasses.dataclass(frozen=True)
class Input:
    path: str
    size: int
    mtime_ns: int

    @staticmethod
    def of(path: str) -> Input:
        """The file as it is now: regular files by size and modification time; anything
        else (a pipe, a device, a missing file) with zeros, so that it never counts as
        unchanged."""
        try:
            stat = os.stat(path)
        except OSError:
            return Input(path, 0, 0)
        if not os.path.isfile(path):
            return Input(path, 0, 0)
        return Input(path, stat.st_size, stat.st_mtime_ns)

    def record(self) -> dict:
        return {"path": self.path, "size": self.size, "mtime_ns": self.mtime_ns}


@dataclasses.dataclass
class Files:
    """File inputs: the paths and how to make the source of a run of them."""

    inputs: list[Input]
    make_source: Any  # list[str] -> a file source; None: by each file's kind
    field: str = "text"
    separator: bytes | None = None
    skip_invalid: bool = False

    def source(self, paths: list[str]) -> Any:
        if self.make_source is not None:
            return self.make_source(paths)
        kind = file_kind(paths[0])
        if kind == "jsonl":
            return JsonlFileSource(paths, field=self.field, skip_invalid=self.skip_invalid)
        if kind == "parquet":
            return ParquetFileSource(paths, column=self.field)
        return TextFileSource(paths, separator=self.separator)

    def runs(self) -> list[list[Input]]:
        """The inputs cut into runs of one kind, each at most RUN_BYTES on disk (or one
        file) and RUN_FILES files. They are cut the same way however many are done, so
        a resumed run checkpoints where an uninterrupted one does."""
        runs: list[list[Input]] = []
        size = 0
        for item in self.inputs:
            if runs and (self.make_source is not None
                         or file_kind(item.path) == file_kind(runs[-1][0].path)) \
                    and len(runs[-1]) < RUN_FILES and size + item.size <= RUN_BYTES:
                runs[-1].append(item)
                size += item.size
            else:
                runs.append([item])
                size = item.size
        return runs


def resolve_source(source: Any, field: str, separator: bytes | None,
                   skip_invalid: bool) -> Files | Iterator[Any]:
    """File inputs, or an iterator over batches of documents in memory."""
    if isinstance(source, TextFileSource):
        sep = source.separator
        return Files([Input.of(p) for p in source.paths],
                     lambda paths: TextFileSource(paths, separator=sep))
    if isinstance(source, JsonlFileSource):
        name, skip = source.field, source.skip_invalid
        return Files([Input.of(p) for p in source.paths],
                     lambda paths: JsonlFileSource(paths, field=name, skip_invalid=skip))
    if isinstance(source, ParquetFileSource):
        column, rows, nulls = source.column, source.batch_rows, source.skip_nulls
        return Files([Input.of(p) for p in source.paths],
                     lambda paths: ParquetFileSource(paths, column, rows, skip_nulls=nulls))
    if isinstance(source, FileSource):
        raise TypeError(f"unsupported file source: {type(source).__name__}")
    if isinstance(source, (str, bytes, os.PathLike)):
        source = [source]
    if isinstance(source, (list, tuple)):
        if not all(isinstance(p, (str, bytes, os.PathLike)) for p in source):
            raise TypeError("a list or tuple source holds paths; give documents in memory as "
                            "an Arrow column, an awkward Array or an iterator of batches")
        return Files([Input.of(p) for p in expand_paths(source)], None, field, separator,
                     skip_invalid)
    if hasattr(source, "__arrow_c_stream__") or hasattr(source, "__arrow_c_array__") \
            or type(source).__module__.startswith("awkward"):
        return iter([source])
    if isinstance(source, Iterable):
        return iter(source)
    raise TypeError(
        "expected files (a path, a directory, a list of paths or a file source) or "
        f"documents (an Arrow column, an awkward Array or an iterator of batches), got "
        f"{type(source).__name__}")


# --- options --------------------------------------------------------------------------


def token_id(tokenizer: Any, value: str | int | None, name: str) -> int | None:
    """A boundary token given by its text (which must encode to one id) or by its id."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise TypeError(f"{name} must be a token's text (str) or id (int), "
                        f"got {type(value).__name__}")
    if isinstance(value, int):
        if not 0 <= value < tokenizer.vocab_size:
            raise ValueError(f"{name}={value} is not an id of this vocabulary "
                             f"(vocab_size {tokenizer.vocab_size})")
        return value
    ids = tokenizer.encode(value).tolist()
    if len(ids) != 1:
        raise ValueError(f"{name}={value!r} is not one token of this vocabulary "
                         f"(it encodes to {len(ids)} ids)")
    return ids[0]


def choose_dtype(dtype: str | None, format: str, vocab_size: int) -> str:
    """uint16 when every id fits, else uint32 (int32 for megatron); an explicit dtype is
    refused when the vocabulary's ids do not fit it."""
    if dtype is None:
        if vocab_size <= 1 << 16:
            return "uint16"
        return "int32" if format == "megatron" else "uint32"
    if dtype not in DTYPES:
        raise ValueError(f"dtype must be one of {', '.join(DTYPES)}, got {dtype!r}")
    if format == "megatron" and dtype == "uint32":
        raise ValueError("megatron files hold uint16 or int32 ids: use dtype='int32'")
    limit = {"uint16": 1 << 16, "uint32": 1 << 32, "int32": 1 << 31}[dtype]
    if vocab_size > limit:
        raise ValueError(f"dtype={dtype!r} cannot hold the ids of this vocabulary "
                         f"({vocab_size:,} tokens; {dtype} holds {limit:,})")
    return dtype


def shard_size(shard_tokens: int | None, shard_bytes: int | None, dtype: str) -> int:
    if shard_tokens is not None and shard_bytes is not None:
        raise ValueError("give shard_tokens or shard_bytes, not both")
    for name, value in (("shard_tokens", shard_tokens), ("shard_bytes", shard_bytes)):
        if value is not None and (isinstance(value, bool) or not isinstance(value, int)
                                  or value < 1):
            raise ValueError(f"{name} must be a positive integer, got {value!r}")
    if shard_bytes is not None:
        width = 2 if dtype == "uint16" else 4
        return -(-shard_bytes // width)
    return shard_tokens or 0


def tokenizer_fingerprint(tokenizer: Any) -> str:
    """SHA-256 of the tokenizer as tokenizer.json: equal for tokenizers that give equal
    ids; falls back to the vocabulary and merges when it cannot be written as JSON."""
    digest = hashlib.sha256()
    try:
        digest.update(tokenizer.to_hf_json().encode())
    except RuntimeError:
        digest.update(repr((type(tokenizer).__name__, sorted(tokenizer.vocab.items()),
                            tokenizer.merges)).encode())
    return digest.hexdigest()


# --- the manifest ---------------------------------------------------------------------


class Manifest:
    """PREFIX.manifest.json: what the output holds and how it was made. Rewritten whole,
    under a temporary name and renamed, after every checkpoint, so a reader (and a
    resumed run) always sees a consistent one."""

    def __init__(self, prefix: str, settings: dict) -> None:
        self.path = Path(prefix + ".manifest.json")
        self.settings = settings
        self.inputs: list[dict] = []
        self.shards: list[dict] = []
        self.position: dict = {"shard": 0, "shard_documents": 0, "shard_tokens": 0,
                               "documents": 0, "tokens": 0}
        self.complete = False

    def load_earlier(self, prefix: str, inputs: list[Input]) -> None:
        """Takes over what an earlier run recorded, refusing when it was made another way
        or its inputs have changed since."""
        earlier = json.loads(self.path.read_text(encoding="utf-8"))
        if earlier.get("version") != MANIFEST_VERSION:
            raise ValueError(f"cannot resume {prefix}: {self.path} is not a manifest this "
                             "version of quorvel writes")
        if earlier["tokenizer"] != self.settings["tokenizer"]:
            raise ValueError(f"cannot resume {prefix}: the tokenizer differs from the one "
                             f"that wrote {self.path}")
        for key, value in self.settings.items():
            if earlier.get(key) != value:
                raise ValueError(f"cannot resume {prefix}: {key} was {earlier.get(key)!r}, "
                                 f"now {value!r}")
        for index, done in enumerate(earlier["inputs"]):
            now = inputs[index].record() if index < len(inputs) else None
            if now is None or any(now[key] != done[key] for key in ("path", "size", "mtime_ns")):
                raise ValueError(f"cannot resume {prefix}: input {done['path']} is not as it "
                                 f"was when {self.path} recorded it (path, size or "
                                 "modification time differ)")
        self.inputs = earlier["inputs"]
        self.shards = earlier["shards"]
        self.position = earlier["position"]
        self.complete = earlier["complete"]

    def files_of_earlier_run(self) -> set[str]:
        """The file names an earlier manifest on this prefix lists (none if unreadable)."""
        try:
            earlier = json.loads(self.path.read_text(encoding="utf-8"))
            return {os.path.basename(file) for shard in earlier["shards"]
                    for file in shard["files"]}
        except (OSError, ValueError, KeyError, TypeError):
            return set()

    def write(self) -> None:
        body = {"version": MANIFEST_VERSION, **self.settings, "complete": self.complete,
                "documents": self.position["documents"], "tokens": self.position["tokens"],
                "shards": self.shards, "inputs": self.inputs, "position": self.position}
        write_atomically(self.path, (json.dumps(body, indent=1) + "\n").encode())


def write_atomically(path: Path, data: bytes) -> None:
    temporary = path.with_name(f".{path.name}.tmp")
    with open(temporary, "wb") as file:
        file.write(data)
        file.flush()
        os.fsync(file.fileno())
    os.replace(temporary, path)


# --- Parquet ----------------------------------------------------------------------------


def publish_parquet(shard: dict, target: str, dtype: str) -> None:
    """Turns a finished shard's ids and offsets (two temporary .npy files) into
    NAME.parquet: one row per document, its ids in the large_list column "ids". The .npy
    files stay: until the next checkpoint, a resumed run may need them again."""
    import numpy as np

    from quorvel.parquet import _pyarrow

    pa = _pyarrow("writing")
    ids_path, offsets_path = shard["files"]
    ids = np.load(ids_path, mmap_mode="r")
    offsets = np.load(offsets_path, mmap_mode="r")
    value_type = pa.uint16() if dtype == "uint16" else pa.int32() if dtype == "int32" else pa.uint32()
    schema = pa.schema([pa.field("ids", pa.large_list(value_type), nullable=False)])
    temporary = os.path.join(os.path.dirname(target) or ".", f".{os.path.basename(target)}.tmp")
    with pa.parquet.ParquetWriter(temporary, schema) as writer:
        rows = len(offsets) - 1
        for first in range(0, max(rows, 1), PARQUET_ROW_GROUP_ROWS):
            last = min(first + PARQUET_ROW_GROUP_ROWS, rows)
            start, end = int(offsets[first]), int(offsets[last])
            column = pa.LargeListArray.from_arrays(
                pa.array(np.asarray(offsets[first:last + 1]) - start, type=pa.int64()),
                pa.array(np.asarray(ids[start:end]), type=value_type))
            writer.write_table(pa.Table.from_arrays([column], schema=schema))
    with open(temporary, "rb+") as written:
        os.fsync(written.fileno())
    os.replace(temporary, target)


# --- progress ---------------------------------------------------------------------------


def bytes_read_by_process() -> int | None:
    """What this process has read from files so far (Linux's rchar), or None."""
    try:
        with open("/proc/self/io", "rb") as io:
            for line in io:
                if line.startswith(b"rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Progress:
    """A line on standard error, redrawn twice a second from its own thread while the
    engine writes (it releases the interpreter lock): MB/s of input, tokens/s and, when
    the input's size is known, an ETA. Within a run of inputs, the bytes read are what the
    process has read since the run began (so a single large file moves too; compressed
    files count as stored, like their sizes), at most the run's size."""

    def __init__(self, writer: TokenWriter, total_bytes: int, enabled: bool) -> None:
        self.writer = writer
        self.total_bytes = total_bytes
        self.bytes_done = 0  # inputs of finished runs
        self.run_bytes = 0   # the size of the run being written
        self.read_at_run_start: int | None = None
        self.tokens_at_start = writer.tokens
        self.start = time.monotonic()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True) if enabled else None
        if self.thread is not None:
            self.thread.start()

    def begin_run(self, size: int) -> None:
        self.run_bytes = size
        self.read_at_run_start = bytes_read_by_process()

    def end_run(self) -> None:
        self.bytes_done += self.run_bytes
        self.run_bytes = 0

    def bytes_now(self) -> int:
        read, start = bytes_read_by_process(), self.read_at_run_start
        in_run = min(read - start, self.run_bytes) if read is not None and start is not None else 0
        return self.bytes_done + max(in_run, 0)

    def line(self) -> str:
        elapsed = max(time.monotonic() - self.start, 1e-9)
        tokens = self.writer.tokens - self.tokens_at_start
        done = self.bytes_now()
        text = (f"{done / 1e6:,.0f}"
                + (f"/{self.total_bytes / 1e6:,.0f}" if self.total_bytes else "")
                + f" MB, {done / 1e6 / elapsed:,.1f} MB/s, {tokens:,} tokens, "
                f"{tokens / elapsed / 1e6:,.2f} M tokens/s, {elapsed:,.0f} s")
        if self.total_bytes and done:
            remaining = elapsed * (self.total_bytes - done) / done
            text += f", ETA {remaining:,.0f} s"
        return text

    def run(self) -> None:
        shown = False
        while not self.stopped.wait(0.5):
            if time.monotonic() - self.start >= 1.0:  # short runs draw nothing
                sys.stderr.write("\r\x1b[K" + self.line())
                sys.stderr.flush()
                shown = True
        if shown:
            sys.stderr.write("\r\x1b[K" + self.line() + "\n")
            sys.stderr.flush()

    def stop(self) -> None:
        self.stopped.set()
        if self.thread is not None:
            self.thread.join()


# --- writing ----------------------------------------------------------------------------


class SkippedLines:
    """Counts the JSON Lines lines that encode_files skipped (its SkippedLinesWarning)
    instead of letting each run warn; other warnings pass through."""

    def __init__(self) -> None:
        self.count = 0

    def encode_files(self, tokenizer: Any, source: Any, **kwargs: Any) -> Any:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", SkippedLinesWarning)
            result = tokenizer.encode_files(source, **kwargs)
        for warning in caught:
            if isinstance(warning.message, SkippedLinesWarning):
                self.count += warning.message.count
            else:
                warnings.warn_explicit(warning.message, warning.category, warning.filename,
                                       warning.lineno)
        return result


def write_tokens(
    tokenizer: Any,
    source: Any,
    prefix: str | os.PathLike,
    *,
    format: str = "npy",
    dtype: str | None = None,
    eos: str | int | None = None,
    bos: str | int | None = None,
    shard_tokens: int | None = None,
    shard_bytes: int | None = None,
    offsets: bool = True,
    resume: bool = False,
    special: bool = True,
    field: str = "text",
    separator: bytes | None = None,
    skip_invalid: bool = False,
    progress: bool = False,
) -> WriteSummary:
    """Encode a corpus and write its ids as token files for training.

    `source`: files (a path, a directory, a list of paths or directories, a
    TextFileSource, JsonlFileSource or ParquetFileSource; bare paths take their format
    from their names: *.jsonl[.gz|.zst] JSON Lines under `field`, *.parquet the column
    `field`, other files plain text, split at `separator` when given), or documents in
    memory (an Arrow column, an awkward Array, or an iterator of batches that
    encode_batch takes).

    `format`: "npy" (PREFIX.ids.npy + PREFIX.offsets.npy), "bin" (PREFIX.bin, the ids
    back to back, + PREFIX.offsets.npy unless offsets=False), "megatron" (PREFIX.bin +
    PREFIX.idx, an indexed dataset of one sequence per document) or "parquet"
    (PREFIX.parquet, one row of ids per document). `dtype`: uint16 when the vocabulary
    fits, else uint32 (int32 for megatron). `eos` / `bos`: a token (its text or id)
    written after / before every document. `shard_tokens` (or `shard_bytes`): the output
    is cut into PREFIX-00000.*, PREFIX-00001.*, ..., each closed at the first document
    boundary past that size.

    PREFIX.manifest.json records the tokenizer, the options, every input written (size
    and modification time) and the shards; it is rewritten after every run of inputs.
    `resume=True` goes on from what an earlier, interrupted call recorded (refused when
    the tokenizer, the options or a recorded input differ) and gives the files an
    uninterrupted call gives, byte for byte. Returns a WriteSummary.
    """
    started = time.monotonic()
    prefix = os.fsdecode(os.fspath(prefix))
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, got {format!r}")
    if format == "parquet":
        from quorvel.parquet import _pyarrow

        _pyarrow("writing")  # before anything is written
    dtype = choose_dtype(dtype, format, tokenizer.vocab_size)
    settings = {
        "tokenizer": tokenizer_fingerprint(tokenizer),
        "format": format,
        "dtype": dtype,
        "eos": token_id(tokenizer, eos, "eos"),
        "bos": token_id(tokenizer, bos, "bos"),
        "shard_tokens": shard_size(shard_tokens, shard_bytes, dtype),
        "offsets": bool(offsets),
        "special": bool(special),
    }
    inputs = resolve_source(source, field, separator, skip_invalid)
    if isinstance(inputs, Files):
        settings["source"] = {"field": field, "skip_invalid": bool(skip_invalid),
                              "separator": None if separator is None else separator.hex()}
    manifest = Manifest(prefix, settings)
    runs = inputs.runs() if isinstance(inputs, Files) else []
    all_inputs = [item for run in runs for item in run]
    resuming = resume and manifest.path.exists()
    if resume and not isinstance(inputs, Files):
        raise ValueError("resume needs file inputs: documents in memory cannot be matched "
                         "with what an earlier run wrote")
    earlier_files = set() if resuming else manifest.files_of_earlier_run()
    if resuming:
        manifest.load_earlier(prefix, all_inputs)
        if manifest.complete:
            if len(manifest.inputs) != len(all_inputs):
                raise ValueError(f"cannot resume {prefix}: it is complete with "
                                 f"{len(manifest.inputs)} inputs; write further inputs under "
                                 "another prefix")
            return summary(manifest, prefix, 0, started, len(manifest.inputs), 0)

    writer = TokenWriter(
        prefix, format=format, dtype=dtype, bos=settings["bos"], eos=settings["eos"],
        shard_tokens=settings["shard_tokens"], offsets=bool(offsets),
        resume_from=manifest.position if resuming else None)
    done = len(manifest.inputs)

    converted: list[str] = []  # Parquet shards' .npy files, removed once checkpointed

    def publish_completed(shards: list[dict] | None = None) -> None:
        for shard in writer.take_completed() if shards is None else shards:
            files = shard["files"]
            if format == "parquet":
                target = shard["name"] + ".parquet"
                publish_parquet(shard, target, dtype)
                converted.extend(files)
                files = [target]
            # Names relative to the manifest's folder, so the output can move.
            manifest.shards.append({"name": os.path.basename(shard["name"]),
                                    "files": [os.path.basename(file) for file in files],
                                    "documents": shard["documents"],
                                    "tokens": shard["tokens"]})

    def remove_converted() -> None:
        for path in converted:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(path)
        converted.clear()

    def checkpoint(finished_inputs: list[Input], first_shard: int) -> None:
        publish_completed()
        manifest.position = writer.checkpoint()
        last_shard = manifest.position["shard"] - (manifest.position["shard_documents"] == 0)
        for item in finished_inputs:
            manifest.inputs.append({**item.record(), "shards": [first_shard,
                                                                 max(first_shard, last_shard)]})
        manifest.write()
        remove_converted()  # the recorded position no longer needs them

    skipped = SkippedLines()
    bytes_read = 0
    progress_line = Progress(writer, sum(item.size for item in all_inputs[done:]), progress)
    try:
        if isinstance(inputs, Files):
            position = 0
            for run in runs:
                position += len(run)
                if position <= done:
                    continue  # written by an earlier run
                first_shard = manifest.position["shard"]
                run_bytes = sum(item.size for item in run)
                progress_line.begin_run(run_bytes)
                run_source = inputs.source([item.path for item in run])
                skipped.encode_files(tokenizer, run_source, special=special, output=writer)
                checkpoint(run, first_shard)
                bytes_read += run_bytes
                progress_line.end_run()
        else:
            for batch in inputs:
                tokenizer.encode_batch(batch, special=special, output=writer)
                publish_completed()
        publish_completed(writer.finish())
        manifest.position = {"shard": len(manifest.shards), "shard_documents": 0,
                             "shard_tokens": 0,
                             "documents": sum(shard["documents"] for shard in manifest.shards),
                             "tokens": sum(shard["tokens"] for shard in manifest.shards)}
        manifest.complete = True
        manifest.write()
        remove_converted()
        # Shards of an earlier output on this prefix that this one does not have.
        folder = os.path.dirname(prefix)
        for name in earlier_files - {file for shard in manifest.shards for file in shard["files"]}:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(os.path.join(folder, name))
    finally:
        progress_line.stop()
    return summary(manifest, prefix, bytes_read, started, done, skipped.count)


def summary(manifest: Manifest, prefix: str, bytes_read: int, started: float,
            inputs_skipped: int, lines_skipped: int) -> WriteSummary:
    return WriteSummary(
        documents=manifest.position["documents"], tokens=manifest.position["tokens"],
        bytes_read=bytes_read, seconds=time.monotonic() - started,
        files=[os.path.join(os.path.dirname(prefix), file)
               for shard in manifest.shards for file in shard["files"]],
        manifest=str(manifest.path), inputs_skipped=inputs_skipped,
        lines_skipped=lines_skipped)


__all__ = ["WriteSummary", "write_tokens", "file_kind", "expand_paths"]

"""Command line: encode files, directories or standard input and print or save the ids.

    python -m quorvel [--vocab FILE] [--no-special] [--separator TEXT] [--field NAME]
                      [--skip-invalid] [--ids] [--output PREFIX] [--format {npy,parquet}]
                      [--progress | --no-progress] [PATH ...]

A PATH is a file or a directory (every file below it whose name does not start with a dot,
in path order), or - for standard input; pipes, FIFOs and devices are read to their end.
Files named *.jsonl (optionally followed by .gz, .zst or .zstd) are JSON Lines: one document
per line, the string under --field (default "text"); a line without it fails the run naming
the file and line, unless --skip-invalid skips such lines (their number ends the output).
Files named *.parquet are Parquet: one document per row of the string column --field,
read a row group at a time (this needs pyarrow: pip install quorvel[parquet]).
Other files are plain text: each file is one document, or the non-empty pieces between
occurrences of --separator. Compressed files (.gz, .zst, .zstd) are decompressed as they are
read. Without a PATH, standard input is read as plain text. --vocab takes a tiktoken rank
file or any tokenizer.json (byte-level or SentencePiece-style); without it the r50k
vocabulary shipped with the package is used. With --no-special, added tokens such as
"<|endoftext|>" are not recognised: their text is encoded as ordinary text.

Without --output, one line is printed per document: its name (the path, followed by #N for
the N-th document of a file that holds several), its token count and, with --ids, its ids;
then the total. With --output PREFIX, the ids are saved for data pipelines instead:
PREFIX.ids.npy holds every id (uint32) back to back and PREFIX.offsets.npy (int64) where each
document starts, plus the end, so document i is ids[offsets[i]:offsets[i + 1]]. Both load
with numpy.load (mmap_mode="r" works). With --format parquet, PREFIX.parquet is written
instead: one row per document, its ids in the large_list<uint32> column "ids". Outputs are
written beside their targets under temporary names and renamed into place only once
complete, so a failed or interrupted run leaves earlier results untouched. While saving, a progress line is drawn on standard
error when it is a terminal (--progress forces it, --no-progress hides it).
"""

from __future__ import annotations

import argparse
import os
import struct
import sys
import tempfile
import threading
import time
import warnings
from collections.abc import Iterator
from importlib import resources
from pathlib import Path

import numpy as np

from quorvel import (BPETokenizer, InternalError, JsonlFileSource, ParquetFileSource,
                     SentencePieceTokenizer, TextFileSource, load_hf_json)

# Files handed to one encode_files call when saving: enough work for every core, few
# enough ids to hold in memory at once.
BATCH_BYTES = 256 << 20
BATCH_FILES = 4096

# What `-` reads; shown as `-` again.
STDIN = Path("/dev/stdin")


def default_rank_file() -> Path:
    """The r50k rank file shipped inside the package."""
    return Path(str(resources.files("quorvel") / "data" / "r50k_base.tiktoken"))


def load_tokenizer(vocab: str | None) -> BPETokenizer | SentencePieceTokenizer:
    """A tiktoken rank file, or a tokenizer.json of either kind (by its .json extension)."""
    if vocab is None:
        return BPETokenizer.from_tiktoken(default_rank_file())
    if vocab.endswith(".json"):
        return load_hf_json(Path(vocab).read_bytes())
    return BPETokenizer.from_tiktoken(vocab)


class OrdinaryText:
    """A tokenizer's batch and file calls with added tokens encoded as ordinary text."""

    def __init__(self, tokenizer: BPETokenizer | SentencePieceTokenizer) -> None:
        self.tokenizer = tokenizer

    def encode_batch(self, inputs):
        return self.tokenizer.encode_batch(inputs, special=False)

    def encode_files(self, source, output="awkward"):
        return self.tokenizer.encode_files(source, special=False, output=output)


def is_json_lines(path: Path) -> bool:
    """Whether the file's name marks it as JSON Lines, after one compression suffix."""
    name = path.name
    for suffix in (".zst", ".zstd", ".gz"):
        if name.endswith(suffix):
            name = name[: -len(suffix)]
            break
    return name.endswith(".jsonl")


def is_parquet(path: Path) -> bool:
    return path.name.endswith(".parquet")


def file_kind(path: Path) -> str:
    """How the file holds its documents: "jsonl", "parquet" or "text"."""
    return "jsonl" if is_json_lines(path) else "parquet" if is_parquet(path) else "text"


def input_files(paths: list[str]) -> list[Path]:
    """The files named, with every non-hidden file below each directory, in path order."""
    files = []
    for given in (STDIN if p == "-" else Path(p) for p in paths):
        if given == STDIN or not given.is_dir():
            files.append(given)
            continue
        found = (p for p in given.rglob("*")
                 if not any(part.startswith(".") for part in p.relative_to(given).parts))
        files.extend(sorted(p for p in found if p.is_file()))
    return files


def display_name(path: Path) -> str:
    return "-" if path == STDIN else str(path)


def file_size(path: Path) -> int:
    """The size on disk of a regular file; 0 for anything else (pipes, missing files)."""
    try:
        return path.stat().st_size if path.is_file() else 0
    except OSError:
        return 0


class Sources:
    """Builds the file source of a group of files (JSON Lines or plain text) and encodes it,
    counting the JSON Lines lines skipped."""

    def __init__(self, separator: bytes | None, field: str, skip_invalid: bool) -> None:
        self.separator = separator
        self.field = field
        self.skip_invalid = skip_invalid
        self.skipped = 0

    def of(self, files: list[Path]) -> TextFileSource | JsonlFileSource | ParquetFileSource:
        kind = file_kind(files[0])
        if kind == "jsonl":
            return JsonlFileSource(files, field=self.field, skip_invalid=self.skip_invalid)
        if kind == "parquet":
            return ParquetFileSource(files, column=self.field)
        return TextFileSource(files, separator=self.separator)

    def encode(self, tokenizer: BPETokenizer, files: list[Path], output: str = "awkward"):
        """encode_files of the group; the skipped-lines warning goes into the count."""
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", UserWarning)
            result = tokenizer.encode_files(self.of(files), output=output)
        for warning in caught:
            words = str(warning.message).split()
            if words[:1] == ["skipped"] and words[1].isdigit():
                self.skipped += int(words[1])
            else:
                warnings.warn_explicit(warning.message, warning.category, warning.filename,
                                       warning.lineno)
        return result

    def one_document_per_file(self, path: Path) -> bool:
        return self.separator is None and file_kind(path) == "text"


def batches(files: list[Path]) -> Iterator[list[Path]]:
    """Runs of files of one format, cut to at most BATCH_BYTES (on disk) and BATCH_FILES."""
    batch: list[Path] = []
    size = 0
    for path in files:
        size_on_disk = file_size(path)
        if batch and (file_kind(path) != file_kind(batch[0]) or len(batch) == BATCH_FILES
                      or size + size_on_disk > BATCH_BYTES):
            yield batch
            batch, size = [], 0
        batch.append(path)
        size += size_on_disk
    if batch:
        yield batch


class NpyWriter:
    """A 1-D .npy file written piece by piece into a temporary file beside its target; its
    length goes into the header on close, and publish() renames it into place."""

    HEADER_BYTES = 128  # room for any length; a multiple of 64 as the format asks

    def __init__(self, path: Path, dtype: str) -> None:
        self.dtype = np.dtype(dtype)
        self.length = 0
        self.path = path
        # Same directory as the target, so the final rename never crosses file systems.
        self.file = tempfile.NamedTemporaryFile(  # noqa: SIM115 (closed by close())
            dir=path.parent, prefix=f".{path.name}.", suffix=".tmp", delete=False)
        self.file.write(self.header())

    def header(self) -> bytes:
        text = "{'descr': %r, 'fortran_order': False, 'shape': (%d,), }" % (
            self.dtype.str, self.length)
        prefix = b"\x93NUMPY\x01\x00"
        body = text.ljust(self.HEADER_BYTES - len(prefix) - 2 - 1) + "\n"
        return prefix + struct.pack("<H", len(body)) + body.encode("latin1")

    def append(self, values: np.ndarray) -> None:
        values = np.ascontiguousarray(values, dtype=self.dtype)
        self.file.write(memoryview(values).cast("B"))
        self.length += len(values)

    def close(self) -> None:
        self.file.seek(0)
        self.file.write(self.header())
        self.file.flush()
        os.fsync(self.file.fileno())
        self.file.close()

    def publish(self) -> None:
        publish(self.file.name, self.path)

    def discard(self) -> None:
        self.file.close()
        Path(self.file.name).unlink(missing_ok=True)


def temporary_beside(path: Path) -> str:
    """A new private file's name in the target's directory, so that the final rename never
    crosses file systems."""
    fd, name = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.", suffix=".tmp")
    os.close(fd)
    return name


def publish(temporary: str, path: Path) -> None:
    # The temporary file was created private; the result gets a new file's usual mode.
    mask = os.umask(0)
    os.umask(mask)
    os.chmod(temporary, 0o666 & ~mask)
    os.replace(temporary, path)


class NpyOutput:
    """PREFIX.ids.npy and PREFIX.offsets.npy, written batch by batch."""

    output = "awkward"  # the encode_files result each batch hands over

    def __init__(self, prefix: str) -> None:
        self.ids = NpyWriter(Path(prefix + ".ids.npy"), "<u4")
        try:
            self.offsets = NpyWriter(Path(prefix + ".offsets.npy"), "<i8")
        except BaseException:
            self.ids.discard()
            raise
        self.offsets.append(np.zeros(1, dtype=np.int64))
        self.names = f"{prefix}.ids.npy, {prefix}.offsets.npy"

    def append(self, result) -> tuple[int, int]:
        """Adds the rows of a batch; returns its (documents, tokens)."""
        flat, counts = ragged_parts(result)
        self.ids.append(flat)
        self.offsets.append(self.ids.length - len(flat) + np.cumsum(counts, dtype=np.int64))
        return len(counts), len(flat)

    def close(self) -> None:
        self.ids.close()
        self.offsets.close()

    def publish(self) -> None:
        self.ids.publish()
        self.offsets.publish()

    def discard(self) -> None:
        self.ids.discard()
        self.offsets.discard()


class ParquetOutput:
    """PREFIX.parquet: one row per document, its ids in the large_list<uint32> column
    "ids", one row group per batch. The rows reach pyarrow without a copy (ArrowTokens)."""

    output = "arrow"

    def __init__(self, prefix: str) -> None:
        from quorvel.parquet import _pyarrow

        pa = _pyarrow()
        self.pa = pa
        self.path = Path(prefix + ".parquet")
        self.names = str(self.path)
        self.temporary = temporary_beside(self.path)
        schema = pa.schema([pa.field("ids", pa.large_list(pa.uint32()), nullable=False)])
        self.writer = pa.parquet.ParquetWriter(self.temporary, schema)

    def append(self, result) -> tuple[int, int]:
        rows = self.pa.array(result)
        self.writer.write_table(self.pa.Table.from_arrays([rows], schema=self.writer.schema))
        return len(rows), len(result.ids)

    def close(self) -> None:
        self.writer.close()
        with open(self.temporary, "rb+") as written:
            os.fsync(written.fileno())

    def publish(self) -> None:
        publish(self.temporary, self.path)

    def discard(self) -> None:
        self.writer.close()
        Path(self.temporary).unlink(missing_ok=True)


class Progress:
    """A line on standard error redrawn twice a second from its own thread (encode_files
    releases the interpreter lock, so it keeps moving while a batch is encoded)."""

    def __init__(self, total_files: int, total_bytes: int, enabled: bool) -> None:
        self.total_files = total_files
        self.total_bytes = total_bytes
        self.files = self.bytes = self.tokens = 0
        self.start = time.monotonic()
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True) if enabled else None
        if self.thread is not None:
            self.thread.start()

    def advance(self, files: int, size: int, tokens: int) -> None:
        self.files += files
        self.bytes += size
        self.tokens += tokens

    def line(self) -> str:
        elapsed = time.monotonic() - self.start
        rate = self.bytes / 1e6 / elapsed if elapsed > 0 else 0.0
        return (f"{self.files}/{self.total_files} files, {self.bytes / 1e6:,.1f}/"
                f"{self.total_bytes / 1e6:,.1f} MB, {self.tokens:,} tokens, "
                f"{rate:,.1f} MB/s, {elapsed:,.0f} s")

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


def save(tokenizer: BPETokenizer, files: list[Path], sources: Sources,
         output: NpyOutput | ParquetOutput, show_progress: bool) -> tuple[int, int]:
    """Writes the output batch by batch and publishes it; returns (documents, tokens)."""
    sizes = {path: file_size(path) for path in files}
    progress = Progress(len(files), sum(sizes.values()), show_progress)
    documents = tokens = 0
    try:
        for batch in batches(files):
            rows, ids = output.append(sources.encode(tokenizer, batch, output.output))
            documents += rows
            tokens += ids
            progress.advance(len(batch), sum(sizes[p] for p in batch), ids)
        output.close()
    except BaseException:
        output.discard()
        raise
    finally:
        progress.stop()
    output.publish()
    return documents, tokens


def ragged_parts(result) -> tuple[np.ndarray, np.ndarray]:
    """The flat ids and per-document counts of an encode_files result."""
    try:
        import awkward as ak
    except ImportError:  # the result is then a list of arrays
        counts = np.array([len(row) for row in result], dtype=np.int64)
        flat = np.concatenate(result) if result else np.zeros(0, dtype=np.uint32)
        return flat.astype(np.uint32, copy=False), counts
    return (np.asarray(ak.to_numpy(ak.flatten(result)), dtype=np.uint32),
            np.asarray(ak.to_numpy(ak.num(result)), dtype=np.int64))


def print_counts(tokenizer: BPETokenizer, files: list[Path], sources: Sources,
                 with_ids: bool) -> None:
    """One line per document of every file (one encode_files call per file, so that every
    row is known to belong to its file), then the total."""
    out = sys.stdout
    total = 0

    def write_rows(name: str, result, numbered: bool) -> None:
        nonlocal total
        flat, counts = ragged_parts(result)
        start = 0
        for i, count in enumerate(counts.tolist()):
            line = f"{name}#{i}\t{count}" if numbered else f"{name}\t{count}"
            if with_ids:
                line += "\t" + " ".join(map(str, flat[start:start + count].tolist()))
            out.write(line + "\n")
            start += count
        total += len(flat)

    for path in files:
        write_rows(display_name(path), sources.encode(tokenizer, [path]),
                   not sources.one_document_per_file(path))
    out.write(f"total\t{total}\n")
    if sources.skip_invalid:
        out.write(f"skipped\t{sources.skipped}\n")


def error_line(error: BaseException) -> str:
    """What went wrong, in one line: "{path}: {reason}" for a file."""
    if isinstance(error, OSError) and error.filename is not None and error.strerror:
        return f"{os.fsdecode(error.filename)}: {error.strerror}"
    text = " ".join(str(error).split())
    return text or type(error).__name__


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m quorvel", description=__doc__.splitlines()[0])
    parser.add_argument("paths", nargs="*", metavar="PATH",
                        help="files or directories to encode (default: standard input)")
    parser.add_argument("--vocab", help="a tiktoken rank file or a tokenizer.json "
                        "(default: the bundled r50k rank file)")
    parser.add_argument("--no-special", dest="special", action="store_false",
                        help="encode added tokens such as <|endoftext|> as ordinary text")
    parser.add_argument("--separator", help="text that separates documents inside plain-text files")
    parser.add_argument("--field", default="text",
                        help="the JSON Lines field or Parquet column holding the text")
    parser.add_argument("--skip-invalid", action="store_true",
                        help="skip JSON Lines lines without a string under --field (and count "
                        "them) instead of failing")
    parser.add_argument("--ids", action="store_true", help="also print the token ids")
    parser.add_argument("--output", metavar="PREFIX",
                        help="save PREFIX.ids.npy and PREFIX.offsets.npy instead of printing")
    parser.add_argument("--format", choices=("npy", "parquet"), default="npy",
                        help="what --output writes: PREFIX.ids.npy and PREFIX.offsets.npy, or "
                        "PREFIX.parquet with one row of ids per document")
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                        help="draw a progress line on standard error while saving "
                        "(default: when it is a terminal)")
    args = parser.parse_args(argv)

    try:
        tokenizer = load_tokenizer(args.vocab)
        if not args.special:
            tokenizer = OrdinaryText(tokenizer)
        separator = args.separator.encode() if args.separator is not None else None
        sources = Sources(separator, args.field, args.skip_invalid)
        files = input_files(args.paths or ["-"])
        if args.output is None:
            print_counts(tokenizer, files, sources, args.ids)
            return 0
        show_progress = args.progress if args.progress is not None else sys.stderr.isatty()
        output = (ParquetOutput if args.format == "parquet" else NpyOutput)(args.output)
        documents, tokens = save(tokenizer, files, sources, output, show_progress)
        skipped = f", {sources.skipped} invalid lines skipped" if args.skip_invalid else ""
        print(f"{documents} documents, {tokens} tokens{skipped}: {output.names}")
    except KeyboardInterrupt:
        print("quorvel: interrupted", file=sys.stderr)
        return 130  # the shell's code for a command ended by SIGINT
    except (Exception, InternalError) as error:  # one line, never a traceback
        print(f"quorvel: {error_line(error)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

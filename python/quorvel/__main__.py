r"""Command line: encode files, directories or standard input, and print the ids or write
them as token files for training.

    python -m quorvel [--vocab FILE] [--no-special] [--separator TEXT] [--field NAME]
                      [--skip-invalid] [--ids] [--output PREFIX]
                      [--format {npy,bin,megatron,parquet}] [--dtype {uint16,uint32,int32}]
                      [--eos TOKEN] [--bos TOKEN] [--shard-tokens N | --shard-bytes N]
                      [--no-offsets] [--resume] [--progress | --no-progress] [PATH ...]

A PATH is a file or a directory (every file below it whose name does not start with a dot,
in path order), or - for standard input; pipes, FIFOs and devices are read to their end.
Files named *.jsonl (optionally followed by .gz, .zst or .zstd; suffixes in any case, as
quorvel_rs.file_format reads them) are JSON Lines: one document
per line, the string under --field (default "text"); a line without it fails the run naming
the file and line, unless --skip-invalid skips such lines (their number ends the output).
Files named *.parquet are Parquet: one document per row of the string column --field,
read a row group at a time (this needs pyarrow: pip install quorvel[parquet]); a compressed
one (*.parquet.gz) is refused, Parquet compressing its pages itself.
Other files are plain text: each file is one document, or the non-empty pieces between
occurrences of --separator (not empty). Compressed files (.gz, .zst, .zstd) are decompressed as they are
read. Without a PATH, standard input is read as plain text. --vocab takes a tiktoken rank
file or any tokenizer.json (byte-level or SentencePiece-style); without it the r50k
vocabulary shipped with the package is used. With --no-special, added tokens such as
"<|endoftext|>" are not recognised: their text is encoded as ordinary text.

Without --output, one line is printed per document: its name (the path, followed by #N for
the N-th document of a file that holds several), its token count and, with --ids, its ids,
separated by tabs; then the total. In a name, a backslash, tab, line feed and carriage
return are written \\, \t, \n and \r, and bytes that are not UTF-8 as \xHH, so that a
name never breaks its line or its field.

With --output PREFIX, the ids are written as token files instead (see
quorvel.write_tokens), streamed to disk as they are encoded:
  npy       PREFIX.ids.npy (every id back to back) and PREFIX.offsets.npy (int64: where
            each document starts, plus the end); numpy.load reads both (mmap_mode="r")
  bin       PREFIX.bin, the ids back to back and nothing else, and PREFIX.offsets.npy
            unless --no-offsets
  megatron  PREFIX.bin and PREFIX.idx, an indexed dataset of one sequence per document
  parquet   PREFIX.parquet, one row per document, its ids in the list column "ids"
Ids are uint16 when the vocabulary fits, else uint32 (int32 for megatron), unless --dtype
says otherwise. --eos / --bos write a token (its text, or its id) after / before every
document. --shard-tokens N (or --shard-bytes N) cuts the output into PREFIX-00000.*,
PREFIX-00001.*, ..., each closed at the first document boundary past N. PREFIX.manifest.json
records the tokenizer, the options, the inputs written and the shards; after a run was
killed, --resume goes on from where it stopped and gives the same files, byte for byte.
Files are written under temporary names and renamed into place once complete, so a failed
run leaves earlier results in place. A progress line (MB/s, tokens/s, ETA) is drawn on
standard error when it is a terminal (--progress forces it, --no-progress hides it), and a
summary line is printed at the end.
"""

from __future__ import annotations

import argparse
import os
import sys
from importlib import resources
from pathlib import Path
from typing import NoReturn

from quorvel import (BPETokenizer, JsonlFileSource, ParquetFileSource,
                     SentencePieceTokenizer, TextFileSource, load_hf_json, write_tokens)
from quorvel.token_files import DTYPES, FORMATS, SkippedLines, expand_paths, file_kind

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


def input_files(paths: list[str]) -> list[Path]:
    """The files named, with every non-hidden file below each directory, in path order."""
    files = []
    for given in paths:
        if given == "-":
            files.append(STDIN)
        else:
            files.extend(Path(p) for p in expand_paths([given]))
    return files


# How a name is written in a tab-separated line: these characters escaped, and bytes that
# are not UTF-8 as \xHH (backslashreplace), so a name never breaks its line or field.
NAME_ESCAPES = str.maketrans({"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"})


def display_name(path: Path) -> str:
    if path == STDIN:
        return "-"
    escaped = os.fsdecode(path).translate(NAME_ESCAPES)
    return escaped.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


class Sources:
    """Builds the file source of one file (JSON Lines, Parquet or plain text) and encodes
    it, counting the JSON Lines lines skipped."""

    def __init__(self, separator: bytes | None, field: str, skip_invalid: bool,
                 special: bool) -> None:
        self.separator = separator
        self.field = field
        self.skip_invalid = skip_invalid
        self.special = special
        self.skipped = SkippedLines()

    def encode(self, tokenizer: BPETokenizer | SentencePieceTokenizer, path: Path):
        kind = file_kind(path)
        if kind == "jsonl":
            source = JsonlFileSource([path], field=self.field, skip_invalid=self.skip_invalid)
        elif kind == "parquet":
            source = ParquetFileSource([path], column=self.field)
        else:
            source = TextFileSource([path], separator=self.separator)
        return self.skipped.encode_files(tokenizer, source, special=self.special,
                                         output="arrow")

    def one_document_per_file(self, path: Path) -> bool:
        return self.separator is None and file_kind(path) == "text"


def print_counts(tokenizer: BPETokenizer, files: list[Path], sources: Sources,
                 with_ids: bool) -> None:
    """One line per document of every file (one encode_files call per file, so that every
    row is known to belong to its file), then the total."""
    out = sys.stdout
    total = 0

    def write_rows(name: str, result, numbered: bool) -> None:
        nonlocal total
        ids, offsets = result.ids, result.offsets.tolist()
        for i in range(len(offsets) - 1):
            start, end = offsets[i], offsets[i + 1]
            line = f"{name}#{i}\t{end - start}" if numbered else f"{name}\t{end - start}"
            if with_ids:
                line += "\t" + " ".join(map(str, ids[start:end].tolist()))
            out.write(line + "\n")
        total += len(ids)

    for path in files:
        write_rows(display_name(path), sources.encode(tokenizer, path),
                   not sources.one_document_per_file(path))
    out.write(f"total\t{total}\n")
    if sources.skip_invalid:
        out.write(f"skipped\t{sources.skipped.count}\n")


def positive_int(text: str) -> int:
    """--shard-tokens / --shard-bytes: refused by argparse (exit 2) unless a positive integer."""
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a positive integer, got {text!r}")
    return value


def token_argument(text: str | None) -> str | int | None:
    """--eos / --bos: an id when all digits, else a token's text."""
    return int(text) if text is not None and text.isdigit() else text


def summary_line(done, skip_invalid: bool) -> str:
    parts = [f"{done.documents} documents, {done.tokens} tokens"]
    if skip_invalid:
        parts.append(f"{done.lines_skipped} invalid lines skipped")
    if done.inputs_skipped:
        parts.append(f"{done.inputs_skipped} inputs already written")
    parts.append(f"{done.bytes_read / 1e6:,.1f} MB read in {done.seconds:,.1f} s")
    return ", ".join(parts) + ": " + ", ".join(done.files)


def error_line(error: BaseException) -> str:
    """What went wrong, in one line: "{path}: {reason}" for a file."""
    if isinstance(error, OSError) and error.filename is not None and error.strerror:
        return f"{os.fsdecode(error.filename)}: {error.strerror}"
    text = " ".join(str(error).split())
    return text or type(error).__name__


class Parser(argparse.ArgumentParser):
    """Usage errors in one line, with argparse's exit status 2."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"quorvel: {message}\n")


def main(argv: list[str] | None = None) -> int:
    parser = Parser(
        prog="python -m quorvel", description=__doc__.splitlines()[0],
        epilog="Printed names escape a backslash, tab, line feed and carriage return as "
        r"\\, \t, \n and \r, and bytes that are not UTF-8 as \xHH.")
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
                        help="write token files named PREFIX.* instead of printing")
    parser.add_argument("--format", choices=FORMATS, default="npy",
                        help="what --output writes (default npy): PREFIX.ids.npy + "
                        "PREFIX.offsets.npy; PREFIX.bin (+ PREFIX.offsets.npy); PREFIX.bin + "
                        "PREFIX.idx (megatron); PREFIX.parquet")
    parser.add_argument("--dtype", choices=DTYPES,
                        help="the ids' type (default: uint16 when the vocabulary fits, else "
                        "uint32, int32 for megatron)")
    parser.add_argument("--eos", metavar="TOKEN",
                        help="a token (its text, or its id) written after every document")
    parser.add_argument("--bos", metavar="TOKEN",
                        help="a token (its text, or its id) written before every document")
    shards = parser.add_mutually_exclusive_group()
    shards.add_argument("--shard-tokens", type=positive_int, metavar="N",
                        help="cut the output into PREFIX-00000.*, ... at the first document "
                        "boundary past N tokens")
    shards.add_argument("--shard-bytes", type=positive_int, metavar="N",
                        help="the same, N bytes of ids")
    parser.add_argument("--no-offsets", dest="offsets", action="store_false",
                        help="with --format bin, write no PREFIX.offsets.npy")
    parser.add_argument("--resume", action="store_true",
                        help="go on from where an interrupted run with the same PREFIX stopped")
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                        help="draw a progress line on standard error while writing "
                        "(default: when it is a terminal)")
    args = parser.parse_args(argv)
    if args.separator == "":
        parser.error("--separator must not be empty (leave it out for one document per file)")
    if args.output is None:
        given = [flag for flag, value in (
            ("--format", args.format != "npy"), ("--dtype", args.dtype), ("--eos", args.eos),
            ("--bos", args.bos), ("--shard-tokens", args.shard_tokens),
            ("--shard-bytes", args.shard_bytes), ("--no-offsets", not args.offsets),
            ("--resume", args.resume)) if value]
        if given:
            parser.error(f"{', '.join(given)} needs --output")

    try:
        tokenizer = load_tokenizer(args.vocab)
        separator = args.separator.encode() if args.separator is not None else None
        files = input_files(args.paths or ["-"])
        if args.output is None:
            sources = Sources(separator, args.field, args.skip_invalid, args.special)
            print_counts(tokenizer, files, sources, args.ids)
            return 0
        done = write_tokens(
            tokenizer, [str(p) for p in files], args.output, format=args.format,
            dtype=args.dtype, eos=token_argument(args.eos), bos=token_argument(args.bos),
            shard_tokens=args.shard_tokens, shard_bytes=args.shard_bytes,
            offsets=args.offsets, resume=args.resume, special=args.special, field=args.field,
            separator=separator, skip_invalid=args.skip_invalid,
            progress=args.progress if args.progress is not None else sys.stderr.isatty())
        print(summary_line(done, args.skip_invalid))
    except KeyboardInterrupt:
        print("quorvel: interrupted", file=sys.stderr)
        return 130  # the shell's code for a command ended by SIGINT
    except BrokenPipeError:
        # The reader went away (`| head`): nothing more can be said on standard output, and
        # Python's own flush at exit must not fail again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except SystemExit:
        raise
    except BaseException as error:  # the module's InternalError too: one line, no traceback
        print(f"quorvel: {error_line(error)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

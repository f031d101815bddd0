"""Command line: encode text files (or standard input) and print token counts.

    python -m quorvel [--vocab FILE] [--separator TEXT] [--ids] [FILE ...]

Each file is one document unless --separator cuts it into several. --vocab takes a tiktoken
rank file or a tokenizer.json; without it the r50k vocabulary shipped with the package is
used. For each document one line is printed:
its name, its token count and, with --ids, its token ids.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Iterator
from importlib import resources
from pathlib import Path

from quorvel import BPETokenizer


def default_rank_file() -> Path:
    """The r50k rank file shipped inside the package."""
    return Path(str(resources.files("quorvel") / "data" / "r50k_base.tiktoken"))


def load_tokenizer(vocab: str | None) -> BPETokenizer:
    """A tiktoken rank file, or a tokenizer.json (by its .json extension)."""
    if vocab is None:
        return BPETokenizer.from_tiktoken(default_rank_file())
    if vocab.endswith(".json"):
        return BPETokenizer.from_hf(vocab)
    return BPETokenizer.from_tiktoken(vocab)


def documents(paths: list[str], separator: bytes | None) -> Iterator[tuple[str, bytes]]:
    """(name, bytes) of every document: whole files, or the parts between separators."""
    sources = [(p, Path(p).read_bytes()) for p in paths] or [("-", sys.stdin.buffer.read())]
    for name, data in sources:
        if separator is None:
            yield name, data
        else:
            for i, part in enumerate(data.split(separator)):
                yield f"{name}#{i}", part


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m quorvel", description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", help="text files to encode (default: standard input)")
    parser.add_argument("--vocab", help="a tiktoken rank file or a tokenizer.json "
                        "(default: the bundled r50k rank file)")
    parser.add_argument("--separator", help="text that separates documents inside a file")
    parser.add_argument("--ids", action="store_true", help="also print the token ids")
    args = parser.parse_args(argv)

    try:
        tokenizer = load_tokenizer(args.vocab)
        separator = args.separator.encode() if args.separator is not None else None
        out = sys.stdout
        total = 0
        for name, data in documents(args.files, separator):
            ids = tokenizer.encode(data)
            total += len(ids)
            line = f"{name}\t{len(ids)}"
            if args.ids:
                line += "\t" + " ".join(map(str, ids.tolist()))
            out.write(line + "\n")
        out.write(f"total\t{total}\n")
    except (OSError, RuntimeError) as error:
        print(f"quorvel: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

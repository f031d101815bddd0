"""Per-document encode with rank files: quorvel against tiktoken on the same ranks,
splitting expression and special token, one call per document, in the same run.

    python bench/bench_encode.py [--rank-file r50k_base] [--corpus man_en ...] [--repeat 3]

Cold: a fresh tokenizer's first pass (empty pretoken cache). Warm: best of later passes.
"""

from __future__ import annotations

import argparse
import time

import tiktoken
from tiktoken.load import load_tiktoken_bpe

from common import R50K_PATTERN, SHARED, best_seconds, corpus, corpus_names, megabytes
from quorvel import BPETokenizer


def encode_all(encode, docs) -> None:
    for d in docs:
        encode(d)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rank-file", default="r50k_base")
    parser.add_argument("--corpus", nargs="*")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    path = SHARED / "vocab" / "tiktoken" / f"{args.rank_file}.tiktoken"
    ranks = load_tiktoken_bpe(str(path))
    special = {"<|endoftext|>": len(ranks)}

    print(f"rank file {args.rank_file}; MB/s, one encode call per document")
    print(f"{'corpus':<12} {'MB':>6} | {'cold':>8} {'tiktoken':>8} {'ratio':>6} | "
          f"{'warm':>8} {'tiktoken':>8} {'ratio':>6}")
    for name in args.corpus or corpus_names():
        docs = corpus(name)
        mb = megabytes(docs)
        ours = BPETokenizer.from_tiktoken(path)
        theirs = tiktoken.Encoding(f"bench-{args.rank_file}", pat_str=R50K_PATTERN,
                                   mergeable_ranks=ranks, special_tokens=special)

        start = time.perf_counter()
        encode_all(ours.encode, docs)
        ours_cold = mb / (time.perf_counter() - start)

        def tiktoken_encode(d: str) -> list[int]:
            return theirs.encode(d, allowed_special="all")

        start = time.perf_counter()
        encode_all(tiktoken_encode, docs)
        theirs_cold = mb / (time.perf_counter() - start)

        ours_warm = mb / best_seconds(lambda: encode_all(ours.encode, docs), args.repeat)
        theirs_warm = mb / best_seconds(lambda: encode_all(tiktoken_encode, docs), args.repeat)
        print(f"{name:<12} {mb:>6.1f} | {ours_cold:>8.1f} {theirs_cold:>8.1f} "
              f"{ours_cold / theirs_cold:>5.1f}x | {ours_warm:>8.1f} {theirs_warm:>8.1f} "
              f"{ours_warm / theirs_warm:>5.1f}x")


if __name__ == "__main__":
    main()

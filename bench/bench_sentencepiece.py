"""SentencePiece-style tokenizer.json (llama2.json): quorvel's encode and encode_batch against
HuggingFace tokenizers' encode_batch on the same file, in the same run.

    python bench/bench_sentencepiece.py [--corpus man_en ...] [--repeat 3] [--vocab FILE]

encode: one call per document on one object (its unit cache warms up as it goes; cold is the
first pass of a fresh object, warm the best later pass). encode_batch: the whole corpus in one
call on all threads, on the object's pooled encoders (warm after the first call), best of
--repeat. The
reference runs encode_batch(docs, add_special_tokens=False), its fastest form. MB/s of UTF-8
input; ratios are quorvel over the reference.
"""

from __future__ import annotations

import argparse
import time
from pathlib import Path

from tokenizers import Tokenizer

from common import SHARED, best_seconds, corpus, corpus_names, megabytes
from quorvel import SentencePieceTokenizer


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vocab", default=str(SHARED / "vocab" / "hf" / "llama2.json"))
    parser.add_argument("--corpus", nargs="*")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    path = Path(args.vocab)
    reference = Tokenizer.from_file(str(path))
    print(f"{path.name}; MB/s")
    print(f"{'corpus':<12} {'MB':>5} | {'cold':>6} {'warm':>6} | {'batch':>6} | {'hf':>6} | "
          f"{'warm/hf':>7} {'batch/hf':>8}")
    totals = {"mb": 0.0, "cold": 0.0, "warm": 0.0, "batch": 0.0, "hf": 0.0}
    for name in args.corpus or corpus_names():
        docs = corpus(name)
        mb = megabytes(docs)
        ours = SentencePieceTokenizer.from_hf(path)

        def encode_all() -> None:
            for d in docs:
                ours.encode(d)

        start = time.perf_counter()
        encode_all()
        cold = time.perf_counter() - start
        warm = best_seconds(encode_all, args.repeat)
        batch = best_seconds(lambda: ours.encode_batch(docs), args.repeat)
        hf = best_seconds(lambda: reference.encode_batch(docs, add_special_tokens=False),
                          args.repeat)
        for key, seconds in (("cold", cold), ("warm", warm), ("batch", batch), ("hf", hf)):
            totals[key] += seconds
        totals["mb"] += mb
        print(f"{name:<12} {mb:>5.1f} | {mb / cold:>6.1f} {mb / warm:>6.1f} | {mb / batch:>6.1f} | "
              f"{mb / hf:>6.2f} | {hf / warm:>6.1f}x {hf / batch:>7.1f}x")
    mb = totals["mb"]
    print(f"{'all':<12} {mb:>5.1f} | {mb / totals['cold']:>6.1f} {mb / totals['warm']:>6.1f} | "
          f"{mb / totals['batch']:>6.1f} | {mb / totals['hf']:>6.2f} | "
          f"{totals['hf'] / totals['warm']:>6.1f}x {totals['hf'] / totals['batch']:>7.1f}x")


if __name__ == "__main__":
    main()

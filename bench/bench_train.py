"""BPE training: quorvel's train_bpe against HuggingFace BpeTrainer (ByteLevel pre-tokenizer,
full 256-byte alphabet, same special token) on the same documents, in the same run.

    python bench/bench_train.py [--mb 20] [--vocab-sizes 10000 50000]

Each training runs in a fresh subprocess so that its peak RSS is its own. The corpus takes
documents from every shared corpus in turn, up to --mb megabytes. Also reports
pretoken counting throughput (pretokenized_counts, best of three).
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from common import corpus, corpus_names

END_OF_TEXT = "<|endoftext|>"

CHILD = r"""
import json, resource, sys, time
kind, path, vocab_size = sys.argv[1], sys.argv[2], int(sys.argv[3])
docs = json.load(open(path, encoding="utf-8"))
if kind == "quorvel":
    from quorvel import train_bpe
    data = "<|endoftext|>".join(docs).encode()
    start = time.perf_counter()
    vocab, merges = train_bpe(data, vocab_size, ["<|endoftext|>"])
else:
    from tokenizers import Tokenizer, models, pre_tokenizers, trainers
    tokenizer = Tokenizer(models.BPE())
    tokenizer.pre_tokenizer = pre_tokenizers.ByteLevel(add_prefix_space=False, use_regex=True)
    trainer = trainers.BpeTrainer(vocab_size=vocab_size, special_tokens=["<|endoftext|>"],
                                  initial_alphabet=pre_tokenizers.ByteLevel.alphabet(),
                                  show_progress=False)
    start = time.perf_counter()
    tokenizer.train_from_iterator(docs, trainer=trainer)
    merges = json.loads(tokenizer.to_str())["model"]["merges"]
seconds = time.perf_counter() - start
peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps({"seconds": seconds, "peak_mb": peak_mb, "merges": len(merges)}))
"""


def sample(megabytes: float) -> list[str]:
    """Documents taken in turn from every shared corpus (a small corpus simply runs out
    first) until the sample holds `megabytes`."""
    queues = [iter(corpus(name)) for name in corpus_names()]
    docs: list[str] = []
    size = 0
    while queues and size < megabytes * 1e6:
        for queue in list(queues):
            doc = next(queue, None)
            if doc is None:
                queues.remove(queue)
                continue
            docs.append(doc)
            size += len(doc.encode())
    return docs


def run_child(kind: str, path: str, vocab_size: int) -> dict:
    done = subprocess.run([sys.executable, "-c", CHILD, kind, path, str(vocab_size)],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mb", type=float, default=20)
    parser.add_argument("--vocab-sizes", type=int, nargs="*", default=[10000, 50000])
    args = parser.parse_args()

    docs = sample(args.mb)
    data = END_OF_TEXT.join(docs).encode()
    mb = len(data) / 1e6
    threads = os.environ.get("QUORVEL_NUM_THREADS") or str(len(os.sched_getaffinity(0)))
    print(f"corpus: {len(docs)} documents, {mb:.1f} MB; {threads} threads")

    from quorvel import pretokenized_counts

    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        counts = pretokenized_counts(data)
        best = min(best, time.perf_counter() - start)
    print(f"pretoken counting: {mb / best:.1f} MB/s ({len(counts)} distinct pretokens)")

    with tempfile.TemporaryDirectory() as folder:
        path = str(Path(folder) / "docs.json")
        Path(path).write_text(json.dumps(docs), encoding="utf-8")
        print(f"{'vocab':>7} | {'quorvel s':>9} {'peak MB':>8} | {'HF s':>8} {'peak MB':>8} | "
              f"{'speed-up':>8}")
        for vocab_size in args.vocab_sizes:
            ours = run_child("quorvel", path, vocab_size)
            theirs = run_child("hf", path, vocab_size)
            print(f"{vocab_size:>7} | {ours['seconds']:>9.2f} {ours['peak_mb']:>8.0f} | "
                  f"{theirs['seconds']:>8.2f} {theirs['peak_mb']:>8.0f} | "
                  f"{theirs['seconds'] / ours['seconds']:>7.1f}x")


if __name__ == "__main__":
    main()

"""encode_batch throughput: quorvel against tiktoken's encode_batch (same thread count) and
HuggingFace tokenizers' encode_batch on the same r50k vocabulary, in the same run; then
quorvel's scaling from 1 to N threads within one process (set_num_threads, same tokenizer,
identical ids checked) and its peak memory (separate processes).

    python bench/bench_encode_batch.py [--corpus man_en ...] [--repeat 3]
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys

from common import R50K_PATTERN, SHARED, best_seconds, corpus, corpus_names, megabytes


def throughput_table(names: list[str], repeat: int) -> None:
    import tiktoken
    from tiktoken.load import load_tiktoken_bpe
    from tokenizers import Tokenizer

    from quorvel import BPETokenizer

    threads = os.cpu_count() or 1
    rank_path = SHARED / "vocab" / "tiktoken" / "r50k_base.tiktoken"
    ranks = load_tiktoken_bpe(str(rank_path))
    ours = BPETokenizer.from_tiktoken(rank_path)
    theirs = tiktoken.Encoding("bench-r50k", pat_str=R50K_PATTERN, mergeable_ranks=ranks,
                               special_tokens={"<|endoftext|>": len(ranks)})
    hf = Tokenizer.from_file(str(SHARED / "vocab" / "hf" / "gpt2.json"))

    print(f"encode_batch, MB/s (warm), {threads} threads; ratios are quorvel / peer")
    print(f"{'corpus':<12} {'MB':>6} | {'quorvel':>8} {'tiktoken':>8} {'ratio':>6} | {'HF':>8} {'ratio':>6}")
    for name in names:
        docs = corpus(name)
        mb = megabytes(docs)
        ours.encode_batch(docs)  # warm the pooled forks' caches
        q = mb / best_seconds(lambda: ours.encode_batch(docs), repeat)
        t = mb / best_seconds(lambda: theirs.encode_batch(docs, num_threads=threads,
                                                          allowed_special="all"), repeat)
        h = mb / best_seconds(lambda: hf.encode_batch(docs, add_special_tokens=False), repeat)
        print(f"{name:<12} {mb:>6.1f} | {q:>8.1f} {t:>8.1f} {q / t:>5.1f}x | {h:>8.1f} {q / h:>5.1f}x")


def thread_scaling(name: str, repeat: int) -> None:
    """One tokenizer, the pool resized between calls with set_num_threads."""
    import quorvel
    from quorvel import BPETokenizer

    docs = corpus(name)
    mb = megabytes(docs)
    ours = BPETokenizer.from_tiktoken(SHARED / "vocab" / "tiktoken" / "r50k_base.tiktoken")
    saved = quorvel.get_num_threads()
    print(f"\nset_num_threads scaling on {name} (warm MB/s, one process)")
    first = reference = None
    for n in range(1, (os.cpu_count() or 1) + 1):
        quorvel.set_num_threads(n)
        result = ours.encode_batch(docs)  # also warms the forks of any new slots
        ids = result.layout.content.data
        if reference is None:
            reference = ids
        elif not (len(ids) == len(reference) and (ids == reference).all()):
            raise SystemExit(f"ids differ with {n} threads")
        speed = mb / best_seconds(lambda: ours.encode_batch(docs), repeat)
        first = first or speed
        print(f"  {n} threads: {speed:8.1f} MB/s  ({speed / first:.2f}x), ids identical")
    quorvel.set_num_threads(saved)


def one_process(name: str, repeat: int) -> None:
    """Child: warm throughput and peak RSS of encode_batch with the inherited thread count."""
    from quorvel import BPETokenizer

    docs = corpus(name)
    mb = megabytes(docs)
    ours = BPETokenizer.from_tiktoken(SHARED / "vocab" / "tiktoken" / "r50k_base.tiktoken")
    base_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    result = ours.encode_batch(docs)
    speed = mb / best_seconds(lambda: ours.encode_batch(docs), repeat)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"mbs": speed, "rss_mb": peak / 1024, "before_mb": base_rss / 1024,
                      "ids": int(len(result.layout.content))}))


def scaling(name: str, repeat: int) -> None:
    threads = os.cpu_count() or 1
    print(f"\nscaling on {name} (warm MB/s; peak RSS of the whole process)")
    first = None
    for n in sorted({1, threads}):
        env = dict(os.environ, QUORVEL_NUM_THREADS=str(n))
        out = subprocess.run([sys.executable, __file__, "--child", name, "--repeat", str(repeat)],
                             env=env, capture_output=True, text=True, check=True).stdout
        row = json.loads(out)
        first = first or row["mbs"]
        print(f"  {n} threads: {row['mbs']:8.1f} MB/s  ({row['mbs'] / first:.2f}x)  "
              f"peak RSS {row['rss_mb']:.0f} MB (after loading: {row['before_mb']:.0f} MB), "
              f"{row['ids'] * 4 / 1e6:.0f} MB of ids")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", nargs="*")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--child")
    args = parser.parse_args()
    if args.child:
        one_process(args.child, args.repeat)
        return
    names = args.corpus or corpus_names()
    throughput_table(names, args.repeat)
    thread_scaling(names[0] if args.corpus else "man_en", args.repeat)
    scaling(names[0] if args.corpus else "man_en", args.repeat)


if __name__ == "__main__":
    main()

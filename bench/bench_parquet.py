"""encode_files on a generated Parquet file (several row groups) against encode_batch on the
same texts already in memory, and against tiktoken's encode_batch on the same r50k ranks.

    python bench/bench_parquet.py [--mb 1000] [--row-group-mb 64] [--workdir /tmp]

The file (the shared corpora's documents over and over, one per row of column "text") is
written under --workdir and removed afterwards. Each case runs in a fresh process, so its
peak RSS is its own:

  files     encode_files(path): row groups read one at a time (the next one read while the
            current one is encoded) and encoded on every core as they arrive
  memory    the whole column read first (not timed), then encode_batch on it
  tiktoken  the column as a list of str (not timed), then tiktoken's encode_batch

Streaming should run within a few percent of the in-memory batch, and its peak RSS should
be the ids (4 bytes per token) plus a couple of row groups, not the file.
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

from common import SHARED, corpus, corpus_names

CASE = r"""
import json, resource, sys, time
import pyarrow.parquet as pq
case, path, rank_file = sys.argv[1:4]

def run():
    if case == "tiktoken":
        import tiktoken
        from tiktoken.load import load_tiktoken_bpe
        texts = pq.read_table(path).column("text").to_pylist()
        enc = tiktoken.Encoding("r50k", pat_str=PATTERN, mergeable_ranks=load_tiktoken_bpe(rank_file),
                                special_tokens={"<|endoftext|>": 50256})
        start = time.perf_counter()
        tokens = sum(map(len, enc.encode_ordinary_batch(texts)))
        return time.perf_counter() - start, tokens
    from quorvel import BPETokenizer
    tokenizer = BPETokenizer.from_tiktoken(rank_file)
    tokenizer.encode_batch(["warm up the pool"])
    global base
    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    if case == "files":
        start = time.perf_counter()
        result = tokenizer.encode_files(path, output="arrow")
    else:
        column = pq.read_table(path).column("text")
        start = time.perf_counter()
        result = tokenizer.encode_batch(column, output="arrow")
    return time.perf_counter() - start, len(result.ids)

base = 0
seconds, tokens = run()
rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"seconds": seconds, "tokens": tokens, "rss": rss, "base": base}))
"""

R50K_PATTERN = r"""'(?:[sdmt]|ll|ve|re)| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+"""


def generate(path: Path, megabytes: int, row_group_mb: int) -> tuple[int, int, int]:
    """Writes the corpora's documents over and over; returns (bytes, rows, row groups)."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    docs = [d for name in corpus_names() for d in corpus(name)]
    sizes = [len(d.encode()) for d in docs]
    target, group_bytes = megabytes * 10**6, row_group_mb * 10**6
    written = rows = groups = 0
    schema = pa.schema([pa.field("text", pa.large_string())])
    with pq.ParquetWriter(path, schema) as writer:
        while written < target:
            group, held, i = [], 0, 0
            while held < group_bytes and written + held < target:
                group.append(docs[i % len(docs)])
                held += sizes[i % len(docs)]
                i += 1
            docs = docs[i % len(docs):] + docs[:i % len(docs)]  # the next group goes on
            sizes = sizes[i % len(sizes):] + sizes[:i % len(sizes)]
            writer.write_table(pa.table({"text": pa.array(group, pa.large_string())}),
                               row_group_size=len(group))
            written += held
            rows += len(group)
            groups += 1
    return written, rows, groups


def run_case(case: str, path: Path) -> dict:
    rank_file = Path(__file__).resolve().parents[1] / "python" / "quorvel" / "data" / "r50k_base.tiktoken"
    script = f"PATTERN = {R50K_PATTERN!r}\n" + CASE
    done = subprocess.run([sys.executable, "-c", script, case, str(path), str(rank_file)],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise SystemExit(f"{case} failed:\n{done.stderr}")
    return json.loads(done.stdout.splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mb", type=int, default=1000, help="size of the text in MB")
    parser.add_argument("--row-group-mb", type=int, default=64)
    parser.add_argument("--workdir", default=tempfile.gettempdir())
    parser.add_argument("--no-tiktoken", action="store_true", help="skip the peer")
    args = parser.parse_args()
    if not (SHARED / "corpus").exists():
        raise SystemExit(f"shared corpora not found under {SHARED} (set QUORVEL_SHARED)")

    path = Path(args.workdir) / f"quorvel-bench-{os.getpid()}.parquet"
    try:
        start = time.perf_counter()
        size, rows, groups = generate(path, args.mb, args.row_group_mb)
        print(f"generated {size / 1e6:,.0f} MB of text, {rows:,} rows in {groups} row groups "
              f"({path.stat().st_size / 1e6:,.0f} MB on disk) in {time.perf_counter() - start:.0f} s")
        cases = ["files", "memory"] + ([] if args.no_tiktoken else ["tiktoken"])
        results = {case: run_case(case, path) for case in cases}
    finally:
        path.unlink(missing_ok=True)

    base = results["memory"]
    print(f"{'case':<10}{'MB/s':>10}{'vs memory':>11}{'peak RSS MB':>13}{'tokens':>15}")
    for case, r in results.items():
        rate = size / 1e6 / r["seconds"]
        print(f"{case:<10}{rate:>10,.1f}{base['seconds'] / r['seconds']:>10.2f}x"
              f"{r['rss'] / 1e6:>13,.0f}{r['tokens']:>15,}")
    files = results["files"]
    ids_mb = files["tokens"] * 4 / 1e6
    print(f"files case: {files['base'] / 1e6:,.0f} MB before encoding (interpreter, pyarrow, "
          f"tokenizer), then {files['rss'] / 1e6 - files['base'] / 1e6:,.0f} MB more at the "
          f"peak: {ids_mb:,.0f} MB of ids and "
          f"{files['rss'] / 1e6 - files['base'] / 1e6 - ids_mb:,.0f} MB for row groups in "
          f"flight (~{args.row_group_mb} MB of text each) and pretoken caches")


if __name__ == "__main__":
    main()

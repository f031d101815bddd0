"""Tokenize a directory of Parquet shards on a Dask cluster: the tokenizer is scattered to
every worker once, and each task encodes one shard, writing its ids beside the others.

    python examples/dask_parquet.py [SHARDS_DIR] [--column text] [--workers 2]
                                    [--scheduler tcp://host:8786]

Without --scheduler a LocalCluster of worker processes runs on this machine; without
SHARDS_DIR the demonstration shards of parquet_shards.py are written first. The shards and
the output folder must be readable and writable by every worker (a shared file system or
object store). Needs pyarrow and `dask[distributed]`.
"""

from __future__ import annotations

import argparse
import tempfile
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq
from distributed import Client, LocalCluster

from parquet_shards import demo_shards
from quorvel import BPETokenizer, ParquetFileSource


def encode_shard(tokenizer: BPETokenizer, shard: str, column: str, out_dir: str) -> tuple[int, int]:
    """Runs on a worker: one shard in, one Parquet file of ids out; returns the counts."""
    result = tokenizer.encode_files(ParquetFileSource(shard, column=column), output="arrow")
    pq.write_table(pa.table({"ids": pa.array(result)}), Path(out_dir) / Path(shard).name)
    return len(result), len(result.ids)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("shards", nargs="?", type=Path)
    parser.add_argument("--column", default="text")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--scheduler", help="address of a running scheduler")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        shards_dir = args.shards or demo_shards(Path(scratch))
        out_dir = Path(scratch) / "ids"
        out_dir.mkdir()
        shards = [str(p) for p in sorted(shards_dir.glob("*.parquet"))]
        # One task slot per worker: quorvel uses the worker's cores inside each task.
        cluster = None if args.scheduler else LocalCluster(n_workers=args.workers,
                                                           threads_per_worker=1)
        with Client(args.scheduler or cluster) as client:
            shipped = client.scatter(BPETokenizer(), broadcast=True)  # pickled once per worker
            futures = [client.submit(encode_shard, shipped, shard, args.column, str(out_dir))
                       for shard in shards]
            for shard, (documents, tokens) in zip(shards, client.gather(futures)):
                print(f"{Path(shard).name}: {documents} documents, {tokens} tokens")
        if cluster is not None:
            cluster.close()
        # The workers' results equal encoding here.
        local = BPETokenizer().encode_files(shards, output="arrow")
        written = pa.concat_arrays([pq.read_table(out_dir / Path(s).name).column("ids").combine_chunks()
                                    for s in shards])
        assert written.to_pylist() == pa.array(local).to_pylist()


if __name__ == "__main__":
    main()

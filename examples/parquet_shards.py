"""Tokenize a directory of Parquet shards on one machine, writing one Parquet file of ids per
shard (one row per document, a large_list<uint32> column "ids").

    python examples/parquet_shards.py [SHARDS_DIR] [--column text] [--out OUT_DIR]

Each shard is read a row group at a time and encoded on every core as the row groups
arrive, so memory holds a couple of row groups plus that shard's ids. Without SHARDS_DIR a
few demonstration shards are written to a temporary folder first. Needs pyarrow
(`pip install quorvel[parquet]`). The command line does the same for one output file:
`python -m quorvel --field text --output ids --format parquet SHARDS_DIR`.
"""

from __future__ import annotations

import argparse
import tempfile
from pathlib import Path

import pyarrow as pa
import pyarrow.parquet as pq

from quorvel import BPETokenizer, ParquetFileSource


def demo_shards(folder: Path) -> Path:
    sample = (Path(__file__).parent / "sample.txt").read_text(encoding="utf-8")
    docs = [d.strip() for d in sample.split("<|endoftext|>") if d.strip()]
    for shard in range(3):
        rows = [f"shard {shard}, row {i}: {docs[i % len(docs)]}" for i in range(5000)]
        pq.write_table(pa.table({"text": rows}), folder / f"part-{shard:05d}.parquet",
                       row_group_size=1000)
    return folder


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("shards", nargs="?", type=Path)
    parser.add_argument("--column", default="text")
    parser.add_argument("--out", type=Path)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        shards_dir = args.shards or demo_shards(Path(scratch))
        out_dir = args.out or Path(scratch) / "ids"
        out_dir.mkdir(parents=True, exist_ok=True)
        tokenizer = BPETokenizer()
        for shard in sorted(shards_dir.glob("*.parquet")):
            result = tokenizer.encode_files(ParquetFileSource(shard, column=args.column),
                                            output="arrow")
            # The ids reach pyarrow without a copy.
            pq.write_table(pa.table({"ids": pa.array(result)}), out_dir / shard.name)
            print(f"{shard.name}: {len(result)} documents, {len(result.ids)} tokens")


if __name__ == "__main__":
    main()

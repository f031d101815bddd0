"""Tokenize a HuggingFace `datasets` dataset, two ways:

1. Iterate it in Arrow batches (`with_format("arrow")`) and hand each batch's text column to
   `encode_batch`: the strings are read in place, nothing is converted to Python objects.
2. `dataset.map(batched=True)` with a function that returns the ids as a new column, so the
   dataset keeps them (and caches them on disk like any other column).

    python examples/hf_datasets.py [--vocab tokenizer.json]

Needs `pip install datasets`. The dataset here is built in memory from a few texts; use
`datasets.load_dataset(...)` for a real one.
"""

from __future__ import annotations

import argparse

import datasets
import pyarrow as pa

from quorvel import BPETokenizer, load_hf_json


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--vocab", help="a tokenizer.json (default: the bundled r50k ranks)")
    args = parser.parse_args()
    tokenizer = BPETokenizer() if args.vocab is None else load_hf_json(open(args.vocab, "rb").read())

    texts = [f"Document {i}: the quick brown fox jumps over the lazy dog." for i in range(10_000)]
    dataset = datasets.Dataset.from_dict({"text": texts, "id": list(range(len(texts)))})

    # 1. Arrow batches straight into encode_batch; output="arrow" gives a column back.
    tokens = 0
    for batch in dataset.with_format("arrow").iter(batch_size=2048):
        ids = pa.array(tokenizer.encode_batch(batch["text"], output="arrow"))  # large_list<uint32>
        tokens += len(ids.values)
    print(f"{len(dataset)} documents, {tokens} tokens")

    # 2. map(batched=True): the batch arrives as a pyarrow Table; the result adds a column.
    def add_ids(batch: pa.Table) -> pa.Table:
        ids = pa.array(tokenizer.encode_batch(batch["text"], output="arrow"))
        return batch.append_column("input_ids", ids)

    # Several map processes would each start a full pool: one process, all cores.
    encoded = dataset.with_format("arrow").map(add_ids, batched=True, batch_size=2048)
    first = encoded.with_format(None)[0]
    assert first["input_ids"] == tokenizer.encode(texts[0]).tolist()
    print(f"column input_ids added: {encoded.features['input_ids']}")


if __name__ == "__main__":
    main()

"""Scaling out: a corpus encoded on a Dask cluster of worker processes, with the
tokenizer and the file sources shipped to the workers by pickling, gives exactly the ids
of encoding it locally."""

from __future__ import annotations

import json
import sys

import pytest

distributed = pytest.importorskip("distributed", reason="Dask distributed is not installed")
cloudpickle = pytest.importorskip("cloudpickle")

from conftest import SHARED  # noqa: E402
from quorvel import BPETokenizer, JsonlFileSource, SentencePieceTokenizer  # noqa: E402
from quorvel.__main__ import default_rank_file  # noqa: E402
from test_encode_batch import huge_document  # noqa: E402

# The workers cannot import this test module: its functions travel by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])


def encode_partition(tokenizer, docs):
    return tokenizer.encode_batch(docs)


def encode_file_partition(tokenizer, source):
    return tokenizer.encode_files(source)


def rows(result) -> list[list[int]]:
    return [list(map(int, row)) for row in result]


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        yield client


def tokenizers():
    yield pytest.param(lambda: BPETokenizer.from_tiktoken(default_rank_file()), id="r50k-rank-file")
    llama2 = SHARED / "vocab" / "hf" / "llama2.json"
    yield pytest.param(
        lambda: SentencePieceTokenizer.from_hf(llama2),
        id="llama2-sentencepiece",
        marks=pytest.mark.skipif(not llama2.exists(), reason=f"{llama2} not found"),
    )


@pytest.mark.parametrize("make_tokenizer", tokenizers())
def test_cluster_ids_equal_local_ids(client, make_tokenizer, tmp_path):
    tokenizer = make_tokenizer()
    text = huge_document()[:400_000]
    docs = [text[i : i + 5_000] for i in range(0, len(text), 5_000)]
    partitions = [docs[i::4] for i in range(4)]
    shipped = client.scatter(tokenizer, broadcast=True)

    batches = client.gather(client.map(encode_partition, [shipped] * 4, partitions))
    assert [rows(b) for b in batches] == [rows(tokenizer.encode_batch(p)) for p in partitions]

    sources = []
    for i, part in enumerate(partitions):
        path = tmp_path / f"part-{i}.jsonl"
        path.write_text("".join(json.dumps({"body": d}) + "\n" for d in part))
        sources.append(JsonlFileSource([str(path)], field="body"))
    files = client.gather(client.map(encode_file_partition, [shipped] * 4, sources))
    assert [rows(f) for f in files] == [rows(tokenizer.encode_files(s)) for s in sources]

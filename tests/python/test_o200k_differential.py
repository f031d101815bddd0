"""The o200k scheme against both references: o200k.json with HuggingFace `tokenizers`, and
o200k_base.tiktoken under the o200k expression with tiktoken, on text rich in case changes,
contractions and slashes after punctuation, on the shared corpora, and on one document long
enough to be cut over the pool."""

from __future__ import annotations

import json
import random
from functools import cache

import pytest
import tiktoken
from tiktoken.load import load_tiktoken_bpe
from tokenizers import Tokenizer as HfTokenizer

from conftest import corpus_documents, corpus_names, shared_path
from generated_text import random_texts
from quorvel import BPETokenizer, load_hf_json

CASE_FRAGMENTS = [
    "camelCase", "getHTTPResponse", "XMLHttpRequest", "iPhone", "ALL CAPS", "Title Case",
    "\u0391\u03b8\u03ae\u03bd\u03b1", "\u039a\u0391\u039b\u0397", "\u03c3\u03a3",  # Greek
    "\u041c\u043e\u0441\u043a\u0432\u0430", "\u0421\u0428\u0410", "\u043f\u0420",  # Cyrillic
    "\u0531\u0580\u0561\u0574", "\u0561\u0532",  # Armenian
    "\u10d0\u10d1", "\u1c90\u1c91", "\u10a0\u2d00",  # Georgian (Mkhedruli, Mtavruli, Asomtavruli)
    "\u01c4", "\u01c5", "\u01c6", "\u01c5ubo", "x\u01c5", "\u1f88\u1f80",  # titlecase digraphs
    "A\u0301", "a\u0301", "\u0301", "E\u0308\u0301", "\u02b0", "\u02b0A", "\u4e2d\u6587",
    "'s", "'S", "'t", "'T", "'re", "'RE", "'Re", "'ve", "'VE", "'m", "'M", "'ll", "'LL",
    "'lL", "'d", "'D", "'\u017f", "'", "don't", "DON'T", "We'Ll",
    "/", "//", "!/", ".\n/", "?\n/\n", ";\r\n/", "/\n", " /", "\n", "\r\n", " ", "  ", "\t",
    "1", "123", "4567", "_", "__init__", "<|endoftext|>",
]


def case_texts(seed: int, count: int) -> list[str]:
    rng = random.Random(seed)
    return ["".join(rng.choice(CASE_FRAGMENTS) for _ in range(rng.randint(0, 80)))
            for _ in range(count)]


@cache
def hf_pair() -> tuple[BPETokenizer, HfTokenizer]:
    path = shared_path("vocab", "hf", "o200k.json")
    return BPETokenizer.from_hf(path), HfTokenizer.from_file(str(path))


@cache
def rank_file_pair() -> tuple[BPETokenizer, tiktoken.Encoding]:
    """The rank file's tokenizer, written out and loaded again with the o200k Split node of
    the published file in place of its own splitting."""
    ranks_path = shared_path("vocab", "tiktoken", "o200k_base.tiktoken")
    data = json.loads(BPETokenizer.from_tiktoken(ranks_path).to_hf_json())
    published = json.loads(shared_path("vocab", "hf", "o200k.json").read_text())
    data["pre_tokenizer"] = published["pre_tokenizer"]
    pattern = published["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"]
    special = {t["content"]: t["id"] for t in data["added_tokens"] if t["content"]}
    reference = tiktoken.Encoding("o200k-ranks", pat_str=pattern,
                                  mergeable_ranks=load_tiktoken_bpe(str(ranks_path)),
                                  special_tokens=special)
    return load_hf_json(json.dumps(data)), reference


def hf_ids(texts: list[str]) -> list[list[int]]:
    _, reference = hf_pair()
    return [e.ids for e in reference.encode_batch(texts, add_special_tokens=False)]


def tiktoken_ids(texts: list[str]) -> list[list[int]]:
    _, reference = rank_file_pair()
    return reference.encode_batch(texts, allowed_special="all")


REFERENCES = {"hf": (hf_pair, hf_ids), "tiktoken": (rank_file_pair, tiktoken_ids)}


def assert_same_ids(reference: str, texts: list[str]) -> None:
    pair, reference_ids = REFERENCES[reference]
    ours, _ = pair()
    got = [list(map(int, row)) for row in ours.encode_batch(texts)] if texts else []
    for i, (g, e) in enumerate(zip(got, reference_ids(texts), strict=True)):
        assert g == e, f"{reference}: text {i} differs: {texts[i][:200]!r}"


@pytest.mark.parametrize("reference", REFERENCES)
def test_case_rich_text(reference: str) -> None:
    assert_same_ids(reference, case_texts(seed=5, count=400) + random_texts(seed=41, count=200))


@pytest.mark.parametrize("reference", REFERENCES)
def test_single_encode_on_case_rich_text(reference: str) -> None:
    ours, _ = REFERENCES[reference][0]()
    texts = case_texts(seed=9, count=60)
    assert [ours.encode(t).tolist() for t in texts] == REFERENCES[reference][1](texts)


@pytest.mark.parametrize("corpus", corpus_names())
def test_corpus_ids_equal_tiktoken(corpus: str) -> None:
    assert_same_ids("tiktoken", list(corpus_documents(corpus)))


def test_long_document_cut_over_the_pool() -> None:
    # Several MiB in one document: the batch cuts it at safe points and encodes the parts
    # on the pool threads; the ids are those of encoding it whole.
    text = shared_path("corpus", "man_en.txt").read_text()
    text += "".join(case_texts(seed=13, count=2000))
    assert_same_ids("tiktoken", [text])

"""SentencePiece-style tokenizer.json models: every id identical to HuggingFace `tokenizers`
loading the same file (`encode(text, add_special_tokens=False).ids`), on the shared corpora and
on generated text. The models are the published llama2.json, variants of it (Metaspace
settings, added tokens, a piece that holds "▁" after another character) and small models
trained here with the `sentencepiece` package and its NFKC character maps, converted by the
converter that `transformers` ships."""

from __future__ import annotations

import json
import random
import types
import warnings
from functools import cache
from pathlib import Path

import awkward as ak
import numpy as np
import pytest
from tokenizers import Tokenizer as HfTokenizer

from conftest import corpus_documents, corpus_names, shared_path
from generated_text import random_texts
from quorvel import SentencePieceTokenizer, load_hf_json

MARKER = "\u2581"

# Texts that reach the corners: leading, trailing and repeated spaces, markers in the input,
# control characters and CR LF, compatibility characters an NFKC map rewrites, combining
# marks, characters without a piece.
EDGE_TEXTS = [
    "", " ", "  ", "a", " a", "  a  b   c ", "\u2581x", " \u2581 x\u2581\u2581y", "hello world",
    "tab\tand\nnewline\r\nand\rcr", "\x00\x01\x1f\x7f", "\ufb01le \uff21\uff22 \u2460 \u3000x",
    "cafe\u0301 n\u0303 \u00e9\u0301\u0301\u0301", "\u4f60\u597d\uff0c\u4e16\u754c\u3002",
    "\U0001f600 \U0001f469\u200d\U0001f4bb", "x.y,z!\"q\")w;e:r?", "...,,,!!!", "a" * 300,
    " " * 40 + "b", "<s>hi</s> there", "\u0644\u0627 \u0915\u094d\u0937", "\ufeffbom",
]


def hf_ids(hf: HfTokenizer, docs: list[str]) -> list[list[int]]:
    return [e.ids for e in hf.encode_batch(docs, add_special_tokens=False)]


def assert_same_ids(ours: SentencePieceTokenizer, hf: HfTokenizer, docs: list[str]) -> None:
    """encode_batch of all documents equals the reference, compared as flat arrays; the first
    differing document is named."""
    result = ours.encode_batch(docs)
    counts = ak.to_numpy(ak.num(result))
    expected = hf_ids(hf, docs)
    expected_counts = np.array([len(ids) for ids in expected], dtype=np.int64)
    flat = ak.to_numpy(ak.flatten(result))
    expected_flat = np.fromiter((i for ids in expected for i in ids), dtype=np.uint32,
                                count=int(expected_counts.sum()))
    if np.array_equal(counts, expected_counts) and np.array_equal(flat, expected_flat):
        return
    for doc, ids in zip(docs, expected):
        got = ours.encode(doc).tolist()
        assert got == ids, f"first difference in {doc[:200]!r}"
    pytest.fail("encode_batch differs from encode")


def sample(name: str, limit: int = 150_000) -> list[str]:
    """The first documents of a corpus, up to about `limit` characters."""
    docs, size = [], 0
    for doc in corpus_documents(name):
        docs.append(doc)
        size += len(doc)
        if size >= limit:
            break
    return docs


def generated() -> list[str]:
    rng = random.Random(11)
    texts = random_texts(5, 150)
    # Interleave words, spaces and markers, which the generator above rarely produces.
    words = ["the", "cat", MARKER, " ", "  ", "e", "s", ".", ",", "!", "\u00e9", "<s>", "</s>"]
    texts += ["".join(rng.choice(words) for _ in range(rng.randint(0, 40))) for _ in range(150)]
    return texts


# --- the published llama2.json ---------------------------------------------------------------


@cache
def llama2_text() -> str:
    return shared_path("vocab", "hf", "llama2.json").read_text(encoding="utf-8")


@cache
def load_pair(text: str) -> tuple[SentencePieceTokenizer, HfTokenizer]:
    ours = load_hf_json(text)
    assert isinstance(ours, SentencePieceTokenizer)
    return ours, HfTokenizer.from_str(text)


@pytest.mark.parametrize("corpus", corpus_names())
def test_llama2_corpus(corpus: str) -> None:
    assert_same_ids(*load_pair(llama2_text()), list(corpus_documents(corpus)))


def test_llama2_generated_and_edge_texts() -> None:
    assert_same_ids(*load_pair(llama2_text()), EDGE_TEXTS + generated())


def test_llama2_documents_read_again() -> None:
    """A document read a second time is remembered whole and later answered from memory: every
    reading, per document and in batches, keeps the reference's ids."""
    docs = EDGE_TEXTS + sample("man_ja", 40_000) + sample("man_ru", 40_000)
    ours = load_hf_json(llama2_text())
    _, hf = load_pair(llama2_text())
    expected = hf_ids(hf, docs)
    for reading in range(3):
        assert [ours.encode(d).tolist() for d in docs] == expected, f"reading {reading}"
        assert_same_ids(ours, hf, docs)


# --- variants of llama2.json -----------------------------------------------------------------


def metaspace_variant(scheme: str, split: bool) -> str:
    data = json.loads(llama2_text())
    data["normalizer"] = None
    data["pre_tokenizer"] = {"type": "Metaspace", "replacement": MARKER,
                             "prepend_scheme": scheme, "split": split}
    return json.dumps(data)


def added_tokens_variant() -> str:
    """Added tokens with every strip and normalization flag, written by the reference itself
    (it gives a content that is already a piece that piece's id, the others new ids)."""
    from tokenizers import AddedToken

    hf = HfTokenizer.from_str(llama2_text())
    hf.add_tokens([
        AddedToken("<|user|>", lstrip=True, rstrip=True, normalized=False),
        AddedToken("<|end|>", rstrip=True, normalized=False),
        AddedToken("NAME", lstrip=True, normalized=False),
        AddedToken("the command", normalized=True),
        AddedToken("default", normalized=True, rstrip=True),
        AddedToken(" file", normalized=True, lstrip=True),
    ])
    return hf.to_str()


def whole_section_variant() -> str:
    """Pieces that hold "▁" after another character, reached by the first merges: units may
    no longer be cut at markers."""
    data = json.loads(llama2_text())
    model = data["model"]
    model["vocab"].update({"e" + MARKER: 32000, "e" + MARKER + "t": 32001, "s" + MARKER: 32002})
    # Written like the file's own merges (the reference refuses a mix of the two forms).
    model["merges"][:0] = [f"e {MARKER}", f"s {MARKER}", f"e{MARKER} t"]
    return json.dumps(data)


VARIANTS = {
    **{f"metaspace-{scheme}-{'split' if split else 'joined'}":
       (lambda scheme=scheme, split=split: metaspace_variant(scheme, split))
       for scheme in ("first", "always", "never") for split in (True, False)},
    "added-tokens": added_tokens_variant,
    "whole-sections": whole_section_variant,
}

# Documents with the variant's added tokens placed between words, next to white space.
TOKEN_INSERTS = ["<|user|>", " <|user|> ", "<|end|>\n", " NAME", "the command", "default  ",
                 " file", "\t<|end|>"]


def variant_documents() -> list[str]:
    rng = random.Random(3)
    docs = []
    for name in corpus_names():
        for doc in sample(name, 60_000):
            cut = [rng.randrange(len(doc) + 1) for _ in range(3)]
            for at in sorted(cut, reverse=True):
                doc = doc[:at] + rng.choice(TOKEN_INSERTS) + doc[at:]
            docs.append(doc)
    return docs + EDGE_TEXTS + generated()


@pytest.mark.parametrize("variant", list(VARIANTS))
def test_llama2_variants(variant: str) -> None:
    assert_same_ids(*load_pair(VARIANTS[variant]()), variant_documents())


# --- models with precompiled character maps, trained here ------------------------------------


def _converted_with_spm_converter(model_file: Path) -> str:
    """transformers' SpmConverter (Precompiled + Strip + runs of spaces, Metaspace that
    splits), told that the model has byte fallback."""
    from tokenizers.models import BPE
    from transformers.convert_slow_tokenizer import SentencePieceExtractor, SpmConverter

    class Extractor(SentencePieceExtractor):
        def extract(self, vocab_scores=None):
            kwargs = super().extract(BPE)
            return kwargs["vocab"], kwargs["merges"]

    class ByteFallbackConverter(SpmConverter):
        handle_byte_fallback = True
        SpmExtractor = Extractor

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return ByteFallbackConverter(types.SimpleNamespace(vocab_file=str(model_file))).converted().to_str()


def _converted_from_proto(model_file: Path) -> str:
    """transformers' converter that follows the model's own normalization settings (Precompiled,
    spaces to "▁", a Metaspace that prepends on the first section only)."""
    from transformers.convert_slow_tokenizer import SpmConverter, import_protobuf

    proto = import_protobuf().ModelProto()
    proto.ParseFromString(model_file.read_bytes())
    vocab = {piece.piece: i for i, piece in enumerate(proto.pieces)}
    return SpmConverter.build_tokenizer_from_spm_proto(proto, vocab, legacy=False).to_str()


CHARSMAP_MODELS = {
    "nmt_nfkc-spm": ("nmt_nfkc", True, _converted_with_spm_converter),
    "nmt_nfkc_cf-spm": ("nmt_nfkc_cf", True, _converted_with_spm_converter),
    "nmt_nfkc-proto": ("nmt_nfkc", False, _converted_from_proto),
    "nmt_nfkc_cf-proto": ("nmt_nfkc_cf", False, _converted_from_proto),
}


@pytest.fixture(scope="session")
def training_text(tmp_path_factory) -> Path:
    lines = []
    for name in ("man_en", "man_de", "man_ru", "man_ja", "man_zh", "man_ko", "code_python"):
        lines += [line for doc in sample(name, 500_000) for line in doc.splitlines() if line]
    path = tmp_path_factory.mktemp("sentencepiece") / "train.txt"
    path.write_text("\n".join(lines), encoding="utf-8")
    return path


@pytest.fixture(scope="session")
def charsmap_model_json(training_text):
    """name -> tokenizer.json text, trained and converted once per session."""
    spm = pytest.importorskip("sentencepiece")
    pytest.importorskip("transformers")
    pytest.importorskip("google.protobuf")
    converted = {}

    def get(name: str) -> str:
        if name not in converted:
            rule, remove_extra_whitespaces, convert = CHARSMAP_MODELS[name]
            prefix = training_text.parent / name
            spm.SentencePieceTrainer.train(
                input=str(training_text), model_prefix=str(prefix), vocab_size=2000,
                model_type="bpe", byte_fallback=True, normalization_rule_name=rule,
                remove_extra_whitespaces=remove_extra_whitespaces, character_coverage=0.98,
                num_threads=2, minloglevel=2)
            converted[name] = convert(Path(f"{prefix}.model"))
        return converted[name]

    return get


@pytest.mark.parametrize("name", list(CHARSMAP_MODELS))
def test_charsmap_models(name: str, charsmap_model_json) -> None:
    text = charsmap_model_json(name)
    normalizers = [node["type"] for node in json.loads(text)["normalizer"]["normalizers"]]
    assert normalizers[0] == "Precompiled"
    ours, hf = load_pair(text)
    # The first 400 000 characters of every corpus: the reference needs about a minute for
    # all of them per model on two cores.
    docs = [doc for corpus in corpus_names() for doc in sample(corpus, 400_000)]
    assert_same_ids(ours, hf, docs + EDGE_TEXTS + generated())


def test_llama2_added_tokens_as_ordinary_text() -> None:
    ours, hf = load_pair(llama2_text())
    texts = ["<s>hello</s> <unk>", "a<s>b", "</s></s>", *generated()[150:200]]
    assert_same_ids(ours, hf, texts)
    hf.encode_special_tokens = True
    try:
        expected = hf_ids(hf, texts)
    finally:
        hf.encode_special_tokens = False
    assert [r.tolist() for r in ours.encode_batch(texts, special=False)] == expected
    assert [ours.encode(t, special=False).tolist() for t in texts] == expected
    assert ours.encode("<s>", special=False).tolist() != ours.encode("<s>").tolist()

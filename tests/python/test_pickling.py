"""Pickling and copying. A tokenizer travels as the tokenizer.json text of to_hf_json and a
file source as its constructor arguments: what comes back has the same vocabulary, merges
and settings, and encodes every document to the same ids. HuggingFace `tokenizers` loading
the exported text gives the same ids as well, and tiktoken's for a rank file."""

from __future__ import annotations

import copy
import json
import os
import pickle
import shutil
import subprocess
import sys
from functools import cache
from pathlib import Path

import awkward as ak
import pytest
import tiktoken
from tiktoken.load import load_tiktoken_bpe
from tokenizers import Tokenizer as HfTokenizer

import quorvel._pickling  # noqa: F401  registers the reducers
from conftest import END_OF_TEXT, R50K_PATTERN, SHARED, corpus_documents, corpus_names, shared_path
from quorvel import (
    BPETokenizer,
    JsonlFileSource,
    SentencePieceTokenizer,
    TextFileSource,
    load_hf_json,
)

# Byte-level files whose splitting expression no hand-written pretokenizer reproduces.
REFUSED: set[str] = set()


def shared_vocab_files() -> list[str]:
    found = [f"{folder}/{p.name}" for folder in ("tiktoken", "hf")
             for p in sorted((SHARED / "vocab" / folder).glob("*.*"))]
    return found or ["<missing>"]


@cache
def load_shared(file: str) -> BPETokenizer | SentencePieceTokenizer:
    if file == "<missing>":
        pytest.skip(f"shared vocabularies not found under {SHARED} (set QUORVEL_SHARED)")
    folder, name = file.split("/")
    path = shared_path("vocab", folder, name)
    if folder == "tiktoken":
        return BPETokenizer.from_tiktoken(path)
    return load_hf_json(path.read_bytes())


def sample_corpora(count: int = 30) -> dict[str, list[str]]:
    """The first `count` documents of every corpus (30 are under 5 MB in all): every script
    the corpora hold, small enough to run each shared tokenizer twice in a few seconds."""
    return {name: list(corpus_documents(name)[:count]) for name in corpus_names()}


def assert_same_ids(restored, original, documents: dict[str, list[str]]) -> None:
    for name, docs in documents.items():
        assert ak.array_equal(restored.encode_batch(docs), original.encode_batch(docs)), name


@pytest.mark.parametrize("file", shared_vocab_files())
def test_pickle_keeps_vocab_merges_and_ids(file: str) -> None:
    if file.removeprefix("hf/") in REFUSED:
        with pytest.raises(RuntimeError, match="^Unknown pre_tokenizer Split regexes"):
            load_shared(file)
        pytest.skip(f"{file} is refused by the loader")
    original = load_shared(file)
    restored = pickle.loads(pickle.dumps(original))
    assert type(restored) is type(original)
    assert restored.vocab_size == original.vocab_size
    assert restored.vocab == original.vocab
    assert restored.merges == original.merges
    assert_same_ids(restored, original, sample_corpora())


@pytest.mark.parametrize("make_copy", [copy.copy, copy.deepcopy])
def test_copies_are_new_tokenizers_that_encode_the_same(make_copy) -> None:
    original = load_shared("hf/qwen3.json")
    copied = make_copy(original)
    assert copied is not original
    assert copied.vocab == original.vocab
    assert_same_ids(copied, original, {"man_en": sample_corpora()["man_en"]})


# Decomposed and composed accents, digit runs, line ends, and text around added tokens.
SETTINGS_TEXT = "cafe\u0301 caf\u00e9 \u212b 1234567 \r\n\n  x"


@pytest.mark.parametrize("file, nfc", [("hf/qwen3.json", True), ("hf/gpt2.json", False),
                                       ("hf/deepseek_v3.json", False), ("hf/llama3.json", False)])
def test_normalization_and_added_tokens_survive(file: str, nfc: bool) -> None:
    original = load_shared(file)
    restored = pickle.loads(pickle.dumps(original))
    path = shared_path("vocab", *file.split("/"))
    added = json.loads(path.read_bytes())["added_tokens"]
    assert added
    text = SETTINGS_TEXT.join(token["content"] for token in added) + SETTINGS_TEXT
    assert restored.encode(text).tolist() == original.encode(text).tolist()
    for token in added:
        assert restored.encode(token["content"]).tolist() == [token["id"]]
    composed_alike = restored.encode("cafe\u0301").tolist() == restored.encode("caf\u00e9").tolist()
    assert composed_alike == nfc


@pytest.mark.parametrize("folder, name, load", [
    ("tiktoken", "r50k_base.tiktoken", BPETokenizer.from_tiktoken),
    ("hf", "gpt2.json", BPETokenizer.from_hf),
    ("hf", "llama2.json", SentencePieceTokenizer.from_hf),
])
def test_unpickles_in_a_new_interpreter_after_its_file_is_gone(folder, name, load,
                                                                tmp_path) -> None:
    copied = tmp_path / name
    shutil.copy(shared_path("vocab", folder, name), copied)
    original = load(copied)
    copied.unlink()
    texts = [doc for docs in sample_corpora(count=5).values() for doc in docs]
    child = """if True:
        import json, pickle, sys
        tokenizer, texts = pickle.loads(sys.stdin.buffer.read())
        print(json.dumps([tokenizer.encode(text).tolist() for text in texts]))
    """
    result = subprocess.run([sys.executable, "-c", child], input=pickle.dumps((original, texts)),
                            capture_output=True, env=os.environ.copy(), check=True)
    assert json.loads(result.stdout) == [original.encode(text).tolist() for text in texts]


def test_sentencepiece_exports_the_text_it_was_loaded_from() -> None:
    path = shared_path("vocab", "hf", "llama2.json")
    text = path.read_text(encoding="utf-8")
    assert SentencePieceTokenizer.from_hf(path).to_hf_json() == text
    assert load_hf_json(text.encode()).to_hf_json() == text


@cache
def tiktoken_reference(name: str) -> tiktoken.Encoding:
    """Rank files split by the r50k expression, whatever their vocabulary."""
    ranks = load_tiktoken_bpe(str(shared_path("vocab", "tiktoken", name)))
    return tiktoken.Encoding(name=f"reference-{name}", pat_str=R50K_PATTERN, mergeable_ranks=ranks,
                             special_tokens={END_OF_TEXT: len(ranks)})


@pytest.mark.parametrize("name", ["r50k_base.tiktoken", "cl100k_base.tiktoken"])
def test_exported_rank_file_gives_tiktoken_ids_in_huggingface(name: str) -> None:
    exported = load_shared(f"tiktoken/{name}").to_hf_json()
    huggingface = HfTokenizer.from_str(exported)
    reference = tiktoken_reference(name)
    for corpus, docs in sample_corpora(count=8).items():
        docs = docs + [END_OF_TEXT.join(docs[:3])]
        got = [e.ids for e in huggingface.encode_batch(docs, add_special_tokens=False)]
        assert got == reference.encode_batch(docs, allowed_special="all"), corpus


CL100K_118 = r"'(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+| ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|\s+(?!\S)|\s+"
QWEN3_5 = r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?[\p{L}\p{M}]+|\p{N}| ?[^\s\p{L}\p{M}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+"

# Splitting scheme -> (shared file, expression put in its Split node instead, or None).
SCHEMES = {
    "r50k": ("gpt2.json", None),
    # Written back in the 114-character spelling: HuggingFace reads the possessive
    # "\p{N}{1,3}+" of this one as digit runs of any length, unlike tiktoken and quorvel.
    "cl100k": ("cl100k.json", CL100K_118),
    "qwen2": ("qwen3.json", None),
    "qwen3_5": ("qwen3.json", QWEN3_5),
    "olmo3": ("cl100k.json", None),
    "deepseek_v3": ("deepseek_v3.json", None),
    "o200k": ("o200k.json", None),
}


@pytest.mark.parametrize("scheme", SCHEMES)
def test_exported_json_gives_the_same_ids_in_huggingface(scheme: str) -> None:
    file, expression = SCHEMES[scheme]
    data = json.loads(shared_path("vocab", "hf", file).read_bytes())
    if expression is not None:
        nodes = data["pre_tokenizer"]["pretokenizers"]
        [split] = [node for node in nodes if node["type"] == "Split"]
        split["pattern"] = {"Regex": expression}
    ours = load_hf_json(json.dumps(data))
    huggingface = HfTokenizer.from_str(ours.to_hf_json())
    around_added = SETTINGS_TEXT.join(token["content"] for token in data["added_tokens"])
    for corpus, docs in sample_corpora(count=4).items():
        docs = docs + [around_added]
        got = [e.ids for e in huggingface.encode_batch(docs, add_special_tokens=False)]
        assert got == ak.to_list(ours.encode_batch(docs)), corpus


@pytest.fixture
def source_files(tmp_path) -> dict[str, bytes]:
    """The bytes of the paths of two text files, one named in bytes that are not UTF-8, and
    of two JSON Lines files."""
    contents = {
        "plain": (b"plain.txt", b"first document\nsecond one\n\nthird, after an empty line"),
        "not_utf8": (b"caf\xe9-\xff.txt", "caf\u00e9 au lait\n\u6771\u4eac\n".encode()),
        "a": (b"a.jsonl", b'{"text": "one", "title": "A"}\n{"text": "two", "title": "B"}\n'),
        "b": (b"b.jsonl", b'{"text": "three", "title": "C"}\n'),
    }
    paths = {}
    for key, (name, data) in contents.items():
        paths[key] = os.path.join(os.fsencode(tmp_path), name)
        with open(paths[key], "wb") as f:
            f.write(data)
    return paths


@pytest.mark.parametrize("make, kind, setting", [
    (lambda f: TextFileSource([f["plain"], f["not_utf8"]]), "separator", None),
    (lambda f: TextFileSource([os.fsdecode(f["plain"])], b""), "separator", b""),
    (lambda f: TextFileSource([Path(os.fsdecode(f["not_utf8"])), f["plain"]], bytearray(b"\n")),
     "separator", b"\n"),
    (lambda f: JsonlFileSource([f["a"], f["b"]]), "field", "text"),
    (lambda f: JsonlFileSource([f["b"]], field="title"), "field", "title"),
])
@pytest.mark.parametrize("round_trip",
                         [lambda s: pickle.loads(pickle.dumps(s)), copy.copy, copy.deepcopy],
                         ids=["pickle", "copy", "deepcopy"])
def test_file_source_round_trip(make, kind: str, setting, round_trip, source_files) -> None:
    source = make(source_files)
    restored = round_trip(source)
    assert type(restored) is type(source) and restored is not source
    assert repr(restored) == repr(source)
    assert [os.fsencode(p) for p in restored.paths] == [os.fsencode(p) for p in source.paths]
    assert getattr(source, kind) == getattr(restored, kind) == setting
    tokenizer = load_shared("tiktoken/r50k_base.tiktoken")
    assert ak.array_equal(tokenizer.encode_files(restored), tokenizer.encode_files(source))


def test_file_source_paths_are_the_given_paths_as_str(tmp_path) -> None:
    given = [tmp_path / "a.txt", str(tmp_path / "b.txt"), os.fsencode(tmp_path) + b"/c\xff.txt"]
    paths = TextFileSource(given).paths
    assert all(isinstance(p, str) for p in paths)
    assert [os.fsencode(p) for p in paths] == [os.fsencode(p) for p in given]

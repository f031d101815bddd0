"""train_bpe with tie_breaking="huggingface" against HuggingFace `tokenizers`' BpeTrainer over
a ByteLevel pre-tokenizer with the full 256-byte alphabet and the same special token, trained
on the same documents: the merge lists must be identical, also when the corpus runs out of
pairs before the vocabulary is full (both stop there).
"""

from __future__ import annotations

import base64
import json

import pytest
from tokenizers import Tokenizer, models, pre_tokenizers, trainers

from conftest import END_OF_TEXT, corpus_documents, corpus_names
from quorvel import BPETokenizer, pretokenized_counts, train_bpe

# A few hundred kB of every shared corpus: English, code, Cyrillic, CJK, Korean, Latin.
SHARE_BYTES = 300_000


def gpt2_byte_of() -> dict[str, int]:
    printable = [*range(0x21, 0x7F), *range(0xA1, 0xAD), *range(0xAE, 0x100)]
    others = [b for b in range(256) if b not in printable]
    return {**{chr(b): b for b in printable}, **{chr(0x100 + i): b for i, b in enumerate(others)}}


BYTE_OF = gpt2_byte_of()


def hf_merges(docs: list[str], vocab_size: int, specials: list[str]) -> list[tuple[bytes, bytes]]:
    tokenizer = Tokenizer(models.BPE())
    tokenizer.pre_tokenizer = pre_tokenizers.ByteLevel(add_prefix_space=False, use_regex=True)
    trainer = trainers.BpeTrainer(vocab_size=vocab_size, special_tokens=specials,
                                  initial_alphabet=pre_tokenizers.ByteLevel.alphabet(),
                                  show_progress=False)
    tokenizer.train_from_iterator(docs, trainer=trainer)
    merges = json.loads(tokenizer.to_str())["model"]["merges"]
    return [(bytes(BYTE_OF[c] for c in a), bytes(BYTE_OF[c] for c in b)) for a, b in merges]


def our_merges(docs: list[str], vocab_size: int, specials: list[str]):
    return train_bpe(END_OF_TEXT.join(docs).encode(), vocab_size, specials)[1]


def shared_sample() -> list[str]:
    docs = []
    for name in corpus_names():
        size = 0
        for doc in corpus_documents(name):
            if size >= SHARE_BYTES:
                break
            docs.append(doc)
            size += len(doc.encode())
    return docs


def first_difference(ours, theirs) -> str:
    for k, (a, b) in enumerate(zip(ours, theirs)):
        if a != b:
            return f"merge {k}: ours {a!r}, BpeTrainer {b!r}"
    return f"lengths {len(ours)} and {len(theirs)}"


@pytest.mark.parametrize("vocab_size", [1000, 10000])
def test_merges_equal_bpe_trainer_on_shared_corpora(vocab_size: int) -> None:
    docs = shared_sample()
    specials = [END_OF_TEXT]
    ours, theirs = our_merges(docs, vocab_size, specials), hf_merges(docs, vocab_size, specials)
    assert len(ours) == vocab_size - 257
    assert ours == theirs, first_difference(ours, theirs)


@pytest.mark.parametrize(
    "docs",
    [
        ["ab cd ab cd", "x ab"],  # ties among single bytes
        [" a a a", "ab ab"],  # a space sorts after the letters
        ["aaaa bbbb aaaa", "ab ab ba"],
        ["héllo wörld, ça va? 12 34 56"],
    ],
)
def test_merges_equal_bpe_trainer_on_small_cases(docs: list[str]) -> None:
    specials = ["<|endoftext|>", "<|pad|>"]
    # Sizes small enough that no pair runs out.
    theirs = hf_merges(docs, 262, specials)
    assert our_merges(docs, 262, specials) == theirs


@pytest.mark.parametrize("docs", [
    ["aaa"],
    ["aaa bbb"],
    ["aaaa bbbb aaaa", "ab ab ba"],
    ["héllo wörld, ça va? 12 34 56"],
])
def test_training_stops_when_no_pair_is_left(docs: list[str], tmp_path, capfd) -> None:
    # "aaa": (a,a) makes aa, leaving the word aa a; (aa,a) makes aaa. Nothing occurs any
    # more; (a,a) must not be merged again into a second id spelled aa.
    vocab_size = 400
    theirs = hf_merges(docs, vocab_size, [])
    vocab, ours = train_bpe(END_OF_TEXT.join(docs).encode(), vocab_size, [])
    assert ours == theirs, first_difference(ours, theirs)
    assert len(vocab) == 256 + len(ours) < vocab_size
    assert f"Training stopped at a vocabulary of {len(vocab)} of the {vocab_size} requested" \
        in capfd.readouterr().err
    # Every token is new, so the vocabulary is a valid rank file.
    path = tmp_path / "trained.tiktoken"
    path.write_text("".join(f"{base64.b64encode(t).decode()} {i}\n" for i, t in vocab.items()))
    tokenizer = BPETokenizer.from_tiktoken(path)
    for doc in docs:
        assert tokenizer.decode(tokenizer.encode(doc)) == doc.encode()
        # Every pretoken ended as one token.
        assert len(tokenizer.encode(doc)) == sum(n for _, n in pretokenized_counts(doc.encode()))

"""The r50k pretoken iterator against the splitting expression run by the `regex` package."""

from __future__ import annotations

import pytest
import regex

from conftest import R50K_PATTERN, corpus_documents, corpus_names
from generated_text import random_texts
from quorvel import pretokenizer

R50K = regex.compile(R50K_PATTERN)


def expected_pieces(text: str) -> list[bytes]:
    return [m.encode() for m in R50K.findall(text)]


def pieces(data: bytes) -> list[bytes]:
    return list(pretokenizer(data))


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", []),
        ("   ", ["   "]),
        ("a   ", ["a", "   "]),
        ("a   b", ["a", "  ", " b"]),
        ("a\n\nb", ["a", "\n", "\n", "b"]),
        ("Hello world, it's 12345 apples!!  \n\n  ok",
         ["Hello", " world", ",", " it", "'s", " 12345", " apples", "!!", "  \n\n ", " ok"]),
        ("IT'S", ["IT", "'", "S"]),
        ("x 's", ["x", " '", "s"]),
        ("it'S", ["it", "'", "S"]),
        ("we'Ve", ["we", "'", "Ve"]),
        ("it'", ["it", "'"]),
        ("it'l", ["it", "'", "l"]),
        ("a\u3000b", ["a", "\u3000", "b"]),
        (" \u3000a", [" ", "\u3000", "a"]),
        ("a\u0301b", ["a", "\u0301", "b"]),
        ("\r\n", ["\r\n"]),
    ],
)
def test_examples(text: str, expected: list[str]) -> None:
    assert pieces(text.encode()) == [e.encode() for e in expected]


def test_iteration_protocol() -> None:
    it = pretokenizer(b"Hello world")
    assert iter(it) is it
    assert next(it) == b"Hello" and next(it) == b" world"
    for _ in range(2):  # the end is reported again and again
        with pytest.raises(StopIteration):
            next(it)
    with pytest.raises(TypeError):
        pretokenizer("Hello")
    with pytest.raises(ValueError):
        pretokenizer(b"ab\xffcd")


def test_generated_text_matches_expression() -> None:
    for text in random_texts(seed=3, count=400):
        assert pieces(text.encode()) == expected_pieces(text), text


@pytest.mark.parametrize("corpus", corpus_names())
def test_corpus_matches_expression(corpus: str) -> None:
    for text in corpus_documents(corpus)[:200]:
        assert pieces(text.encode()) == expected_pieces(text)

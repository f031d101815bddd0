"""TextFileSource and JsonlFileSource as Python sees them: construction rules, reprs,
docstrings and argument errors. Constructors never touch the file system."""

from __future__ import annotations

import pathlib
import random
import unicodedata

import pytest

import quorvel
from quorvel import FileSource, JsonlFileSource, TextFileSource


@pytest.mark.parametrize(
    "source, text",
    [
        (TextFileSource(["a"]), "TextFileSource(paths=[1 files])"),
        (TextFileSource([]), "TextFileSource(paths=[0 files])"),
        (TextFileSource(("a", "b"), b"\n\n"), 'TextFileSource(paths=[2 files], separator="\\n\\n")'),
        (TextFileSource(["a"], separator=[10, 10]), 'TextFileSource(paths=[1 files], separator="\\n\\n")'),
        (TextFileSource(["a"], bytearray(b"<|endoftext|>")),
         'TextFileSource(paths=[1 files], separator="<|endoftext|>")'),
        (TextFileSource(["a"], b""), 'TextFileSource(paths=[1 files], separator="")'),
        (TextFileSource(["a"], b'\t"\\\r'), 'TextFileSource(paths=[1 files], separator="\\t\\"\\\\\\r")'),
        (TextFileSource(["a"], b"\x00\x1b\xff|\xe6\x9d"),
         'TextFileSource(paths=[1 files], separator="\\u{0}\\u{1b}\ufffd|\ufffd")'),
        (TextFileSource(["a"], "—\u00a0東".encode()), 'TextFileSource(paths=[1 files], separator="—\\u{a0}東")'),
        (JsonlFileSource(["a", "b", "c"]), 'JsonlFileSource(paths=[3 files], field="text")'),
        (JsonlFileSource([], field='say "hi"'), 'JsonlFileSource(paths=[0 files], field="say \\"hi\\"")'),
    ],
)
def test_repr(source: FileSource, text: str) -> None:
    assert repr(source) == text


def python_debug_quoted(data: bytes) -> str:
    """The quoted form written again in Python, for the characters this test draws."""
    escapes = {'"': '\\"', "\\": "\\\\", "\t": "\\t", "\r": "\\r", "\n": "\\n"}
    out = []
    for c in data.decode("utf-8", errors="replace"):
        if c in escapes:
            out.append(escapes[c])
        elif c != " " and unicodedata.category(c) in ("Cc", "Cf", "Cs", "Co", "Cn", "Zs", "Zl", "Zp"):
            out.append(f"\\u{{{ord(c):x}}}")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def test_repr_of_random_separators_matches_python_decoding() -> None:
    # Bytes that form valid, cut-off, overlong and surrogate sequences, so every way of
    # replacing invalid UTF-8 by U+FFFD is exercised.
    alphabet = b'a \t"\\\x00\x7f\x80\x8f\x90\x9f\xa0\xbf\xc2\xc3\xe0\xe6\xed\xf0\xf4\xf5\xff'
    rng = random.Random(3)
    for _ in range(3000):
        separator = bytes(rng.choice(alphabet) for _ in range(rng.randint(1, 12)))
        expected = f"TextFileSource(paths=[1 files], separator={python_debug_quoted(separator)})"
        assert repr(TextFileSource(["a"], separator)) == expected, separator


def test_paths_of_every_kind_and_no_file_system_access() -> None:
    paths = ["missing.txt", b"missing.jsonl", pathlib.Path("/nonexistent/dir/x.gz")]
    assert repr(TextFileSource(paths)) == "TextFileSource(paths=[3 files])"
    assert repr(JsonlFileSource(tuple(paths))) == 'JsonlFileSource(paths=[3 files], field="text")'


def test_class_surface() -> None:
    for cls in (FileSource, TextFileSource, JsonlFileSource):
        assert cls.__module__ == "builtins"
        assert getattr(quorvel.quorvel_rs, cls.__name__) is cls
    assert issubclass(TextFileSource, FileSource) and issubclass(JsonlFileSource, FileSource)
    assert isinstance(JsonlFileSource([]), FileSource)
    assert FileSource.__doc__ == (
        "Base class for file sources. Not directly constructible from Python —\n"
        "use `TextFileSource` or `JsonlFileSource`, which pin down the document\n"
        "format and its parameters. Compression (.gz/.zst) is always detected\n"
        "from the file extension, independent of the source type.")
    assert TextFileSource.__doc__ == (
        "Plain-text files. With `separator`, documents are the pieces between\n"
        "separator occurrences (the separator itself belongs to no document);\n"
        "without one, each file is a single document.")
    assert JsonlFileSource.__doc__ == (
        "JSON Lines files: one document per line, text taken from `field`.")
    assert TextFileSource.__text_signature__ == "(paths, separator=None)"
    assert JsonlFileSource.__text_signature__ == '(paths, field="text", *, skip_invalid=False)'


def test_file_source_cannot_be_made_but_can_be_subclassed() -> None:
    for args in ((), (["a"],)):
        with pytest.raises(TypeError):
            FileSource(*args)

    class Custom(FileSource):
        pass

    with pytest.raises(TypeError):
        Custom()
    for final in (TextFileSource, JsonlFileSource):
        with pytest.raises(TypeError):
            type("Sub", (final,), {})


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: TextFileSource("a.txt"), "argument 'paths': expected a list of paths, got <class 'str'>"),
        (lambda: TextFileSource(b"a.txt"), "argument 'paths': expected a list of paths, got <class 'bytes'>"),
        (lambda: TextFileSource(pathlib.Path("a")),
         "argument 'paths': expected a list of paths, got <class 'pathlib.PosixPath'>"),
        (lambda: TextFileSource([3]), "argument 'paths': expected str, bytes or os.PathLike object, not int"),
        (lambda: TextFileSource(["a"], "\n"),
         "argument 'separator': expected bytes (the separator is bytes, not text), got <class 'str'>"),
        (lambda: TextFileSource(["a"], 10),
         "argument 'separator': expected bytes, a bytearray or a sequence of ints in 0..255, got <class 'int'>"),
        (lambda: TextFileSource(["a"], [10, 256]),
         "argument 'separator': expected bytes, a bytearray or a sequence of ints in 0..255, got <class 'list'>"),
        (lambda: JsonlFileSource(["a"], field=b"text"), "argument 'field': expected str, got <class 'bytes'>"),
        (lambda: JsonlFileSource("a.jsonl"), "argument 'paths': expected a list of paths, got <class 'str'>"),
        (lambda: TextFileSource(), "TextFileSource() missing required argument 'paths' (pos 1)"),
        (lambda: JsonlFileSource(["a"], separator=b"x"),
         "'separator' is an invalid keyword argument for JsonlFileSource()"),
    ],
)
def test_argument_errors(make, message: str) -> None:
    with pytest.raises(TypeError) as error:
        make()
    assert str(error.value) == message

"""Loading tiktoken rank files: accepted layouts, every malformed-line kind, missing files
and the default vocabulary under the home directory."""

from __future__ import annotations

import base64

import pytest

from quorvel import BPETokenizer, InternalError, InvalidInputError
from quorvel.__main__ import default_rank_file

BYTE_LINES = [f"{base64.b64encode(bytes([b])).decode()} {b}" for b in range(256)]


def write_ranks(tmp_path, lines: list[str], ending: str = "\n", final: str = "\n"):
    path = tmp_path / "ranks.tiktoken"
    path.write_bytes((ending.join(lines) + final).encode())
    return path


def extra(token: bytes, rank) -> str:
    return f"{base64.b64encode(token).decode()} {rank}"


@pytest.mark.parametrize(
    "lines, ending, final",
    [
        (BYTE_LINES + [extra(b"ab", 256)], "\n", "\n"),
        (BYTE_LINES + [extra(b"ab", 256)], "\n", ""),        # no final newline
        (BYTE_LINES + [extra(b"ab", 256)], "\r\n", "\r\n"),  # CRLF
        (BYTE_LINES + [extra(b"ab", "+256")], "\n", "\n"),   # plus sign
        (BYTE_LINES + [extra(b"ab", " 256\t ")], "\n", "\n"),  # blanks around the rank
    ],
)
def test_accepted_layouts_load_alike(tmp_path, lines, ending, final) -> None:
    tokenizer = BPETokenizer.from_tiktoken(write_ranks(tmp_path, lines, ending, final))
    assert tokenizer.vocab_size == 258  # 257 ranks + "<|endoftext|>"
    assert tokenizer.merges == [(b"a", b"b")]
    assert tokenizer.encode("xab<|endoftext|>").tolist() == [ord("x"), 256, 257]
    assert repr(tokenizer) == "Tokenizer { vocab_size: 258, merges_count: 1, byte_remapping: false }"


@pytest.mark.parametrize(
    "lines, line, check",
    [
        (BYTE_LINES + [""], 257, "no space"),                # blank line: no separator
        (BYTE_LINES + ["", extra(b"ab", 256)], 257, "no space"),  # blank line inside
        (BYTE_LINES + [base64.b64encode(b"ab").decode() + "\t256"], 257, "no space"),  # tab
        (BYTE_LINES + [extra(b"ab", "abc")], 257, "not an unsigned 32-bit number"),
        (BYTE_LINES + [extra(b"ab", "-0")], 257, "not an unsigned 32-bit number"),  # sign
        (BYTE_LINES + [extra(b"ab", "256 1")], 257, "not an unsigned"),  # two numbers
        (BYTE_LINES + [extra(b"ab", "4294967296")], 257, "too large"),  # above 32 bits
        (BYTE_LINES + [extra(b"ab", 257)], 257, "rank 257"),  # out of order: a missing rank
        (BYTE_LINES + [extra(b"ab", 256), extra(b"cd", 256)], 258, "rank 256"),  # duplicate
        (BYTE_LINES + ["YWI 256"], 257, "base64"),          # missing padding
        (BYTE_LINES + ["YW== 256"], 257, "base64"),         # non-canonical leftover bits
        (BYTE_LINES + ["Y!I= 256"], 257, "base64"),         # not in the alphabet
        (["\ufeff" + BYTE_LINES[0]] + BYTE_LINES[1:], 1, "base64"),  # byte order mark
    ],
)
def test_malformed_lines_are_value_errors_naming_file_and_line(tmp_path, lines, line,
                                                                check) -> None:
    path = write_ranks(tmp_path, lines)
    with pytest.raises(ValueError) as error:
        BPETokenizer.from_tiktoken(path)
    assert str(error.value).startswith(f"{path}: line {line}: malformed rank-file line: ")
    assert check in str(error.value)
    # Still what callers were promised for these lines: the module's internal error, which
    # plain `except Exception` handlers do not catch for a defect.
    assert isinstance(error.value, InternalError) and type(error.value) is InvalidInputError
    assert issubclass(InternalError, BaseException) and not issubclass(InternalError, Exception)


def test_trailing_blank_line_is_malformed(tmp_path) -> None:
    with pytest.raises(InternalError, match="line 257: "):
        BPETokenizer.from_tiktoken(write_ranks(tmp_path, BYTE_LINES, final="\n\n"))


def test_rank_out_of_order_names_both_numbers(tmp_path) -> None:
    with pytest.raises(InternalError, match=r"3.*2|rank 3"):
        BPETokenizer.from_tiktoken(write_ranks(tmp_path, BYTE_LINES[:2] + [extra(b"\x02", 3)]))


def test_line_starting_with_the_separator_is_an_empty_token(tmp_path) -> None:
    # An empty token is indistinguishable from a placeholder: absent from the vocab view.
    lines = BYTE_LINES + [" 256", extra(b"ab", 257)]
    tokenizer = BPETokenizer.from_tiktoken(write_ranks(tmp_path, lines))
    assert tokenizer.vocab_size == 259
    assert 256 not in tokenizer.vocab and tokenizer.vocab[257] == b"ab"


def test_missing_byte_is_a_load_error(tmp_path) -> None:
    lines = [line for b, line in enumerate(BYTE_LINES) if b != 0x0A]
    lines = [f"{line.split()[0]} {i}" for i, line in enumerate(lines)]
    with pytest.raises(RuntimeError, match="^Byte remapping failed: no single-byte vocab entry for byte 0x0a$"):
        BPETokenizer.from_tiktoken(write_ranks(tmp_path, lines))


def test_empty_file_has_no_byte_tokens(tmp_path) -> None:
    path = tmp_path / "empty.tiktoken"
    path.write_bytes(b"")
    with pytest.raises(RuntimeError, match="byte 0x00"):
        BPETokenizer.from_tiktoken(path)


def test_missing_file_and_directory(tmp_path) -> None:
    for path in (tmp_path / "nope.tiktoken", tmp_path):
        with pytest.raises(RuntimeError, match=r"^Failed to read "):
            BPETokenizer.from_tiktoken(path)
    with pytest.raises(TypeError, match="path"):
        BPETokenizer.from_tiktoken(42)


def test_not_utf8_is_a_read_error(tmp_path) -> None:
    path = tmp_path / "latin1.tiktoken"
    path.write_bytes(b"\xff\xfe 0\n")
    with pytest.raises(RuntimeError) as error:
        BPETokenizer.from_tiktoken(path)
    assert not str(error.value).startswith("Failed to read")


def test_default_vocabulary_under_home_else_shipped(tmp_path, monkeypatch) -> None:
    # Without a copy under the home directory, the one shipped in the package.
    monkeypatch.setenv("HOME", str(tmp_path))
    shipped = BPETokenizer()
    assert shipped.vocab_size == 50257
    assert shipped.encode("hello world<|endoftext|>").tolist() == [31373, 995, 50256]
    # The user's own copy wins: here a vocabulary of the 256 single bytes only.
    target = tmp_path / "data" / "tokenizers" / "r50k_base.tiktoken"
    target.parent.mkdir(parents=True)
    target.write_text("\n".join(BYTE_LINES) + "\n")
    own = BPETokenizer()
    assert own.vocab_size == 257
    assert own.encode("hi<|endoftext|>").tolist() == [104, 105, 256]
    with pytest.raises(TypeError):
        BPETokenizer("extra")


@pytest.mark.parametrize("unexaminable", ["loop", "x" * 300])
def test_home_that_cannot_be_examined_holds_no_copy(tmp_path, monkeypatch, unexaminable) -> None:
    # A home directory whose copy cannot even be looked for (as root, permissions stop no
    # look-up, but a symlink loop or an over-long name does) is no copy: the shipped one.
    (tmp_path / "loop").symlink_to(tmp_path / "loop")
    monkeypatch.setenv("HOME", str(tmp_path / unexaminable))
    assert BPETokenizer().vocab_size == 50257

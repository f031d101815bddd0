"""The Unicode data quorvel carries: `unicode_version` names it (the version of the
references' regular expressions), and characters assigned in recent versions split by the
class that version gives them. A character newer than the carried version is unassigned,
so it splits like a symbol, as in the references."""

from __future__ import annotations

import re

import pytest

import quorvel
from quorvel import pretokenizer


def version_tuple(version: str) -> tuple[int, ...]:
    return tuple(int(part) for part in version.split("."))


def test_version_is_a_unicode_release() -> None:
    assert re.fullmatch(r"\d+\.\d+\.\d+", quorvel.unicode_version)
    # tiktoken's and HuggingFace's expressions follow 16.0 (test_unicode_differential.py).
    assert quorvel.unicode_version == "16.0.0"
    assert quorvel.quorvel_rs.unicode_version == quorvel.unicode_version


# (code point, version that assigned it, its class: "L" letter or "N" number)
RECENT = [
    (0x0870, "14.0.0", "L"),   # Arabic letter alef with attached fatha
    (0x1E290, "14.0.0", "L"),  # Toto letter pa
    (0x16AC0, "14.0.0", "N"),  # Tangsa digit zero
    (0x11F04, "15.0.0", "L"),  # Kawi letter a
    (0x1E4D0, "15.0.0", "L"),  # Nag Mundari letter o
    (0x31350, "15.0.0", "L"),  # CJK unified ideograph, extension H
    (0x11F50, "15.0.0", "N"),  # Kawi digit zero
    (0x1E4F0, "15.0.0", "N"),  # Nag Mundari digit zero
    (0x2EBF0, "15.1.0", "L"),  # CJK unified ideograph, extension I
    (0x105C0, "16.0.0", "L"),  # Todhri letter a
    (0x1C89, "16.0.0", "L"),   # Cyrillic capital letter tje
    (0x1CCF0, "16.0.0", "N"),  # outlined digit zero
    (0x088F, "17.0.0", "L"),   # Arabic letter noon with ring above
    (0x11DE0, "17.0.0", "N"),  # Tolong Siki digit zero
]


@pytest.mark.parametrize("code_point, assigned_in, category", RECENT,
                         ids=[f"U+{c:04X}" for c, _, _ in RECENT])
def test_recent_characters_split_by_their_class(code_point: int, assigned_in: str,
                                                category: str) -> None:
    char = chr(code_point)
    known = version_tuple(assigned_in) <= version_tuple(quorvel.unicode_version)
    # Letter runs and number runs take the character in; anything else stands apart.
    words = {"L": f"ab{char}cd", "N": f"12{char}34"}
    text = words[category]
    pieces = [p.decode() for p in pretokenizer(text.encode())]
    if known:
        assert pieces == [text]
    else:
        assert pieces == [text[:2], char, text[3:]]

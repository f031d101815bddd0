"""Random text that stresses the splitting rules: characters from every plane, combining
marks, every White_Space character, apostrophes and contractions, digits of several scripts.

The engine's character classes, Python's `unicodedata` and the reference tokenizers may use
different Unicode versions. Characters are drawn only from those assigned in Python's
Unicode version whose letter / number / whitespace class is the same under `unicodedata`
and under the `regex` package, so that a version difference can never show up as a
mismatch. (Unassigned code points are left out for the same reason: a newer version may
have assigned them.)
"""

from __future__ import annotations

import random
import sys
import unicodedata
from functools import cache

import regex

WHITE_SPACE = [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
               0x2028, 0x2029, 0x202F, 0x205F, 0x3000]
DIGITS = [*range(0x30, 0x3A), *range(0x660, 0x66A), *range(0x966, 0x970),
          *range(0xFF10, 0xFF1A), 0xB2, 0xB3, 0xB9, 0x2160, 0x216B, 0x3007]
COMBINING = [*range(0x300, 0x370), *range(0x1AB0, 0x1ABF), *range(0x20D0, 0x20F1)]
FRAGMENTS = ["'s", "'t", "'re", "'ve", "'m", "'ll", "'d", "'S", "'LL", "'Ve", "'", "''",
             " '", "'\u017f", "\u2019s", "it's", "we'll", " ", "  ", "   ", "\n", "\n\n",
             "\r\n", "\t", " \n ", "hello", " world", "123", " 4567", "!!", " ?!",
             "<|endoftext|>", "<|endoftext", "<|"]

_LETTER = regex.compile(r"\p{L}")
_NUMBER = regex.compile(r"\p{N}")
_SPACE = regex.compile(r"\s")


def _group(category: str, char: str) -> str:
    if char in "\x1c\x1d\x1e\x1f":  # separators that Python's str.isspace counts, regex not
        return "O"
    if category[0] in "LN":
        return category[0]
    return "W" if ord(char) in WHITE_SPACE else "O"


def _regex_group(char: str) -> str:
    if _LETTER.match(char):
        return "L"
    if _NUMBER.match(char):
        return "N"
    return "W" if _SPACE.match(char) else "O"


@cache
def stable_code_points() -> tuple[int, ...]:
    """Assigned code points (no surrogates) whose class all Unicode versions agree on."""
    out = []
    for cp in [*range(0x20, 0x32000), *range(0xE0000, 0xE0200), *range(0xF0000, 0xF0100)]:
        char = chr(cp)
        category = unicodedata.category(char)
        if category in ("Cn", "Cs"):
            continue
        if _group(category, char) == _regex_group(char):
            out.append(cp)
    return tuple(out)


def random_text(rng: random.Random, pieces: int) -> str:
    """A text of `pieces` random fragments, characters and runs."""
    stable = stable_code_points()
    stable_set = set(stable)
    whitespace = [cp for cp in WHITE_SPACE if cp in stable_set]
    digits = [cp for cp in DIGITS if cp in stable_set]
    marks = [cp for cp in COMBINING if cp in stable_set]
    out = []
    for _ in range(pieces):
        kind = rng.random()
        if kind < 0.3:
            out.append(chr(rng.choice(stable)))
        elif kind < 0.45:
            out.append(rng.choice(FRAGMENTS))
        elif kind < 0.6:
            out.append("".join(chr(rng.choice(whitespace)) for _ in range(rng.randint(1, 4))))
        elif kind < 0.7:
            out.append("".join(chr(rng.choice(digits)) for _ in range(rng.randint(1, 6))))
        elif kind < 0.8:
            out.append("a" + "".join(chr(rng.choice(marks)) for _ in range(rng.randint(1, 3))))
        else:
            out.append("".join(chr(rng.randint(0x61, 0x7A)) for _ in range(rng.randint(1, 8))))
    return "".join(out)


def random_texts(seed: int, count: int, pieces: int = 200) -> list[str]:
    rng = random.Random(seed)
    return [random_text(rng, rng.randint(0, pieces)) for _ in range(count)]


if __name__ == "__main__":
    print(len(stable_code_points()), "stable code points", file=sys.stderr)
    print(random_texts(1, 1, 40)[0])

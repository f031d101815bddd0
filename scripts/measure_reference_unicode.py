"""Measures which Unicode version the references follow, against the Unicode Character
Database of the installed `unicodedataplus` (install the version to compare with):

    .venv/bin/pip install unicodedataplus==16.0.0.post1
    .venv/bin/python scripts/measure_reference_unicode.py

Character classes: for each property the splitting expressions use (\\p{L}, its five
letter cases, \\p{N}, \\p{M}, \\p{P}, \\p{S}), the set of non-ASCII code points that the
regular expressions of tiktoken and of HuggingFace `tokenizers` put in it, compared with
that General_Category group. tiktoken's is read through an encoding with a probe expression
"\\p{X}a|[^a]|ab" and the ranks of the bytes plus "ab": after a member of \\p{X} the "a"
goes with it and "b" stays alone, after any other character "ab" becomes one token.

NFC: the marks with a nonzero canonical combining class that HuggingFace's NFC leaves
where they are (it does not know their class), by the Unicode version that assigned them.
"""

from __future__ import annotations

from collections import Counter

import tiktoken
import unicodedataplus as ucd
from tokenizers import Regex, normalizers, pre_tokenizers

PROPERTIES = ["L", "Lu", "Ll", "Lt", "Lm", "Lo", "N", "M", "P", "S"]
CANDIDATES = [c for c in range(0x80, 0x110000) if not 0xD800 <= c <= 0xDFFF]
CHUNK = 50_000


def chunks():
    return (CANDIDATES[i:i + CHUNK] for i in range(0, len(CANDIDATES), CHUNK))


def tiktoken_members(prop: str) -> set[int]:
    ranks = {bytes([i]): i for i in range(256)} | {b"ab": 256}
    probe = tiktoken.Encoding("probe", pat_str=rf"\p{{{prop}}}a|[^a]|ab", mergeable_ranks=ranks,
                              special_tokens={})
    members = set()
    for chunk in chunks():
        ids = probe.encode_ordinary("".join(chr(c) + "ab" for c in chunk))
        i = 0
        for c in chunk:
            i += len(chr(c).encode())
            if ids[i] == 256:
                i += 1
            else:
                members.add(c)
                i += 2
    return members


def tokenizers_members(prop: str) -> set[int]:
    removed = pre_tokenizers.Split(Regex(rf"\p{{{prop}}}"), "removed")
    members = set()
    for chunk in chunks():
        kept = {ord(ch) for piece, _ in removed.pre_tokenize_str("".join(map(chr, chunk)))
                for ch in piece}
        members.update(c for c in chunk if c not in kept)
    return members


def nfc_marks_not_reordered() -> Counter:
    nfc = normalizers.NFC()
    ages = Counter()
    for c in range(0x110000):
        char = chr(c)
        combining = 0 if 0xD800 <= c <= 0xDFFF else ucd.combining(char)
        if not combining:
            continue
        # Any known class above 1 moves after the overlay mark U+0334 (class 1); class 1
        # moves before the acute accent (230).
        text = f"x{char}\u0334" if combining > 1 else f"x\u0301{char}"
        if nfc.normalize_str(text) == text:
            ages[ucd.age(char)] += 1
    return ages


def main() -> None:
    print(f"Unicode Character Database {ucd.unidata_version}")
    for prop in PROPERTIES:
        group = {c for c in CANDIDATES if ucd.category(chr(c)).startswith(prop)}
        for name, members in (("tiktoken", tiktoken_members(prop)),
                              ("tokenizers", tokenizers_members(prop))):
            verdict = ("equal" if members == group else
                       f"{len(members - group)} more, {len(group - members)} fewer")
            print(f"  \\p{{{prop}}} {name}: {verdict}")
    ages = nfc_marks_not_reordered()
    print("  marks HuggingFace's NFC does not reorder, by age:",
          dict(sorted(ages.items(), key=lambda item: float(item[0]))))


if __name__ == "__main__":
    main()

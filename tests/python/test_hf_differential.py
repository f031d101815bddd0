"""Byte-level tokenizer.json files: every id identical to HuggingFace `tokenizers` loading the
same file, on the shared corpora and on generated text, for the published files and for
variants with the other known splitting expressions swapped in or the merge list shuffled."""

from __future__ import annotations

import json
import random
import re
from functools import cache
from pathlib import Path

import pytest
import tiktoken
from tiktoken.load import load_tiktoken_bpe
from tokenizers import Tokenizer as HfTokenizer

from conftest import SHARED, corpus_documents, corpus_names, shared_path
from generated_text import random_texts
from quorvel import BPETokenizer, load_hf_json

CL100K_118 = r"'(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+| ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|\s+(?!\S)|\s+"
CL100K_114 = r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]|\s+(?!\S)|\s+"
QWEN3_5_122 = r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?[\p{L}\p{M}]+|\p{N}| ?[^\s\p{L}\p{M}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+"

def with_expression(expression: str):
    def change(data: dict) -> dict:
        splits = [node for node in data["pre_tokenizer"]["pretokenizers"] if node["type"] == "Split"]
        assert len(splits) == 1
        splits[0]["pattern"] = {"Regex": expression}
        return data
    return change


def with_shuffled_merges(data: dict) -> dict:
    """The merge list in another order: priorities then no longer follow the merged ids."""
    random.Random(5).shuffle(data["model"]["merges"])
    return data


# name -> (published file, change made to it or None)
TOKENIZERS = {
    "gpt2": ("gpt2.json", None),
    "cl100k": ("cl100k.json", None),
    "llama3": ("llama3.json", None),
    "qwen3": ("qwen3.json", None),
    "deepseek_v3": ("deepseek_v3.json", None),
    "o200k": ("o200k.json", None),
    "cl100k-118": ("cl100k.json", with_expression(CL100K_118)),
    "cl100k-114": ("cl100k.json", with_expression(CL100K_114)),
    "qwen3_5-122": ("qwen3.json", with_expression(QWEN3_5_122)),
    "gpt2-shuffled": ("gpt2.json", with_shuffled_merges),
    "qwen3-shuffled": ("qwen3.json", with_shuffled_merges),
}
assert (len(CL100K_118), len(CL100K_114), len(QWEN3_5_122)) == (118, 114, 122)


@cache
def tokenizer_file(name: str, tmp_root: str) -> Path:
    file_name, change = TOKENIZERS[name]
    path = shared_path("vocab", "hf", file_name)
    if change is None:
        return path
    variant = Path(tmp_root) / f"{name}.json"
    variant.write_text(json.dumps(change(json.loads(path.read_text()))))
    return variant


@cache
def pair(name: str, tmp_root: str) -> tuple[BPETokenizer, HfTokenizer]:
    path = tokenizer_file(name, tmp_root)
    return BPETokenizer.from_hf(path), HfTokenizer.from_file(str(path))


@cache
def tiktoken_cl100k_118() -> tiktoken.Encoding:
    """The 118-character expression is tiktoken's own cl100k expression. The HuggingFace
    library reads its possessive "{1,3}+" as "one or more groups of one to three" (see
    test_possessive_digit_groups_follow_tiktoken), so tiktoken is the reference here."""
    data = json.loads(shared_path("vocab", "hf", "cl100k.json").read_text())
    ranks = load_tiktoken_bpe(str(shared_path("vocab", "tiktoken", "cl100k_base.tiktoken")))
    special = {t["content"]: t["id"] for t in data["added_tokens"]}
    return tiktoken.Encoding("cl100k-118", pat_str=CL100K_118, mergeable_ranks=ranks,
                             special_tokens=special)


def reference_ids(name: str, reference: HfTokenizer, texts: list[str]) -> list[list[int]]:
    if name == "cl100k-118":
        return tiktoken_cl100k_118().encode_batch(texts, allowed_special="all")
    return [e.ids for e in reference.encode_batch(texts, add_special_tokens=False)]


@pytest.fixture(scope="module")
def tmp_root(tmp_path_factory) -> str:
    return str(tmp_path_factory.mktemp("tokenizer-json"))


def comparable(name: str, reference: HfTokenizer, texts) -> list[str]:
    """Texts on which the two must agree.

    The 114-character cl100k expression lacks the end-of-text rule that its scanner always
    applies (see test_cl100k_114_keeps_final_whitespace_whole): final whitespace is dropped.
    """
    if name == "cl100k-114":
        return [t.rstrip() for t in texts]
    return list(texts)


def assert_same_ids(name: str, tmp_root: str, texts) -> None:
    ours, reference = pair(name, tmp_root)
    texts = comparable(name, reference, texts)
    expected = reference_ids(name, reference, texts)
    got = [list(map(int, row)) for row in ours.encode_batch(texts)] if texts else []
    for i, (g, e) in enumerate(zip(got, expected)):
        assert g == e, f"{name}: text {i} differs: {texts[i][:200]!r}"


@pytest.mark.parametrize("name", TOKENIZERS)
@pytest.mark.parametrize("corpus", corpus_names())
def test_corpus_ids_equal_reference(name: str, corpus: str, tmp_root: str) -> None:
    assert_same_ids(name, tmp_root, corpus_documents(corpus))


@pytest.mark.parametrize("name", TOKENIZERS)
def test_generated_text_ids_equal_reference(name: str, tmp_root: str) -> None:
    assert_same_ids(name, tmp_root, random_texts(seed=23, count=300))


@pytest.mark.parametrize("name", TOKENIZERS)
def test_single_encode_equals_batch(name: str, tmp_root: str) -> None:
    ours, _ = pair(name, tmp_root)
    texts = random_texts(seed=29, count=30)
    assert [ours.encode(t).tolist() for t in texts] == [list(map(int, r)) for r in ours.encode_batch(texts)]


def test_cl100k_114_keeps_final_whitespace_whole(tmp_root: str) -> None:
    # The 114-character expression has no "\s++$" alternative, so at the end of a text
    # "\n  " splits into "\n" and "  "; it selects the cl100k scanner, which (like the
    # 118-character expression) keeps a final whitespace run whole.
    ours_114, _ = pair("cl100k-114", tmp_root)
    ours_118, _ = pair("cl100k-118", tmp_root)
    text = "x\n  "
    assert ours_114.encode(text).tolist() == ours_118.encode(text).tolist()
    assert ours_118.encode(text).tolist() == tiktoken_cl100k_118().encode(text)


def test_possessive_digit_groups_follow_tiktoken(tmp_root: str) -> None:
    # "\p{N}{1,3}+" is a possessive group of one to three digits (tiktoken's reading); the
    # HuggingFace library reads it as "(\p{N}{1,3})+" and keeps the whole run together.
    ours, reference = pair("cl100k-118", tmp_root)
    text = "1234567"
    assert ours.encode(text).tolist() == tiktoken_cl100k_118().encode(text)
    assert [ours.decode([i]) for i in ours.encode(text).tolist()] == [b"123", b"456", b"7"]
    assert reference.pre_tokenizer.pre_tokenize_str(text)[0][0] == "1234567"


@pytest.mark.parametrize("text, ids", [
    (" 오후", [124467]),   # merged from its bytes it would end as 39623, 45780, 75309
    (" việc", [100769]),  # and as 3355, 26298, 66
    (" việc việc", [100769, 100769]),
])
def test_whole_pretoken_in_vocabulary_is_not_merged(tmp_root: str, text: str, ids) -> None:
    # llama3.json sets "ignore_merges": a pretoken that is a vocabulary token is that token.
    ours, reference = pair("llama3", tmp_root)
    assert ours.encode(text).tolist() == ids
    assert reference.encode(text, add_special_tokens=False).ids == ids


def test_merge_list_order_is_the_priority(tmp_root: str) -> None:
    # "b c" is listed before "a b", so it wins in "abc" although its result has the higher
    # id; by merged id "abc" would become one token.
    data = json.loads(shared_path("vocab", "hf", "gpt2.json").read_text())
    data["model"]["vocab"] = {**{k: v for k, v in data["model"]["vocab"].items() if v < 256},
                              "ab": 256, "bc": 257, "abc": 258, "xy": 259}
    data["model"]["merges"] = ["b c", "a b", "x y", "ab c"]
    data["added_tokens"] = []
    text = json.dumps(data)
    ours = load_hf_json(text)
    reference = HfTokenizer.from_str(text)
    for sample in ["abc", "ab", "xabcy", "abcabc bc", "xy ab"]:
        assert ours.encode(sample).tolist() == reference.encode(sample).ids, sample
    assert ours.encode("abc").tolist() == [data["model"]["vocab"]["a"], 257]
    # The merges getter lists them in priority order; a tokenizer.json written from it
    # keeps that order.
    assert ours.merges[:2] == [(b"b", b"c"), (b"a", b"b")]
    again = load_hf_json(ours.to_hf_json())
    assert again.encode("xabcy").tolist() == ours.encode("xabcy").tolist()


def test_expression_one_character_off_is_refused(tmp_path: Path) -> None:
    # The o200k expression without its final "+": no hand-written scanner reproduces it.
    data = json.loads(shared_path("vocab", "hf", "o200k.json").read_text())
    [split] = [node for node in data["pre_tokenizer"]["pretokenizers"] if node["type"] == "Split"]
    split["pattern"]["Regex"] = split["pattern"]["Regex"][:-1]
    path = tmp_path / "o200k-off.json"
    path.write_text(json.dumps(data))
    with pytest.raises(RuntimeError, match=r"^Unknown pre_tokenizer Split regexes, no fast pretokenizer for: \[\""):
        BPETokenizer.from_hf(path)


def test_byte_fallback_file_is_refused() -> None:
    with pytest.raises(RuntimeError, match="^byte_fallback tokenizers should use load_hf_sentencepiece instead$"):
        BPETokenizer.from_hf(shared_path("vocab", "hf", "llama2.json"))


@pytest.mark.parametrize("name", ["gpt2", "llama3", "cl100k"])  # every added token special
def test_added_tokens_as_ordinary_text_equal_reference(name: str, tmp_root: str) -> None:
    ours, reference = pair(name, tmp_root)
    specials = [t.content for t in reference.get_added_tokens_decoder().values()][:50]
    rng = random.Random(3)
    texts = [" ".join(rng.choice([*specials, "word", " x", "<|", "|>\n"]) for _ in range(40))
             for _ in range(50)] + random_texts(seed=31, count=20)
    expected = [e.ids for e in reference.encode_batch(texts, add_special_tokens=False)]
    assert [r.tolist() for r in ours.encode_batch(texts)] == expected
    reference.encode_special_tokens = True
    try:
        expected = [e.ids for e in reference.encode_batch(texts, add_special_tokens=False)]
    finally:
        reference.encode_special_tokens = False
    assert [r.tolist() for r in ours.encode_batch(texts, special=False)] == expected
    assert [ours.encode(t, special=False).tolist() for t in texts[:10]] == expected[:10]


def with_split_behavior(file_name: str, behavior: str, invert: bool) -> str:
    data = json.loads(shared_path("vocab", "hf", file_name).read_text())
    splits = [node for node in data["pre_tokenizer"]["pretokenizers"] if node["type"] == "Split"]
    for split in splits:
        split["behavior"], split["invert"] = behavior, invert
    return json.dumps(data)


SPLIT_BEHAVIORS = [(behavior, invert) for behavior in
                   ("Isolated", "Removed", "MergedWithPrevious", "MergedWithNext", "Contiguous")
                   for invert in (False, True)]


@pytest.mark.parametrize("file_name", ["o200k.json", "cl100k.json"])
@pytest.mark.parametrize("behavior, invert", SPLIT_BEHAVIORS)
def test_split_behavior_gives_reference_ids_or_is_refused(file_name: str, behavior: str,
                                                          invert: bool) -> None:
    text = with_split_behavior(file_name, behavior, invert)
    reference = HfTokenizer.from_str(text)
    try:
        ours = load_hf_json(text)
    except RuntimeError as error:
        # Refused only where the pieces differ from the matches: "Contiguous" keeps the text
        # whole, "Removed" without "invert" gives no ids for text.
        assert (behavior, invert) in (("Contiguous", False), ("Contiguous", True), ("Removed", False))
        assert str(error).startswith(f'Unsupported pre_tokenizer Split "behavior": "{behavior}"')
        return
    texts = random_texts(seed=37, count=60) + list(corpus_documents("man_en")[:5])
    expected = [e.ids for e in reference.encode_batch(texts, add_special_tokens=False)]
    assert [row.tolist() for row in ours.encode_batch(texts)] == expected


def test_deepseek_v3_split_other_than_isolated_is_refused() -> None:
    text = with_split_behavior("deepseek_v3.json", "MergedWithPrevious", False)
    with pytest.raises(RuntimeError, match='^Unsupported pre_tokenizer Split "behavior": '
                       '"MergedWithPrevious" in the DeepSeek-V3 expressions; supported: "Isolated"$'):
        load_hf_json(text)
    assert load_hf_json(with_split_behavior("deepseek_v3.json", "Isolated", True))


@pytest.mark.parametrize("merge, message", [
    (["t", "zzqq"], 'merge 0 ("t" "zzqq"): "zzqq" is not in the vocabulary'),
    (["zz", "qq"], 'merge 0 ("zz" "qq"): "zzqq" is not in the vocabulary'),
])
@pytest.mark.parametrize("file_name", ["gpt2.json", "llama2.json"])
def test_merge_naming_unknown_token_is_refused_as_by_reference(file_name: str, merge,
                                                               message: str) -> None:
    data = json.loads(shared_path("vocab", "hf", file_name).read_text())
    data["model"]["merges"].insert(0, merge if isinstance(data["model"]["merges"][0], list)
                                   else " ".join(merge))
    text = json.dumps(data)
    with pytest.raises(Exception, match="out of vocabulary"):
        HfTokenizer.from_str(text)
    with pytest.raises(RuntimeError, match=re.escape(message)):
        load_hf_json(text)


def added_token(content: str, token_id: int) -> dict:
    return {"id": token_id, "content": content, "single_word": False, "lstrip": False,
            "rstrip": False, "normalized": False, "special": True}


def with_ids_edited(file_name: str, edit) -> str:
    data = json.loads(shared_path("vocab", "hf", file_name).read_text())
    vocab = data["model"]["vocab"]
    by_id = {token_id: token for token, token_id in vocab.items()}
    edit(data, vocab, by_id)
    return json.dumps(data)


def share_vocab_id(data, vocab, by_id):
    vocab[by_id[300]] = 301


def add_token_on_vocab_id(data, vocab, by_id):
    data["added_tokens"].append(added_token("<|x|>", 301))


def add_token_on_added_id(data, vocab, by_id):
    free_id = max(by_id) + 10
    data["added_tokens"] += [added_token("<|y|>", free_id), added_token("<|x|>", free_id)]


@pytest.mark.parametrize("edit, message", [
    (share_vocab_id, r'^vocabulary entries "[^"]+" and "[^"]+" share id 301$'),
    (add_token_on_vocab_id, r'^added token "<\|x\|>" has id 301, the id of vocabulary entry '),
    (add_token_on_added_id, r'^added token "<\|x\|>" has id \d+, the id of added token "<\|y\|>"$'),
])
@pytest.mark.parametrize("file_name", ["gpt2.json", "llama2.json"])
def test_ids_two_entries_share_are_refused(file_name: str, edit, message: str) -> None:
    # The reference loads these files but its ids would decode to other text (entries sharing
    # an id) or renumber the added token differently from one release to the next.
    with pytest.raises(RuntimeError, match=message):
        load_hf_json(with_ids_edited(file_name, edit))


@pytest.mark.parametrize("file_name", ["gpt2.json", "llama2.json"])
def test_added_token_in_vocabulary_takes_its_vocabulary_id(file_name: str) -> None:
    entry = {}

    def add_vocab_entry_as_token(data, vocab, by_id):
        entry["token"] = by_id[300]
        data["added_tokens"].append(added_token(by_id[300], len(vocab) + 40))

    text = with_ids_edited(file_name, add_vocab_entry_as_token)
    texts = [f"a{entry['token']}b", entry["token"] * 2]
    expected = [e.ids for e in HfTokenizer.from_str(text).encode_batch(texts,
                                                                      add_special_tokens=False)]
    assert 300 in expected[0]
    assert [row.tolist() for row in load_hf_json(text).encode_batch(texts)] == expected

"""Per-document encode with tokenizer.json files: quorvel against HuggingFace tokenizers on
the same file, and against tiktoken where the splitting expression is one of tiktoken's
(cl100k ranks with the 118-character expression, o200k ranks with the o200k expression), one
call per document, same run.

    python bench/bench_encode_hf.py [--tokenizer cl100k ...] [--corpus man_en ...]
"""

from __future__ import annotations

import argparse
import json
import tempfile
from pathlib import Path

import tiktoken
from tiktoken.load import load_tiktoken_bpe
from tokenizers import Tokenizer

from common import SHARED, best_seconds, corpus, corpus_names, megabytes
from quorvel import BPETokenizer

CL100K_118 = r"'(?i:[sdmt]|ll|ve|re)|[^\r\n\p{L}\p{N}]?+\p{L}++|\p{N}{1,3}+| ?[^\s\p{L}\p{N}]++[\r\n]*+|\s++$|\s*[\r\n]|\s+(?!\S)|\s+"
FILES = ["gpt2", "cl100k", "llama3", "qwen3", "deepseek_v3", "o200k"]
# tokenizer -> the rank file whose tiktoken encoding splits with the same expression
TIKTOKEN_RANKS = {"cl100k-118": "cl100k_base", "o200k": "o200k_base"}


def cl100k_118_file(folder: Path) -> Path:
    data = json.loads((SHARED / "vocab" / "hf" / "cl100k.json").read_text())
    for node in data["pre_tokenizer"]["pretokenizers"]:
        if node["type"] == "Split":
            node["pattern"] = {"Regex": CL100K_118}
    path = folder / "cl100k-118.json"
    path.write_text(json.dumps(data))
    return path


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tokenizer", nargs="*", default=FILES + ["cl100k-118"])
    parser.add_argument("--corpus", nargs="*")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    folder = Path(tempfile.mkdtemp())
    print("MB/s, one encode call per document, warm caches; ratios are quorvel / peer")
    print(f"{'tokenizer':<12} {'corpus':<12} | {'quorvel':>8} {'HF':>8} {'ratio':>6} | {'tiktoken':>8} {'ratio':>6}")
    for name in args.tokenizer:
        path = cl100k_118_file(folder) if name == "cl100k-118" else SHARED / "vocab" / "hf" / f"{name}.json"
        ours = BPETokenizer.from_hf(path)
        hf = Tokenizer.from_file(str(path))
        tt = None
        if name in TIKTOKEN_RANKS:
            data = json.loads(path.read_text())
            pattern = next(node["pattern"]["Regex"] for node in data["pre_tokenizer"]["pretokenizers"]
                           if node["type"] == "Split")
            rank_file = SHARED / "vocab" / "tiktoken" / f"{TIKTOKEN_RANKS[name]}.tiktoken"
            tt = tiktoken.Encoding("bench", pat_str=pattern,
                                   mergeable_ranks=load_tiktoken_bpe(str(rank_file)),
                                   special_tokens={t["content"]: t["id"] for t in data["added_tokens"]})
        for corpus_name in args.corpus or corpus_names():
            docs = corpus(corpus_name)
            mb = megabytes(docs)
            for d in docs:
                ours.encode(d)
            q = mb / best_seconds(lambda: [ours.encode(d) for d in docs], args.repeat)
            h = mb / best_seconds(lambda: [hf.encode(d, add_special_tokens=False) for d in docs],
                                  args.repeat)
            line = f"{name:<12} {corpus_name:<12} | {q:>8.1f} {h:>8.1f} {q / h:>5.1f}x |"
            if tt is not None:
                t = mb / best_seconds(lambda: [tt.encode(d, allowed_special="all") for d in docs],
                                      args.repeat)
                line += f" {t:>8.1f} {q / t:>5.1f}x"
            print(line, flush=True)


if __name__ == "__main__":
    main()

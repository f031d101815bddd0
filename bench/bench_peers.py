"""quorvel beside its peers in one process: HuggingFace tokenizers (the version installed,
1.0.0rc3 for the published table) and tiktoken, on the shared tokenizer.json files and
corpora, one encode call per document and one encode_batch call per corpus; then the RSS
each tokenizer class holds after encoding 200 MB of random words.

    python bench/bench_peers.py [--tokenizer gpt2 llama2 ...] [--corpus man_en ...]
                                [--mode doc batch] [--repeat 3] [--min-seconds 0.5]
                                [--unseen] [--rss-mb 200] [--no-rss]

MB/s of UTF-8 input, warm caches (the first pass warms them and checks that quorvel's ids
equal the reference's), the best pass of --repeat or more, the sides taking turns: each side
passes over a corpus until its passes add up to --min-seconds; ratios are quorvel over the
peer. With --unseen every timed pass reads documents that no pass has read before (as a
corpus is read once). tiktoken runs where a rank file of its own matches the vocabulary
(gpt2 ~ r50k_base, cl100k, o200k), with the file's splitting expression, its encode_batch on
as many threads as quorvel's pool.
See bench/README.md for making the environment and for the last table.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

from common import R50K_PATTERN, SHARED, best_seconds_interleaved, corpus, corpus_names, megabytes

TOKENIZERS = ["gpt2", "cl100k", "qwen3", "deepseek_v3", "llama3", "o200k", "llama2"]
SENTENCEPIECE = {"llama2"}
TIKTOKEN_RANKS = {"gpt2": "r50k_base", "cl100k": "cl100k_base", "o200k": "o200k_base"}


def json_path(name: str) -> Path:
    return SHARED / "vocab" / "hf" / f"{name}.json"


def load_quorvel(name: str):
    from quorvel import BPETokenizer, SentencePieceTokenizer

    kind = SentencePieceTokenizer if name in SENTENCEPIECE else BPETokenizer
    return kind.from_hf(json_path(name))


def load_tiktoken(name: str):
    """The tiktoken encoding of the same rank file and splitting expression, or None."""
    if name not in TIKTOKEN_RANKS:
        return None
    import tiktoken
    from tiktoken.load import load_tiktoken_bpe

    data = json.loads(json_path(name).read_text(encoding="utf-8"))
    splits = [node for node in (data.get("pre_tokenizer") or {}).get("pretokenizers", [])
              if node["type"] == "Split"]
    pattern = splits[0]["pattern"]["Regex"] if splits else R50K_PATTERN
    ranks = load_tiktoken_bpe(str(SHARED / "vocab" / "tiktoken" / f"{TIKTOKEN_RANKS[name]}.tiktoken"))
    specials = {t["content"]: t["id"] for t in data["added_tokens"] if t["id"] >= len(ranks)}
    return tiktoken.Encoding(f"bench-{name}", pat_str=pattern, mergeable_ranks=ranks,
                             special_tokens=specials)


def flat_rows(rows):
    """(all ids back to back, ids per row) of an awkward Array or a list of id sequences."""
    import awkward as ak
    import numpy as np

    if isinstance(rows, ak.Array):
        return ak.flatten(rows).to_numpy(), ak.num(rows).to_numpy()
    lengths = np.array([len(r) for r in rows], dtype=np.int64)
    ids = [np.asarray(r, dtype=np.uint32) for r in rows]
    return (np.concatenate(ids) if ids else np.zeros(0, np.uint32)), lengths


def ids_equal(ours_rows, theirs_rows) -> bool:
    (a, a_lens), (b, b_lens) = flat_rows(ours_rows), flat_rows(theirs_rows)
    return a_lens.tolist() == b_lens.tolist() and a.tolist() == b.tolist()


def throughput(names: list[str], corpora: list[str], modes: list[str], repeat: int,
               min_seconds: float, unseen: bool) -> None:
    import quorvel
    from tokenizers import Tokenizer

    threads = quorvel.get_num_threads()
    seen = "each pass on documents not seen before" if unseen else "warm"
    print(f"MB/s, {seen}, best of {repeat} passes or more (at least {min_seconds} s of them); "
          f"batch on {threads} threads; ratios are quorvel / peer")
    print(f"{'tokenizer':<12} {'corpus':<12} {'mode':<5} | {'quorvel':>8} {'HF':>8} {'ratio':>6} | "
          f"{'tiktoken':>8} {'ratio':>6} | ids")
    for name in names:
        ours = load_quorvel(name)
        hf = Tokenizer.from_file(str(json_path(name)))
        tt = load_tiktoken(name)
        for corpus_name in corpora:
            docs = corpus(corpus_name)
            mb = megabytes(docs)
            runs = {
                "doc": (
                    lambda ds: [ours.encode(d) for d in ds],
                    lambda ds: [hf.encode(d, add_special_tokens=False) for d in ds],
                    tt and (lambda ds: [tt.encode(d, allowed_special="all") for d in ds]),
                ),
                "batch": (
                    lambda ds: ours.encode_batch(ds),
                    lambda ds: hf.encode_batch(ds, add_special_tokens=False),
                    tt and (lambda ds: tt.encode_batch(ds, num_threads=threads, allowed_special="all")),
                ),
            }
            for mode in modes:
                run_ours, run_hf, run_tt = runs[mode]
                # The first pass warms every cache and checks the ids.
                same = ids_equal(run_ours(docs), [e.ids for e in run_hf(docs)])
                if run_tt:
                    run_tt(docs)
                sides = [run for run in (run_ours, run_hf, run_tt) if run]
                seconds = best_seconds_interleaved(
                    [timed_pass(run, docs, unseen, mode) for run in sides], repeat, min_seconds)
                q, h, *t = [mb / s for s in seconds]
                line = f"{name:<12} {corpus_name:<12} {mode:<5} | {q:>8.1f} {h:>8.1f} {q / h:>5.2f}x |"
                if t:
                    line += f" {t[0]:>8.1f} {q / t[0]:>5.1f}x |"
                else:
                    line += f" {'':>8} {'':>6} |"
                print(f"{line} {'same' if same else 'DIFFER'}", flush=True)


class UnseenPass:
    """A pass of `run` over documents that no pass has read before: `prepare` (untimed) makes
    them, every document led by a line naming the mode and the pass, so that a cache of
    whole texts (HF keeps a llama2 document as one pretoken; quorvel's SentencePiece
    encoder keeps texts that come again) never hits, the way a corpus is read once, while
    the caches of words and units stay warm."""

    def __init__(self, run, docs: list[str], mode: str):
        self.run, self.docs, self.mode = run, docs, mode
        self.passes = 0
        self.current: list[str] = []

    def prepare(self) -> None:
        self.current = [f"{self.mode} pass {self.passes}\n{d}" for d in self.docs]
        self.passes += 1

    def __call__(self):
        return self.run(self.current)


def timed_pass(run, docs: list[str], unseen: bool, mode: str):
    """One pass of `run` over the documents, as a callable for best_seconds_interleaved: the
    same documents every time, or with `unseen` new ones (UnseenPass)."""
    if unseen:
        return UnseenPass(run, docs, mode)
    return lambda: run(docs)


def random_words(megabytes_: int, doc_bytes: int = 100_000) -> list[str]:
    """Lowercase words of 1 to 12 letters (mostly distinct), in documents of about doc_bytes."""
    import numpy as np

    rng = np.random.default_rng(0)
    letters = rng.integers(ord("a"), ord("z") + 1, size=megabytes_ * 1_000_000, dtype=np.uint8)
    # A space after about every sixth letter: word lengths spread like running text's.
    letters[rng.random(letters.size) < 1 / 6] = ord(" ")
    text = letters.tobytes().decode("ascii")
    return [text[i:i + doc_bytes] for i in range(0, len(text), doc_bytes)]


def rss_mb() -> float:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6


def rss_child(library: str, name: str, mode: str, size_mb: int) -> None:
    """In a fresh process: RSS after loading, and after encoding size_mb of random words."""
    import gc

    docs = random_words(size_mb)
    if library == "quorvel":
        tokenizer = load_quorvel(name)
        encode = tokenizer.encode
        encode_batch = tokenizer.encode_batch
    else:
        from tokenizers import Tokenizer

        tokenizer = Tokenizer.from_file(str(json_path(name)))
        encode = lambda d: tokenizer.encode(d, add_special_tokens=False)  # noqa: E731
        encode_batch = lambda ds: tokenizer.encode_batch(ds, add_special_tokens=False)  # noqa: E731
    gc.collect()
    before = rss_mb()
    if mode == "doc":
        for d in docs:
            encode(d)
    else:
        step = 100  # 10 MB per call, results dropped as we go
        for i in range(0, len(docs), step):
            encode_batch(docs[i:i + step])
    gc.collect()
    print(json.dumps({"before": before, "after": rss_mb()}))


def rss_table(names: list[str], size_mb: int) -> None:
    print(f"\nRSS after encoding {size_mb} MB of random words (MB; the words' own text excluded)")
    print(f"{'tokenizer':<12} {'mode':<5} | {'quorvel':>8} | {'HF':>8}")
    for name in names:
        for mode in ("doc", "batch"):
            grown = []
            for library in ("quorvel", "hf"):
                out = subprocess.run(
                    [sys.executable, __file__, "--rss-child", library, name, mode, str(size_mb)],
                    check=True, capture_output=True, text=True).stdout
                sizes = json.loads(out.strip().splitlines()[-1])
                grown.append(sizes["after"] - sizes["before"])
            print(f"{name:<12} {mode:<5} | {grown[0]:>+8.0f} | {grown[1]:>+8.0f}", flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tokenizer", nargs="*", default=TOKENIZERS, choices=TOKENIZERS)
    parser.add_argument("--corpus", nargs="*")
    parser.add_argument("--mode", nargs="*", default=["doc", "batch"], choices=["doc", "batch"])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--min-seconds", type=float, default=0.5,
                        help="each side passes over a corpus until its passes take this long")
    parser.add_argument("--unseen", action="store_true",
                        help="time every pass on documents no pass has seen (see timed_pass)")
    parser.add_argument("--rss-mb", type=int, default=200)
    parser.add_argument("--no-rss", action="store_true", help="skip the memory table")
    parser.add_argument("--no-speed", action="store_true", help="skip the speed table")
    parser.add_argument("--rss-child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.rss_child:
        library, name, mode, size_mb = args.rss_child
        rss_child(library, name, mode, int(size_mb))
        return
    if not args.no_speed:
        throughput(args.tokenizer, args.corpus or corpus_names(), args.mode, args.repeat,
                   args.min_seconds, args.unseen)
    if not args.no_rss:
        # One tokenizer per class: the byte-level one and the SentencePiece one.
        classes = [n for n in ("gpt2", "llama2") if n in args.tokenizer] or ["gpt2", "llama2"]
        rss_table(classes, args.rss_mb)


if __name__ == "__main__":
    main()

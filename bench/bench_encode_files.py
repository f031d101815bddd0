"""encode_files on the shared corpora (.jsonl, .jsonl.zst, .txt with "<|endoftext|>" between
documents) against reading the same files in Python and calling tiktoken's encode_batch on
the same r50k ranks, and against our own encode_batch on the documents held in memory.

    python bench/bench_encode_files.py [--corpus man_en ...] [--repeat 3]
    python bench/bench_encode_files.py --generate-mb 2000 [--workdir /tmp]

Each case runs in a fresh process, so its peak RSS is its own. MB are the documents' UTF-8
bytes (the same for every case); cold is the first call, warm the best of the later ones.
A last process runs our cases in turn, round after round, for ratios that a change in the
machine's load does not skew.

With --generate-mb, one large JSON Lines file of that many MB (the shared corpora's
documents over and over) is written under --workdir, plain and as .jsonl.zst (in 64 MB
frames), and removed afterwards; each is encoded once by encode_files and once by the command
line (--output), against encode_batch of the same texts held in memory. Peak RSS shows what
streaming holds beside the ids (4 bytes per token): files of any size should need little
more than the ids.
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from common import R50K_PATTERN, SHARED, corpus_names

END_OF_TEXT = "<|endoftext|>"


def libzstd() -> ctypes.CDLL:
    """The zstd library that quorvel links (Python itself has no zstd)."""
    lib = ctypes.CDLL(ctypes.util.find_library("zstd") or "libzstd.so.1")
    for name in ("ZSTD_compressBound", "ZSTD_compress", "ZSTD_decompress"):
        getattr(lib, name).restype = ctypes.c_size_t
    lib.ZSTD_getFrameContentSize.restype = ctypes.c_ulonglong
    lib.ZSTD_compressBound.argtypes = [ctypes.c_size_t]
    lib.ZSTD_compress.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p,
                                  ctypes.c_size_t, ctypes.c_int]
    lib.ZSTD_decompress.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p,
                                    ctypes.c_size_t]
    lib.ZSTD_getFrameContentSize.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    return lib


def zstd_compress(data: bytes) -> bytes:
    lib = libzstd()
    out = ctypes.create_string_buffer(lib.ZSTD_compressBound(len(data)))
    size = lib.ZSTD_compress(out, len(out), data, len(data), 3)
    return out.raw[:size]


def zstd_decompress(data: bytes) -> bytes:
    lib = libzstd()
    out = ctypes.create_string_buffer(lib.ZSTD_getFrameContentSize(data, len(data)))
    size = lib.ZSTD_decompress(out, len(out), data, len(data))
    return out.raw[:size]


def read_jsonl(data: bytes) -> list[str]:
    return [json.loads(line)["text"] for line in data.splitlines() if line.strip()]


def read_text(data: bytes) -> list[str]:
    return [p for p in data.decode().split(END_OF_TEXT) if p]


def make_case(case: str, paths: dict[str, list[str]]):
    """The timed function of one case; its setup (loading vocabularies, reading the documents
    of the in-memory case) happens here, outside the timing."""
    if case.startswith("tiktoken"):
        import tiktoken
        from tiktoken.load import load_tiktoken_bpe
        ranks = load_tiktoken_bpe(str(SHARED / "vocab" / "tiktoken" / "r50k_base.tiktoken"))
        encoding = tiktoken.Encoding("bench-r50k", pat_str=R50K_PATTERN, mergeable_ranks=ranks,
                                     special_tokens={END_OF_TEXT: len(ranks)})
        kind = case.removeprefix("tiktoken-")
        reader = read_text if kind == "txt" else read_jsonl
        decode = zstd_decompress if kind.endswith("zst") else (lambda data: data)
        threads = os.cpu_count() or 1

        def run() -> None:
            docs = [d for p in paths[kind] for d in reader(decode(Path(p).read_bytes()))]
            encoding.encode_batch(docs, num_threads=threads, allowed_special="all")
        return run

    from quorvel import BPETokenizer, TextFileSource
    ours = BPETokenizer.from_tiktoken(SHARED / "vocab" / "tiktoken" / "r50k_base.tiktoken")
    if case == "batch":
        docs = [d for p in paths["jsonl"] for d in read_jsonl(Path(p).read_bytes())]
        return lambda: ours.encode_batch(docs)
    kind = case.removeprefix("files-")
    if kind == "txt":
        source = TextFileSource(paths["txt"], END_OF_TEXT.encode())
        return lambda: ours.encode_files(source)
    return lambda: ours.encode_files(paths[kind])


def run_case(case: str, paths: dict[str, list[str]], repeat: int) -> None:
    """In the child process: prints cold seconds, warm seconds and peak RSS (MB) as JSON."""
    run = make_case(case, paths)
    times = []
    for _ in range(1 + repeat):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    rss_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"cold": times[0], "warm": min(times[1:]), "rss": rss_mb}))


def run_interleaved(paths: dict[str, list[str]], repeat: int) -> None:
    """In the child process: our cases run in turn, round after round, on one tokenizer, so
    a change in the machine's load hits them alike; prints the best seconds of each."""
    runs = {case: make_case(case, paths) for case in OURS}
    best = dict.fromkeys(OURS, float("inf"))
    for _ in range(1 + repeat):  # the first round warms the caches
        for case, run in runs.items():
            start = time.perf_counter()
            run()
            best[case] = min(best[case], time.perf_counter() - start)
    print(json.dumps(best))


def write_large_corpus(workdir: Path, megabytes: int) -> tuple[Path, Path]:
    """A .jsonl of about `megabytes` MB and its .jsonl.zst, written piece by piece."""
    docs = [d for name in corpus_names() for d in read_jsonl((SHARED / "corpus" / f"{name}.jsonl").read_bytes())]
    lines = b"".join(json.dumps({"text": d}).encode() + b"\n" for d in docs)
    plain, compressed = workdir / "large.jsonl", workdir / "large.jsonl.zst"
    frame = lines * max(1, (64 << 20) // len(lines))
    written = 0
    with plain.open("wb") as out, compressed.open("wb") as zst:
        while written < megabytes * 1_000_000:
            out.write(frame)
            zst.write(zstd_compress(frame))
            written += len(frame)
    return plain, compressed


def run_large_case(case: str, plain: Path, compressed: Path) -> None:
    """In the child process: prints seconds, peak RSS (MB) and the ids' size (MB) as JSON."""
    from quorvel import BPETokenizer
    ours = BPETokenizer.from_tiktoken(SHARED / "vocab" / "tiktoken" / "r50k_base.tiktoken")
    path = compressed if case.endswith(".zst") else plain
    tokens = 0
    if case == "batch":
        with plain.open("rb") as f:
            docs = [json.loads(line)["text"] for line in f]
        start = time.perf_counter()
        tokens = len(ours.encode_batch(docs).layout.content)
    elif case.startswith("files"):
        start = time.perf_counter()
        tokens = len(ours.encode_files(path).layout.content)
    else:
        prefix = str(path.parent / "large-out")
        start = time.perf_counter()
        done = subprocess.run([sys.executable, "-m", "quorvel", "--output", prefix,
                               "--no-progress", str(path)], capture_output=True, text=True,
                              check=True)
        tokens = int(done.stdout.split(" documents, ")[1].split(" tokens")[0])
        for suffix in (".ids.npy", ".offsets.npy"):
            Path(prefix + suffix).unlink()
    seconds = time.perf_counter() - start
    who = resource.RUSAGE_CHILDREN if case.startswith("cli") else resource.RUSAGE_SELF
    rss_mb = resource.getrusage(who).ru_maxrss / 1024
    print(json.dumps({"seconds": seconds, "rss": rss_mb, "ids": tokens * 4 / 1e6}))


LARGE_CASES = ["batch", "files-jsonl", "files-jsonl.zst", "cli-jsonl", "cli-jsonl.zst"]


def large_benchmark(megabytes: int, workdir: str) -> None:
    with tempfile.TemporaryDirectory(dir=workdir) as tmp:
        plain, compressed = write_large_corpus(Path(tmp), megabytes)
        mb = sum(len(json.loads(line)["text"].encode()) for line in plain.open("rb")) / 1e6
        results = {}
        for case in LARGE_CASES:
            done = subprocess.run(
                [sys.executable, __file__, "--run-large", case, "--paths",
                 json.dumps([str(plain), str(compressed)])], capture_output=True, text=True)
            if done.returncode != 0:
                sys.exit(f"case {case} failed:\n{done.stderr}")
            results[case] = json.loads(done.stdout)
        sizes = (plain.stat().st_size / 1e6, compressed.stat().st_size / 1e6)
    print(f"{sizes[0]:.0f} MB .jsonl ({sizes[1]:.0f} MB .jsonl.zst), {mb:.0f} MB of documents, "
          f"{os.cpu_count()} CPUs; MB/s of documents, peak RSS and ids in MB")
    print(f"{'case':<18} {'MB/s':>8} {'RSS':>7} {'ids':>7} {'RSS-ids':>8} | {'vs batch':>8}")
    for case in LARGE_CASES:
        r = results[case]
        print(f"{case:<18} {mb / r['seconds']:>8.1f} {r['rss']:>7.0f} {r['ids']:>7.0f} "
              f"{r['rss'] - r['ids']:>8.0f} | {results['batch']['seconds'] / r['seconds']:>7.2f}x")


CASES = ["batch", "files-jsonl", "tiktoken-jsonl", "files-jsonl.zst", "tiktoken-jsonl.zst",
         "files-txt", "tiktoken-txt"]
OURS = [case for case in CASES if not case.startswith("tiktoken")]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", nargs="*")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--generate-mb", type=int,
                        help="benchmark one generated JSON Lines file of this many MB instead")
    parser.add_argument("--workdir", default=tempfile.gettempdir(),
                        help="where the generated files go (default: the temporary directory)")
    parser.add_argument("--run-large", help=argparse.SUPPRESS)
    parser.add_argument("--run-case", help=argparse.SUPPRESS)
    parser.add_argument("--paths", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.run_large:
        run_large_case(args.run_large, *map(Path, json.loads(args.paths)))
        return
    if args.generate_mb:
        large_benchmark(args.generate_mb, args.workdir)
        return
    if args.run_case == "interleaved":
        run_interleaved(json.loads(args.paths), args.repeat)
        return
    if args.run_case:
        run_case(args.run_case, json.loads(args.paths), args.repeat)
        return

    names = args.corpus or corpus_names()
    with tempfile.TemporaryDirectory() as tmp:
        paths: dict[str, list[str]] = {"jsonl": [], "jsonl.zst": [], "txt": []}
        for name in names:
            jsonl = SHARED / "corpus" / f"{name}.jsonl"
            compressed = Path(tmp) / f"{name}.jsonl.zst"
            compressed.write_bytes(zstd_compress(jsonl.read_bytes()))
            paths["jsonl"].append(str(jsonl))
            paths["jsonl.zst"].append(str(compressed))
            paths["txt"].append(str(SHARED / "corpus" / f"{name}.txt"))
        mb = sum(len(d.encode()) for p in paths["jsonl"] for d in read_jsonl(Path(p).read_bytes())) / 1e6

        results = {}
        for case in [*CASES, "interleaved"]:
            done = subprocess.run(
                [sys.executable, __file__, "--run-case", case, "--paths", json.dumps(paths),
                 "--repeat", str(args.repeat)], capture_output=True, text=True)
            if done.returncode != 0:
                sys.exit(f"case {case} failed:\n{done.stderr}")
            results[case] = json.loads(done.stdout)

    print(f"{len(names)} corpora, {mb:.1f} MB of documents, {os.cpu_count()} CPUs; "
          f"MB/s (cold first call, warm best of {args.repeat}), peak RSS in MB")
    print(f"{'case':<20} {'cold':>8} {'warm':>8} {'RSS':>7} | {'vs tiktoken':>11} {'vs batch':>9}")
    for case in CASES:
        r = results[case]
        kind = case.split("-", 1)[-1]
        vs_tiktoken = vs_batch = ""
        if case.startswith("files-"):
            vs_tiktoken = f"{results['tiktoken-' + kind]['warm'] / r['warm']:.2f}x"
            vs_batch = f"{results['batch']['warm'] / r['warm']:.2f}x"
        print(f"{case:<20} {mb / r['cold']:>8.1f} {mb / r['warm']:>8.1f} {r['rss']:>7.0f} | "
              f"{vs_tiktoken:>11} {vs_batch:>9}")
    best = results["interleaved"]
    print("interleaved in one process, warm MB/s: " + ", ".join(
        f"{case} {mb / best[case]:.1f} ({best['batch'] / best[case]:.2f}x batch)" for case in OURS))


if __name__ == "__main__":
    main()

"""Writing training token files: the command line and write_tokens against encode_batch of
the same documents in memory, and against HuggingFace tokenizers writing the same .bin.

    python bench/bench_write_tokens.py [--cases 1 2 3] [--generate-mb 2000] [--files-mb 300]
                                       [--workdir /tmp] [--repeat 3]

All three use the GPT-2 vocabulary (hf/gpt2.json) and "<|endoftext|>" (id 50256) after
every document. MB are the documents' UTF-8 bytes, the same for both sides of a ratio.
Every case runs in a fresh process whose peak RSS is read from its own rusage (os.wait4).

  1  `python -m quorvel --output ... --format megatron --eos '<|endoftext|>'` on a generated
     .jsonl.zst of --generate-mb MB (the shared corpora's documents over and over, in 64 MB
     zstd frames), timed from the command's start to its end, against encode_batch of the
     same documents held in memory (loaded first, untimed; encoded in slices of ~100 MB so
     that only one slice's ids are held at a time). Each side runs --repeat times, taking
     turns, each time in a fresh process (cold); the best counts. The writer streams: its
     peak RSS should stay well under 1 GB whatever the input's size.
  2  encode_files against encode_batch on a generated file of --files-mb MB as .jsonl,
     .jsonl.zst and Parquet (row groups of ~64 MB of text), one process per format; the
     in-memory side holds a list of str (JSON Lines) or the Parquet column as Arrow. Warm:
     one untimed call of each side, then --repeat passes each, taking turns; the ids of the
     two sides are compared. Then the same on unseen text: every shared corpus's documents
     once as one .jsonl, each side one call in a fresh process (empty caches).
  3  write_tokens(path, prefix, format="bin", eos="<|endoftext|>", offsets=False) against
     the script a user of HuggingFace tokenizers would write for the same flat uint16 .bin
     from the case 2 .jsonl (read the lines in Python, Tokenizer.encode_batch per 1,000
     documents, eos appended, numpy's tofile), run in a virtual environment of its own
     (created on first use). Fresh processes taking turns, --repeat rounds, best counts;
     tokenizer loading is not timed. The two .bin files must be byte-identical.

The generated files go under a temporary directory in --workdir, removed afterwards.
"""

from __future__ import annotations

import argparse
import filecmp
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from bench_encode_files import END_OF_TEXT, write_large_corpus
from common import SHARED, best_seconds_interleaved, corpus_names

GPT2_JSON = SHARED / "vocab" / "hf" / "gpt2.json"
END_OF_TEXT_ID = 50256
SLICE_MB = 100  # the in-memory side of case 1 encodes this much text per encode_batch call
ROW_GROUP_MB = 64
HF_VENV = Path(os.environ.get("QUORVEL_HF_VENV", "/work/hfvenv"))
HF_VERSION = "1.0.0rc3"

# The peer's side of case 3: what a user of HuggingFace tokenizers writes to turn JSON Lines
# into a flat uint16 .bin, with the timing around it. Run by the peers' interpreter.
HF_WRITER = r"""
import json, sys, time
import numpy as np
import tokenizers
from tokenizers import Tokenizer

vocab, source, target, eos = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
tokenizer = Tokenizer.from_file(vocab)
start = time.perf_counter()
documents = tokens = 0

def write(texts, out):
    ids = []
    for encoding in tokenizer.encode_batch(texts):
        ids.extend(encoding.ids)
        ids.append(eos)
    np.array(ids, dtype=np.uint16).tofile(out)
    return len(ids)

with open(source, encoding="utf-8") as lines, open(target, "wb") as out:
    texts = []
    for line in lines:
        texts.append(json.loads(line)["text"])
        if len(texts) == 1000:
            tokens += write(texts, out)
            documents += len(texts)
            texts = []
    if texts:
        tokens += write(texts, out)
        documents += len(texts)
print(json.dumps({"seconds": time.perf_counter() - start, "documents": documents,
                  "tokens": tokens, "version": tokenizers.__version__}))
"""


def run_measured(command: list[str]) -> tuple[str, float, float]:
    """Runs `command` to its end: its standard output, wall seconds and peak RSS in MB (of
    this process alone: os.wait4 gives the rusage of the one child it reaps). A child's peak
    starts at this process's own peak (the address space it forks from counts until exec),
    so this process must never hold much: everything large happens in children."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=out, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        if process.returncode != 0:
            sys.exit(f"{shlex.join(command)} failed ({process.returncode}):\n"
                     f"{err.read().decode(errors='replace')}")
        return out.read().decode(), seconds, usage.ru_maxrss / 1024


def run_child(name: str, *args: object) -> dict:
    """One of this script's --run cases in a fresh process: what it printed, and its RSS."""
    out, _, rss = run_measured([sys.executable, __file__, "--run", name,
                                json.dumps([str(a) for a in args])])
    return {**json.loads(out.splitlines()[-1]), "rss": rss}


def tokenizer():
    from quorvel import BPETokenizer
    return BPETokenizer.from_hf(str(GPT2_JSON))


def read_documents(jsonl: Path) -> list[str]:
    with jsonl.open("rb") as lines:
        return [json.loads(line)["text"] for line in lines]


def utf8_mb(docs: list[str]) -> float:
    return sum(len(d.encode()) for d in docs) / 1e6


# --- the cases' child processes ---------------------------------------------------------


def batch_in_slices(jsonl: str) -> dict:
    """Case 1, in memory: every document loaded (untimed), then encode_batch over slices of
    ~SLICE_MB of text, only the time inside encode_batch counted."""
    ours = tokenizer()
    slices: list[list[str]] = [[]]
    held = 0
    with open(jsonl, "rb") as lines:
        for line in lines:
            if held >= SLICE_MB * 1e6:
                slices.append([])
                held = 0
            slices[-1].append(json.loads(line)["text"])
            held += len(line)
    seconds = 0.0
    tokens = 0
    for docs in slices:
        start = time.perf_counter()
        rows = ours.encode_batch(docs)
        seconds += time.perf_counter() - start
        tokens += len(rows.layout.content)
        del rows
    return {"seconds": seconds, "tokens": tokens, "documents": sum(map(len, slices)),
            "mb": sum(utf8_mb(docs) for docs in slices)}


def files_against_batch(path: str, jsonl: str, repeat: str) -> dict:
    """Case 2, one format: encode_files(path) and encode_batch of the same documents in
    memory, warm, taking turns."""
    import numpy as np

    ours = tokenizer()
    if path.endswith(".parquet"):
        import pyarrow.parquet as pq
        docs = pq.read_table(path, columns=["text"]).column("text")
    else:
        docs = read_documents(Path(jsonl))

    def encode_files():
        return ours.encode_files(path)

    def encode_batch():
        return ours.encode_batch(docs)

    files, batch = encode_files(), encode_batch()  # warm; the ids are compared
    same = all(np.array_equal(getattr(files.layout, part).data, getattr(batch.layout, part).data)
               for part in ("offsets", "content"))
    tokens = len(files.layout.content)
    del files, batch
    seconds = best_seconds_interleaved([encode_files, encode_batch], int(repeat))
    return {"files": seconds[0], "batch": seconds[1], "tokens": tokens, "same": same}


def generate(directory: str, megabytes: str, parquet: str) -> dict:
    """A .jsonl and a .jsonl.zst of about `megabytes` MB (and, when `parquet`, the same
    documents as Parquet with the MB of the documents) in `directory`."""
    start = time.perf_counter()
    plain, compressed = write_large_corpus(Path(directory), int(megabytes))
    made = {"plain": str(plain), "compressed": str(compressed)}
    if parquet:
        made["parquet"], made["mb"] = write_parquet(plain)
    return {**made, "seconds": time.perf_counter() - start}


def write_parquet(jsonl: Path) -> tuple[str, float]:
    """The documents of `jsonl` as Parquet, column "text", row groups of ~ROW_GROUP_MB of
    text; returns its path and the MB of the documents."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    path = jsonl.with_suffix(".parquet")
    schema = pa.schema([pa.field("text", pa.string())])
    total = 0
    with pq.ParquetWriter(path, schema) as writer, jsonl.open("rb") as lines:
        group: list[str] = []
        held = 0
        for line in lines:
            group.append(json.loads(line)["text"])
            held += len(group[-1].encode())
            if held >= ROW_GROUP_MB * 1e6:
                writer.write_table(pa.table({"text": group}, schema=schema), len(group))
                total += held
                group, held = [], 0
        if group:
            writer.write_table(pa.table({"text": group}, schema=schema), len(group))
            total += held
    return str(path), total / 1e6


def write_bin(jsonl: str, prefix: str) -> dict:
    """Case 3, quorvel's side: write_tokens to a flat uint16 .bin."""
    ours = tokenizer()
    start = time.perf_counter()
    done = ours.write_tokens(jsonl, prefix, format="bin", eos=END_OF_TEXT, offsets=False)
    seconds = time.perf_counter() - start
    return {"seconds": seconds, "documents": done.documents, "tokens": done.tokens}


def encode_once(side: str, jsonl: str) -> dict:
    """Case 2 on unseen text: one call in a fresh process, whose caches are empty: the
    file through encode_files, or its documents (read first, untimed) through encode_batch."""
    ours = tokenizer()
    docs = read_documents(Path(jsonl)) if side == "batch" else None
    start = time.perf_counter()
    if side == "batch":
        ours.encode_batch(docs)
    else:
        ours.encode_files(jsonl)
    return {"seconds": time.perf_counter() - start}


def unseen_corpus(jsonl: str) -> dict:
    """Every shared corpus's documents once, as one JSON Lines file."""
    docs = [d for name in corpus_names() for d in read_documents(SHARED / "corpus" / f"{name}.jsonl")]
    with open(jsonl, "w", encoding="utf-8") as out:
        out.writelines(json.dumps({"text": d}) + "\n" for d in docs)
    return {"mb": utf8_mb(docs), "documents": len(docs)}


CHILDREN = {"generate": generate, "batch-slices": batch_in_slices,
            "files": files_against_batch, "write-bin": write_bin, "once": encode_once,
            "unseen-corpus": unseen_corpus}


# --- the cases (in this process, which starts the others and holds no data) ----------


def generated(directory: Path, megabytes: int, parquet: bool = False) -> dict:
    made = run_child("generate", directory, megabytes, "parquet" if parquet else "")
    sizes = [f"{Path(made[kind]).stat().st_size / 1e6:,.0f} MB {suffix}"
             for kind, suffix in [("plain", ".jsonl"), ("compressed", ".jsonl.zst"),
                                  ("parquet", ".parquet")] if kind in made]
    print(f"generated {', '.join(sizes)} in {made['seconds']:.0f} s", flush=True)
    return made


def hf_python() -> Path:
    """The peers' interpreter, its virtual environment made on first use."""
    python = HF_VENV / "bin" / "python"
    if not python.exists():
        print(f"creating {HF_VENV} with tokenizers=={HF_VERSION}", flush=True)
        subprocess.run(["python3", "-m", "venv", str(HF_VENV)], check=True)
        subprocess.run([str(python), "-m", "pip", "install", "-q", f"tokenizers=={HF_VERSION}",
                        "numpy"], check=True)
    return python


def remove_output(prefix: Path) -> None:
    for path in prefix.parent.glob(prefix.name + ".*"):
        path.unlink()


def rounds(sides: dict, repeat: int) -> dict[str, dict]:
    """Each side (a function running one fresh process) `repeat` times, taking turns: the
    fastest run of each, with the highest peak RSS of its runs."""
    best: dict[str, dict] = {}
    for _ in range(repeat):
        for name, run in sides.items():
            result = run()
            rss = max(result["rss"], best[name]["rss"]) if name in best else result["rss"]
            if name not in best or result["seconds"] < best[name]["seconds"]:
                best[name] = result
            best[name]["rss"] = rss
    return best


def table(rows: list[list[str]]) -> None:
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(cell.ljust(w) if i == 0 else cell.rjust(w)
                        for i, (cell, w) in enumerate(zip(row, widths))))


def command_line_case(directory: Path, megabytes: int, repeat: int) -> None:
    made = generated(directory, megabytes)
    plain, compressed = Path(made["plain"]), Path(made["compressed"])
    prefix = directory / "out"
    command = [sys.executable, "-m", "quorvel", "--vocab", str(GPT2_JSON), "--output",
               str(prefix), "--format", "megatron", "--eos", END_OF_TEXT, str(compressed)]

    def command_line() -> dict:
        out, seconds, rss = run_measured(command)
        ids = (prefix.parent / (prefix.name + ".bin")).stat().st_size // 2  # uint16
        remove_output(prefix)
        return {"seconds": seconds, "rss": rss, "printed": out.strip(), "ids": ids}

    best = rounds({"cli": command_line, "batch": lambda: run_child("batch-slices", plain)},
                  repeat)
    cli, batch = best["cli"], best["batch"]
    mb = batch["mb"]
    expected = batch["tokens"] + batch["documents"]  # one eos after every document
    print(f"\ncase 1: command line writing megatron from {compressed.stat().st_size / 1e6:,.0f} MB "
          f".jsonl.zst, {mb:,.0f} MB of documents ({batch['documents']:,}), best of {repeat}, "
          f"fresh process each")
    table([["side", "MB/s", "vs batch", "peak RSS MB"],
           ["python -m quorvel --format megatron", f"{mb / cli['seconds']:,.1f}",
            f"{batch['seconds'] / cli['seconds']:.2f}x", f"{cli['rss']:,.0f}"],
           [f"encode_batch in memory ({SLICE_MB} MB slices)", f"{mb / batch['seconds']:,.1f}",
            "1.00x", f"{batch['rss']:,.0f}"]])
    print(f"command line: {shlex.join(command)}\n  printed: {cli['printed']}")
    print(f"  .bin holds {cli['ids']:,} ids; encode_batch's ids plus one eos per document: "
          f"{expected:,} ({'same' if cli['ids'] == expected else 'DIFFERENT'})")


def files_case(made: dict, repeat: int) -> None:
    results = {}
    for kind, name in [(".jsonl", "plain"), (".jsonl.zst", "compressed"), (".parquet", "parquet")]:
        results[kind] = run_child("files", made[name], made["plain"], repeat)
    mb = made["mb"]
    print(f"\ncase 2: encode_files against encode_batch of the same documents in memory, "
          f"{mb:,.0f} MB of documents; warm, best of {repeat}, taking turns")
    rows = [["format", "encode_files MB/s", "encode_batch MB/s", "ratio", "peak RSS MB", "ids"]]
    for kind, r in results.items():
        rows.append([kind, f"{mb / r['files']:,.1f}", f"{mb / r['batch']:,.1f}",
                     f"{r['batch'] / r['files']:.2f}x", f"{r['rss']:,.0f}",
                     "same" if r["same"] else "DIFFERENT"])
    table(rows)


def unseen_files_case(directory: Path, repeat: int) -> None:
    """Case 2 as text is read in practice, once: no document comes twice, so the caches
    of words help only as much as real text lets them."""
    jsonl = directory / "unseen.jsonl"
    made = run_child("unseen-corpus", jsonl)
    best = rounds({side: (lambda side=side: run_child("once", side, jsonl))
                   for side in ("files", "batch")}, repeat)
    mb = made["mb"]
    print(f"\ncase 2, unseen: the shared corpora's {made['documents']:,} documents once "
          f"({mb:,.0f} MB) as .jsonl, one call in a fresh process, best of {repeat}")
    table([["side", "MB/s", "ratio"],
           ["encode_files", f"{mb / best['files']['seconds']:,.1f}",
            f"{best['batch']['seconds'] / best['files']['seconds']:.2f}x"],
           ["encode_batch", f"{mb / best['batch']['seconds']:,.1f}", "1.00x"]])


def peer_case(made: dict, repeat: int) -> None:
    python = hf_python()
    plain, mb = Path(made["plain"]), made["mb"]
    ours_prefix, theirs = plain.parent / "quorvel-out", plain.parent / "hf-out.bin"
    ours_bin = ours_prefix.parent / (ours_prefix.name + ".bin")

    def hf() -> dict:
        out, _, rss = run_measured([str(python), "-c", HF_WRITER, str(GPT2_JSON), str(plain),
                                    str(theirs), str(END_OF_TEXT_ID)])
        return {**json.loads(out.splitlines()[-1]), "rss": rss}

    def ours() -> dict:
        remove_output(ours_prefix)
        return run_child("write-bin", plain, ours_prefix)

    best = rounds({"hf": hf, "quorvel": ours}, repeat)
    identical = filecmp.cmp(ours_bin, theirs, shallow=False)
    size = ours_bin.stat().st_size
    remove_output(ours_prefix)
    theirs.unlink()
    q, h = best["quorvel"], best["hf"]
    print(f"\ncase 3: flat uint16 .bin from {plain.stat().st_size / 1e6:,.0f} MB .jsonl, "
          f"{mb:,.0f} MB of documents; best of {repeat}, fresh process each")
    table([["side", "MB/s", "ratio", "peak RSS MB", "documents", "tokens"],
           ['quorvel write_tokens(format="bin")', f"{mb / q['seconds']:,.1f}",
            f"{h['seconds'] / q['seconds']:.2f}x", f"{q['rss']:,.0f}", f"{q['documents']:,}",
            f"{q['tokens']:,}"],
           [f"HF tokenizers {h['version']} script", f"{mb / h['seconds']:,.1f}", "1.00x",
            f"{h['rss']:,.0f}", f"{h['documents']:,}", f"{h['tokens']:,}"]])
    print(f".bin files: {'byte-identical' if identical else 'DIFFERENT'} ({size:,} bytes)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", nargs="+", type=int, choices=[1, 2, 3], default=[1, 2, 3])
    parser.add_argument("--generate-mb", type=int, default=2000,
                        help="size of the generated .jsonl.zst's text for case 1 (MB)")
    parser.add_argument("--files-mb", type=int, default=300,
                        help="size of the generated files for cases 2 and 3 (MB)")
    parser.add_argument("--workdir", default=tempfile.gettempdir(),
                        help="where the generated files go (default: the temporary directory)")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--run", help=argparse.SUPPRESS)
    parser.add_argument("arguments", nargs="?", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.run:
        print(json.dumps(CHILDREN[args.run](*json.loads(args.arguments))))
        return
    if not GPT2_JSON.exists():
        sys.exit(f"shared vocabularies not found under {SHARED} (set QUORVEL_SHARED)")

    print(f"{os.cpu_count()} CPUs, vocabulary {GPT2_JSON.name}, eos {END_OF_TEXT}", flush=True)
    with tempfile.TemporaryDirectory(dir=args.workdir, prefix="quorvel-bench-") as tmp:
        files = None
        for case in args.cases:
            if case == 1:
                (Path(tmp) / "large").mkdir()
                command_line_case(Path(tmp) / "large", args.generate_mb, args.repeat)
                shutil.rmtree(Path(tmp) / "large")  # room for the next case's files
                continue
            if files is None:
                (Path(tmp) / "files").mkdir()
                files = generated(Path(tmp) / "files", args.files_mb, parquet=True)
            if case == 2:
                files_case(files, args.repeat)
                unseen_files_case(Path(tmp) / "files", args.repeat)
            else:
                peer_case(files, args.repeat)


if __name__ == "__main__":
    main()

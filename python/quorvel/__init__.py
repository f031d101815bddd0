"""Fast byte-pair-encoding tokenization on all cores.

Load a tokenizer (a tiktoken rank file or a HuggingFace ``tokenizer.json``), hand it a
document and get NumPy arrays of token ids back.

Environment, read at import: ``QUORVEL_NUM_THREADS`` (the threads of batch, file and
training calls) and ``QUORVEL_CACHE_MB`` (the memory cap of each tokenizer copy's caches,
256 by default, 0 for no caching; ids never depend on it). A malformed value is ignored
with a RuntimeWarning.
"""

import atexit

from quorvel import quorvel_rs
from quorvel.quorvel_rs import (
    ArrowTokens,
    BPETokenizer,
    FileSource,
    InternalError,
    InvalidInputError,
    JsonlFileSource,
    PretokenizerIter,
    SentencePieceTokenizer,
    SkippedLinesWarning,
    TextFileSource,
    TokenWriter,
    file_format,
    get_num_threads,
    load_hf_json,
    pretokenized_counts,
    pretokenizer,
    set_num_threads,
    train_bpe,
    unicode_version,
)

from quorvel.parquet import ParquetFileSource
from quorvel.token_files import WriteSummary, write_tokens

# Both tokenizer classes write token files through the same Python code: it only
# orchestrates inputs, the manifest and resumption, while the ids go through the engine.
BPETokenizer.write_tokens = write_tokens
SentencePieceTokenizer.write_tokens = write_tokens

# Registers how tokenizers and file sources pickle and copy.
from quorvel import _pickling  # noqa: E402, F401

# At exit, calls still running on other threads stop before the libraries' static objects
# are destroyed under them.
atexit.register(quorvel_rs._stop_calls_for_exit)

__all__ = [
    "ArrowTokens",
    "BPETokenizer",
    "FileSource",
    "InternalError",
    "InvalidInputError",
    "JsonlFileSource",
    "ParquetFileSource",
    "PretokenizerIter",
    "SentencePieceTokenizer",
    "SkippedLinesWarning",
    "TextFileSource",
    "TokenWriter",
    "WriteSummary",
    "file_format",
    "get_num_threads",
    "load_hf_json",
    "pretokenized_counts",
    "pretokenizer",
    "set_num_threads",
    "train_bpe",
    "unicode_version",
    "write_tokens",
]

"""Type stubs of the native module."""

import os
from collections.abc import Iterable, Iterator, Sequence
from typing import Any, Literal, final

from quorvel.parquet import ParquetFileSource
from quorvel.token_files import WriteSummary

import awkward as ak
import numpy as np
import numpy.typing as npt

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]
_Document = str | bytes | bytearray
# Any object offering the Arrow PyCapsule interface (__arrow_c_array__ or
# __arrow_c_stream__) over strings or binary values: pyarrow, polars, ...
_ArrowColumn = Any

unicode_version: str
"""The version of the Unicode Character Database behind the character classes of every
splitting scheme, "16.0.0": that of the reference tokenizers' regular expressions. It
travels inside the extension, so every machine splits text alike. (NFC follows Unicode 9.0,
as HuggingFace's does.)"""

class InternalError(BaseException):
    """An internal failure of quorvel: a defect, or an input that breaks an invariant
    (then raised as its subclass InvalidInputError).
    Derives from BaseException so that ordinary handlers do not swallow a defect."""

class InvalidInputError(InternalError, ValueError):
    """An input that breaks an invariant, such as a malformed rank-file line or a
    vocab_size of 2^32 or more: an ordinary ValueError (its text names the file and
    line where there is one), and an InternalError as well, as which such inputs
    have always been reported."""

class SkippedLinesWarning(UserWarning):
    """Lines of JSON Lines files that a call skipped (skip_invalid=True); `count` says how
    many, so that a caller can total them without reading the text."""
    count: int

class FileSource:
    """Base class for file sources. Not directly constructible from Python —
    use `TextFileSource` or `JsonlFileSource`, which pin down the document
    format and its parameters. Compression (.gz/.zst) is always detected
    from the file extension, independent of the source type."""

    @property
    def paths(self) -> list[str]:
        """The paths, in the order given, each as a str decoded as os.fsdecode
        does (so os.fsencode gives back the bytes of a path that is not UTF-8)."""

@final
class TextFileSource(FileSource):
    """Plain-text files. With `separator`, documents are the pieces between
    separator occurrences (the separator itself belongs to no document);
    without one, each file is a single document."""

    def __init__(
        self, paths: Sequence[_Path], separator: bytes | bytearray | Sequence[int] | None = None
    ) -> None: ...
    @property
    def separator(self) -> bytes | None:
        """The separator between documents as bytes, or None when each file is
        one document."""

@final
class JsonlFileSource(FileSource):
    """JSON Lines files: one document per line, text taken from `field`."""

    def __init__(
        self, paths: Sequence[_Path], field: str = "text", *, skip_invalid: bool = False
    ) -> None: ...
    @property
    def field(self) -> str:
        """The key whose string value is the document of a line."""
    @property
    def skip_invalid(self) -> bool:
        """Whether a line that is not a JSON object holding `field` as a string is
        skipped (their number is reported by a UserWarning) instead of raising
        ValueError naming the file and the line. Blank lines are always skipped."""

@final
class PretokenizerIter(Iterator[bytes]):
    """The pretokens of one text, made by pretokenizer()."""

    def __iter__(self) -> PretokenizerIter: ...
    def __next__(self) -> bytes: ...

@final
@final
class ArrowTokens:
    """Token ids of a batch, one row per document, readable by Arrow consumers
    without a copy: pyarrow.array(result) is a large_list<uint32> array."""
    def __len__(self) -> int: ...
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]:
        """The rows as one Arrow large_list<uint32> array (schema and array capsules)."""
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """The rows as an Arrow stream of one large_list<uint32> array."""
    @property
    def ids(self) -> npt.NDArray[np.uint32]:
        """All ids back to back (read-only uint32 array, no copy)."""
    @property
    def offsets(self) -> npt.NDArray[np.int64]:
        """Row boundaries: row i is ids[offsets[i]:offsets[i + 1]] (int64, one more than rows)."""

@final
class TokenWriter:
    """Token files that encode_batch and encode_files write into when given
    as their `output`: the ids go to disk in document order as they are
    encoded, never all held in memory. Most callers want write_tokens,
    which adds the manifest, resumption and Parquet."""

    def __init__(
        self,
        prefix: _Path,
        *,
        format: str = "npy",
        dtype: str = "uint32",
        bos: int | None = None,
        eos: int | None = None,
        shard_tokens: int = 0,
        offsets: bool = True,
        resume_from: dict[str, int] | None = None,
    ) -> None: ...
    def checkpoint(self) -> dict[str, int]:
        """End the open document, make everything written so far durable, and
        return the position (a dict) that TokenWriter(..., resume_from=) goes on
        from after the process died."""
    def finish(self) -> list[dict[str, Any]]:
        """Close the last shard and put its files in place; returns the shards
        closed since the last take_completed(), as it does. A writer that got
        no document still writes one empty output. Nothing may follow."""
    def take_completed(self) -> list[dict[str, Any]]:
        """The shards closed since the last call: dicts of index, name, documents,
        tokens and files (for format='parquet' the two temporary .npy files
        that quorvel turns into NAME.parquet)."""
    @property
    def documents(self) -> int:
        """Documents written so far (any thread may read it)."""
    @property
    def tokens(self) -> int:
        """Ids written so far, bos and eos included."""

class BPETokenizer:
    """Byte-level BPE tokenizer. BPETokenizer() loads the r50k vocabulary
    (~/data/tokenizers/r50k_base.tiktoken when it exists, else the copy
    shipped with the package); from_tiktoken, from_hf and load_hf_json
    load others."""

    def __init__(self) -> None: ...
    @staticmethod
    def from_tiktoken(path: _Path, *, encoding: str | None = None) -> BPETokenizer:
        """Load a tiktoken rank file.

        Without `encoding`, text is split with the r50k rules and "<|endoftext|>"
        takes the first id after the last rank. With `encoding` ("gpt2" or its
        other name "r50k_base", "p50k_base", "p50k_edit", "cl100k_base",
        "o200k_base" or "o200k_harmony"), the file must be that
        encoding's own (its SHA-256 is checked; RuntimeError otherwise) and the
        tokenizer takes the encoding's splitting rules and special tokens with
        their ids, so it gives the ids tiktoken gives for that encoding."""
    @staticmethod
    def from_hf(path: _Path) -> BPETokenizer:
        """Load a byte-level BPE tokenizer.json (no byte_fallback) from a path."""
    def encode(self, input: _Document, *, special: bool = True) -> npt.NDArray[np.uint32]:
        """Encode a single document (str or bytes) with the main tokenizer,
        whose pretoken cache persists across calls.

        A str holding surrogates is read as tiktoken reads it: each surrogate
        pair as the character it encodes, a lone surrogate as U+FFFD (here and
        in every other call that takes str documents).

        With special=False added tokens are not recognised: their text is
        encoded as ordinary text."""
    def encode_batch(
        self,
        inputs: Sequence[str] | Sequence[bytes] | ak.Array | _ArrowColumn,
        *,
        special: bool = True,
        skip_nulls: bool = False,
        output: str | TokenWriter = "awkward",
    ) -> ak.Array | ArrowTokens | None:
        """Encode a batch of documents in parallel, releasing the GIL.

        `inputs` is a sequence (list, tuple) of str or of bytes (all of one type), an
        awkward Array of strings or bytestrings, or an Arrow column of strings or
        binary values (any object with __arrow_c_array__ or __arrow_c_stream__:
        pyarrow arrays, chunked arrays, one-column tables, polars Series), whose
        flat buffers are used directly with no per-document Python objects.
        Arrow null rows raise TypeError unless skip_nulls=True leaves them out.
        To encode files, use encode_files.

        Returns an awkward.Array with one row of token ids per document: one
        flat buffer plus offsets, not one NumPy array per document. With
        output="arrow" it returns ArrowTokens, which Arrow consumers read as a
        large_list<uint32> column without a copy (pyarrow.array(result)). With a
        TokenWriter as output, the ids go to its token files as they are encoded,
        never all held in memory, and None is returned.

        Documents are grouped into chunks of at least 128 KiB (about sixteen per
        thread on big batches); small batches are encoded serially. A document
        larger than two chunks is split
        at pretoken-safe boundaries and reassembled with identical tokens, so a
        single huge document still uses all cores. Chunks are encoded by pooled
        workers whose pretoken caches persist across calls.

        With special=False added tokens are encoded as ordinary text."""
    def encode_files(
        self,
        source: FileSource | ParquetFileSource | _Path | Sequence[_Path],
        *,
        special: bool = True,
        output: str | TokenWriter = "awkward",
    ) -> ak.Array | ArrowTokens | None:
        """Encode every document of a set of files in parallel, releasing the GIL.

        `source` is a TextFileSource, JsonlFileSource or ParquetFileSource, a
        single path, or a list of paths. Bare paths take their format from the
        (first) path's extension: .jsonl means JSON Lines with the field "text",
        .parquet Parquet with the column "text" (read a batch of rows at a
        time, each encoded as it arrives), anything else plain text with each
        file as one document. .gz and .zst/.zstd files are decompressed.

        Returns an awkward.Array with one row of token ids per document, in file
        order and, within a file, in document order (ArrowTokens with
        output="arrow", as encode_batch; None with a TokenWriter, whose files
        get the ids as they are encoded).

        Files are read front to back in bounded pieces (.gz/.zst decompressed as
        they are read) and cut into chunks at document boundaries as they arrive.
        A file that is one huge document is
        split at pretoken-safe boundaries and reassembled with identical tokens.
        Chunks are encoded by pooled workers whose pretoken caches persist across
        calls.

        With special=False added tokens are encoded as ordinary text."""
    def write_tokens(
        self,
        source: FileSource | ParquetFileSource | _Path | Sequence[_Path] | _ArrowColumn | ak.Array
        | Iterable[Any],
        prefix: _Path,
        *,
        format: str = "npy",
        dtype: str | None = None,
        eos: str | int | None = None,
        bos: str | int | None = None,
        shard_tokens: int | None = None,
        shard_bytes: int | None = None,
        offsets: bool = True,
        resume: bool = False,
        special: bool = True,
        field: str = "text",
        separator: bytes | None = None,
        skip_invalid: bool = False,
        progress: bool = False,
    ) -> WriteSummary:
        """Encode a corpus and write its ids as token files for training.

        `source`: files (a path, a directory, a list of paths or directories, a
        TextFileSource, JsonlFileSource or ParquetFileSource; bare paths take their format
        from their names: *.jsonl[.gz|.zst] JSON Lines under `field`, *.parquet the column
        `field`, other files plain text, split at `separator` when given), or documents in
        memory (an Arrow column, an awkward Array, or an iterator of batches that
        encode_batch takes).

        `format`: "npy" (PREFIX.ids.npy + PREFIX.offsets.npy), "bin" (PREFIX.bin, the ids
        back to back, + PREFIX.offsets.npy unless offsets=False), "megatron" (PREFIX.bin +
        PREFIX.idx, an indexed dataset of one sequence per document) or "parquet"
        (PREFIX.parquet, one row of ids per document). `dtype`: uint16 when the vocabulary
        fits, else uint32 (int32 for megatron). `eos` / `bos`: a token (its text or id)
        written after / before every document. `shard_tokens` (or `shard_bytes`): the output
        is cut into PREFIX-00000.*, PREFIX-00001.*, ..., each closed at the first document
        boundary past that size.

        PREFIX.manifest.json records the tokenizer, the options, every input written (size
        and modification time) and the shards; it is rewritten after every run of inputs.
        `resume=True` goes on from what an earlier, interrupted call recorded (refused when
        the tokenizer, the options or a recorded input differ) and gives the files an
        uninterrupted call gives, byte for byte. Returns a WriteSummary."""
    def decode(self, tokens: npt.NDArray[np.uint32] | Sequence[int]) -> bytes:
        """The bytes of the token ids, concatenated (a list of ints or a uint32
        array); ValueError for an id at or above vocab_size."""
    def to_hf_json(self) -> str:
        """The tokenizer as the text of an equivalent HuggingFace tokenizer.json.

        load_hf_json reads it back to a tokenizer with the same vocab, merges,
        added tokens, splitting rules and NFC setting, so it encodes to the same
        ids; HuggingFace `tokenizers` loads it as well. A tiktoken rank file
        loaded with from_tiktoken is thereby converted to tokenizer.json.
        Pickles and copies of the tokenizer carry this text.

        Raises RuntimeError when an added token is not valid UTF-8, which JSON
        text cannot hold."""
    @property
    def vocab_size(self) -> int:
        """Size of the vocabulary: one greater than the largest token ID,
        including added tokens."""
    @property
    def vocab(self) -> dict[int, bytes]:
        """The vocabulary as a freshly built dict mapping token ID to token
        bytes, in ID order, including added tokens."""
    @property
    def merges(self) -> list[tuple[bytes, bytes]]:
        """The merge rules as a freshly built list of `(left, right)` byte
        pairs in merge-priority order."""

@final
class SentencePieceTokenizer:
    """SentencePiece-style BPE tokenizer (byte_fallback models), made by
    from_hf or load_hf_json."""

    @staticmethod
    def from_hf(path: _Path) -> SentencePieceTokenizer:
        """Load a SentencePiece-style tokenizer.json (byte_fallback) from a path."""
    def encode(self, input: str, *, special: bool = True) -> npt.NDArray[np.uint32]:
        """Encode a single document, with a pretoken cache that persists across
        calls. Surrogates as in BPETokenizer.encode.

        With special=False added tokens are not recognised: their text is
        encoded as ordinary text."""
    def encode_no_normalize(self, input: str) -> npt.NDArray[np.uint32]:
        """Encode a str taken as already normalized: no added tokens, no
        normalization, no metaspace handling."""
    def encode_batch(
        self,
        inputs: Sequence[str] | Sequence[bytes] | ak.Array | _ArrowColumn,
        *,
        special: bool = True,
        skip_nulls: bool = False,
        output: str | TokenWriter = "awkward",
    ) -> ak.Array | ArrowTokens | None:
        """Encode a batch of documents in parallel, releasing the GIL. Accepts
        the same inputs and options and returns the same results as
        BPETokenizer.encode_batch. Documents must be valid UTF-8."""
    def encode_files(
        self,
        source: FileSource | ParquetFileSource | _Path | Sequence[_Path],
        *,
        special: bool = True,
        output: str | TokenWriter = "awkward",
    ) -> ak.Array | ArrowTokens | None:
        """Encode all documents from files in parallel, releasing the GIL. Accepts
        the same sources and options as BPETokenizer.encode_files and reads the
        files the same way, front to back in bounded pieces cut into chunks at
        document boundaries, except that a file that is one document is read and
        encoded whole (the normalizers see the document's start). Chunks are
        encoded by pooled encoders whose unit caches persist across calls.
        Returns an awkward.Array with one row of token ids per document (or
        writes them to a TokenWriter given as output)."""
    def write_tokens(
        self,
        source: FileSource | ParquetFileSource | _Path | Sequence[_Path] | _ArrowColumn | ak.Array
        | Iterable[Any],
        prefix: _Path,
        *,
        format: str = "npy",
        dtype: str | None = None,
        eos: str | int | None = None,
        bos: str | int | None = None,
        shard_tokens: int | None = None,
        shard_bytes: int | None = None,
        offsets: bool = True,
        resume: bool = False,
        special: bool = True,
        field: str = "text",
        separator: bytes | None = None,
        skip_invalid: bool = False,
        progress: bool = False,
    ) -> WriteSummary:
        """Encode a corpus and write its ids as token files for training.

        `source`: files (a path, a directory, a list of paths or directories, a
        TextFileSource, JsonlFileSource or ParquetFileSource; bare paths take their format
        from their names: *.jsonl[.gz|.zst] JSON Lines under `field`, *.parquet the column
        `field`, other files plain text, split at `separator` when given), or documents in
        memory (an Arrow column, an awkward Array, or an iterator of batches that
        encode_batch takes).

        `format`: "npy" (PREFIX.ids.npy + PREFIX.offsets.npy), "bin" (PREFIX.bin, the ids
        back to back, + PREFIX.offsets.npy unless offsets=False), "megatron" (PREFIX.bin +
        PREFIX.idx, an indexed dataset of one sequence per document) or "parquet"
        (PREFIX.parquet, one row of ids per document). `dtype`: uint16 when the vocabulary
        fits, else uint32 (int32 for megatron). `eos` / `bos`: a token (its text or id)
        written after / before every document. `shard_tokens` (or `shard_bytes`): the output
        is cut into PREFIX-00000.*, PREFIX-00001.*, ..., each closed at the first document
        boundary past that size.

        PREFIX.manifest.json records the tokenizer, the options, every input written (size
        and modification time) and the shards; it is rewritten after every run of inputs.
        `resume=True` goes on from what an earlier, interrupted call recorded (refused when
        the tokenizer, the options or a recorded input differ) and gives the files an
        uninterrupted call gives, byte for byte. Returns a WriteSummary."""
    def decode(self, tokens: npt.NDArray[np.uint32] | Sequence[int]) -> bytes:
        """The text of the token ids as UTF-8 bytes; ids at or above vocab_size
        are skipped."""
    def to_hf_json(self) -> str:
        """The text of the tokenizer.json this tokenizer was loaded from, as it
        was read, so load_hf_json rebuilds it with every setting. Pickles and
        copies of the tokenizer carry this text."""
    @property
    def vocab_size(self) -> int:
        """Size of the vocabulary: one greater than the largest token ID,
        including added tokens."""
    @property
    def vocab(self) -> dict[int, bytes]:
        """The vocabulary as a freshly built dict mapping token ID to token
        bytes, in ID order, including added tokens."""
    @property
    def merges(self) -> list[tuple[bytes, bytes]]:
        """The merge rules as a freshly built list of `(left, right)` byte
        pairs in merge-priority order."""

def pretokenizer(text: bytes) -> PretokenizerIter:
    """An iterator over the r50k pretokens of `text` (bytes,
    valid UTF-8, else ValueError), each as bytes."""
def pretokenized_counts(
    text: bytes | os.PathLike[str] | os.PathLike[bytes] | _ArrowColumn,
    separator: bytes | None = None,
) -> list[tuple[bytes, int]]:
    """Count the pretokens of `text` (bytes) as training counts them: documents
    between `separator` occurrences (None: "<|endoftext|>"), split with the
    r50k rules and at invalid UTF-8. A path-like object names a file read as
    train_bpe reads one: decompressed by name, JSON Lines and Parquet by name.
    An Arrow column of strings holds one document per row (null rows are
    refused). Returns a list of (bytes, int) pairs in no particular order."""
def train_bpe(
    in_data: bytes | _Path | FileSource | ParquetFileSource | _ArrowColumn,
    vocab_size: int,
    special_tokens: Sequence[str],
    tie_breaking: str = "huggingface",
    separator: bytes | None = None,
) -> tuple[dict[int, bytes], list[tuple[bytes, bytes]]]:
    """Train a byte-level BPE vocabulary of `vocab_size` entries.

    `in_data` is bytes, a path, a FileSource, a ParquetFileSource or an
    Arrow column of strings (one document per row; null rows are refused);
    a path ending in ".parquet" is read as a
    ParquetFileSource of column "text". Bytes and plain-text paths hold
    documents joined by `separator` (None: "<|endoftext|>"). Documents
    are split with the r50k rules, and at invalid UTF-8 as encode splits them.
    Ids 0-255 are the single bytes, then `special_tokens` (a list of str) in
    order, then one token per merge. Ties between equally frequent pairs go
    by `tie_breaking`: "huggingface" (the order of HuggingFace's BPE
    trainer), "raw_token_ids" or "assembled_bytes". Training stops early,
    saying so on standard error, when no pair occurs any more.

    Returns (vocab, merges): a dict id -> bytes and a list of (bytes, bytes)
    in merge order."""
def load_hf_json(data: str | bytes | bytearray) -> SentencePieceTokenizer | BPETokenizer:
    """Load a tokenizer from the contents of a HuggingFace tokenizer.json,
    given as str or bytes. Returns a SentencePieceTokenizer when the model
    uses byte_fallback, otherwise a BPETokenizer, built exactly as their
    from_hf builds them."""
def file_format(
    path: _Path,
) -> tuple[Literal["text", "jsonl", "parquet"], Literal["gzip", "zstd"] | None]:
    """How the files of encode_files, train_bpe and the command line are read,
    by the file's name: (kind, compression), kind being "jsonl" (a name
    ending in .jsonl), "parquet" (.parquet) or "text" (anything else) and
    compression "gzip" (.gz), "zstd" (.zst, .zstd) or None, taken from at
    most one suffix before the kind's. Case does not matter."""
def set_num_threads(n: int) -> None:
    """Set the number of threads that batch, file and training calls run on
    (the calling thread included); more than the CPUs this process may use
    is capped there with a RuntimeWarning. Takes effect for the next call;
    calls already running go on with the threads that remain. Results never
    depend on it."""
def get_num_threads() -> int:
    """The number of threads that batch, file and training calls run on: the
    last set_num_threads value, else QUORVEL_NUM_THREADS (at most the number
    of CPUs this process may use), else that number of CPUs."""

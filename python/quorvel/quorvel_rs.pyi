"""Type stubs of the native module."""

import os
from collections.abc import Iterator, Sequence
from typing import final

import awkward as ak
import numpy as np
import numpy.typing as npt

_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]
_Document = str | bytes | bytearray

class InternalError(BaseException):
    """An internal failure of quorvel: a defect, or an invariant that input
    could still break (for example a malformed rank file line).
    Derives from BaseException so that ordinary handlers do not swallow it."""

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

    def __init__(self, paths: Sequence[_Path], field: str = "text") -> None: ...
    @property
    def field(self) -> str:
        """The key whose string value is the document of a line."""

@final
class PretokenizerIter(Iterator[bytes]):
    def __iter__(self) -> PretokenizerIter: ...
    def __next__(self) -> bytes: ...

@final
class BPETokenizer:
    """BPETokenizer()"""

    def __init__(self) -> None: ...
    @staticmethod
    def from_tiktoken(path: _Path) -> BPETokenizer: ...
    @staticmethod
    def from_hf(path: _Path) -> BPETokenizer: ...
    def encode(self, input: _Document) -> npt.NDArray[np.uint32]:
        """Encode a single document (str or bytes) with the main tokenizer,
        whose pretoken cache persists across calls."""
    def encode_batch(self, inputs: Sequence[str] | Sequence[bytes] | ak.Array) -> ak.Array:
        """Encode a batch of documents in parallel, releasing the GIL."""
    def encode_files(self, source: FileSource | _Path | Sequence[_Path]) -> ak.Array:
        """Encode every document of a set of files in parallel, releasing the GIL.

        `source` is a TextFileSource or JsonlFileSource, a single path, or a
        list of paths (format from the first path's extension: .jsonl means
        JSON Lines with the field "text", anything else plain text with each
        file as one document); .gz and .zst/.zstd files are decompressed.
        Returns an awkward.Array with one row of token ids per document."""
    def decode(self, tokens: npt.NDArray[np.uint32] | Sequence[int]) -> bytes: ...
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
    @staticmethod
    def from_hf(path: _Path) -> SentencePieceTokenizer: ...
    def encode(self, input: str) -> npt.NDArray[np.uint32]:
        """Encode a single document, with a pretoken cache that persists across
        calls."""
    def encode_no_normalize(self, input: str) -> npt.NDArray[np.uint32]: ...
    def encode_batch(self, inputs: Sequence[str] | Sequence[bytes] | ak.Array) -> ak.Array:
        """Encode a batch of documents in parallel, releasing the GIL. Accepts
        the same inputs and returns the same awkward.Array shape as
        BPETokenizer.encode_batch. Documents must be valid UTF-8."""
    def encode_files(self, source: FileSource | _Path | Sequence[_Path]) -> ak.Array:
        """Encode all documents from files in parallel, releasing the GIL."""
    def decode(self, tokens: npt.NDArray[np.uint32] | Sequence[int]) -> bytes: ...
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

def pretokenizer(text: bytes) -> PretokenizerIter: ...
def pretokenized_counts(text: bytes, separator: bytes | None = None) -> list[tuple[bytes, int]]: ...
def train_bpe(
    in_data: bytes | _Path | FileSource,
    vocab_size: int,
    special_tokens: Sequence[str],
    tie_breaking: str = "huggingface",
    separator: bytes | None = None,
) -> tuple[dict[int, bytes], list[tuple[bytes, bytes]]]: ...
def load_hf_json(data: str | bytes | bytearray) -> SentencePieceTokenizer | BPETokenizer:
    """Load a tokenizer from the contents of a HuggingFace tokenizer.json,
    given as str or bytes. Returns a SentencePieceTokenizer when the model
    uses byte_fallback, otherwise a BPETokenizer, built exactly as their
    from_hf builds them."""
def set_num_threads(n: int) -> None:
    """Set the number of threads that batch, file and training calls run on
    (the calling thread included). Takes effect for the next call; calls
    already running go on with the threads that remain. Results never depend
    on it."""
def get_num_threads() -> int:
    """The number of threads that batch, file and training calls run on: the
    last set_num_threads value, else QUORVEL_NUM_THREADS (at most the number
    of CPUs this process may use), else that number of CPUs."""

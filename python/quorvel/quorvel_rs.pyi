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
    """An internal failure, such as a malformed rank-file line."""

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
    def decode(self, tokens: npt.NDArray[np.uint32] | Sequence[int]) -> bytes: ...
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

"""Fast byte-pair-encoding tokenization on all cores.

Load a tokenizer (a tiktoken rank file or a HuggingFace ``tokenizer.json``), hand it a
document and get NumPy arrays of token ids back.
"""

from quorvel.quorvel_rs import (
    BPETokenizer,
    InternalError,
    PretokenizerIter,
    pretokenizer,
)

__all__ = [
    "BPETokenizer",
    "InternalError",
    "PretokenizerIter",
    "pretokenizer",
]

"""Pickling and copying of tokenizers and file sources.

The native classes report "builtins" as their module, so pickle cannot find them by name.
Their reducers are registered with copyreg instead, which also serves copy.copy and
copy.deepcopy. A tokenizer travels as the text of its tokenizer.json and is rebuilt by
load_hf_json, so it no longer needs the file it was loaded from; a file source travels
as its constructor arguments and is rebuilt by the functions below, which pickles find
by their name in this module.
"""

from __future__ import annotations

import copyreg

from quorvel.quorvel_rs import (
    BPETokenizer,
    JsonlFileSource,
    SentencePieceTokenizer,
    TextFileSource,
    load_hf_json,
)


def text_file_source(paths: list[str], separator: bytes | None) -> TextFileSource:
    return TextFileSource(paths, separator)


def jsonl_file_source(paths: list[str], field: str) -> JsonlFileSource:
    return JsonlFileSource(paths, field)


def _reduce_tokenizer(tokenizer: BPETokenizer | SentencePieceTokenizer):
    return load_hf_json, (tokenizer.to_hf_json(),)


def _reduce_text_file_source(source: TextFileSource):
    return text_file_source, (source.paths, source.separator)


def _reduce_jsonl_file_source(source: JsonlFileSource):
    return jsonl_file_source, (source.paths, source.field)


copyreg.pickle(BPETokenizer, _reduce_tokenizer)
copyreg.pickle(SentencePieceTokenizer, _reduce_tokenizer)
copyreg.pickle(TextFileSource, _reduce_text_file_source)
copyreg.pickle(JsonlFileSource, _reduce_jsonl_file_source)

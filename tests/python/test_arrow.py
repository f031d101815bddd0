"""Arrow columns in and out: every form an Arrow producer hands over (arrays, chunked
arrays, streams, polars Series) gives the rows of the list path, identical to the reference
tokenizer; results leave as a large_list<uint32> column without a copy."""

from __future__ import annotations

from functools import cache

import numpy as np
import pytest

from conftest import corpus_documents, shared_path
from quorvel import BPETokenizer, SentencePieceTokenizer, pretokenized_counts, train_bpe
from quorvel.__main__ import default_rank_file

pa = pytest.importorskip("pyarrow")

DOCS = ["Hello world", "", "it's 12345 <|endoftext|> apples!!", "naïve café 東京\n\n  ",
        "a longer document than twelve bytes, so views keep it out of line"] * 7
TYPES = ["string", "large_string", "string_view", "binary", "large_binary"]


@cache
def r50k() -> BPETokenizer:
    return BPETokenizer.from_tiktoken(default_rank_file())


def rows(result) -> list[list[int]]:
    return [list(map(int, row)) for row in result]


def list_rows(docs, tokenizer=None) -> list[list[int]]:
    return rows((tokenizer or r50k()).encode_batch(list(docs)))


def column(docs, type_name: str):
    values = [d.encode() if "binary" in type_name and d is not None else d for d in docs]
    return pa.array(values, type=getattr(pa, type_name)())


def forms(docs, type_name: str) -> dict:
    """The same rows as each kind of object an Arrow producer hands over."""
    array = column(docs, type_name)
    middle = len(docs) // 2
    chunked = pa.chunked_array([array.slice(0, middle), array.slice(middle)])
    table = pa.table({"text": chunked})
    return {
        "array": array,
        "chunked": chunked,
        "table": table,
        "record_batch": table.combine_chunks().to_batches()[0],
        "reader": pa.RecordBatchReader.from_batches(table.schema, table.to_batches()),
    }


@pytest.mark.parametrize("type_name", TYPES)
def test_every_form_gives_the_rows_of_the_list_path(type_name: str) -> None:
    expected = list_rows(DOCS)
    for name, value in forms(DOCS, type_name).items():
        assert rows(r50k().encode_batch(value)) == expected, name


def test_polars_series_gives_the_rows_of_the_list_path() -> None:
    pl = pytest.importorskip("polars")
    expected = list_rows(DOCS)
    assert rows(r50k().encode_batch(pl.Series(DOCS))) == expected  # string_view inside
    assert rows(r50k().encode_batch(pl.Series([d.encode() for d in DOCS]))) == expected


def test_corpus_through_arrow_equals_the_reference_tokenizer() -> None:
    hf = pytest.importorskip("tokenizers")
    path = shared_path("vocab", "hf", "cl100k.json")
    ours = BPETokenizer.from_hf(str(path))
    reference = hf.Tokenizer.from_file(str(path))
    docs = list(corpus_documents("man_en"))[:300] + list(corpus_documents("man_zh"))[:300]
    expected = [e.ids for e in reference.encode_batch(docs, add_special_tokens=False)]
    for value in (column(docs, "large_string"), column(docs, "string_view"),
                  pa.chunked_array([column(docs[:250], "string"), column(docs[250:], "string")])):
        assert rows(ours.encode_batch(value)) == expected


@pytest.mark.parametrize("type_name", TYPES)
def test_slices_and_nulls(type_name: str) -> None:
    docs = [None if i % 5 == 2 else d for i, d in enumerate(DOCS)]
    array = column(docs, type_name)
    # A slice starts mid-array, and mid-byte of the validity bitmap.
    for start, length in ((0, len(docs)), (3, 11), (9, 20)):
        part = array.slice(start, length)
        present = [d for d in docs[start:start + length] if d is not None]
        nulls = length - len(present)
        with pytest.raises(TypeError, match=rf"^Arrow input holds {nulls} null values; "
                                            r"pass skip_nulls=True to leave them out$"):
            r50k().encode_batch(part)
        assert rows(r50k().encode_batch(part, skip_nulls=True)) == list_rows(present)
    # A slice without nulls needs no flag.
    assert rows(r50k().encode_batch(array.slice(3, 2))) == list_rows(docs[3:5])


@pytest.mark.parametrize(
    ("value", "error", "message"),
    [
        (pa.array([1, 2, 3]), TypeError, r'got Arrow format "l"'),
        (pa.table({"a": ["x"], "b": ["y"]}), TypeError, r"table of 2 columns"),
        # No batch at all: the schema alone must refuse it.
        (pa.table({}), TypeError, r"table of 0 columns; select the column to read$"),
        (pa.array([None, None]), TypeError, r"holds 2 null values"),
        (pa.array(["x", "y", "x"]).dictionary_encode(), TypeError,
         r'^expected an Arrow column of strings .*, got a dictionary-encoded column '
         r'\(Arrow format "i" over "u"\); cast it to string first$'),
    ],
)
def test_other_columns_are_refused(value, error, message) -> None:
    with pytest.raises(error, match=message):
        r50k().encode_batch(value)


def test_polars_categorical_is_refused_with_the_cast_to_make() -> None:
    pl = pytest.importorskip("polars")
    with pytest.raises(TypeError, match=r"dictionary-encoded column .*; cast it to string first$"):
        r50k().encode_batch(pl.Series(["x", "y", "x"], dtype=pl.Categorical))


class HandsBack:
    """A producer that hands back capsules it was given, whatever became of them."""

    def __init__(self, **methods):
        for name, capsules in methods.items():
            setattr(self, name, lambda *_, capsules=capsules: capsules)


def consumed_capsules() -> dict:
    """Producers handing back capsules of which some were consumed (imported) already."""
    array = pa.array(DOCS)
    spent_schema = array.__arrow_c_array__()[0]
    pa.DataType._import_from_c_capsule(spent_schema)
    spent_pair = array.__arrow_c_array__()
    pa.Array._import_from_c_capsule(*spent_pair)
    spent_stream = pa.table({"text": array}).__arrow_c_stream__()
    pa.RecordBatchReader._import_from_c_capsule(spent_stream)
    return {
        "schema": HandsBack(__arrow_c_array__=(spent_schema, array.__arrow_c_array__()[1])),
        "array": HandsBack(__arrow_c_array__=(array.__arrow_c_array__()[0], spent_pair[1])),
        "array_stream": HandsBack(__arrow_c_stream__=spent_stream),
    }


def test_consumed_capsules_are_refused_before_reading() -> None:
    for name, producer in consumed_capsules().items():
        with pytest.raises(ValueError, match=rf"^the arrow_{name} capsule was already consumed"):
            r50k().encode_batch(producer)
    assert rows(r50k().encode_batch(pa.array(DOCS))) == list_rows(DOCS)


def test_arrow_output_is_the_ids_without_a_copy() -> None:
    result = r50k().encode_batch(DOCS, output="arrow")
    assert len(result) == len(DOCS)
    array = pa.array(result)
    assert array.type == pa.large_list(pa.uint32())
    assert array.to_pylist() == list_rows(DOCS)
    # The Arrow values buffer is the very memory of the ids.
    assert array.values.buffers()[1].address == result.ids.ctypes.data
    assert result.offsets.tolist() == [0, *np.cumsum([len(r) for r in list_rows(DOCS)])]
    assert not result.ids.flags.writeable
    # The stream form, and the data outliving the result object.
    chunked = pa.chunked_array(result)
    del result
    assert chunked.to_pylist() == list_rows(DOCS)
    assert array.to_pylist() == list_rows(DOCS)


def test_arrow_output_in_polars_and_for_empty_batches() -> None:
    empty = pa.array(r50k().encode_batch([], output="arrow"))
    assert len(empty) == 0 and empty.type == pa.large_list(pa.uint32())
    assert pa.array(r50k().encode_batch([""], output="arrow")).to_pylist() == [[]]
    pl = pytest.importorskip("polars")
    series = pl.Series(r50k().encode_batch(DOCS, output="arrow"))
    assert series.to_list() == list_rows(DOCS)
    with pytest.raises(ValueError, match=r"^output must be 'awkward' or 'arrow', got 'numpy'$"):
        r50k().encode_batch(DOCS, output="numpy")


def test_sentencepiece_takes_arrow_columns() -> None:
    tokenizer = SentencePieceTokenizer.from_hf(str(shared_path("vocab", "hf", "llama2.json")))
    expected = list_rows(DOCS, tokenizer)
    for value in forms(DOCS, "string").values():
        assert rows(tokenizer.encode_batch(value)) == expected
    assert pa.array(tokenizer.encode_batch(column(DOCS, "large_string"),
                                           output="arrow")).to_pylist() == expected


def test_counting_and_training_read_arrow_rows_as_separate_documents() -> None:
    docs = list(corpus_documents("man_fr"))[:200] + ["", "x<|endoftext|>y"]
    joined = b"<|sep|>".join(d.encode() for d in docs)
    expected = sorted(pretokenized_counts(joined, b"<|sep|>"))
    assert sorted(pretokenized_counts(column(docs, "large_string"))) == expected
    assert sorted(pretokenized_counts(pa.chunked_array([column(docs, "string")]))) == expected
    assert train_bpe(column(docs, "string_view"), 400, ["<|endoftext|>"]) == \
        train_bpe(joined, 400, ["<|endoftext|>"], separator=b"<|sep|>")
    with pytest.raises(TypeError, match=r"^Arrow input holds 1 null values; drop them first"):
        train_bpe(column(docs + [None], "string"), 400, [])

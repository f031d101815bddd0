"""Parquet files as a source of documents for ``encode_files`` and ``train_bpe``.

Reading Parquet needs pyarrow, an optional dependency: ``pip install quorvel[parquet]``.
The files are read one batch of rows at a time (a row group, or ``batch_rows`` rows), the
next batch read on a helper thread while the tokenizer encodes the current one with the
interpreter lock released, so memory holds about two batches besides the ids.
"""

from __future__ import annotations

import contextlib
import errno
import os
import threading
from collections.abc import Iterator
from typing import Any, Sequence, Union

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

MISSING_EXTRA = (
    "The 'parquet' feature is not enabled: reading parquet files needs pyarrow "
    "(pip install quorvel[parquet])"
)

_TEXT_TYPES = ("string", "large_string", "string_view", "binary", "large_binary", "binary_view")


def _pyarrow(doing: str = "reading") -> Any:
    """pyarrow with its Parquet module, or ImportError naming the extra to install."""
    try:
        import pyarrow.parquet
    except ImportError as error:
        raise ImportError(MISSING_EXTRA.replace("reading", doing)) from error
    return pyarrow


class ParquetFileSource:
    """The documents of one column of Parquet files, one per row, in file then row order.

    ``paths`` is one path or a list of them; ``column`` names a string or binary column;
    ``batch_rows`` (default: whole row groups) bounds the rows read at once. Set
    ``skip_nulls`` to leave null rows out instead of refusing them with TypeError.
    """

    def __init__(
        self,
        paths: PathLike | Sequence[PathLike],
        column: str = "text",
        batch_rows: int | None = None,
        *,
        skip_nulls: bool = False,
    ) -> None:
        pa = _pyarrow()
        if isinstance(paths, (str, bytes, os.PathLike)):
            paths = [paths]
        self.paths = [os.fsdecode(path) for path in paths]
        if not isinstance(column, str):
            raise TypeError(f"column must be a str, got {type(column).__name__}")
        if batch_rows is not None and (not isinstance(batch_rows, int) or batch_rows < 1):
            raise ValueError(f"batch_rows must be a positive integer or None, got {batch_rows!r}")
        self.column = column
        self.batch_rows = batch_rows
        self.skip_nulls = bool(skip_nulls)
        self._pa = pa
        # The first file is checked at once, so a wrong column fails before any work.
        if self.paths:
            self._open(self.paths[0]).close()

    def __repr__(self) -> str:
        return (
            f"ParquetFileSource(paths=[{len(self.paths)} files], column={self.column!r}, "
            f"batch_rows={self.batch_rows!r})"
        )

    def __reduce__(self) -> Any:
        return (
            _rebuild,
            (self.paths, self.column, self.batch_rows, self.skip_nulls),
        )

    def _open(self, path: str) -> Any:
        """Opens `path` and checks its column: present, and strings or binary values."""
        with self._reading(path):
            file = self._pa.parquet.ParquetFile(path)
            schema = file.schema_arrow
        index = schema.get_field_index(self.column)
        if index < 0:
            file.close()
            names = ", ".join(schema.names) or "none"
            raise ValueError(f"{path}: no column {self.column!r} (columns: {names})")
        kind = schema.field(index).type
        if str(kind) not in _TEXT_TYPES:
            file.close()
            raise TypeError(
                f"{path}: column {self.column!r} holds {kind}, not strings or binary values"
            )
        return file

    @contextlib.contextmanager
    def _reading(self, path: str) -> Iterator[None]:
        """Raises pyarrow's failures to read `path` as a file that cannot be read: the
        OSError subclass of the errno (EIO for a file that is no readable Parquet file,
        as for corrupt compressed text), with `errno` and `filename` set."""
        try:
            yield
        except OSError as error:
            number = error.errno or (errno.EISDIR if os.path.isdir(path) else errno.EIO)
            reason = os.strerror(number) if number != errno.EIO else str(error)
            raise OSError(number, reason, path) from error
        except self._pa.ArrowException as error:
            raise OSError(errno.EIO, f"not a readable Parquet file: {error}", path) from error

    def _columns(self, file: Any) -> Iterator[Any]:
        if self.batch_rows is None:
            for group in range(file.num_row_groups):
                yield from file.read_row_group(group, columns=[self.column]).column(0).chunks
        else:
            for batch in file.iter_batches(batch_size=self.batch_rows, columns=[self.column]):
                yield batch.column(0)

    def _batches(self) -> Iterator[Any]:
        for path in self.paths:
            file = self._open(path)
            try:
                columns = self._columns(file)
                while True:
                    with self._reading(path):
                        column = next(columns, None)
                    if column is None:
                        break
                    yield column
            finally:
                file.close()

    def __iter__(self) -> Iterator[Any]:
        """Arrow arrays of the column, one batch of rows each, read one batch ahead."""
        return _read_ahead(self._batches())


def _rebuild(paths: list[str], column: str, batch_rows: int | None, skip_nulls: bool) -> Any:
    return ParquetFileSource(paths, column, batch_rows, skip_nulls=skip_nulls)


def _read_ahead(items: Iterator[Any]) -> Iterator[Any]:
    """Yields what `items` yields, reading the next item on a helper thread meanwhile.

    pyarrow reads and decompresses without the interpreter lock, and the tokenizer encodes
    without it too, so reading the next batch overlaps encoding the current one.
    """
    done = object()

    def start() -> tuple[threading.Thread, list[Any]]:
        box: list[Any] = []

        def fetch() -> None:
            try:
                box.append((next(items, done), None))
            except BaseException as error:  # raised again in the consumer's thread
                box.append((None, error))

        thread = threading.Thread(target=fetch, daemon=True)
        thread.start()
        return thread, box

    thread, box = start()
    while True:
        thread.join()
        item, error = box[0]
        if error is not None:
            raise error
        if item is done:
            return
        thread, box = start()
        yield item

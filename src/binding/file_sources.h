// The Python classes FileSource, TextFileSource and JsonlFileSource, and how encode_files
// turns its argument into a FileSourceSpec.
#pragma once

#include <optional>

#include "binding/python.h"
#include "core/error.h"
#include "input/file_batches.h"
#include "input/file_source.h"

namespace quorvel::binding {

// Registers FileSource, then its subclasses TextFileSource and JsonlFileSource.
int register_file_sources(PyObject* module);

// A copy of the FileSourceSpec of a FileSource (or subclass) instance; nothing, with no exception
// set, for any other object.
std::optional<FileSourceSpec> file_source_spec(PyObject* obj);

// The FileSourceSpec that encode_files reads: a copy of a FileSource's own, or, for one path or a list
// of paths, JSON Lines (field "text") when the first path's name says so and plain text
// (each file one document) otherwise. Anything else raises TypeError and returns nothing.
std::optional<FileSourceSpec> resolve_files_source(PyObject* source);

// Raises a file error: an I/O error as its OSError subclass (errors.h), and a report that
// names a file (a failed file source) as OSError carrying its text; returns nullptr.
std::nullptr_t raise_file_error(const Error& error);

// Raises the error of reading a source: ValueError for an unreadable JSON Lines line,
// InternalError for an internal failure, else OSError. Returns nullptr.
std::nullptr_t raise_source_error(const Error& error, const SourceTally& tally);

// Warns (UserWarning) "skipped {n} unreadable JSON Lines lines" when lines were skipped.
// False with the exception set when the warning is turned into an error.
bool warn_skipped_lines(const SourceTally& tally);

}  // namespace quorvel::binding

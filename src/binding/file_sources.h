// The Python classes FileSource, TextFileSource and JsonlFileSource, and how encode_files
// turns its argument into a FileSourceSpec.
#pragma once

#include <optional>

#include "binding/python.h"
#include "input/file_batches.h"
#include "input/file_source.h"

namespace quorvel::binding {

// The warning category of skipped lines, a UserWarning with the attribute `count`.
extern PyObject* SkippedLinesWarning;

// Registers FileSource, then its subclasses TextFileSource and JsonlFileSource, and
// SkippedLinesWarning.
int register_file_sources(PyObject* module);

// A copy of the FileSourceSpec of a FileSource (or subclass) instance; nothing, with no exception
// set, for any other object.
std::optional<FileSourceSpec> file_source_spec(PyObject* obj);

// The FileSourceSpec that encode_files reads: a copy of a FileSource's own, or, for one path or a list
// of paths, JSON Lines (field "text") when the first path's name says so and plain text
// (each file one document) otherwise. Anything else raises TypeError and returns nothing.
std::optional<FileSourceSpec> resolve_files_source(PyObject* source);

// Warns "skipped {n} unreadable JSON Lines lines" (a SkippedLinesWarning whose `count` is
// n) when lines were skipped. False with the exception set when the warning is turned into
// an error.
bool warn_skipped_lines(const SourceTally& tally);

}  // namespace quorvel::binding

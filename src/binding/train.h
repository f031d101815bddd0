// The module functions train_bpe and pretokenized_counts.
#pragma once

#include "binding/python.h"

namespace quorvel::binding {

extern PyMethodDef train_bpe_function;
extern PyMethodDef pretokenized_counts_function;

}  // namespace quorvel::binding

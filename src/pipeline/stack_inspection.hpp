#pragma once
// Inspecting a band stack: every file once, its grid brought onto the stack's, its bands numbered
// after the previous file's and named after the file.

#include <memory>
#include <string>
#include <vector>

#include "algebra/expression_compiler.hpp"
#include "pipeline/chain.hpp"
#include "pipeline/input/stack_input.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

struct InspectedStack {
    // The stack as one source: the stack grid, every file's bands in order (types and nodata),
    // the first file's storage layout; no file identity.
    source::SourceInfo source;
    std::shared_ptr<const StackSource> stack;
    algebra::BandNames names;
};

// Inspects every file of the chain's stack (open_source_access, inspect_source) and plans the
// resampling of those off the stack grid's lattice. Throws std::invalid_argument for files that
// cannot share a grid (compute_stack_grid) and for a band name given twice.
InspectedStack inspect_stack(const Chain& chain);

// The names of a file's bands: `name` for a one-band file, name_1 .. name_n for more; none for
// a file without a name.
std::vector<std::string> file_band_names(const std::string& name, int32_t band_count);

}  // namespace gridmill::pipeline

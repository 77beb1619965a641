#pragma once
// gridmill.stack's arguments: the files and their names, and the grid options.

#include <memory>

#include <pybind11/pybind11.h>

#include "pipeline/chain.hpp"

namespace gridmill::module {

// The chain stack(sources, resolution, bounds, resampling, overviews) returns. Raises TypeError
// for sources that are not a list, tuple or dict of paths and for text as numbers, and ValueError
// for no file, a name that cannot name a band (a function, keyword or B<n>), a resolution that is
// not one or two positive numbers, bounds that are not four numbers, or an unknown resampling;
// `overviews` as reproject takes it (overviews_argument).
std::shared_ptr<pipeline::Chain> make_stack(const pybind11::handle& sources,
                                            const pybind11::handle& resolution,
                                            const pybind11::handle& bounds,
                                            const std::string& resampling,
                                            const pybind11::handle& overviews);

// Raises ValueError when `name` cannot name a stack file's bands.
void check_stack_name(const std::string& name);

}  // namespace gridmill::module

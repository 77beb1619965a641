#pragma once
// A Chain as Python data: its pickled state (path and operations, and a band stack's files, names
// and grid options; nothing else) and its repr.

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "module/python_constructed.hpp"
#include "pipeline/chain.hpp"

namespace gridmill::module {

// (path, ((kind, arguments...), ...)), and for a band stack also ((path, name), ...), resolution,
// bounds and resampling: what pickling and the Dask graph's token record.
pybind11::tuple chain_state(const pipeline::Chain& chain);

// The chain a chain_state describes. Raises ValueError for a state no chain_state made.
std::shared_ptr<pipeline::Chain> chain_from_state(const pybind11::tuple& state);

// "<gridmill.Chain open('scene.tif').algebra('B1 * 2').reproject('EPSG:4326')>": the calls that
// build the chain, GeoJSON shown by its length.
std::string chain_repr(const pipeline::Chain& chain);

}  // namespace gridmill::module

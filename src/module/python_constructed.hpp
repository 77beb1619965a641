#pragma once
// Instances that `Class.__new__(Class)` made without initialising them (what pickle does before
// __setstate__) hold no C++ object: every use of one raises TypeError instead of reading memory
// that holds none. Include before any binding that takes a Chain, RasterResult or ChunkQueue.

#include <string>

#include <pybind11/pybind11.h>

#include "pipeline/chain.hpp"
#include "pipeline/output/chunk_queue.hpp"
#include "pipeline/output/raster_result.hpp"

namespace gridmill::module {

// The instance `self` of a bound class holds its C++ object.
inline bool holds_object(pybind11::handle self) {
    auto* instance = reinterpret_cast<pybind11::detail::instance*>(self.ptr());
    for (const pybind11::detail::value_and_holder& part :
         pybind11::detail::values_and_holders(instance)) {
        if (!part.holder_constructed()) {
            return false;
        }
    }
    return true;
}

// pybind11's caster of a bound class, refusing instances that hold no object.
template <typename T>
struct ConstructedCaster : pybind11::detail::type_caster_base<T> {
    bool load(pybind11::handle source, bool convert) {
        if (!pybind11::detail::type_caster_base<T>::load(source, convert)) {
            return false;
        }
        if (!source.is_none() && !holds_object(source)) {
            throw pybind11::type_error(
                std::string(pybind11::str(pybind11::type::handle_of(source).attr("__name__"))) +
                " made by __new__ alone is not usable: get one from gridmill.open() or a "
                "Chain's methods");
        }
        return true;
    }
};

}  // namespace gridmill::module

namespace pybind11::detail {
template <>
class type_caster<gridmill::pipeline::Chain>
    : public gridmill::module::ConstructedCaster<gridmill::pipeline::Chain> {};
template <>
class type_caster<gridmill::pipeline::RasterResult>
    : public gridmill::module::ConstructedCaster<gridmill::pipeline::RasterResult> {};
template <>
class type_caster<gridmill::pipeline::ChunkQueue>
    : public gridmill::module::ConstructedCaster<gridmill::pipeline::ChunkQueue> {};
}  // namespace pybind11::detail

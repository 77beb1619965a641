/*
 * Turns the Python arguments of stack() into a pipeline::Chain. The sources fill the chain's file
 * list first, then resolution and bounds are checked and stored when given, and the resampling and
 * overview choices come last. An error on the way raises and drops the half-built chain, so the
 * caller gets a complete one or an exception.
 */
#include "module/python_stack.hpp"

#include <cmath>
#include <vector>

#include "algebra/expression_compiler.hpp"
#include "module/python_arguments.hpp"
#include "warp/resampling.hpp"

namespace py = pybind11;

namespace gridmill::module {
namespace {

// Reads one number or an iterable of numbers as doubles. Text is refused first because it can be
// iterated and its characters converted: "12" would otherwise pass as the numbers 1 and 2.
std::vector<double> numbers(const py::handle& value, const char* argument) {
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value)) {
        throw py::type_error(std::string("stack() ") + argument + " takes numbers, not text");
    }
    std::vector<double> values;
    // A lone number skips the finiteness test below. The resolution check in make_stack makes up
    // for it, and a single value can never pass as bounds.
    if (!py::hasattr(value, "__iter__")) {
        values.push_back(py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>());
        return values;
    }
    for (py::handle item : value) {
        const double number = py::float_(py::reinterpret_borrow<py::object>(item)).cast<double>();
        if (!std::isfinite(number)) {
            throw py::value_error(std::string("stack() ") + argument + " must be finite numbers");
        }
        values.push_back(number);
    }
    return values;
}

}  // namespace

void check_stack_name(const std::string& name) {
    if (const std::optional<std::string> obstacle = algebra::band_name_obstacle(name)) {
        throw py::value_error("stack() cannot name bands '" + name + "': it " + *obstacle);
    }
}

std::shared_ptr<pipeline::Chain> make_stack(const py::handle& sources, const py::handle& resolution,
                                            const py::handle& bounds, const std::string& resampling,
                                            const py::handle& overviews) {
    auto chain = std::make_shared<pipeline::Chain>();
    if (py::isinstance<py::dict>(sources)) {
        // A dict iterates in insertion order, so that order becomes the order of the files in the
        // stack.
        for (const auto& [name, path] : py::reinterpret_borrow<py::dict>(sources)) {
            if (!py::isinstance<py::str>(name)) {
                throw py::type_error("stack() names must be strings");
            }
            const std::string text = name.cast<std::string>();
            check_stack_name(text);
            chain->stack.push_back(pipeline::StackFile{path_argument(path), text});
        }
    } else if (py::isinstance<py::list>(sources) || py::isinstance<py::tuple>(sources)) {
        for (py::handle path : sources) {
            chain->stack.push_back(pipeline::StackFile{path_argument(path), {}});
        }
    } else {
        throw py::type_error("stack() takes a list of paths or a dict of names to paths, not " +
                             std::string(py::str(py::type::handle_of(sources).attr("__name__"))));
    }
    if (chain->stack.empty()) {
        throw py::value_error("stack() needs at least one file");
    }
    pipeline::StackGridOptions& grid = chain->stack_grid;
    if (!resolution.is_none()) {
        const std::vector<double> sizes = numbers(resolution, "resolution");
        // With one size, front() and back() are the same element, so 30 is stored as {30, 30}. The
        // size test must come first, as both calls need a non-empty vector.
        if ((sizes.size() != 1 && sizes.size() != 2) ||
            !(sizes.front() > 0.0 && sizes.back() > 0.0 && std::isfinite(sizes.front()) &&
              std::isfinite(sizes.back()))) {
            throw py::value_error("stack() resolution must be one positive number or a pair");
        }
        grid.resolution = std::array<double, 2>{sizes.front(), sizes.back()};
    }
    if (!bounds.is_none()) {
        const std::vector<double> box = numbers(bounds, "bounds");
        // The count is tested before the elements are read. Strict comparisons also refuse a box
        // without width or height, such as (0, 0, 0, 10).
        if (box.size() != 4 || !(box[0] < box[2] && box[1] < box[3])) {
            throw py::value_error(
                "stack() bounds must be (xmin, ymin, xmax, ymax) with xmin < xmax and ymin < ymax");
        }
        grid.bounds = std::array<double, 4>{box[0], box[1], box[2], box[3]};
    }
    grid.resampling = warp::resampling_from_name(resampling);
    grid.overviews = overviews_argument(overviews);
    return chain;
}

}  // namespace gridmill::module

/*
 * Converts a Chain to plain Python data and back, and to the text of the calls that build it.
 * chain_state writes tuples that chain_from_state reads by position and length, so the two must
 * change together, and shorter tuples stay readable with defaults for what they lack. chain_repr
 * walks the same operations but leaves out several options that are at their defaults. An empty
 * chain.stack is what marks a single-file chain in all three.
 */
#include "module/python_chain_state.hpp"

#include <array>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <pybind11/stl.h>

#include "module/python_arguments.hpp"
#include "module/python_stack.hpp"
#include "warp/resampling.hpp"

namespace py = pybind11;

namespace gridmill::module {
namespace {

using pipeline::Chain;
using pipeline::ChainOp;
using pipeline::ChainOpKind;

// Python's repr chooses the quotes and escapes, so a path holding a quote, a backslash or a
// newline still reads as one valid literal.
std::string quoted(const std::string& text) {
    return py::repr(py::str(text)).cast<std::string>();
}

// Python's repr of a float gives the shortest digits that read back as the same double: 0.1 stays
// 0.1, and 30 becomes 30.0.
std::string number(double value) {
    return py::repr(py::float_(value)).cast<std::string>();
}

// stack([...]) or stack({...}) with the grid options that differ from the defaults.
std::string stack_call(const Chain& chain) {
    // The first file decides the form for the whole stack: with a name there, every file is
    // written as a name and path pair, otherwise as a path alone.
    const bool named = !chain.stack.front().name.empty();
    std::string text = named ? "stack({" : "stack([";
    for (size_t k = 0; k < chain.stack.size(); ++k) {
        text += k > 0 ? ", " : "";
        text += named ? quoted(chain.stack[k].name) + ": " : "";
        text += quoted(chain.stack[k].path);
    }
    text += named ? "}" : "]";
    const pipeline::StackGridOptions& grid = chain.stack_grid;
    if (grid.resolution) {
        text += ", resolution=(" + number((*grid.resolution)[0]) + ", " +
                number((*grid.resolution)[1]) + ")";
    }
    if (grid.bounds) {
        text += ", bounds=(";
        for (size_t k = 0; k < 4; ++k) {
            text += (k > 0 ? ", " : "") + number((*grid.bounds)[k]);
        }
        text += ")";
    }
    if (grid.resampling != warp::Resampling::nearest) {
        text += std::string(", resampling='") + warp::resampling_name(grid.resampling) + "'";
    }
    if (grid.overviews != warp::kOverviewsAuto) {
        text += ", overviews=" + std::string(py::repr(overviews_value(grid.overviews)));
    }
    return text + ")";
}

}  // namespace

// Operations keep the chain's order, and each tuple starts with the kind on which chain_from_state
// branches. New items belong at the end of a tuple, since the reader finds the existing ones by
// index and tells older states by their length.
py::tuple chain_state(const Chain& chain) {
    py::list ops;
    for (const ChainOp& op : chain.ops) {
        switch (op.kind) {
            case ChainOpKind::Algebra: {
                // A lone 'B1' is recorded as a str and ['B1'] as a list, so the type of this item
                // carries expression_list and no separate flag is needed. at(0) throws if there is
                // no expression, instead of reading past the end.
                py::object expressions = op.expression_list
                                             ? py::object(py::cast(op.expressions))
                                             : py::object(py::str(op.expressions.at(0)));
                ops.append(py::make_tuple(
                    "algebra", expressions,
                    op.nodata ? py::object(py::float_(*op.nodata)) : py::object(py::none())));
                break;
            }
            case ChainOpKind::Clip:
                ops.append(py::make_tuple("clip", op.geojson, op.fill, op.clip_crs));
                break;
            case ChainOpKind::Reproject: {
                const warp::ReprojectParams& r = op.reproject;
                // Eleven items counting the kind. has_extent is not among them:
                // make_reproject_params receives the four extent numbers again on restore.
                ops.append(py::make_tuple("reproject", r.target_crs, r.res_x, r.res_y,
                                          warp::resampling_name(r.resampling), r.nodata, r.te_xmin,
                                          r.te_ymin, r.te_xmax, r.te_ymax,
                                          overviews_value(r.overviews)));
                break;
            }
        }
    }
    // Two items here against seven for a stack, so the length alone tells the reader which kind of
    // chain it has.
    if (chain.stack.empty()) {
        return py::make_tuple(chain.path, py::tuple(ops));
    }
    py::list files;
    for (const pipeline::StackFile& file : chain.stack) {
        files.append(py::make_tuple(file.path, file.name));
    }
    const pipeline::StackGridOptions& grid = chain.stack_grid;
    // The resolution and bounds arrays become Python lists, and None records an option that was
    // not given.
    return py::make_tuple(chain.path, py::tuple(ops), py::tuple(files),
                          grid.resolution ? py::object(py::cast(*grid.resolution)) : py::none(),
                          grid.bounds ? py::object(py::cast(*grid.bounds)) : py::none(),
                          warp::resampling_name(grid.resampling), overviews_value(grid.overviews));
}

std::shared_ptr<Chain> chain_from_state(const py::tuple& state) {
    // One try covers the whole restore, so a failed cast, an index past the end of a tuple and a
    // name the library rejects all surface as the same ValueError. The half-built chain is freed
    // on the way out.
    try {
        auto chain = std::make_shared<Chain>();
        if (state.size() != 2 && state.size() != 6 && state.size() != 7) {
            throw std::invalid_argument("state size");
        }
        chain->path = state[0].cast<std::string>();
        if (state.size() >= 6) {
            for (py::handle item : state[2].cast<py::tuple>()) {
                const auto [path, name] = item.cast<std::tuple<std::string, std::string>>();
                // An empty name marks a file that was stacked from a list and has nothing to
                // check; a name from a dict must pass the same check again, since a state can come
                // from anywhere.
                if (!name.empty()) {
                    check_stack_name(name);
                }
                chain->stack.push_back(pipeline::StackFile{path, name});
            }
            // Without a file the result would pass for a single-file chain everywhere that
            // stack.empty() is tested, so a state of six or seven items must list at least one.
            if (chain->stack.empty()) {
                throw std::invalid_argument("no file");
            }
            chain->stack_grid.resolution = state[3].cast<std::optional<std::array<double, 2>>>();
            chain->stack_grid.bounds = state[4].cast<std::optional<std::array<double, 4>>>();
            chain->stack_grid.resampling = warp::resampling_from_name(state[5].cast<std::string>());
            // States pickled before the overviews argument read as its default.
            if (state.size() == 7) {
                chain->stack_grid.overviews = overviews_argument(state[6]);
            }
        }
        for (py::handle item : state[1].cast<py::tuple>()) {
            const py::tuple op = item.cast<py::tuple>();
            const std::string kind = op[0].cast<std::string>();
            ChainOp restored;
            if (kind == "algebra" && (op.size() == 2 || op.size() == 3)) {
                restored.kind = ChainOpKind::Algebra;
                if (py::isinstance<py::str>(op[1])) {
                    restored.expressions = {op[1].cast<std::string>()};
                } else {
                    restored.expressions = op[1].cast<std::vector<std::string>>();
                    restored.expression_list = true;
                    if (restored.expressions.empty()) {
                        throw std::invalid_argument("no expression");
                    }
                }
                // A two-item algebra leaves nodata unset, as does None in the third place.
                if (op.size() == 3) {
                    restored.nodata = op[2].cast<std::optional<double>>();
                }
            } else if (kind == "clip" && op.size() >= 2 && op.size() <= 4) {
                restored.kind = ChainOpKind::Clip;
                restored.geojson = op[1].cast<std::string>();
                // Shorter clips take the defaults of clip(): two items mean fill 0.0, and fewer
                // than four leave clip_crs empty, which stands for the CRS of the output grid.
                restored.fill = op.size() >= 3 ? op[2].cast<double>() : 0.0;
                restored.clip_crs = op.size() == 4 ? op[3].cast<std::string>() : std::string();
            } else if (kind == "reproject" && (op.size() == 10 || op.size() == 11)) {
                restored.kind = ChainOpKind::Reproject;
                // Goes through the same function as reproject() does, so whatever it derives or
                // rejects holds for a restored operation too. Items 6 to 9 are te_xmin, te_ymin,
                // te_xmax and te_ymax, in the order chain_state wrote them.
                restored.reproject = warp::make_reproject_params(
                    op[1].cast<std::string>(), op[2].cast<double>(), op[3].cast<double>(),
                    op[4].cast<std::string>(), op[5].cast<double>(), op[6].cast<double>(),
                    op[7].cast<double>(), op[8].cast<double>(), op[9].cast<double>());
                // States pickled before the overviews argument read as its default.
                if (op.size() == 11) {
                    restored.reproject.overviews = overviews_argument(op[10]);
                }
            } else {
                // Reached by an unknown kind and also by a known one with the wrong number of
                // items, such as a reproject of nine.
                throw std::invalid_argument(kind);
            }
            chain->ops.push_back(std::move(restored));
        }
        return chain;
    } catch (const std::exception&) {
        throw py::value_error("Not the state of a gridmill Chain");
    }
}

std::string chain_repr(const Chain& chain) {
    std::string text =
        "<gridmill.Chain " +
        (chain.stack.empty() ? "open(" + quoted(chain.path) + ")" : stack_call(chain));
    for (const ChainOp& op : chain.ops) {
        switch (op.kind) {
            case ChainOpKind::Algebra: {
                text += ".algebra(";
                text += op.expression_list ? "[" : "";
                for (size_t k = 0; k < op.expressions.size(); ++k) {
                    text += k > 0 ? ", " : "";
                    text += quoted(op.expressions[k]);
                }
                text += op.expression_list ? "]" : "";
                if (op.nodata) {
                    text += ", nodata=" + number(*op.nodata);
                }
                text += ")";
                break;
            }
            case ChainOpKind::Clip:
                text += ".clip(<GeoJSON of " + std::to_string(op.geojson.size()) + " characters>";
                if (op.fill != 0.0) {
                    text += ", fill=" + number(op.fill);
                }
                if (!op.clip_crs.empty()) {
                    text += ", crs=" + quoted(op.clip_crs);
                }
                text += ")";
                break;
            case ChainOpKind::Reproject: {
                const warp::ReprojectParams& r = op.reproject;
                text += ".reproject(" + quoted(r.target_crs);
                // Either value being set prints both, so a half-set pair is visible: res_x 10 with
                // res_y 0 shows as res_x=10.0, res_y=0.0.
                if (r.res_x != 0.0 || r.res_y != 0.0) {
                    text += ", res_x=" + number(r.res_x) + ", res_y=" + number(r.res_y);
                }
                text += std::string(", resampling='") + warp::resampling_name(r.resampling) + "'";
                text += ", nodata=" + number(r.nodata);
                // Decided by the flag and not by the numbers, so an extent with a corner at 0 is
                // still printed in full.
                if (r.has_extent) {
                    text += ", te_xmin=" + number(r.te_xmin) + ", te_ymin=" + number(r.te_ymin) +
                            ", te_xmax=" + number(r.te_xmax) + ", te_ymax=" + number(r.te_ymax);
                }
                if (r.overviews != warp::kOverviewsAuto) {
                    text += ", overviews=" + std::string(py::repr(overviews_value(r.overviews)));
                }
                text += ")";
                break;
            }
        }
    }
    return text + ">";
}

}  // namespace gridmill::module

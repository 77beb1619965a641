// Recording of reprojection arguments, the names of the resampling methods and the copy-on-append
// of chains.

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "pipeline/chain.hpp"

namespace {

using gridmill::pipeline::Chain;
using gridmill::pipeline::ChainOp;
using gridmill::pipeline::ChainOpKind;
using gridmill::pipeline::with_op;
using gridmill::warp::make_reproject_params;
using gridmill::warp::ReprojectParams;
using gridmill::warp::Resampling;
using gridmill::warp::resampling_from_name;
using gridmill::warp::resampling_name;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal, with NaN equal to NaN.
bool same(double a, double b) {
    // NaN never compares equal to itself, hence the explicit test; == also lets -0.0 match 0.0.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Holds every argument but the resampling name constant, with all four extent values zero, so that
// the name alone decides whether the call succeeds.
ReprojectParams with_resampling(const std::string& resampling) {
    return make_reproject_params("EPSG:4326", 0.0, 0.0, resampling, -9999.0, 0.0, 0.0, 0.0, 0.0);
}

TEST(MakeReprojectParams, NamesAreMatchedIgnoringCaseWithNearAsNearest) {
    const std::pair<const char*, Resampling> names[] = {{"nearest", Resampling::nearest},
                                                        {"Nearest", Resampling::nearest},
                                                        {"NEAR", Resampling::nearest},
                                                        {"near", Resampling::nearest},
                                                        {"bilinear", Resampling::bilinear},
                                                        {"BiLinear", Resampling::bilinear},
                                                        {"CubicSpline", Resampling::cubicspline},
                                                        {"LANCZOS", Resampling::lanczos},
                                                        {"Average", Resampling::average},
                                                        {"Q1", Resampling::q1}};
    for (const auto& [name, method] : names) {
        EXPECT_EQ(with_resampling(name).resampling, method) << name;
    }
}

TEST(MakeReprojectParams, AnyOtherNameIsRefusedWithTheList) {
    // The entries rule out different kinds of leniency: accepting empty text, trimming blanks on
    // either side, completing a shortened name (neares) or ignoring extra characters after a valid
    // one (bilinear2).
    for (const char* other : {"", "nearest ", " near", "bicubic", "neares", "bilinear2", "gauss"}) {
        SCOPED_TRACE(std::string("resampling \"") + other + "\"");
        try {
            with_resampling(other);
            // ADD_FAILURE does not leave the function, so the remaining names are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // The name is quoted exactly as given, blanks included, and the list shows only the
            // full names, without the accepted alias near.
            EXPECT_EQ(std::string(e.what()), std::string("Unknown resampling '") + other +
                                                 "': use one of nearest, bilinear, cubic, "
                                                 "cubicspline, lanczos, average, rms, mode, max, "
                                                 "min, med, q1, q3, sum");
        }
    }
}

// A recorded chain stores the method by name and is rebuilt from that name.
TEST(ResamplingNames, EachMethodIsReadBackFromItsName) {
    // Covers the same fourteen methods as the list in the refusal message, in both directions. The
    // alias near is absent because it shares its value with nearest, and resampling_name can
    // return just one name for a value.
    const std::pair<Resampling, std::string> methods[] = {
        {Resampling::nearest, "nearest"}, {Resampling::bilinear, "bilinear"},
        {Resampling::cubic, "cubic"},     {Resampling::cubicspline, "cubicspline"},
        {Resampling::lanczos, "lanczos"}, {Resampling::average, "average"},
        {Resampling::rms, "rms"},         {Resampling::mode, "mode"},
        {Resampling::max, "max"},         {Resampling::min, "min"},
        {Resampling::med, "med"},         {Resampling::q1, "q1"},
        {Resampling::q3, "q3"},           {Resampling::sum, "sum"}};
    for (const auto& [method, name] : methods) {
        EXPECT_EQ(resampling_name(method), name);
        EXPECT_EQ(resampling_from_name(name), method) << name;
    }
}

TEST(MakeReprojectParams, KeepsCrsResolutionAndNodataAsGiven) {
    // The CRS text must come back character for character. NaN is a valid nodata value and needs
    // isnan below, since EXPECT_EQ would fail on it even when it was stored correctly.
    const ReprojectParams params = make_reproject_params("+proj=longlat +datum=WGS84", 12.5, 3.0,
                                                         "nearest", kNaN, 0.0, 0.0, 0.0, 0.0);
    EXPECT_EQ(params.target_crs, "+proj=longlat +datum=WGS84");
    EXPECT_EQ(params.res_x, 12.5);
    EXPECT_EQ(params.res_y, 3.0);
    EXPECT_TRUE(std::isnan(params.nodata));
}

struct ExtentCase {
    const char* name;
    // The order matches the last four arguments of make_reproject_params.
    double given[4];  // te_xmin, te_ymin, te_xmax, te_ymax
    bool has_extent;
};

// The rule amounts to xmin != 0 or xmax != 0. Negative zero equals 0 and so counts as not given,
// whereas NaN differs from 0 and so counts as given. The y values have no say: {0, 5, 0, 10}
// yields no extent.
TEST(MakeReprojectParams, ExtentCountsOnlyWhenXminOrXmaxIsNonZero) {
    const ExtentCase cases[] = {
        {"all zero", {0.0, 0.0, 0.0, 0.0}, false},
        {"only y given", {0.0, 5.0, 0.0, 10.0}, false},
        {"negative zero is zero", {-0.0, 5.0, -0.0, 10.0}, false},
        {"NaN y only", {0.0, kNaN, 0.0, kNaN}, false},
        {"xmin given", {1.0, 2.0, 0.0, 4.0}, true},
        {"xmax given", {0.0, 2.0, 3.0, 4.0}, true},
        {"tiny xmin", {1e-300, 0.0, 0.0, 0.0}, true},
        {"NaN xmin", {kNaN, 2.0, 0.0, 4.0}, true},
        {"NaN xmax", {0.0, 2.0, kNaN, 4.0}, true},
        {"full extent", {-10.0, -20.0, 30.0, 40.0}, true},
    };
    for (const ExtentCase& test : cases) {
        SCOPED_TRACE(test.name);
        const auto& [xmin, ymin, xmax, ymax] = test.given;
        const ReprojectParams params = make_reproject_params("EPSG:3857", 0.0, 0.0, "bilinear",
                                                             -9999.0, xmin, ymin, xmax, ymax);
        EXPECT_EQ(params.has_extent, test.has_extent);
        const double stored[4] = {params.te_xmin, params.te_ymin, params.te_xmax, params.te_ymax};
        for (int i = 0; i < 4; ++i) {
            // Without an extent all four stored values are zero, so the 5 and 10 of {0, 5, 0, 10}
            // are dropped. With one, each value is kept unchanged, including NaN and the zero in
            // {1, 2, 0, 4}.
            const double expected = test.has_extent ? test.given[i] : 0.0;
            EXPECT_TRUE(same(stored[i], expected)) << "value " << i << ": " << stored[i];
        }
    }
}

ChainOp algebra_op(const std::string& expression) {
    ChainOp op;
    op.kind = ChainOpKind::Algebra;
    op.expressions = {expression};
    return op;
}

TEST(WithOp, AppendsToACopyAndLeavesTheParentUnchanged) {
    const Chain parent{"/data/scene.tif", {algebra_op("B1 + B2")}, {}, {}};
    ChainOp clip;
    clip.kind = ChainOpKind::Clip;
    clip.geojson = "{}";

    // Both chains derive from the same parent, so an append that altered the parent's list would
    // show: the parent would grow, and computed would hold three operations instead of two.
    const auto clipped = with_op(parent, clip);
    const auto computed = with_op(parent, algebra_op("B3"));

    // The size checks are fatal because the indexing after them would run out of bounds on a
    // shorter list.
    ASSERT_EQ(parent.ops.size(), 1u);
    EXPECT_EQ(parent.ops[0].expressions[0], "B1 + B2");
    for (const auto& derived : {clipped, computed}) {
        EXPECT_EQ(derived->path, parent.path);
        ASSERT_EQ(derived->ops.size(), 2u);
        EXPECT_EQ(derived->ops[0].kind, ChainOpKind::Algebra);
        EXPECT_EQ(derived->ops[0].expressions[0], "B1 + B2");
    }
    // The new operation goes behind the inherited one, and each sibling holds its own addition at
    // index 1 with no trace of the other's.
    EXPECT_EQ(clipped->ops[1].kind, ChainOpKind::Clip);
    EXPECT_EQ(clipped->ops[1].geojson, "{}");
    EXPECT_EQ(computed->ops[1].kind, ChainOpKind::Algebra);
    EXPECT_EQ(computed->ops[1].expressions[0], "B3");

    // The copy is deep: changing it later cannot reach the parent or a sibling.
    clipped->ops[0].expressions[0] = "changed";
    EXPECT_EQ(parent.ops[0].expressions[0], "B1 + B2");
    EXPECT_EQ(computed->ops[0].expressions[0], "B1 + B2");
}

}  // namespace

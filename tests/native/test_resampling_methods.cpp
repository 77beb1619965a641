// The per-pixel functions of every resampling method: the filters, the widened kernels, the area
// methods' footprints and statistics, and how nodata enters each.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/device.hpp"
#include "warp/area_pixel.hpp"
#include "warp/interpolation_filters.hpp"
#include "warp/warp_kernel.hpp"
#include "warp/warp_pixel.hpp"
#include "warp_test_lattice.hpp"

namespace {

using namespace gridmill::warp;

// The lattice `method` reads for a width × height output grid mapping output point (c, r) to
// source position (scale × c + dx, scale × r + dy): each output pixel covers scale × scale source
// pixels.
MappedLattice scaled_lattice(Resampling method, int32_t width, int32_t height, double scale,
                             double dx, double dy) {
    return MappedLattice(is_area_method(method), width, height, 4, [=](double px, double py) {
        return std::pair{scale * px + dx, scale * py + dy};
    });
}

// As scaled_lattice, through a rotation by `angle` before the scale and the shift.
MappedLattice rotated_lattice(Resampling method, int32_t width, int32_t height, double scale,
                              double angle, double dx, double dy) {
    return MappedLattice(is_area_method(method), width, height, 4, [=](double px, double py) {
        return std::pair{scale * (std::cos(angle) * px - std::sin(angle) * py) + dx,
                         scale * (std::sin(angle) * px + std::cos(angle) * py) + dy};
    });
}

// One band of width × height pixels declaring nodata −1.
struct Band : OneBandSource {
    Band(int32_t width, int32_t height, Resampling resampling)
        : OneBandSource(
              width, height, resampling, [](size_t i) { return float(i * 7 % 23); }, 1, -1.0f) {}
};

// Output pixel (x, y) by its method's per-pixel function, as the kernels call them.
bool warp_one(const WarpLattice& lattice, const WarpSource& source, int32_t x, int32_t y,
              float* value) {
    const bool area = is_area_method(source.resampling);
    const int32_t width = lattice.out_width - (area ? 1 : 0);  // a corner lattice has one more
    std::vector<float> out(size_t(width) * lattice.out_height);
    std::vector<uint8_t> valid(out.size());
    const bool has = area
                         ? warp_area_pixel(lattice, source, x, y, y, out.data(), 0, valid.data(), 0)
                         : warp_pixel(lattice, source, x, y, y, out.data(), 0, valid.data(), 0);
    *value = out[size_t(y) * width + x];
    return has;
}

const Resampling kEveryMethod[] = {
    Resampling::nearest, Resampling::bilinear, Resampling::cubic, Resampling::cubicspline,
    Resampling::lanczos, Resampling::average,  Resampling::rms,   Resampling::mode,
    Resampling::max,     Resampling::min,      Resampling::med,   Resampling::q1,
    Resampling::q3,      Resampling::sum};

std::string method_name(const ::testing::TestParamInfo<Resampling>& info) {
    return resampling_name(info.param);
}

TEST(InterpolationFilters, WeightsOfEveryTapSumToOne) {
    for (Resampling method : {Resampling::bilinear, Resampling::cubic, Resampling::cubicspline}) {
        for (double delta : {0.0, 0.1, 0.25, 0.5, 0.9}) {
            double sum = 0.0;
            for (int tap = -3; tap <= 3; ++tap) {
                sum += filter_weight(method, tap - delta);
            }
            EXPECT_NEAR(sum, 1.0, 1e-12) << resampling_name(method) << " at " << delta;
        }
    }
}

TEST(InterpolationFilters, InterpolatingFiltersAreOneAtTheCentreAndZeroAtOtherPixels) {
    for (Resampling method : {Resampling::bilinear, Resampling::cubic, Resampling::lanczos}) {
        EXPECT_DOUBLE_EQ(filter_weight(method, 0.0), 1.0) << resampling_name(method);
        for (double d : {-3.0, -2.0, -1.0, 1.0, 2.0, 3.0}) {
            EXPECT_NEAR(filter_weight(method, d), 0.0, 1e-15) << resampling_name(method) << d;
        }
    }
    EXPECT_DOUBLE_EQ(cubic_spline_weight(0.0), 2.0 / 3.0);  // smoothing: not interpolating
    EXPECT_DOUBLE_EQ(cubic_spline_weight(1.0), 1.0 / 6.0);
    EXPECT_DOUBLE_EQ(lanczos_weight(3.5), 0.0);
}

TEST(InterpolationFilters, LanczosTapWeightsAreTheFiltersAtEveryShift) {
    double weights[kLanczosTaps];
    for (const double delta : {0.0, 1e-12, 0.001, 0.25, 0.4999999, 0.5, 0.73, 0.999, 1.0 - 1e-12}) {
        lanczos_tap_weights(lanczos_shift(delta), weights);
        for (int32_t n = 0; n < kLanczosTaps; ++n) {
            const double d = double(kLanczosFirstTap + n) - delta;
            EXPECT_NEAR(weights[n], lanczos_weight(d), 1e-15) << "shift " << delta << " tap " << n;
        }
    }
}

// The series stand in for sin and cos over a lanczos shift's range, |x| ≤ π / 6.
TEST(InterpolationFilters, SmallAngleSinesAndCosinesAgreeWithTheLibrarysToAnUlpOrTwo) {
    const double limit = 3.14159265358979323846 / 6.0;
    for (int32_t k = -1000; k <= 1000; ++k) {
        const double x = limit * double(k) / 1000.0;
        const SinCos series = sin_cos_of_small(x);
        EXPECT_NEAR(series.sin, std::sin(x), 2.3e-16 * std::max(std::fabs(std::sin(x)), 1e-300))
            << x;
        EXPECT_NEAR(series.cos, std::cos(x), 2.3e-16) << x;
    }
}

class EveryMethodOnAnIdentityGrid : public ::testing::TestWithParam<Resampling> {};

// Each target pixel is one source pixel: every method but the smoothing cubicspline returns it,
// sum with that pixel's whole weight, rms its magnitude (the pixels are not negative).
TEST_P(EveryMethodOnAnIdentityGrid, ReturnsTheSourcePixels) {
    const int32_t width = 13, height = 9;
    MappedLattice lattice = scaled_lattice(GetParam(), width, height, 1.0, 0.0, 0.0);
    Band band(width, height, GetParam());
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            float value = 0.0f;
            ASSERT_TRUE(warp_one(lattice.lattice, band.source, x, y, &value)) << x << "," << y;
            // Lanczos's sines are not exactly 0 at whole pixels.
            ASSERT_NEAR(value, band.at(x, y), 1e-5) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryMethodOnAnIdentityGrid,
                         ::testing::ValuesIn(std::vector<Resampling>(
                             {Resampling::nearest, Resampling::bilinear, Resampling::cubic,
                              Resampling::lanczos, Resampling::average, Resampling::rms,
                              Resampling::mode, Resampling::max, Resampling::min, Resampling::med,
                              Resampling::q1, Resampling::q3, Resampling::sum})),
                         method_name);

// The statistic of an area method over the valid values of a footprint whose pixels are wholly
// covered, computed plainly.
float expected_statistic(Resampling method, std::vector<float> values) {
    std::sort(values.begin(), values.end());
    const double n = double(values.size());
    const double total = std::accumulate(values.begin(), values.end(), 0.0);
    const auto ranked = [&](double q) {
        return values[size_t(std::max(std::ceil(q * n) - 1, 0.0))];
    };
    switch (method) {
        case Resampling::average:
            return float(total / n);
        case Resampling::sum:
            return float(total);
        case Resampling::rms:
            return float(std::sqrt(
                std::inner_product(values.begin(), values.end(), values.begin(), 0.0) / n));
        case Resampling::max:
            return values.back();
        case Resampling::min:
            return values.front();
        case Resampling::med:
            return ranked(0.5);
        case Resampling::q1:
            return ranked(0.25);
        case Resampling::q3:
            return ranked(0.75);
        default:
            return NAN;
    }
}

class AreaMethodOnACoarserGrid : public ::testing::TestWithParam<Resampling> {};

// Each target pixel covers 3 × 3 source pixels exactly; some hold nodata, one block only nodata.
TEST_P(AreaMethodOnACoarserGrid, TakesTheValidPixelsOfEachFootprint) {
    const int32_t out_width = 4, out_height = 3;
    MappedLattice lattice = scaled_lattice(GetParam(), out_width, out_height, 3.0, 0.0, 0.0);
    Band band(3 * out_width, 3 * out_height, GetParam());
    band.at(4, 4) = band.nodata;  // the centre of block (1, 1)
    band.at(6, 0) = band.nodata;
    for (int32_t y = 6; y < 9; ++y) {
        for (int32_t x = 9; x < 12; ++x) {
            band.at(x, y) = band.nodata;  // block (3, 2)
        }
    }
    for (int32_t y = 0; y < out_height; ++y) {
        for (int32_t x = 0; x < out_width; ++x) {
            std::vector<float> values;
            for (int32_t j = 3 * y; j < 3 * y + 3; ++j) {
                for (int32_t i = 3 * x; i < 3 * x + 3; ++i) {
                    if (band.at(i, j) != band.nodata) {
                        values.push_back(band.at(i, j));
                    }
                }
            }
            float value = 0.0f;
            const bool has = warp_one(lattice.lattice, band.source, x, y, &value);
            ASSERT_EQ(has, !values.empty()) << x << "," << y;
            if (has) {
                EXPECT_FLOAT_EQ(value, expected_statistic(GetParam(), values)) << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, AreaMethodOnACoarserGrid,
                         ::testing::Values(Resampling::average, Resampling::rms, Resampling::sum,
                                           Resampling::max, Resampling::min, Resampling::med,
                                           Resampling::q1, Resampling::q3),
                         method_name);

// Output pixel (1, 1) of a 3 × 3 grid whose pixels cover `scale` source pixels each, shifted by
// (dx, dy): the middle pixel, away from the grid's edges.
bool warp_middle(const Band& band, double scale, double dx, double dy, float* value) {
    MappedLattice lattice = scaled_lattice(band.source.resampling, 3, 3, scale, dx, dy);
    return warp_one(lattice.lattice, band.source, 1, 1, value);
}

TEST(AreaMethods, ModeIsTheMostFrequentValueTheFirstInScanOrderOnATie) {
    const std::pair<std::vector<float>, float> cases[] = {
        {{5, 1, 5, 2, 2, 7, 3, 5, 0}, 5},      // 5 three times
        {{4, 9, 9, 4, 1, 2, 3, 6, 8}, 4},      // 4 and 9 twice each: 4 comes first
        {{1, 2, 3, 4, 5, 6, 7, 8, 0}, 1},      // all different: the first
        {{-1, 9, 9, 4, 4, 4, -1, -1, -1}, 4},  // nodata is no value, however frequent
    };
    for (const auto& [values, mode] : cases) {
        Band band(9, 9, Resampling::mode);
        for (int32_t k = 0; k < 9; ++k) {
            band.at(3 + k % 3, 3 + k / 3) = values[size_t(k)];
        }
        float value = 0.0f;
        ASSERT_TRUE(warp_middle(band, 3.0, 0.0, 0.0, &value));
        EXPECT_EQ(value, mode);
    }
}

// Footprints of 2.5 source pixels starting half-way into a pixel: partly covered pixels count by
// their covered share for average and sum, wholly for max.
TEST(AreaMethods, WeightsFollowTheCoveredShareOfEachPixel) {
    Band band(9, 9, Resampling::sum);
    const double x0 = 3.0, x1 = 5.5, y0 = 2.5 + 0.25, y1 = 5.0 + 0.25;  // warp_middle's box
    double weighted = 0.0, weight = 0.0;
    float largest = -1.0f;
    for (int32_t j = 0; j < 9; ++j) {
        for (int32_t i = 0; i < 9; ++i) {
            const double wx = std::max(std::min(i + 1.0, x1) - std::max(double(i), x0), 0.0);
            const double wy = std::max(std::min(j + 1.0, y1) - std::max(double(j), y0), 0.0);
            weighted += wx * wy * band.at(i, j);
            weight += wx * wy;
            if (wx * wy > 0.0) {
                largest = std::max(largest, band.at(i, j));
            }
        }
    }
    float value = 0.0f;
    ASSERT_TRUE(warp_middle(band, 2.5, 0.5, 0.25, &value));
    EXPECT_FLOAT_EQ(value, float(weighted));
    band.source.resampling = Resampling::average;
    ASSERT_TRUE(warp_middle(band, 2.5, 0.5, 0.25, &value));
    EXPECT_FLOAT_EQ(value, float(weighted / weight));
    band.source.resampling = Resampling::max;
    ASSERT_TRUE(warp_middle(band, 2.5, 0.5, 0.25, &value));
    EXPECT_EQ(value, largest);
}

// A footprint partly beyond the raster is cut to it; one wholly beyond has no value.
TEST(AreaMethods, FootprintsAreCutToTheRaster) {
    Band band(4, 4, Resampling::average);
    float value = 0.0f;
    ASSERT_TRUE(warp_middle(band, 2.0, -3.0, -2.0, &value));  // x from −1 to 1, y from 0 to 2
    EXPECT_FLOAT_EQ(value, 0.5f * (band.at(0, 0) + band.at(0, 1)));
    EXPECT_FALSE(warp_middle(band, 2.0, -5.0, -2.0, &value));  // x from −3 to −1
}

// A box over several columns that crosses the raster's edge: average and rms weigh the edge
// column by the share measured from the box's own end, more than 1 (gdalwarp's rule); sum by the
// share inside the raster.
TEST(AreaMethods, BoxesCrossingAnEdgeWeighTheEdgeColumnFromTheBoxEnd) {
    struct Case {
        double dx;         // the box's columns run from 2 + dx to 4 + dx
        int32_t first;     // the two columns it covers
        double weight[2];  // average's weights of those columns
        double inside[2];  // sum's weights
    };
    const Case cases[] = {{-2.5, 0, {1.5, 0.5}, {1.0, 0.5}},  // x from −0.5 to 1.5
                          {0.5, 2, {0.5, 1.5}, {0.5, 1.0}}};  // x from 2.5 to 4.5, 4 columns
    for (const Case& c : cases) {
        double weighted = 0.0, weight = 0.0, squares = 0.0, sum = 0.0;
        Band band(4, 6, Resampling::average);
        for (int32_t j = 2; j < 4; ++j) {  // rows 2 and 3, whole
            for (int32_t k = 0; k < 2; ++k) {
                const double v = band.at(c.first + k, j);
                weighted += c.weight[k] * v;
                squares += c.weight[k] * v * v;
                weight += c.weight[k];
                sum += c.inside[k] * v;
            }
        }
        float value = 0.0f;
        ASSERT_TRUE(warp_middle(band, 2.0, c.dx, 0.0, &value));
        EXPECT_FLOAT_EQ(value, float(weighted / weight)) << c.dx;
        band.source.resampling = Resampling::rms;
        ASSERT_TRUE(warp_middle(band, 2.0, c.dx, 0.0, &value));
        EXPECT_FLOAT_EQ(value, float(std::sqrt(squares / weight))) << c.dx;
        band.source.resampling = Resampling::sum;
        ASSERT_TRUE(warp_middle(band, 2.0, c.dx, 0.0, &value));
        EXPECT_FLOAT_EQ(value, float(sum)) << c.dx;
    }
}

// gdalwarp's rule at the first edges: a box less than a pixel before the raster still reads the
// first column, weighted negatively (average and the unweighted methods give a value, sum none);
// a box ending on the edge reads nothing.
TEST(AreaMethods, BoxesJustBeforeTheFirstColumnFollowGdalwarp) {
    const std::pair<Resampling, bool> before[] = {{Resampling::average, true},
                                                  {Resampling::max, true},
                                                  {Resampling::mode, true},
                                                  {Resampling::sum, false}};
    for (const auto& [method, has_value] : before) {
        Band band(4, 4, method);
        float value = 0.0f;
        EXPECT_EQ(warp_middle(band, 1.0, -2.5, 0.0, &value), has_value) << resampling_name(method);
        if (has_value) {  // x from −1.5 to −0.5, y from 1 to 2: pixel (0, 1)
            EXPECT_FLOAT_EQ(value, band.at(0, 1)) << resampling_name(method);
        }
        EXPECT_FALSE(warp_middle(band, 1.0, -2.0, 0.0, &value)) << resampling_name(method);
    }
}

// sum's weights are the areas of the source pixels inside the quadrilateral of the output pixel's
// corners: they add up to its area (the shoelace formula) however it is turned, and for an
// axis-aligned box they are the covered shares.
TEST(AreaMethods, OverlapAreasAddUpToTheQuadrilateral) {
    const PixelCorners sheared{{2.3, 5.1, 6.0, 3.4}, {1.2, 2.0, 4.7, 3.9}};
    const PixelCorners turned{{4.0, 6.5, 4.0, 1.5}, {1.0, 3.5, 6.0, 3.5}};   // a square at 45°
    const PixelCorners flipped{{2.3, 3.4, 6.0, 5.1}, {1.2, 3.9, 4.7, 2.0}};  // the other way round
    for (const PixelCorners& q : {sheared, turned, flipped}) {
        double shoelace = 0.0;
        for (int k = 0; k < 4; ++k) {
            shoelace += q.x[k] * q.y[(k + 1) % 4] - q.x[(k + 1) % 4] * q.y[k];
        }
        double total = 0.0;
        for (int64_t j = 0; j < 8; ++j) {
            for (int64_t i = 0; i < 8; ++i) {
                const double area = overlap_area(q, i, j);
                EXPECT_GE(area, 0.0);
                EXPECT_LE(area, 1.0 + 1e-12);
                total += area;
            }
        }
        EXPECT_NEAR(total, 0.5 * std::abs(shoelace), 1e-12);
    }
    const PixelCorners box{{1.25, 3.5, 3.5, 1.25}, {2.5, 2.5, 4.75, 4.75}};
    for (int64_t j = 0; j < 6; ++j) {
        for (int64_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(
                overlap_area(box, i, j),
                std::max(coverage(i, 1.25, 3.5), 0.0) * std::max(coverage(j, 2.5, 4.75), 0.0),
                1e-12)
                << i << ", " << j;
        }
    }
}

// Over a sheared grid that covers the whole raster, sum hands out each source pixel once: the
// outputs add up to the source's total.
TEST(AreaMethods, SumOverAShearedGridKeepsTheSourceTotal) {
    Band band(9, 9, Resampling::sum);
    // Output corner (px, py) maps to source (−6 + 0.8 px + 0.3 py, −1 − 0.25 px + 0.7 py): 24 × 24
    // outputs reach past the raster on every side.
    MappedLattice lattice(true, 24, 24, 1, [](double px, double py) {
        return std::make_pair(-6.0 + 0.8 * px + 0.3 * py, -1.0 - 0.25 * px + 0.7 * py);
    });
    double outputs = 0.0, source = 0.0;
    for (int32_t y = 0; y < 24; ++y) {
        for (int32_t x = 0; x < 24; ++x) {
            float value = 0.0f;
            if (warp_one(lattice.lattice, band.source, x, y, &value)) {
                outputs += value;
            }
        }
    }
    for (int32_t j = 0; j < 9; ++j) {
        for (int32_t i = 0; i < 9; ++i) {
            source += band.at(i, j);
        }
    }
    EXPECT_NEAR(outputs, source, 1e-4 * source);
}

class NodataUnderTheCentre : public ::testing::TestWithParam<Resampling> {};

// The interpolating methods keep the data's footprint (no value where the point falls on nodata);
// the area methods use the valid pixels around it.
TEST_P(NodataUnderTheCentre, GivesAValueOnlyForAreaMethods) {
    Band band(9, 9, GetParam());
    MappedLattice lattice = scaled_lattice(GetParam(), 3, 3, 3.0, 0.0, 0.0);
    band.at(4, 4) = band.nodata;  // under the centre of output pixel (1, 1)
    float value = 0.0f;
    EXPECT_EQ(warp_one(lattice.lattice, band.source, 1, 1, &value), is_area_method(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Methods, NodataUnderTheCentre, ::testing::ValuesIn(kEveryMethod),
                         method_name);

// At scale 1/2 the bilinear kernel reaches 2 pixels each way and weighs each by the filter at
// half its distance, renormalised over the taps.
TEST(WidenedKernels, BilinearAtHalfScaleWeighsTheWiderNeighbourhood) {
    Band band(12, 12, Resampling::bilinear);
    band.has_nodata = 0;
    band.source.any_nodata = false;
    band.source.scale_x = 0.5;
    band.source.scale_y = 0.5;
    const double px = 6.3, py = 5.8;  // centre pixel (5, 5), 0.8 and 0.3 past its centre
    double sum = 0.0, weight = 0.0;
    for (int32_t m = -2; m <= 2; ++m) {
        for (int32_t n = -2; n <= 2; ++n) {
            const double w = bilinear_weight((n - 0.8) * 0.5) * bilinear_weight((m - 0.3) * 0.5);
            sum += w * band.at(5 + n, 5 + m);
            weight += w;
        }
    }
    float value = 0.0f;
    ASSERT_TRUE(sample_band(band.source, 0, sample_point(band.source, px, py), &value));
    EXPECT_FLOAT_EQ(value, float(sum / weight));
    band.source.scale_x = band.source.scale_y = 1.0;  // the four-sample form
    ASSERT_TRUE(sample_band(band.source, 0, sample_point(band.source, px, py), &value));
    EXPECT_FLOAT_EQ(value, float(0.2 * 0.7 * band.at(5, 5) + 0.8 * 0.7 * band.at(6, 5) +
                                 0.2 * 0.3 * band.at(5, 6) + 0.8 * 0.3 * band.at(6, 6)));
}

// As gdalwarp, lanczos needs at least half of its taps valid; cubic falls back to bilinear where
// one of its 16 pixels holds nodata.
TEST(WidenedKernels, NodataNearThePointFollowsGdalwarpsRules) {
    Band band(16, 16, Resampling::lanczos);
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            if (x < 8 || y < 8) {
                band.at(x, y) = band.nodata;  // data only in the lower right quarter
            }
        }
    }
    float value = 0.0f;
    // Point (8.8, 8.8): 6 × 6 taps, 4 × 4 of them valid, fewer than half.
    EXPECT_FALSE(sample_band(band.source, 0, sample_point(band.source, 8.8, 8.8), &value));
    // Point (10.8, 10.8): 6 × 6 taps from pixel 8 on, all valid.
    EXPECT_TRUE(sample_band(band.source, 0, sample_point(band.source, 10.8, 10.8), &value));
    band.source.resampling = Resampling::cubic;
    float bilinear = 0.0f;
    ASSERT_TRUE(sample_band(band.source, 0, sample_point(band.source, 9.2, 9.2), &value));
    band.source.resampling = Resampling::bilinear;
    ASSERT_TRUE(sample_band(band.source, 0, sample_point(band.source, 9.2, 9.2), &bilinear));
    EXPECT_EQ(value, bilinear);
}

class CpuLauncher : public ::testing::TestWithParam<Resampling> {};

// The CPU launcher works some things out once per row; its values are the per-pixel function's,
// bit for bit, on a rotated, 2.3 times coarser grid reaching past the raster's edges, with nodata
// scattered through the source and the kernels widened.
TEST_P(CpuLauncher, GivesThePerPixelFunctionsValues) {
    const int32_t out_width = 23, out_height = 17;
    MappedLattice lattice = rotated_lattice(GetParam(), out_width, out_height, 2.3, 0.2, 4.0, -6.0);
    Band band(50, 40, GetParam());
    for (size_t i = 0; i < band.pixels.size(); i += 5) {
        band.pixels[i] = band.nodata;
    }
    band.source.scale_x = band.source.scale_y = 1.0 / 2.3;
    const int32_t y0 = 3, rows = 11;
    const size_t pixels = size_t(out_width) * rows;
    std::vector<float> out(pixels, -7.0f);
    std::vector<uint8_t> valid(pixels, 9);
    launch_warp(lattice.lattice, band.source, y0, rows, out.data(), pixels, valid.data(), pixels,
                gridmill::gpu::Stream{});
    int32_t with_value = 0;
    for (int32_t y = y0; y < y0 + rows; ++y) {
        for (int32_t x = 0; x < out_width; ++x) {
            float value = 0.0f;
            const bool has = warp_one(lattice.lattice, band.source, x, y, &value);
            const size_t k = size_t(y - y0) * out_width + x;
            ASSERT_EQ(valid[k], has ? 1 : 0) << x << "," << y;
            if (has) {
                ASSERT_EQ(out[k], value) << x << "," << y;
                ++with_value;
            }
        }
    }
    EXPECT_GT(with_value, int32_t(pixels / 3));
    EXPECT_LT(with_value, int32_t(pixels));
}

INSTANTIATE_TEST_SUITE_P(Methods, CpuLauncher, ::testing::ValuesIn(kEveryMethod), method_name);

}  // namespace

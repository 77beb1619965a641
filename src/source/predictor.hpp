#pragma once
// Undoing the TIFF predictors on a block's decompressed bytes. A block is `rows` rows of
// width × samples_per_pixel samples; every row starts afresh.

#include <cstdint>
#include <span>

namespace gridmill::source {

// Predictor 2, in place on samples in the machine's byte order: each of a pixel's
// samples_per_pixel components becomes the running sum, modulo 2^(8 × bytes_per_sample), of its
// stored differences along the row. Works on bit patterns, so float samples are summed as
// integers (as libtiff does).
void undo_horizontal_differencing(std::span<uint8_t> bytes, int32_t width, int32_t rows,
                                  int32_t samples_per_pixel, int32_t bytes_per_sample);

// Predictor 3 (floating point) for 4- or 8-byte floats, writing the samples in the machine's byte
// order to `out` (as many bytes as `bytes`). Each row's bytes are running sums with a stride of
// samples_per_pixel bytes and, once summed, hold byte plane after byte plane, most significant
// first, whatever the file's byte order. `bytes` is summed in place.
void undo_floating_point_predictor(std::span<uint8_t> bytes, int32_t width, int32_t rows,
                                   int32_t samples_per_pixel, int32_t bytes_per_sample,
                                   std::span<uint8_t> out);

}  // namespace gridmill::source

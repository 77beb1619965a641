#include "pipeline/engine/finish_strip.hpp"

#include "clip/apply_mask.hpp"
#include "clip/mask_strip.hpp"
#include "gpu/device.hpp"
#include "pipeline/engine/engine_driver.hpp"

namespace gridmill::pipeline {

void finish_strip(const EngineRun& run, DeviceResources& device, RowRange rows, int32_t width) {
    // The strip's reads are done: a file rewritten while they ran must not reach a destination.
    check_source_unchanged(run);
    gpu::GpuWorkspace& workspace = device.workspace;
    const uint64_t pixels = uint64_t(width) * uint64_t(rows.count());
    if (run.plan.has_mask) {
        // On a GPU this packing overlaps the kernels queued just before.
        clip::MaskStripBuffer& mask_strip = device.mask_strip;
        clip::pack_mask_strip(run.plan.mask, rows.first, rows.count(), mask_strip);
        for (int32_t k = 0; k < workspace.output_count; ++k) {
            clip::launch_apply_mask(workspace.output_device + k * workspace.output_stride, pixels,
                                    width, mask_strip.rows_device, mask_strip.spans_device,
                                    run.plan.clip_fill, workspace.stream);
        }
    }
    gpu::synchronize(workspace.stream);
    StripPixels strip;
    strip.pixels = workspace.output_host;
    strip.bands = workspace.output_count;
    strip.band_stride = workspace.output_stride;
    strip.width = width;
    strip.rows = rows.count();
    strip.y_offset = rows.first;
    deliver_strip(run.delivery, strip);
}

}  // namespace gridmill::pipeline

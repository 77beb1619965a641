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
    if (run.plan.has_mask) {
        // On a GPU this packing overlaps the kernels queued just before.
        clip::MaskStripBuffer& mask_strip = device.mask_strip;
        clip::pack_mask_strip(run.plan.mask, rows.first, rows.count(), mask_strip);
        clip::launch_apply_mask(workspace.output_device, uint64_t(width) * uint64_t(rows.count()),
                                width, mask_strip.rows_device, mask_strip.spans_device,
                                workspace.stream);
    }
    gpu::synchronize(workspace.stream);
    deliver_strip(run.delivery, width, rows.count(), workspace.output_host, rows.first);
}

}  // namespace gridmill::pipeline

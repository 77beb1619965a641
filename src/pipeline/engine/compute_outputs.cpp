/*
 * Queues the algebra of each output band on the workspace's stream, with output k written at k *
 * output_stride in the shared output buffer.
 */
#include "pipeline/engine/compute_outputs.hpp"

#include "algebra/algebra_kernel.hpp"
#include "algebra/nodata_mask.hpp"

namespace gridmill::pipeline {

void launch_outputs(const EngineRun& run, gpu::GpuWorkspace& workspace, uint64_t pixels,
                    bool mark_source_nodata) {
    const std::optional<double>& nodata = run.plan.algebra_nodata;
    for (size_t k = 0; k < run.program.outputs.size(); ++k) {
        const DeviceOutput& output = run.program.outputs[k];
        float* out = workspace.output_device + k * workspace.output_stride;
        algebra::launch_raster_algebra(output.program, output.count, workspace.band_table, out,
                                       pixels, workspace.stream);
        // Queued after the algebra on the same stream, because it overwrites results in `out` that
        // the program must have written first.
        if (nodata && mark_source_nodata) {
            algebra::launch_mask_nodata(out, pixels, workspace.band_table, output.nodata_bands,
                                        float(*nodata), workspace.stream);
        }
    }
}

}  // namespace gridmill::pipeline

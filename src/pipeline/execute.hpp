#pragma once
// One way to run a chain: inspect the source once, compile once, attach the destinations, run the
// engine over a run of output rows. Every size (buffers, strips, files) comes from that one plan.

#include <cstddef>
#include <memory>

#include "pipeline/chain.hpp"
#include "pipeline/execution_plan.hpp"
#include "pipeline/input/input_selection.hpp"
#include "pipeline/input/source_access.hpp"
#include "pipeline/input/stack_input.hpp"
#include "pipeline/output/chunk_queue.hpp"
#include "pipeline/pixel_type.hpp"
#include "pipeline/plan_compiler.hpp"
#include "pipeline/run_options.hpp"
#include "source/source_info.hpp"

namespace gridmill::pipeline {

// The source as inspected for one execution, how it is reached, and the grid and bands the chain
// produces from it. Compiles nothing. A band stack is one source whose files `stack` describes,
// with band names; its `access` reaches no file.
struct InspectedChain {
    source::SourceInfo source;
    source::RasterGrid grid;
    OutputBands bands;
    std::shared_ptr<const SourceAccess> access;
    std::shared_ptr<const StackSource> stack;
    algebra::BandNames names;
};
InspectedChain inspect_chain(const Chain& chain);

// The inspected source, the compiled plan and how the source is read, for one execution. Every
// error of the chain itself (expression, clip, band range, missing algebra) and of the choice of
// input surfaces while compiling, before any output is created; so does an output nodata that the
// delivered type `dtype` cannot hold (check_nodata_fits).
struct Execution {
    source::SourceInfo source;
    std::shared_ptr<const SourceAccess> access;
    ExecutionPlan plan;
    std::shared_ptr<const DirectSource> direct;  // null: read through GDAL
    std::shared_ptr<const StackSource> stack;    // a band stack's files, each with its input
};
Execution compile_execution(const Chain& chain, InspectedChain inspected,
                            PixelType dtype = PixelType::Float32);
// inspect_chain, then compile_execution
Execution prepare_execution(const Chain& chain, PixelType dtype = PixelType::Float32);

// Destinations, which convert the pixels to `type` (pixels holding the plan's nodata get it). The
// memory sink writes each strip into `buffer`, which holds the rows of `rows`, band after band (row
// rows.first at each band's start); the stream sink writes each strip into a new chunk of `queue`,
// waiting while the queue is full.
void attach_memory_sink(ExecutionPlan& plan, std::byte* buffer, RowRange rows, PixelType type);
void attach_stream_sink(ExecutionPlan& plan, std::shared_ptr<ChunkQueue> queue, PixelType type);

// Runs the plan's engine over the rows of `options`; returns when every strip has been delivered,
// or throws the first failure after every worker has stopped.
void run_execution(const Chain& chain, const Execution& execution, const RunOptions& options);

}  // namespace gridmill::pipeline

/*
 * Opens and inspects each file of a stack, then merges the results into one description whose
 * bands run on from file to file. It takes two passes, because the shared grid depends on every
 * file's grid: placement, resampling plans, band numbers and names can be settled only once all
 * files are inspected. Paths, grids, placements and members keep the chain's order, so index k
 * means the same file in each.
 */
#include "pipeline/stack_inspection.hpp"

#include <algorithm>
#include <stdexcept>

#include "pipeline/overview_to_read.hpp"
#include "pipeline/stack_grid.hpp"
#include "source/inspect_source.hpp"

namespace gridmill::pipeline {

// A file named red with 3 bands yields red_1, red_2 and red_3. The empty list for an unnamed file
// makes the caller register no names, though its bands are still counted.
std::vector<std::string> file_band_names(const std::string& name, int32_t band_count) {
    if (name.empty()) {
        return {};
    }
    if (band_count == 1) {
        return {name};
    }
    std::vector<std::string> names;
    for (int32_t band = 1; band <= band_count; ++band) {
        names.push_back(name + "_" + std::to_string(band));
    }
    return names;
}

InspectedStack inspect_stack(const Chain& chain) {
    auto stack = std::make_shared<StackSource>();
    std::vector<std::string> paths;
    std::vector<source::RasterGrid> grids;
    for (const StackFile& file : chain.stack) {
        StackMember member;
        member.access = open_source_access(file.path);
        member.source = source::inspect_source(member.access->gdal_path, file.path);
        paths.push_back(file.path);
        grids.push_back(member.source.grid);
        stack->members.push_back(std::move(member));
    }
    const StackGrid grid = compute_stack_grid(paths, grids, chain.stack_grid);

    InspectedStack inspected;
    // Fields not reset below keep the first file's values, so the chain must hold at least one
    // file.
    inspected.source = stack->members.front().source;
    source::SourceInfo& combined = inspected.source;
    combined.grid = grid.grid;
    combined.band_count = 0;
    combined.band_types.clear();
    combined.band_nodata.clear();
    combined.overviews.clear();  // a resampled file may be read at one of its own
    combined.identity.reset();
    for (size_t k = 0; k < stack->members.size(); ++k) {
        StackMember& member = stack->members[k];
        const StackPlacement& placement = grid.placements[k];
        if (!placement.on_lattice) {
            // Read at the level a reprojection of the file to the stack's grid reads.
            member.source =
                overview_to_read(std::move(member.source), grid.grid, chain.stack_grid.overviews);
            // Must follow the overview choice, since the plan starts from the grid which that step
            // left in member.source.
            member.resampling = std::make_shared<const StackResampling>(
                plan_stack_resampling(member.source.grid, grid.grid, chain.stack_grid.resampling));
        }
        member.x_off = placement.x_off;
        member.y_off = placement.y_off;
        // Taken before this file's bands are added: files of 2 and 3 bands start at 0 and 2.
        member.first_band = combined.band_count;
        const std::vector<std::string> names =
            file_band_names(chain.stack[k].name, member.source.band_count);
        for (size_t b = 0; b < names.size(); ++b) {
            // Generated names can clash with given ones: a two-band file a collides with a later
            // one-band file a_2.
            const bool taken =
                std::any_of(inspected.names.begin(), inspected.names.end(),
                            [&](const auto& entry) { return entry.first == names[b]; });
            if (taken) {
                throw std::invalid_argument("Band name '" + names[b] + "' of " + paths[k] +
                                            " is already a band of the stack");
            }
            inspected.names.emplace_back(names[b], combined.band_count + int32_t(b));
        }
        combined.band_count += member.source.band_count;
        combined.band_types.insert(combined.band_types.end(), member.source.band_types.begin(),
                                   member.source.band_types.end());
        combined.band_nodata.insert(combined.band_nodata.end(), member.source.band_nodata.begin(),
                                    member.source.band_nodata.end());
    }
    inspected.stack = std::move(stack);
    return inspected;
}

}  // namespace gridmill::pipeline

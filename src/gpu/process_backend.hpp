#pragma once
// The process's backend selection (active_backend() in device.hpp): made at the first call, kept
// for the process, and made again in a child made by fork(), since a CUDA context does not
// survive fork.

#include <string>

namespace gridmill::gpu {

// Why `auto` passed over a CUDA device that is present but unusable: the probe's reason, given by
// the first call after such a selection and empty at every other call (and without a selection),
// so that the caller reports it once per process. Makes no selection itself.
std::string take_unreported_fallback_reason();

}  // namespace gridmill::gpu

// Advice to the kernel on large buffers that are written once through and
// then kept for the next use.
#pragma once

#include <cstddef>

namespace vorlo::utils {

// Asks for huge pages over the whole pages within [data, data + size) where
// the system offers them, so that filling the buffer takes one fault per
// 2 MiB instead of one per page.
void AdviseHugePages(void* data, size_t size);

// Lets the kernel take the whole pages within [data, data + size) back when
// it runs short of memory; until then they stay in place, and writing to
// them again costs no fault. What they held is no longer needed.
void AdviseFree(void* data, size_t size);

}  // namespace vorlo::utils

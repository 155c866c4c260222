// Advice to the kernel on large buffers that are written once through.
#pragma once

#include <cstddef>

namespace vorlo::utils {

// Asks for huge pages over the whole pages within [data, data + size) where
// the system offers them, so that filling the buffer takes one fault per
// 2 MiB instead of one per page.
void AdviseHugePages(void* data, size_t size);

}  // namespace vorlo::utils

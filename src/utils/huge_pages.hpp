// Large buffers that are written once through: asking for huge pages makes
// filling them take one fault per 2 MiB instead of one per page.
#pragma once

#include <cstddef>

namespace vorlo::utils {

// Advises the kernel to back the whole pages within [data, data + size)
// with huge pages where it offers them; a hint, without effect elsewhere.
void AdviseHugePages(void* data, size_t size);

}  // namespace vorlo::utils

/*
 * Narrows the caller's byte range to whole pages and hands it to madvise, whose result is ignored.
 */
#include "utils/page_advice.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vorlo::utils {
namespace {

void advise(void* data, size_t size, int advice) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(data);
  // Rounds inward, since edge pages may hold other data: with 4096-byte pages, 5000 to 13000
  // becomes 8192 to 12288.
  const uintptr_t from = (begin + page - 1) & ~(page - 1);
  const uintptr_t to = (begin + size) & ~(page - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, advice);
}

}  // namespace

void AdviseHugePages(void* data, size_t size) { advise(data, size, MADV_HUGEPAGE); }

void AdviseFree(void* data, size_t size) { advise(data, size, MADV_FREE); }

}  // namespace vorlo::utils

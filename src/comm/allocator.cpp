/*
 * Raises three glibc malloc limits; setting them also stops glibc's dynamic threshold adjustment.
 */
#include "comm/allocator.h"

#include <malloc.h>

namespace cm {

void TuneAllocatorForLargeAnswers() {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  mallopt(M_TOP_PAD, 16 * 1024 * 1024);
}

}  // namespace cm

#pragma once
// Allocator settings of the service process.

namespace cm {

// Large answers (a whole section tree) and row sets would otherwise go back to the kernel after
// every request and fault in again on the next; keeping freed memory around is much cheaper.
// Call once at start-up, before threads begin allocating.
void TuneAllocatorForLargeAnswers();

}  // namespace cm

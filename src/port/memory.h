#ifndef RELJOINER_PORT_MEMORY_H_
#define RELJOINER_PORT_MEMORY_H_

// Fresh memory costs a page fault per 4 KiB page on first touch, and on
// virtual machines each fault is dear: a large share of a big run's time.
// Asking the kernel to back a whole range at once, before it is written, is
// several times cheaper than faulting it in page by page.

#include <cstddef>

namespace reljoiner::port {

// Backs the whole pages inside [begin, begin + bytes) with memory now. A hint:
// where the system cannot, nothing happens and the pages fault in as usual.
void prefault(void* begin, std::size_t bytes);

}  // namespace reljoiner::port

#endif  // RELJOINER_PORT_MEMORY_H_

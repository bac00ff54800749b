#pragma once
// Readying the heap for a large load made of many small allocations (the spectra of a GSF
// file). Fresh memory costs a page fault per 4 KiB page on first touch, and on a virtual
// machine such a fault costs more than reading the page's bytes from the file: loading a GSF
// of 84 MB spent three quarters of its time in them. Memory advised for transparent huge
// pages faults once per 2 MiB instead.
#include <cstddef>

namespace qdat {

// Grows the heap by about `bytes` at once and advises that part for huge pages, so that the
// allocations that follow (each up to the allocator's largest mapping threshold, 32 MiB) take
// their memory from it; what is freed then stays with the heap instead of going back to the
// system. For a program that holds what it loads until it ends: call it once, before the load.
// Does nothing where the allocator offers no such way, and under AddressSanitizer.
void prepareHeapFor(std::size_t bytes);

}  // namespace qdat

// Measures in a child process how much memory a piece of work takes and how much it
// reads, so that a test can prove the work stays proportional to the data it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quelbar::test {

// The growth of this process's peak resident memory over work, in KiB, counted from
// what it holds when work starts (the peak inherited from a parent is set aside). For
// a child process.
long PeakGrowthKib(const std::function<void()>& work);
// The bytes this process read from files (read system calls) over work.
std::uint64_t BytesReadOver(const std::function<void()>& work);
// Caps this process's address space at what it maps now plus bytes: work past the cap
// fails at once with std::bad_alloc instead of exhausting the machine. Does nothing
// under AddressSanitizer, whose shadow mappings leave no room for such a cap. For a
// child process.
void CapAddressSpaceGrowth(std::size_t bytes);

}  // namespace quelbar::test

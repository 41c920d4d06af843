#include "LargeBlock.h"

#include <sys/mman.h>

#include <cstdint>

namespace
{

constexpr size_t kHugePage = size_t(2) << 20;

size_t roundUp(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

} // namespace

void* mapLargeBlock(size_t bytes)
{
    const size_t length = roundUp(bytes, kHugePage);
    const size_t padded = length + kHugePage;
    void* base = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    const uintptr_t aligned = roundUp(start, kHugePage);
    // The unused head and tail go back at once; what stays is exactly [aligned, aligned + length).
    if (aligned > start)
        munmap(base, aligned - start);
    const size_t tail = start + padded - (aligned + length);
    if (tail > 0)
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* block = reinterpret_cast<void*>(aligned);
    // Advice only: a kernel without transparent huge pages gives plain pages.
    madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void unmapLargeBlock(void* block, size_t bytes)
{
    if (block)
        munmap(block, roundUp(bytes, kHugePage));
}

#include "LargeMatAllocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace
{

constexpr size_t kHugePage = size_t(2) << 20;

size_t roundUp(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

// A mapping of `length` bytes (a multiple of 2 MB) that starts on a 2 MB boundary, or nullptr.
void* mapAligned(size_t length)
{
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

class LargeMatAllocator : public cv::MatAllocator
{
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usageFlags) const override
    {
        const cv::MatAllocator* standard = cv::Mat::getStdAllocator();
        if (data0)
            return standard->allocate(dims, sizes, type, data0, step, flags, usageFlags);
        // The packed size and steps, as the standard allocator lays them out.
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i)
            total *= size_t(sizes[i]);
        if (!kLargeMatsMapped || total < kLargeMatBytes)
            return standard->allocate(dims, sizes, type, data0, step, flags, usageFlags);
        size_t inner = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i)
        {
            if (step)
                step[i] = inner;
            inner *= size_t(sizes[i]);
        }
        const size_t length = roundUp(total, kHugePage);
        void* block = mapAligned(length);
        if (!block)
            CV_Error_(cv::Error::StsNoMem, ("Failed to map %zu bytes", length));
        cv::UMatData* u = new cv::UMatData(this);
        u->data = u->origdata = static_cast<uchar*>(block);
        u->size = total;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override
    {
        return u != nullptr;
    }

    void deallocate(cv::UMatData* u) const override
    {
        if (!u)
            return;
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        munmap(u->origdata, roundUp(u->size, kHugePage));
        delete u;
    }
};

} // namespace

cv::MatAllocator* largeMatAllocator()
{
    static LargeMatAllocator* allocator = new LargeMatAllocator; // outlives every static matrix
    return allocator;
}

void createLarge(cv::Mat& m, const cv::Size& size, int type)
{
    if (m.dims == 2 && m.size() == size && m.type() == type)
        return;
    m.release();
    m.allocator = largeMatAllocator();
    m.create(size, type);
}

void useLargeMatAllocator()
{
    cv::Mat::setDefaultAllocator(largeMatAllocator());
}

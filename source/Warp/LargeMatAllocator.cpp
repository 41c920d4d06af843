#include "LargeMatAllocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace
{

const size_t kHugePage = size_t(2) << 20;

// Below this a buffer takes the standard allocator: a mapping of its own would waste more than
// its page faults cost. Under the sanitizers every buffer does, so that they keep checking its
// bounds and counting it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const size_t kSmallest = SIZE_MAX;
#else
const size_t kSmallest = size_t(4) << 20;
#endif

class LargeAllocator : public cv::MatAllocator
{
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i)
        {
            if (step)
            {
                if (data0 && step[i] != cv::Mat::AUTO_STEP)
                {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                }
                else
                {
                    step[i] = total;
                }
            }
            total *= sizes[i];
        }
        if (data0 || total < kSmallest)
            return standard()->allocate(dims, sizes, type, data0, step, flags, usage);
        // One huge page more than needed, so that the buffer can start on a huge-page boundary.
        const size_t length = mappingLength(total);
        void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            CV_Error_(cv::Error::StsNoMem, ("Failed to allocate %zu bytes", total));
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1);
        // Only a hint: without transparent huge pages the mapping keeps small pages.
        madvise(reinterpret_cast<void*>(aligned), total, MADV_HUGEPAGE);
        cv::UMatData* u = new cv::UMatData(this);
        u->origdata = static_cast<uchar*>(base);
        u->data = reinterpret_cast<uchar*>(aligned);
        u->size = total;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override
    {
        if (!u)
            return;
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        munmap(u->origdata, mappingLength(u->size));
        delete u;
    }

private:
    static size_t mappingLength(size_t total) { return (total + 2 * kHugePage - 1) & ~(kHugePage - 1); }
    static cv::MatAllocator* standard() { return cv::Mat::getStdAllocator(); }
};

} // namespace

cv::MatAllocator* largeMatAllocator()
{
    // Never destroyed: matrices kept in static caches may outlive any static object.
    static cv::MatAllocator* const allocator = new LargeAllocator;
    return allocator;
}

void createLarge(cv::Mat& m, const cv::Size& size, int type)
{
    if (m.size() == size && m.type() == type && m.dims == 2)
        return;
    m.release();
    m.allocator = largeMatAllocator();
    m.create(size, type);
}

/*
 * Gives matrices of kLargeMatBytes or more a mapping of their own and leaves the others to
 * OpenCV's standard allocator. The choice is made per block in allocate, and the header of a
 * mapped block names this allocator, so its release comes back to deallocate here. createLarge
 * applies it to one matrix and useLargeMatAllocator to the whole process, both through one shared
 * instance.
 */
#include "LargeMatAllocator.h"

namespace
{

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
        // From the last dimension outwards: 1920 x 3840 of CV_8UC3 gives step[1] = 3 and step[0] =
        // 11520, with no row padding.
        for (int i = dims - 1; i >= 0; --i)
        {
            if (step)
                step[i] = inner;
            inner *= size_t(sizes[i]);
        }
        void* block = mapLargeBlock(total);
        if (!block)
            CV_Error_(cv::Error::StsNoMem, ("Failed to map %zu bytes", total));
        cv::UMatData* u = new cv::UMatData(this);
        u->data = u->origdata = static_cast<uchar*>(block);
        // deallocate unmaps by this size, so it must stay what mapLargeBlock was given.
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
        unmapLargeBlock(u->origdata, u->size);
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
    // Releasing first lets an unshared old block go before the new one is mapped.
    m.release();
    m.allocator = largeMatAllocator();
    m.create(size, type);
}

void useLargeMatAllocator()
{
    cv::Mat::setDefaultAllocator(largeMatAllocator());
}

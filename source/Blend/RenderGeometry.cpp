/*
 * Builds the maps, masks and runs a renderer needs and keeps recent results in a small
 * process-wide cache. Both getters follow one path: form a Key, try lookUp, and on a miss run
 * buildCoverage, add the feather or multiband part and hand the finished object to keep. The list
 * is touched only under cacheMutex, while the slow building runs without the lock. Callers share
 * one object through pointers to const.
 */
#include "RenderGeometry.h"

#include "LargeMatAllocator.h"
#include "Mask.h"

#include <list>
#include <mutex>
#include <tuple>

namespace
{

// Records compared field by field (the struct has padding, so its bytes are not compared).
bool sameRecords(const std::vector<PhotoParam>& a, const std::vector<PhotoParam>& b)
{
    // A field added to PhotoParam has to be added here too, or records differing only in that
    // field would share one cached geometry.
    const auto fields = [](const PhotoParam& p) {
        return std::tie(p.imageType, p.cropMode, p.cropX, p.cropY, p.cropWidth, p.cropHeight, p.circleX, p.circleY,
                        p.circleR, p.hfov, p.vfov, p.alpha, p.beta, p.gamma, p.shiftX, p.shiftY, p.shearX,
                        p.shearY, p.yaw, p.pitch, p.roll);
    };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fields(a[i]) != fields(b[i]))
            return false;
    return true;
}

// Owns a copy of the records, so a caller may change its vector later without altering a cached
// key. kind stops feather radius 5 from matching a multiband request of 5 and 0.
struct Key
{
    std::vector<PhotoParam> params;
    cv::Size srcSize, dstSize;
    // Feathered: (0, radius, 0); multiband: (1, maxLevels, minLength).
    int kind, first, second;

    bool operator==(const Key& o) const
    {
        return srcSize == o.srcSize && dstSize == o.dstSize && kind == o.kind && first == o.first &&
               second == o.second && sameRecords(params, o.params);
    }
};

const size_t CacheCapacity = 2;
std::mutex cacheMutex;
std::list<std::pair<Key, std::shared_ptr<const RenderGeometry>>> cache; // most recent first

std::shared_ptr<const RenderGeometry> lookUp(const Key& key)
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (auto it = cache.begin(); it != cache.end(); ++it)
    {
        if (it->first == key)
        {
            // splice relinks the node, so no key is copied, and the entry becomes the last in line
            // for eviction.
            cache.splice(cache.begin(), cache, it);
            return cache.front().second;
        }
    }
    return nullptr;
}

void keep(const Key& key, const std::shared_ptr<const RenderGeometry>& geometry)
{
    // Declared before the lock, hence destroyed after its release: freeing large matrices does not
    // hold up other threads.
    std::list<std::pair<Key, std::shared_ptr<const RenderGeometry>>> dropped;
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache.emplace_front(key, geometry);
    while (cache.size() > CacheCapacity)
        dropped.splice(dropped.begin(), cache, std::prev(cache.end()));
}

// Maps, masks and coverage runs of every camera.
void buildCoverage(const Key& key, RenderGeometry& g)
{
    getReprojectMapsAndMasks(key.params, key.srcSize, key.dstSize, g.maps, g.masks);
    g.coverage.resize(g.masks.size());
    for (size_t i = 0; i < g.masks.size(); ++i)
        getCoverageRuns(g.masks[i], g.coverage[i]);
}

} // namespace

void getSeamOwnerRuns(const std::vector<cv::Mat>& uniqueMasks, SeamOwnerRuns& owners)
{
    owners.rowStart.assign(1, 0);
    owners.runs.clear();
    if (uniqueMasks.empty())
        return;
    const int rows = uniqueMasks[0].rows, cols = uniqueMasks[0].cols;
    const int numMasks = static_cast<int>(uniqueMasks.size());
    // Each row is worked out from the masks with an owner buffer of its own. Where masks overlap,
    // the later camera overwrites the earlier one.
    findRowRuns(rows, owners.rowStart, owners.runs, [&](int r, std::vector<SeamOwnerRuns::Run>& runs) {
        std::vector<int> owner(cols, -1);
        for (int i = 0; i < numMasks; ++i)
        {
            const uchar* m = uniqueMasks[i].ptr<uchar>(r);
            for (int c = 0; c < cols; ++c)
                if (m[c])
                    owner[c] = i;
        }
        // Owners 0 0 -1 1 give the runs {0, 2, 0} and {3, 4, 1}; the gap at column 2 ends a run
        // but makes none.
        for (int c = 0; c < cols;)
        {
            const int camera = owner[c], start = c;
            while (c < cols && owner[c] == camera)
                ++c;
            if (camera >= 0)
                runs.push_back({start, c, camera});
        }
    });
}

std::shared_ptr<const RenderGeometry> getFeatherGeometry(const std::vector<PhotoParam>& params,
                                                         const cv::Size& srcSize, const cv::Size& dstSize,
                                                         int featherRadius)
{
    const Key key{params, srcSize, dstSize, 0, featherRadius, 0};
    if (std::shared_ptr<const RenderGeometry> kept = lookUp(key))
        return kept;
    auto g = std::make_shared<RenderGeometry>();
    buildCoverage(key, *g);
    // Panorama-sized buffers of their own, which getLinearBlendWeights keeps and fills.
    g->weights.resize(g->masks.size());
    for (cv::Mat& w : g->weights)
        createLarge(w, dstSize, CV_32FC1);
    getLinearBlendWeights(g->masks, featherRadius, g->weights);
    // Stored only once completely filled, since other threads may read it from here on; an
    // exception earlier leaves the cache as it was.
    keep(key, g);
    return g;
}

std::shared_ptr<const RenderGeometry> getMultibandGeometry(const std::vector<PhotoParam>& params,
                                                           const cv::Size& srcSize, const cv::Size& dstSize,
                                                           int maxLevels, int minLength)
{
    const Key key{params, srcSize, dstSize, 1, maxLevels, minLength};
    if (std::shared_ptr<const RenderGeometry> kept = lookUp(key))
        return kept;
    auto g = std::make_shared<RenderGeometry>();
    buildCoverage(key, *g);
    // A refused state is cached as well, with owners left empty, so the same request does not
    // repeat the attempt while the entry is kept.
    if (zblend::prepareSharedState(g->masks, maxLevels, minLength, g->blendState))
        getSeamOwnerRuns(g->blendState.uniqueMasks, g->owners);
    else
        g->blendState.numImages = 0;
    keep(key, g);
    return g;
}

void clearRenderGeometryCache()
{
    // As in keep, the entries are released after the mutex.
    std::list<std::pair<Key, std::shared_ptr<const RenderGeometry>>> dropped;
    std::lock_guard<std::mutex> lock(cacheMutex);
    dropped.swap(cache);
}

int renderGeometryCacheSize()
{
    std::lock_guard<std::mutex> lock(cacheMutex);
    return static_cast<int>(cache.size());
}

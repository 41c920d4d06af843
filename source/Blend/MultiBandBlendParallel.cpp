// TilingMultibandBlendFastParallel: one worker thread per source image builds that image's
// Laplacian pyramid; the caller's thread accumulates in image order, normalises, collapses and
// converts, so the result equals that of TilingMultibandBlendFast.

#include "MultiBandBlend.h"

#include "Pyramid3.h"

TilingMultibandBlendFastParallel::TilingMultibandBlendFastParallel() = default;

TilingMultibandBlendFastParallel::~TilingMultibandBlendFastParallel()
{
    stopThreads();
}

// Wakes the workers and joins them; the joined thread objects stay in workers until resetThreads
// drops them. A call that finds quit already set returns at once.
void TilingMultibandBlendFastParallel::stopThreads()
{
    {
        std::lock_guard<std::mutex> lock(startMutex);
        if (quit)
            return;
        // Set under the mutex the workers wait with, so none can test the condition, miss the
        // change and sleep on. The lock is given up before the joins because a waking worker must
        // take it.
        quit = true;
    }
    startCondition.notify_all();
    for (std::thread& t : workers)
        if (t.joinable())
            t.join();
}

void TilingMultibandBlendFastParallel::resetThreads()
{
    state.numImages = state.rows = state.cols = state.numLevels = 0;
    prepared = false;
    // Needs stopThreads first: destroying a joinable std::thread calls std::terminate.
    workers.clear();
    {
        std::lock_guard<std::mutex> lock(startMutex);
        quit = true;
    }
    std::lock_guard<std::mutex> lock(doneMutex);
    numDone = 0;
}

bool TilingMultibandBlendFastParallel::prepare(const std::vector<cv::Mat>& masks, int maxLevels,
                                               int minLength)
{
    stopThreads();
    resetThreads();
    if (!zblend::prepareState(masks, maxLevels, minLength, state))
    {
        state.numImages = 0;
        return false;
    }
    const int numImages = state.numImages;
    perImage.resize(numImages);
    customWeightPyramids.resize(numImages);
    for (PerImage& p : perImage)
    {
        createWorkImages(state.levelSizes, p.reducedViews, p.expandedViews);
        p.image.release();
        p.customMask.release();
        p.error = nullptr;
    }
    return startWorkers();
}

bool TilingMultibandBlendFastParallel::prepare(const zblend::PreparedState& shared)
{
    stopThreads();
    resetThreads();
    if (shared.numImages <= 0)
        return false;
    state = shared;
    // A copied cv::Mat shares its pixels, so the output buffers are dropped here and ensureBuffers
    // gives this blender its own on the first frame.
    state.resultPyramid.clear();
    state.collapseViews.clear();
    perImage.resize(state.numImages);
    customWeightPyramids.resize(state.numImages);
    for (PerImage& p : perImage)
    {
        p.reducedViews.clear();
        p.expandedViews.clear();
        p.image.release();
        p.customMask.release();
        p.error = nullptr;
    }
    return startWorkers();
}

// Creates only what is missing, so later frames pay for a few tests. It has to run before the
// generation changes, since the workers are handed these views.
void TilingMultibandBlendFastParallel::ensureBuffers()
{
    if (state.resultPyramid.empty())
        createResultPyramid(state.levelSizes, state.resultPyramid, state.collapseViews);
    for (PerImage& p : perImage)
        if (p.expandedViews.empty())
            createWorkImages(state.levelSizes, p.reducedViews, p.expandedViews);
}

bool TilingMultibandBlendFastParallel::startWorkers()
{
    const int numImages = state.numImages;
    {
        std::lock_guard<std::mutex> lock(startMutex);
        // New workers start with a served generation of 0, so this value keeps them asleep until
        // the first frame. quit must be false before they start, or they would leave at once.
        generation = 0;
        quit = false;
    }
    try
    {
        workers.reserve(numImages);
        for (int i = 0; i < numImages; ++i)
            workers.emplace_back(&TilingMultibandBlendFastParallel::buildPyramidsForImage, this, i, 0u);
    }
    catch (const std::system_error&)
    {
        // A thread that could not start: end the ones already running and stay unprepared.
        stopThreads();
        resetThreads();
        return false;
    }
    prepared = true;
    return true;
}

void TilingMultibandBlendFastParallel::buildPyramidsForImage(int i, unsigned servedGeneration)
{
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(startMutex);
            startCondition.wait(lock, [&] { return quit || generation != servedGeneration; });
            // Recording the number makes each frame run once: the first frame raises generation to
            // 1, the worker stores 1, and its next wait sees 1 == 1 and sleeps until 2.
            servedGeneration = generation;
            if (quit)
                return;
        }
        // No lock is held while building: worker i uses only element i of perImage and
        // customWeightPyramids, and the caller leaves both alone until all images are counted.
        PerImage& p = perImage[i];
        try
        {
            if (p.customMask.data)
                buildWeightPyramidFromMask(p.customMask, state.numLevels, p.weightScratch,
                                           customWeightPyramids[i]);
            buildLaplacianPyramid(p.image, state.alphaPyramids[i], p.reducedViews, p.expandedViews,
                                  state.numLevels, p.laplacePyramid, p.ringBuffer, p.tableBuffer);
        }
        catch (...)
        {
            // An exception leaving a thread function would end the process. It is kept for
            // runFramePass, and the image is still counted below so that the caller's wait ends.
            p.error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(doneMutex);
        if (++numDone == state.numImages)
            doneCondition.notify_one();
    }
}

void TilingMultibandBlendFastParallel::runFramePass()
{
    {
        std::lock_guard<std::mutex> lock(doneMutex);
        // Reset before the generation changes; a quick worker could otherwise count its image
        // first and have it wiped, leaving the caller waiting forever.
        numDone = 0;
    }
    ensureBuffers();
    for (PerImage& p : perImage)
        p.error = nullptr;
    {
        std::lock_guard<std::mutex> lock(startMutex);
        ++generation;
    }
    startCondition.notify_all();
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        doneCondition.wait(lock, [&] { return numDone == state.numImages; });
    }
    for (PerImage& p : perImage)
    {
        // The blender keeps no reference to the caller's matrices between frames.
        p.image.release();
        p.customMask.release();
    }
    // Errors surface only after every worker has finished and the inputs are released. The first
    // in image order is thrown, and the blender stays prepared for another frame.
    for (PerImage& p : perImage)
        if (p.error)
            std::rethrow_exception(p.error);
}

void TilingMultibandBlendFastParallel::blend(const std::vector<cv::Mat>& images, cv::Mat& result)
{
    if (!prepared)
        return;
    zblend::checkBlendInputs(state, images, images, false, "TilingMultibandBlendFastParallel::blend");
    const int numImages = state.numImages;
    for (int i = 0; i < numImages; ++i)
    {
        // Copies only the matrix header, so the workers read the caller's pixels. The empty mask
        // tells them to skip the custom weights.
        perImage[i].image = images[i];
        perImage[i].customMask.release();
    }
    runFramePass();

    zblend::clearLevels(state.resultPyramid);
    for (int i = 0; i < numImages; ++i)
        accumulate(perImage[i].laplacePyramid, state.weightPyramids[i], state.resultPyramid);
    if (state.fullCoverage)
        zblend::finishBlend(state, nullptr, nullptr, &collapseRing, &collapseTable, result);
    else
        zblend::finishBlend(state, &state.weightSumPyramid, &state.uncoveredMask, &collapseRing,
                            &collapseTable, result);
}

void TilingMultibandBlendFastParallel::blend(const std::vector<cv::Mat>& images,
                                             const std::vector<cv::Mat>& masks, cv::Mat& result)
{
    if (!prepared)
        return;
    zblend::checkBlendInputs(state, images, masks, true, "TilingMultibandBlendFastParallel::blend");
    const int numImages = state.numImages;
    const bool covered = zblend::unionOfMasks(masks, state.rows, state.cols, customUnion);
    for (int i = 0; i < numImages; ++i)
    {
        perImage[i].image = images[i];
        perImage[i].customMask = masks[i];
    }
    runFramePass();

    // The workers have built these pyramids from this frame's masks, so the sum must wait for
    // runFramePass. The Laplacian pyramids still used the alpha pyramids of prepare.
    zblend::sumWeights(customWeightPyramids, customWeightSumPyramid);
    // Turns the union into its complement, the pixels outside all masks; it is passed on only when
    // covered is false.
    cv::bitwise_not(customUnion, customUnion);

    zblend::clearLevels(state.resultPyramid);
    for (int i = 0; i < numImages; ++i)
        accumulate(perImage[i].laplacePyramid, customWeightPyramids[i], state.resultPyramid);
    zblend::finishBlend(state, &customWeightSumPyramid, covered ? nullptr : &customUnion, &collapseRing,
                        &collapseTable, result);
}

#include "PanoOptimizer.h"

#include "OptimizerBridge.h"

#include <boost/graph/connected_components.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iostream>

namespace
{

// Below this spread of the points' radii (10th to 90th percentile, in half image heights) the
// lens keeps its coefficients.
constexpr double kMinSpreadForLensShape = 0.2;
// A lens whose points lie on one narrow ring keeps "b" from a trial run only when the trial
// takes clearly more from the points' squared errors than one more free value takes from noise
// alone (about the squared error of one point), and leaves "b" and the field of view within
// these bounds. The squared error of one point is told by what the trial leaves over the
// residuals it has to spare (two a point, less the values it fits), never less than matching
// leaves (a few tenths of a pixel in each image); and the trial needs at least as many
// residuals to spare as it fits values, or an exact fit of few points would take any "b".
constexpr double kMinCurvatureGain = 10.0;    // in squared errors of one point
constexpr double kMatchingPointNoise = 0.5;   // squared error of one point, px^2
constexpr double kMaxTriedCurvature = 0.25;
constexpr double kMaxTriedFovChange = 10.0; // degrees
// A placement whose mean control-point error (pixels of the working panorama) exceeds this is
// tried again from other starts.
constexpr double kPlacementRetryError = 20.0;

// The same orientation told with the pitch within a quarter turn: a camera placed from a start
// turned by half a turn can settle pitched by half a turn and rolled by half a turn, which looks
// the same way but reads as upside down to whoever turns or shows the yaws.
void keepPitchUpright(SrcPanoImg& image)
{
    if (std::fabs(image.pitch) <= 90.0)
        return;
    image.yaw = std::remainder(image.yaw + 180.0, 360.0);
    image.pitch = (image.pitch > 0 ? 180.0 : -180.0) - image.pitch;
    image.roll = std::remainder(image.roll + 180.0, 360.0);
}

double squaredPointErrors(const PanoramaImage& panorama)
{
    double sum = 0;
    for (const ControlPoint& p : panorama.getControlPoints())
        sum += p.error * p.error;
    return sum;
}

// Values an optimisation fits: the orientations of the images, and the lens values once (every
// image takes them from image 0).
int fittedValueCount(const OptimizeVector& variables)
{
    int count = 0;
    for (std::size_t i = 0; i < variables.size(); ++i)
        for (const std::string& name : variables[i])
            count += (name == "y" || name == "p" || name == "r" || i == 0) ? 1 : 0;
    return count;
}

double meanPointError(const PanoramaImage& panorama)
{
    double minimum, maximum, mean, variance;
    panorama.errorStatistics(minimum, maximum, mean, variance, -1);
    return mean;
}

CPointVector ordinaryPoints(const CPointVector& points)
{
    CPointVector ordinary;
    for (const ControlPoint& p : points)
        if (p.mode == 0)
            ordinary.push_back(p);
    return ordinary;
}

void imageLensAndCrop(uint32_t imageType, const PanoRect& rect, SrcPanoImg& image)
{
    image.cropEnabled = 1;
    switch (imageType)
    {
    case 0:
        image.lensCode = 0;
        break;
    case 1:
        image.lensCode = 3;
        break;
    case 2:
    case 3:
        image.lensCode = 2;
        break;
    default:
        image.lensCode = 3;
        return;
    }
    image.cropX = rect.x;
    image.cropY = rect.y;
    image.cropWidth = rect.width;
    image.cropHeight = rect.height;
}

} // namespace

ImageLinkGraph buildLinkGraph(const PanoramaImage& panorama)
{
    ImageLinkGraph graph(panorama.getImageCount());
    for (const ControlPoint& p : panorama.getControlPoints())
    {
        if (p.firstImage < 0 || p.secondImage < 0)
            continue;
        const auto first = static_cast<std::size_t>(p.firstImage);
        const auto second = static_cast<std::size_t>(p.secondImage);
        if (first < boost::num_vertices(graph) && second < boost::num_vertices(graph) &&
            boost::edge(first, second, graph).second)
            continue;
        boost::add_edge(first, second, graph); // adds vertices up to the larger number
    }
    return graph;
}

void setLensAndPose(PhotoParam& p, const SrcPanoImg& lens, const SrcPanoImg& image)
{
    p.imageType = lens.imageType;
    p.cropMode = lens.cropEnabled;
    p.hfov = lens.hfov;
    p.vfov = 180.0;
    p.alpha = lens.a;
    p.beta = lens.b;
    p.gamma = lens.c;
    p.shiftX = lens.d;
    p.shiftY = lens.e;
    p.shearX = lens.g;
    p.shearY = lens.t;
    p.yaw = image.yaw;
    p.pitch = image.pitch;
    p.roll = image.roll;
}

int32_t chooseLensFlags(double hfov0, double radius10, double radius90)
{
    int32_t flags = OptimizeOrientation | OptimizeFov;
    if (hfov0 > 60)
        flags |= OptimizeShift;
    // Points that all lie on one narrow ring (the overlap of back-to-back fisheyes) may not tell a
    // lens coefficient from the field of view: any "b" is matched by another field of view, and
    // the pair wanders off together. Such a lens is fitted without its coefficients first; "b"
    // is then only tried (PanoOptimizer::tryLensCurvature).
    const double spread = radius90 - radius10;
    if (spread > 1.0)
        flags |= OptimizeB | OptimizeAC;
    else if (spread >= kMinSpreadForLensShape)
        flags |= OptimizeB;
    return flags;
}

int PanoOptimizer::runOptimizeStep(PanoramaImage& target)
{
    return optimizeStep ? optimizeStep(target) : optimizePanorama(target);
}

void PanoOptimizer::loadImages(std::vector<std::string> fileNames, std::vector<PanoRect> cropRects,
                               float hfov, uint32_t imageType, CPointVector points)
{
    if (cropRects.size() < fileNames.size())
    {
        std::printf("[Error]:fewer crop rectangles than images\n");
        return;
    }
    panorama.setControlPoints(points);
    for (std::size_t i = 0; i < fileNames.size(); ++i)
    {
        SrcPanoImg image;
        image.fileName = fileNames[i];
        image.width = cropRects[i].width;
        image.height = cropRects[i].height;
        image.imageType = static_cast<int32_t>(imageType);
        image.hfov = hfov;
        imageLensAndCrop(imageType, cropRects[i], image);
        panorama.addImage(image);
    }

    // Points come from project files and from the photo stitcher: keep only those whose both
    // images exist, so that nothing else reaches the optimiser.
    const int32_t count = static_cast<int32_t>(panorama.getImageCount());
    CPointVector valid;
    for (const ControlPoint& p : panorama.getControlPoints())
        if (p.firstImage >= 0 && p.firstImage < count && p.secondImage >= 0 && p.secondImage < count)
            valid.push_back(p);
    const std::size_t dropped = panorama.getControlPoints().size() - valid.size();
    if (dropped > 0)
    {
        std::printf("[Warning]:%zu control points name images that do not exist, dropped\n", dropped);
        panorama.setControlPoints(valid);
    }
}

void PanoOptimizer::removeImages(std::vector<std::string> fileNames)
{
    for (std::size_t n = fileNames.size(); n-- > 0;)
    {
        if (n >= panorama.getImageCount())
        {
            std::printf("[Error]:image index exceed\n");
            continue;
        }
        panorama.removeImage(static_cast<unsigned>(n));
    }
}

void PanoOptimizer::buildLinkedImageNames()
{
    const ImageLinkGraph graph = buildLinkGraph(panorama);
    const unsigned imageCount = panorama.getImageCount();
    for (unsigned i = 0; i < imageCount; ++i)
    {
        std::vector<std::string> names{panorama.getImage(i).fileName};
        for (auto [it, end] = boost::adjacent_vertices(i, graph); it != end; ++it)
            if (*it < imageCount)
                names.push_back(panorama.getImage(static_cast<unsigned>(*it)).fileName);
        linkedImageNames.push_back(names);
    }

    std::vector<int> component(boost::num_vertices(graph));
    const int componentCount = component.empty() ? 0 : boost::connected_components(graph, component.data());
    groups.assign(static_cast<std::size_t>(std::max(componentCount, 1)), std::set<unsigned>());
    for (std::size_t v = 0; v < component.size(); ++v)
        groups[static_cast<std::size_t>(component[v])].insert(static_cast<unsigned>(v));
}

void PanoOptimizer::setUpWorkingPanorama()
{
    // The control-point errors are distances in pixels of an equirectangular panorama with
    // about one panorama pixel per source pixel at its centre.
    PanoOptions options = panorama.getOptions();
    options.setProjection(2);
    options.setWidth(30000, false);
    options.setHeight(15000);
    panorama.setOptions(options);

    const int32_t width = roundToInt32(panorama.optimalScale() * options.width);
    options.setWidth(static_cast<uint32_t>(std::max(width, 0)), true);
    const int32_t height = width / 2;
    options.setHeight(height != 0 ? height : 1);
    panorama.setOptions(options);
}

void PanoOptimizer::optimize()
{
    if (panorama.getImageCount() == 0)
    {
        panorama.errorStatistics(minError, maxError, meanError, errorVariance, -1);
        return;
    }
    setUpWorkingPanorama();
    runAlignmentPasses();
    std::printf("set optimization error\n");
    std::fflush(stdout);
    panorama.errorStatistics(minError, maxError, meanError, errorVariance, -1);
}

void PanoOptimizer::optimizeOrientation()
{
    if (panorama.getImageCount() == 0)
    {
        panorama.errorStatistics(minError, maxError, meanError, errorVariance, -1);
        return;
    }
    setUpWorkingPanorama();
    runOrientationPass();
    panorama.errorStatistics(minError, maxError, meanError, errorVariance, -1);
}

void PanoOptimizer::runOrientationPass()
{
    panorama.setControlPoints(ordinaryPoints(panorama.getControlPoints()));
    optimizeGroupOrientations();
}

void PanoOptimizer::runAlignmentPasses()
{
    const CPointVector allPoints = panorama.getControlPoints();
    panorama.setControlPoints(ordinaryPoints(allPoints));
    optimizeGroupOrientations();
    panorama.setControlPoints(allPoints);

    panorama.setOptimizeVariables(buildOptimizeVariables(panorama, OptimizeOrientation));
    runOptimizeStep(panorama);

    const double hfov0 = panorama.getImage(0).hfov;
    double minimum, maximum, mean, variance, q10, q90;
    panorama.radialStatistics(minimum, maximum, mean, variance, q10, q90, -1);
    int32_t flags = chooseLensFlags(hfov0, q10, q90);
    if (holdLensShift)
        flags &= ~OptimizeShift;

    const std::vector<SrcPanoImg> saved = panorama.saveImages();
    panorama.setOptimizeVariables(buildOptimizeVariables(panorama, flags));
    runOptimizeStep(panorama);

    bool badFov = false, badLens = false, badShift = false;
    for (unsigned i = 0; i < panorama.getImageCount(); ++i)
    {
        const SrcPanoImg image = panorama.getImage(i);
        badFov |= image.hfov < 1;
        badLens |= std::fabs(image.a) > 0.8 || std::fabs(image.b) > 0.8 || std::fabs(image.c) > 0.8;
        badShift |= std::fabs(image.d) > 2000 || std::fabs(image.e) > 2000;
    }
    if (!badFov && !badLens && !badShift)
    {
        if (!(flags & OptimizeB))
            tryLensCurvature(flags);
        return;
    }

    if (badFov)
        flags &= ~OptimizeFov;
    if (badLens)
        flags &= ~OptimizeAC;
    if (badShift)
        flags &= ~OptimizeShift;
    panorama.restoreImages(saved);
    panorama.setOptimizeVariables(buildOptimizeVariables(panorama, flags));
    runOptimizeStep(panorama);

    bool badB = false;
    for (unsigned i = 0; i < panorama.getImageCount(); ++i)
        badB |= std::fabs(panorama.getImage(i).b) > 0.8;
    if (badB)
    {
        panorama.restoreImages(saved);
        panorama.setOptimizeVariables(buildOptimizeVariables(panorama, flags & ~OptimizeB));
        runOptimizeStep(panorama);
    }
}

void PanoOptimizer::tryLensCurvature(int32_t flags)
{
    const double without = squaredPointErrors(panorama);
    const std::vector<SrcPanoImg> fitted = panorama.saveImages();
    // The points carry the errors of the fit without "b": a rejected trial leaves them so.
    const CPointVector fittedPoints = panorama.getControlPoints();
    const OptimizeVector trial = buildOptimizeVariables(panorama, flags | OptimizeB);
    const double spare = 2.0 * static_cast<double>(fittedPoints.size()) - fittedValueCount(trial);
    if (spare >= fittedValueCount(trial))
    {
        panorama.setOptimizeVariables(trial);
        runOptimizeStep(panorama);

        const double with = squaredPointErrors(panorama);
        const double pointNoise = std::max(2.0 * with / spare, kMatchingPointNoise);
        const SrcPanoImg lens = panorama.getImage(0);
        const bool plausible = lens.hfov >= 1 && std::fabs(lens.b) <= kMaxTriedCurvature &&
                               std::fabs(lens.hfov - fitted[0].hfov) <= kMaxTriedFovChange;
        if (plausible && without - with >= kMinCurvatureGain * pointNoise)
            return;
    }
    panorama.restoreImages(fitted);
    panorama.setControlPoints(fittedPoints);
    panorama.setOptimizeVariables(buildOptimizeVariables(panorama, flags));
}

void PanoOptimizer::optimizeGroupOrientations()
{
    const ImageLinkGraph graph = buildLinkGraph(panorama);
    const std::size_t vertexCount = boost::num_vertices(graph);
    const unsigned imageCount = panorama.getImageCount();
    const int32_t reference = panorama.getOptions().referenceImage;
    if (reference < 0 || static_cast<std::size_t>(reference) >= vertexCount ||
        static_cast<unsigned>(reference) >= imageCount)
        return;

    std::vector<bool> visited(vertexCount, false);
    // Each image is placed against its already placed neighbours when the walk reaches it.
    auto place = [&](std::size_t a) {
        visited[a] = true;
        std::set<unsigned> chosen{static_cast<unsigned>(a)};
        for (auto [it, end] = boost::adjacent_vertices(a, graph); it != end; ++it)
            if (visited[*it] && *it < imageCount)
                chosen.insert(static_cast<unsigned>(*it));
        if (chosen.size() < 2)
            return;
        PanoramaImage sub = panorama.subPanorama(chosen);
        const auto position =
            static_cast<std::size_t>(std::distance(chosen.begin(), chosen.find(static_cast<unsigned>(a))));
        OptimizeVector variables(chosen.size());
        variables[position] = {"p", "r", "y"};
        sub.setOptimizeVariables(variables);
        runOptimizeStep(sub);
        // Started facing the same way as its neighbours, a camera that looks the other way (the
        // back lens of a two-fisheye rig) can settle in a false minimum, turned and rolled
        // sideways. A placement whose points stay far apart is tried again from the camera
        // turned by half a turn and by a quarter either way; the start leaving the smallest
        // error is kept, the first of equals.
        double bestError = meanPointError(sub);
        if (bestError > kPlacementRetryError)
        {
            for (const double turn : {180.0, 90.0, -90.0})
            {
                PanoramaImage trial = panorama.subPanorama(chosen);
                trial.setOptimizeVariables(variables);
                SrcPanoImg turned = trial.getImage(static_cast<unsigned>(position));
                turned.yaw += turn;
                trial.setImage(static_cast<unsigned>(position), turned);
                runOptimizeStep(trial);
                const double error = meanPointError(trial);
                if (error < bestError)
                {
                    bestError = error;
                    SrcPanoImg placed = trial.getImage(static_cast<unsigned>(position));
                    keepPitchUpright(placed);
                    sub.setImage(static_cast<unsigned>(position), placed);
                }
            }
        }
        panorama.setImage(static_cast<unsigned>(a), sub.getImage(static_cast<unsigned>(position)));
    };

    std::deque<std::size_t> queue;
    place(static_cast<std::size_t>(reference));
    queue.push_back(static_cast<std::size_t>(reference));
    while (!queue.empty())
    {
        const std::size_t current = queue.front();
        queue.pop_front();
        for (auto [it, end] = boost::adjacent_vertices(current, graph); it != end; ++it)
        {
            if (visited[*it] || *it >= imageCount)
                continue;
            place(*it);
            queue.push_back(*it);
        }
    }
}

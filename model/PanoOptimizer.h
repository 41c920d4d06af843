#pragma once

// Alignment driver: load camera images with their control points, find which images are linked,
// and run the fixed sequence of optimisation passes that leaves each camera's lens values and
// orientation in the panorama.

#include "PanoramaModel.h"
#include "PhotoParam.h"

#include <boost/graph/adjacency_list.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// One vertex per image, one edge per pair of images sharing a control point; the edges of a
// vertex keep the order in which the points first linked the pair.
typedef boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS> ImageLinkGraph;

ImageLinkGraph buildLinkGraph(const PanoramaImage& panorama);

// Flag word (OptimizeFlags) of the lens pass: orientation and field of view always, the shifts
// for lenses wider than 60 degrees, "b" when the control points spread over at least a fifth of
// a half-height between their 10th and 90th percentile radius, and "a" and "c" besides when they
// spread over more than one half-height.
int32_t chooseLensFlags(double hfov0, double radius10, double radius90);

// Writes what the optimisation leaves of a camera into its record: the image type, crop mode and
// lens values of the rig's shared lens (the first image) and the image's own orientation. Crops
// and circles are the caller's.
void setLensAndPose(PhotoParam& p, const SrcPanoImg& lens, const SrcPanoImg& image);

class PanoOptimizer
{
public:
    PanoOptimizer() = default;

    // Appends one image per name: size from its crop rectangle, the given hfov, and lens code and
    // crop from the camera image type (0 rectilinear, 1 full-frame fisheye, 2 and 3 circular
    // fisheye). The control points replace the panorama's; points naming images that do not
    // exist afterwards are dropped.
    void loadImages(std::vector<std::string> fileNames, std::vector<PanoRect> cropRects, float hfov,
                    uint32_t imageType, CPointVector points);
    // Removes as many images as there are names, last first.
    void removeImages(std::vector<std::string> fileNames);
    void buildLinkedImageNames();
    void optimize();
    void optimizeOrientation();
    std::vector<std::set<unsigned>> getGroups() const { return groups; }

    // The optimisation run of every pass; optimizePanorama unless replaced (tests).
    typedef std::function<int(PanoramaImage&)> OptimizeStep;
    void setOptimizeStep(OptimizeStep step) { optimizeStep = std::move(step); }

    PanoramaImage panorama;
    std::vector<std::set<unsigned>> groups;
    std::map<std::string, int32_t> imageNameMap; // for callers; not read here
    int32_t renderWidth = 1000;                  // for callers; not read here
    std::vector<std::vector<std::string>> linkedImageNames;
    int32_t workMode = 2;                   // for callers; not read here
    std::string workFolder = "./temp/pano"; // for callers; not read here
    double minError = 0;
    double maxError = 0;
    double meanError = 0;
    double errorVariance = 0;
    int32_t workFlag = 1; // for callers; not read here
    // Keeps the lens shifts "d" and "e" out of the lens pass whatever the field of view, for
    // callers whose crop fixes the lens centre (a circular fisheye with its circle set).
    bool holdLensShift = false;

private:
    OptimizeStep optimizeStep;

    int runOptimizeStep(PanoramaImage& target);
    void setUpWorkingPanorama();
    void runAlignmentPasses();
    void runOrientationPass();
    void optimizeGroupOrientations();
    // After a sound lens pass without "b" (points on one narrow ring): runs it again with "b" and
    // keeps that run only when there are points enough for the extra value, and it lowers the
    // points' squared errors clearly beyond what noise alone would give (never less than what
    // matching leaves) and leaves a plausible lens; otherwise the pass without "b" stands, with
    // its lens and its points' errors.
    void tryLensCurvature(int32_t flags);
};

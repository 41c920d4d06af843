#pragma once

// The in-memory panorama document the alignment works on: source images with their lens and
// orientation values, control points, per-image variables to optimise and the output options.

#include "ControlPoint.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct TransformParams;
class PanoOptions;

// Names of the optimiser's output formats, indexed by PanoOptions::outputFormat.
extern const std::array<const char*, 20> outputFormatNames;

// One ordered set of optimiser variable names ("v", "y", "p", "r", "a" ... "t") per image.
typedef std::set<std::string> OptimizeVariableSet;
typedef std::vector<OptimizeVariableSet> OptimizeVector;

// Rounds as the panorama size rules do: through a 32-bit float, half away from zero,
// saturated to the int32 range (NaN gives 0).
int32_t roundToInt32(double value);

class SrcPanoImg
{
public:
    SrcPanoImg() = default;
    SrcPanoImg(const SrcPanoImg&) = default;
    SrcPanoImg& operator=(const SrcPanoImg&) = default;
    virtual ~SrcPanoImg() = default;

    std::string getName() const { return fileName; }

    // Transform record of this image inside a panorama with the given options. Fields of
    // `params` that do not come from the image or the options are left as they were.
    void getTransformParams(TransformParams& params, const PanoOptions& options) const;

    // Source pixels per panorama pixel at the panorama centre, orientation ignored.
    double panoScale(const PanoOptions& options) const;

    std::string fileName; // used by the alignment only as a label
    int32_t width = 0;    // pixels, as the optimiser sees the image
    int32_t height = 0;
    int32_t lensCode = 3; // 0 rectilinear, 1 cylindrical, 2 circular fisheye, 3 full-frame fisheye,
                          // 4 equirectangular, 7, 8, 10 further library projections, 19 equisolid
    int32_t cropEnabled = 1;
    int32_t cropX = 0;
    int32_t cropY = 0;
    int32_t cropWidth = 0;
    int32_t cropHeight = 0;
    double spare = 1.0;    // carried with the record, read by nothing
    int32_t imageType = 0; // camera image type of the PhotoParam record
    double hfov = 0;       // degrees
    double yaw = 0;        // degrees
    double pitch = 0;
    double roll = 0;
    double a = 0, b = 0, c = 0; // radial lens coefficients
    double d = 0, e = 0;        // horizontal and vertical shift, pixels
    double g = 0, t = 0;        // shears
};

struct PanoRect
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// What the optimiser library tells about one panorama projection.
struct ProjectionParameter
{
    double minValue = 0;
    double maxValue = 0;
    double defValue = 0;
    std::string name;
};

struct ProjectionFeatures
{
    int32_t projection = 0;
    int32_t internalFormat = 0;
    double maxVFOV = 0; // degrees
    double maxHFOV = 0;
    std::string name;
    int32_t numberOfParameters = 0;
    std::array<ProjectionParameter, 6> parameters{};
};

class PanoOptions
{
public:
    PanoOptions();
    PanoOptions(const PanoOptions&) = default;
    PanoOptions& operator=(const PanoOptions&) = default;
    virtual ~PanoOptions() = default;

    // Defaults: equirectangular, 4000 x 2000, hfov 360.
    virtual void reset();

    // Size rules.
    void setProjection(int32_t projectionCode);
    void resetProjectionParameters();
    double getVFOV() const;
    void setVFOV(double vfov);
    void setWidth(uint32_t newWidth, bool keepView = true);
    void setHeight(int32_t newHeight);

    int32_t referenceImage = 0;       // anchor of the alignment
    int32_t secondReferenceImage = 0; // kept valid as images come and go
    std::string outputName = "panorama";
    int32_t outputFormat = 3; // index into outputFormatNames
    int32_t outputFlag = 1;
    std::string compression = "LZW";
    double robustSigma = 2.0;
    double gamma = 1.0;
    int32_t interpolator = 0;
    int32_t remapSpeed = 1;
    double pixelSigma = 2.0 / 255.0;
    int32_t quality = 100;
    ProjectionFeatures projectionFeatures;
    uint32_t width = 4000;
    int32_t height = 2000;
    PanoRect roi{0, 0, 4000, 2000}; // always the whole panorama
    int32_t projection = 2;         // equirectangular
    std::vector<double> projectionParams;
    double hfov = 360; // degrees

private:
    void queryProjectionFeatures();
    void setRoiToWholePanorama();
};

class PanoramaImage
{
public:
    PanoramaImage();
    PanoramaImage(PanoramaImage&&) = default;
    PanoramaImage& operator=(PanoramaImage&&) = default;
    PanoramaImage(const PanoramaImage&) = delete;
    PanoramaImage& operator=(const PanoramaImage&) = delete;
    virtual ~PanoramaImage();

    unsigned getImageCount() const { return static_cast<unsigned>(images.size()); }
    SrcPanoImg getImage(unsigned imageNumber) const { return *images.at(imageNumber); }
    // Replaces every field of one image.
    void setImage(unsigned imageNumber, const SrcPanoImg& image);
    // Appends a copy and an empty variable set; returns the new image number.
    unsigned addImage(const SrcPanoImg& image);
    // Removes an image, its variable set and every control point on it; the images behind it and
    // the point numbers above it move down by one; reference images past the end become 0.
    void removeImage(unsigned imageNumber);
    // Copies of every image, for restoreImages.
    std::vector<SrcPanoImg> saveImages() const;
    // Puts saved copies back into the first saved.size() images.
    void restoreImages(const std::vector<SrcPanoImg>& saved);

    const CPointVector& getControlPoints() const { return controlPoints; }
    void setControlPoints(const CPointVector& points);
    // Writes the optimiser's distance of the point at `position`; marks both its images.
    void setControlPointError(std::size_t position, double error);
    void renumberLineControlPoints();

    const PanoOptions& getOptions() const { return options; }
    void setOptions(const PanoOptions& newOptions);

    const OptimizeVector& getOptimizeVariables() const { return optimizeVariables; }
    // Must hold one set per image; a vector of another size is ignored.
    void setOptimizeVariables(const OptimizeVector& variables);

    const std::set<unsigned>& getChangedImages() const { return changedImages; }
    bool isChanged() const { return changed; }

    PanoramaImage subPanorama(const std::set<unsigned>& numbers) const;

    // Geometry and statistics.
    double optimalScale() const;
    void errorStatistics(double& minimum, double& maximum, double& mean, double& variance,
                         int32_t imageFilter = -1) const;
    void radialStatistics(double& minimum, double& maximum, double& mean, double& variance,
                          double& percentile10, double& percentile90, int32_t imageFilter = -1) const;

private:
    void markChanged(int32_t imageNumber);

    std::set<unsigned> changedImages;
    std::vector<std::unique_ptr<SrcPanoImg>> images;
    CPointVector controlPoints;
    OptimizeVector optimizeVariables;
    bool changed = false;
    PanoOptions options;
};

/*
 * Keeps a panorama's images, control points, optimiser variables and output options consistent
 * while images are added, removed, replaced or extracted. An image number is an index into both
 * `images` and `optimizeVariables`, and control points and the two reference settings store the
 * same numbers, so a change to the image list has to be carried through all of them. Several of
 * the edits also record the affected numbers in `changedImages`. `PanoOptions` holds the output
 * settings and caches what the optimiser library reports about the chosen projection.
 */
#include "PanoramaModel.h"

#include "Pano13Bridge.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

// The position is the code stored in `PanoOptions::outputFormat`, so the order must not change:
// the default of 3 selects "TIFF_m".
const std::array<const char*, 20> outputFormatNames = {"JPEG",
                                                       "PNG",
                                                       "TIFF",
                                                       "TIFF_m",
                                                       "TIFF_mask",
                                                       "TIFF_multilayer",
                                                       "TIFF_multilayer_mask",
                                                       "PICT",
                                                       "PSD",
                                                       "PSD_m",
                                                       "PSD_mask",
                                                       "PAN",
                                                       "IVR",
                                                       "IVR_java",
                                                       "VRML",
                                                       "QTVR",
                                                       "HDR",
                                                       "HDR_m",
                                                       "EXR",
                                                       "EXR_m"};

int32_t roundToInt32(double value)
{
    // Narrowing can alter the result: 2.49999999 becomes 2.5f and rounds to 3, where rounding the
    // double directly would give 2.
    const float narrowed = static_cast<float>(value);
    if (std::isnan(narrowed))
        return 0;
    const double rounded = std::round(static_cast<double>(narrowed));
    // Saturating comes before the cast because converting an out-of-range double to an integer is
    // undefined; infinities end up here too. NaN had to be handled earlier, since it fails both
    // comparisons.
    if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

// ---------------------------------------------------------------------------------------------
// PanoOptions

PanoOptions::PanoOptions()
{
    // `reset` is virtual, but a call from this constructor runs this class's version even while a
    // derived object is being built.
    reset();
}

void PanoOptions::reset()
{
    projection = 2;
    hfov = 360;
    width = 4000;
    height = 2000;
    roi = PanoRect{0, 0, 4000, 2000};
    outputName = "panorama";
    outputFlag = 1;
    compression = "LZW";
    gamma = 1.0;
    robustSigma = 2.0;
    quality = 100;
    referenceImage = 0;
    secondReferenceImage = 0;
    interpolator = 0;
    outputFormat = 3;
    pixelSigma = 2.0 / 255.0;
    remapSpeed = 1;
    // Reads `projection`, so it must follow that assignment, and it sizes `projectionParams`
    // before the parameter reset runs.
    queryProjectionFeatures();
    resetProjectionParameters();
}

void PanoOptions::queryProjectionFeatures()
{
    // The library leaves the record alone for codes it does not know: start from zero.
    pano_projection_features features;
    std::memset(&features, 0, sizeof(features));
    panoProjectionFeaturesQuery(projection, &features);

    // Starting from a fresh record clears parameter slots beyond the new count, which would
    // otherwise keep limits and names of the previous projection.
    projectionFeatures = ProjectionFeatures();
    projectionFeatures.projection = features.projection;
    projectionFeatures.internalFormat = features.internalFormat;
    projectionFeatures.maxVFOV = features.maxVFOV;
    projectionFeatures.maxHFOV = features.maxHFOV;
    // Building a std::string from a null pointer is undefined, so a missing name becomes an empty
    // one.
    projectionFeatures.name = features.name ? features.name : "";
    // The count indexes a fixed array of six below, so a negative or larger value from the library
    // is limited to 0..6.
    const int count =
        std::clamp(features.numberOfParameters, 0, static_cast<int>(projectionFeatures.parameters.size()));
    projectionFeatures.numberOfParameters = count;
    for (int i = 0; i < count; ++i)
    {
        ProjectionParameter& p = projectionFeatures.parameters[i];
        p.minValue = features.parm[i].minValue;
        p.maxValue = features.parm[i].maxValue;
        p.defValue = features.parm[i].defValue;
        p.name = features.parm[i].name ? features.parm[i].name : "";
    }
    // Resizing keeps the values already present and fills added entries with 0; the defaults just
    // read are not applied here.
    projectionParams.resize(count);
}

void PanoOptions::setRoiToWholePanorama()
{
    roi = PanoRect{0, 0, static_cast<int32_t>(width), height};
}

// ---------------------------------------------------------------------------------------------
// PanoramaImage

PanoramaImage::PanoramaImage() = default;

PanoramaImage::~PanoramaImage() = default;

// Negative numbers are dropped, because -1 cast to unsigned would enter the set as 4294967295.
// There is no upper check against the image count.
void PanoramaImage::markChanged(int32_t imageNumber)
{
    if (imageNumber >= 0)
        changedImages.insert(static_cast<unsigned>(imageNumber));
}

// Throws std::out_of_range for an unknown number. The image is overwritten in place and
// `changedImages` is not touched.
void PanoramaImage::setImage(unsigned imageNumber, const SrcPanoImg& image)
{
    *images.at(imageNumber) = image;
}

unsigned PanoramaImage::addImage(const SrcPanoImg& image)
{
    // Taken before the append, so the old count is the index of the new image.
    const unsigned number = getImageCount();
    images.push_back(std::make_unique<SrcPanoImg>(image));
    optimizeVariables.emplace_back();
    changedImages.insert(number);
    return number;
}

void PanoramaImage::removeImage(unsigned imageNumber)
{
    if (imageNumber >= getImageCount())
        return;
    const int32_t removed = static_cast<int32_t>(imageNumber);

    CPointVector kept;
    kept.reserve(controlPoints.size());
    // Iterates by copy, so the renumbering below edits the copy that goes into `kept`.
    for (ControlPoint p : controlPoints)
    {
        if (p.firstImage == removed || p.secondImage == removed)
            continue;
        // Only numbers above the removed one shift: removing image 2 turns a point between 1 and 4
        // into one between 1 and 3.
        if (p.firstImage > removed)
            --p.firstImage;
        if (p.secondImage > removed)
            --p.secondImage;
        kept.push_back(p);
    }
    controlPoints.swap(kept);

    // Both vectors lose the same position, which keeps each variable set paired with its image.
    images.erase(images.begin() + imageNumber);
    optimizeVariables.erase(optimizeVariables.begin() + imageNumber);

    // Counted after the erase, so a reference to the former last number is now seen as past the
    // end.
    const int32_t count = static_cast<int32_t>(getImageCount());
    if (options.referenceImage >= count)
    {
        options.referenceImage = 0;
        changedImages.insert(0);
    }
    if (options.secondReferenceImage >= count)
    {
        options.secondReferenceImage = 0;
        changedImages.insert(0);
    }
    // Each image from this position on now answers to a different number, so all of them count as
    // changed.
    for (unsigned i = imageNumber; i < getImageCount(); ++i)
        changedImages.insert(i);
}

std::vector<SrcPanoImg> PanoramaImage::saveImages() const
{
    std::vector<SrcPanoImg> saved;
    saved.reserve(images.size());
    for (const auto& image : images)
        saved.push_back(*image);
    return saved;
}

void PanoramaImage::restoreImages(const std::vector<SrcPanoImg>& saved)
{
    // Images added since the save lie beyond `saved.size()` and keep their values; saved copies
    // without a matching image are ignored.
    const std::size_t count = std::min(saved.size(), images.size());
    for (std::size_t i = 0; i < count; ++i)
        *images[i] = saved[i];
}

void PanoramaImage::setControlPoints(const CPointVector& points)
{
    // Images of the old points are marked before the list is replaced, so an image that loses all
    // its points is still reported.
    for (const ControlPoint& p : controlPoints)
    {
        markChanged(p.firstImage);
        markChanged(p.secondImage);
    }
    controlPoints = points;
    for (const ControlPoint& p : controlPoints)
    {
        markChanged(p.firstImage);
        markChanged(p.secondImage);
    }
    changed = true;
    renumberLineControlPoints();
}

void PanoramaImage::setControlPointError(std::size_t position, double error)
{
    // A position past the end throws here, before anything is modified.
    ControlPoint& p = controlPoints.at(position);
    p.error = error;
    markChanged(p.firstImage);
    markChanged(p.secondImage);
}

void PanoramaImage::renumberLineControlPoints()
{
    // Line groups (mode 3 and above) are renumbered 3, 4, 5, ... in the order of their old values.
    std::map<int32_t, int32_t> newNumbers;
    // The map merges duplicates and sorts by old mode, so modes 7, 4, 7 give 4 -> 3 and 7 -> 4.
    // Modes up to 2 are not line groups and stay as they are.
    for (const ControlPoint& p : controlPoints)
        if (p.mode > 2)
            newNumbers.emplace(p.mode, 0);
    int32_t next = 3;
    for (auto& entry : newNumbers)
        entry.second = next++;

    for (ControlPoint& p : controlPoints)
    {
        if (p.mode <= 2)
            continue;
        const int32_t renumbered = newNumbers[p.mode];
        // Groups that already have the right number mark no image, so repeating the call changes
        // nothing.
        if (renumbered != p.mode)
        {
            p.mode = renumbered;
            markChanged(p.firstImage);
            markChanged(p.secondImage);
        }
    }
}

void PanoramaImage::setOptions(const PanoOptions& newOptions)
{
    // The comparisons need the old options, so the assignment comes last. Both the former and the
    // new reference image are marked; differences in other options mark none.
    if (newOptions.referenceImage != options.referenceImage)
    {
        markChanged(newOptions.referenceImage);
        markChanged(options.referenceImage);
    }
    if (newOptions.secondReferenceImage != options.secondReferenceImage)
    {
        markChanged(newOptions.secondReferenceImage);
        markChanged(options.secondReferenceImage);
    }
    options = newOptions;
}

void PanoramaImage::setOptimizeVariables(const OptimizeVector& variables)
{
    // The sizes must agree because `removeImage` and `subPanorama` index this vector by image
    // number.
    if (variables.size() == optimizeVariables.size())
        optimizeVariables = variables;
}

PanoramaImage PanoramaImage::subPanorama(const std::set<unsigned>& numbers) const
{
    PanoramaImage sub;
    sub.options = options;
    sub.changed = changed;
    sub.changedImages = changedImages;

    std::map<int32_t, int32_t> newNumber;
    // The set is visited in ascending order, so selected images keep their relative order: {1, 4}
    // become 0 and 1. Numbers past the end are skipped.
    for (unsigned old : numbers)
    {
        if (old >= getImageCount())
            continue;
        // The size is read before the append, so it is the index the copied image is about to get.
        newNumber[static_cast<int32_t>(old)] = static_cast<int32_t>(sub.images.size());
        sub.images.push_back(std::make_unique<SrcPanoImg>(*images[old]));
        sub.optimizeVariables.push_back(optimizeVariables[old]);
    }

    for (const ControlPoint& p : controlPoints)
    {
        const auto first = newNumber.find(p.firstImage);
        const auto second = newNumber.find(p.secondImage);
        // A point survives only if both its images were selected; otherwise one end would have no
        // number in the new panorama.
        if (first == newNumber.end() || second == newNumber.end())
            continue;
        ControlPoint copy = p;
        copy.firstImage = first->second;
        copy.secondImage = second->second;
        sub.controlPoints.push_back(copy);
    }

    const auto reference = newNumber.find(options.referenceImage);
    // A reference image outside the selection falls back to image 0 of the new panorama.
    sub.options.referenceImage = reference != newNumber.end() ? reference->second : 0;
    const auto secondReference = newNumber.find(options.secondReferenceImage);
    sub.options.secondReferenceImage = secondReference != newNumber.end() ? secondReference->second : 0;
    return sub;
}

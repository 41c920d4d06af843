/*
 * Translates a panorama into libpano13's C records, lets the library fit the free values by least
 * squares and copies the fitted values and point distances back into the panorama. Names of free
 * variables travel from a flag word through per-image sets to the library's flag records, where 0
 * means fixed, 1 free and 2 or more a link to another image. The arrays of a record are owned by
 * the caller of the fill and live until they are freed. The library finds the record through a
 * global pointer, so one run holds the mutex from the fill to the release of the arrays.
 */
#include "OptimizerBridge.h"

#include "Pano13Bridge.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

namespace
{

// libpano13 keeps the optimiser's state in globals.
std::mutex optimizerMutex;

// One row ties a flag bit to the variable names it frees, and says whether image 0 takes part.
// Orientation, exposure and white balance are relative to image 0, so that image stays fixed as
// the reference for them.
struct VariableNames
{
    int32_t flag;
    bool everyImage; // false: every image but image 0
    std::vector<const char*> names;
};

// Built on the first call and shared afterwards. The names are string literals, so the plain
// pointers in the rows stay valid for the whole run of the program.
const std::vector<VariableNames>& variableTable()
{
    static const std::vector<VariableNames> table = {
        {OptimizeOrientation, false, {"r", "p", "y"}},
        {OptimizeExposure, false, {"Eev"}},
        {OptimizeWhiteBalance, false, {"Er", "Eb"}},
        {OptimizeFov, true, {"v"}},
        {OptimizeB, true, {"b"}},
        {OptimizeAC, true, {"a", "c"}},
        {OptimizeShift, true, {"d", "e"}},
        {OptimizeShear, true, {"g", "t"}},
        {OptimizeVignetting, true, {"Vb", "Vc", "Vd"}},
        {OptimizeVignettingCentre, true, {"Vx", "Vy"}},
        {OptimizeResponse, true, {"Ra", "Rb", "Rc", "Rd", "Re"}},
    };
    return table;
}

// Panorama projection code to the library's image format; -1 for codes it has no format for.
int libraryProjection(int32_t projection)
{
    // The position is the panorama's projection code and the entry the library's number: code 2
    // gives 4, code 14 gives 8. The bound below follows the size of the table, so a new projection
    // only needs an entry at the end.
    static const int table[] = {0, 1, 4, 3, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 8, 21, 22, 23, 24};
    if (projection < 0 || projection >= static_cast<int32_t>(sizeof(table) / sizeof(table[0])))
        return -1;
    return table[projection];
}

// Source lens code to the library's image format; -1 for unknown codes.
int libraryLensFormat(int32_t lensCode)
{
    // The listed codes have the same number in the library; 19 is renumbered to 21. The -1 for
    // other codes makes fillAlignInfo stop.
    switch (lensCode)
    {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 8:
    case 10:
        return lensCode;
    case 19:
        return 21;
    default:
        return -1;
    }
}

// Builds the text stored as the panorama's name: the format name, then the quality for format 0 or
// the compression and the crop marker for the others. A format number outside the table gives an
// empty name, so the text then starts with the space.
std::string outputDescription(const PanoOptions& options)
{
    const bool known =
        options.outputFormat >= 0 && options.outputFormat < static_cast<int32_t>(outputFormatNames.size());
    const std::string format = known ? outputFormatNames[static_cast<std::size_t>(options.outputFormat)] : "";
    std::ostringstream text;
    // The stream would otherwise take the global C++ locale, which may group digits and write 1000
    // as "1,000".
    text.imbue(std::locale::classic());
    if (options.outputFormat == 0)
        text << format << " q" << options.quality;
    else
        text << format << " c:" << options.compression << " r:CROP";
    return text.str();
}

// Taking the array by reference keeps its full size for sizeof; as a plain pointer it would give
// the pointer's size. Longer names are cut to MAX_PATH_LENGTH - 1 characters and the result is
// still terminated.
void copyName(char (&target)[MAX_PATH_LENGTH], const std::string& name)
{
    std::snprintf(target, sizeof(target), "%s", name.c_str());
}

// Optimise flags in the order the links are resolved.
int* flagSlot(optVars& opt, int index)
{
    int* slots[] = {&opt.yaw, &opt.pitch, &opt.roll, &opt.hfov,    &opt.a,      &opt.b,
                    &opt.c,   &opt.d,     &opt.e,    &opt.shear_x, &opt.shear_y};
    return slots[index];
}

// The value governed by the flag of the same index in flagSlot. Both lists must keep one order, or
// the link loop in fillAlignInfo would copy the wrong value. The coefficients a, b and c sit at
// positions 3, 2 and 1 of the radial polynomial, so index 4 (a) is radial_params[0][3].
double* valueSlot(Image& image, int index)
{
    double* slots[] = {&image.yaw,
                       &image.pitch,
                       &image.roll,
                       &image.hfov,
                       &image.cP.radial_params[0][3],
                       &image.cP.radial_params[0][2],
                       &image.cP.radial_params[0][1],
                       &image.cP.horizontal_params[0],
                       &image.cP.vertical_params[0],
                       &image.cP.shear_x,
                       &image.cP.shear_y};
    return slots[index];
}

} // namespace

// Gives one set of names per image, the union of the rows whose bit is set in `flags`. Lens names
// go into the sets of all images, although fillAlignInfo acts on them for image 0 only.
OptimizeVector buildOptimizeVariables(const PanoramaImage& panorama, int32_t flags)
{
    OptimizeVector variables(panorama.getImageCount());
    for (std::size_t i = 0; i < variables.size(); ++i)
        for (const VariableNames& entry : variableTable())
            if ((flags & entry.flag) && (entry.everyImage || i > 0))
                variables[i].insert(entry.names.begin(), entry.names.end());
    return variables;
}

// Works after a fill that stopped early, because the fill zeroes the record before it allocates
// and free ignores null. The pointers and counts are reset, so a second call does nothing. The
// record itself belongs to the caller and must have been through fillAlignInfo once, as its
// pointers are undefined before that.
void freeAlignInfo(AlignInfo& info)
{
    std::free(info.im);
    std::free(info.opt);
    std::free(info.cpt);
    std::free(info.t);
    std::free(info.cim);
    info.im = nullptr;
    info.opt = nullptr;
    info.cpt = nullptr;
    info.t = nullptr;
    info.cim = nullptr;
    info.numIm = info.numPts = info.nt = 0;
}

// Works in a fixed order: allocation, panorama settings, images with their flags, control points,
// and last the values that depend on finished image records (links, then the polynomial's constant
// term). The record is wiped at the start, so one that still owns arrays must be freed before it
// is filled again. Positions are appended to `passedPoints`, which is not cleared here.
bool fillAlignInfo(const PanoramaImage& panorama, AlignInfo& info, const OptimizeVector& variables,
                   const std::set<unsigned>& imageNumbers, std::vector<std::size_t>* passedPoints)
{
    std::setlocale(LC_ALL, "C");

    const unsigned imageCount = panorama.getImageCount();
    const CPointVector& points = panorama.getControlPoints();
    const PanoOptions& options = panorama.getOptions();

    // The records hold more fields than are set below: start from zero everywhere.
    std::memset(&info, 0, sizeof(info));
    info.numIm = static_cast<int>(imageCount);
    // The spare element keeps each request above zero bytes, for which calloc may return null; a
    // null below therefore means that memory ran out.
    info.im = static_cast<Image*>(std::calloc(imageCount + 1, sizeof(Image)));
    info.opt = static_cast<optVars*>(std::calloc(imageCount + 1, sizeof(optVars)));
    info.cim = static_cast<CoordInfo*>(std::calloc(imageCount + 1, sizeof(CoordInfo)));
    info.cpt = static_cast<controlPoint*>(std::calloc(points.size() + 1, sizeof(controlPoint)));
    info.t = static_cast<triangle*>(std::calloc(1, sizeof(triangle)));
    info.nt = 0;
    if (!info.im || !info.opt || !info.cim || !info.cpt || !info.t)
        return false;
    if (imageCount == 0)
        return false;

    SetImageDefaults(&info.pano);
    for (unsigned i = 0; i < imageCount; ++i)
    {
        SetImageDefaults(&info.im[i]);
        CoordInfo& coord = info.cim[i];
        coord.num = static_cast<int>(i);
        coord.x[0] = i;
        coord.x[1] = 0;
        coord.x[2] = 0;
        coord.set[0] = coord.set[1] = coord.set[2] = 1;
    }

    std::snprintf(info.st.srcName, sizeof(info.st.srcName), "%s", "buf");
    info.st.destName[0] = '\0';
    info.st.feather = 10;
    info.st.colcorrect = 0;
    info.st.seam = 0;

    Image& pano = info.pano;
    pano.width = options.width;
    // A negative height converted straight to unsigned would wrap to about four billion.
    pano.height = static_cast<uint32_t>(std::max(options.height, 0));
    pano.hfov = options.hfov;
    copyName(pano.name, outputDescription(options));
    for (int channel = 0; channel < 3; ++channel)
    {
        // A constant term of 1 and zeros for the rest make the polynomial the identity: the
        // panorama itself has no lens distortion.
        pano.cP.radial_params[channel][0] = 1.0;
        pano.cP.radial_params[channel][1] = 0;
        pano.cP.radial_params[channel][2] = 0;
        pano.cP.radial_params[channel][3] = 0;
    }
    SetCorrectionRadius(&pano.cP);

    const int projection = libraryProjection(options.projection);
    if (projection < 0)
    {
        std::printf("Unknown panorama projection: %d", options.projection);
        std::fflush(stdout);
        return false;
    }
    pano.format = projection;
    // A rectilinear picture grows with the tangent of half its angle, which has no bound towards
    // 180 degrees, so 180 itself is refused as well.
    if ((projection == _rectilinear || projection == _trans_mercator) && options.hfov >= 180.0)
    {
        std::printf("Destination image must have HFOV < 180");
        std::fflush(stdout);
        return false;
    }

    std::setlocale(LC_ALL, "C");
    SetSizeDefaults(&info.sP);
    if (options.gamma <= 0)
        std::printf("Syntax error in script in mode description.......\n");
    info.sP.gamma = options.gamma;
    info.sP.interpolator = options.interpolator;
    // Any other speed keeps the step set by SetSizeDefaults, which therefore has to run first.
    switch (options.remapSpeed)
    {
    case 0:
        info.sP.fastStep = FAST_TRANSFORM_STEP_NONE;
        break;
    case 1:
        info.sP.fastStep = FAST_TRANSFORM_STEP_NORMAL;
        break;
    case 2:
        info.sP.fastStep = FAST_TRANSFORM_STEP_MORPH;
        break;
    default:
        break;
    }
    // The fraction is cut off before the test: a sigma of 0.9 counts as 0, one of 1.5 as set.
    info.sP.optCreatePano = static_cast<int>(options.pixelSigma) != 0 ? 1 : 0;

    // Counts the flags set to 1. The optimiser's vector gets this many entries while the library
    // walks the flags to load and store them, so count and flags must agree.
    int variableCount = 0;
    for (unsigned i = 0; i < imageCount; ++i)
    {
        const SrcPanoImg image = panorama.getImage(i);
        Image& record = info.im[i];
        optVars& opt = info.opt[i];

        record.width = static_cast<uint32_t>(std::max(image.width, 0));
        record.height = static_cast<uint32_t>(std::max(image.height, 0));
        const int format = libraryLensFormat(image.lensCode);
        if (format < 0)
        {
            std::printf("Syntax error in script: Line %d", 0);
            std::fflush(stdout);
            return false;
        }
        record.format = format;
        if (image.lensCode == 1 || image.lensCode == 4)
            record.cP.correction_mode |= correction_mode_vertical;

        if (i == 0)
        {
            record.hfov = image.hfov;
            record.cP.radial_params[0][3] = image.a;
            // b starts from this small constant, not from the image's own b; a run that does not
            // free b writes the constant back.
            record.cP.radial_params[0][2] = 0.00001;
            record.cP.radial_params[0][1] = image.c;
            record.cP.horizontal_params[0] = image.d;
            record.cP.vertical_params[0] = image.e;
            record.cP.shear_x = image.g;
            record.cP.shear_y = image.t;
        }
        else
        {
            // Lens values come from image 0 through the links (2 + image number).
            opt.hfov = opt.a = opt.b = opt.c = opt.d = opt.e = opt.shear_x = opt.shear_y = 2;
            // These zeros only hold the places until the link loop below copies image 0's values
            // over them.
            record.hfov = 0;
            record.cP.radial_params[0][3] = record.cP.radial_params[0][2] = record.cP.radial_params[0][1] = 0;
            record.cP.horizontal_params[0] = record.cP.vertical_params[0] = 0;
            record.cP.shear_x = record.cP.shear_y = 0;
        }
        record.yaw = image.yaw;
        record.pitch = image.pitch;
        record.roll = image.roll;
        copyName(record.name, image.fileName);
        // Switched on even where the values are zero, since the optimiser may move them away from
        // zero during the run.
        record.cP.radial = 1;
        record.cP.vertical = 1;
        record.cP.horizontal = 1;
        record.cP.shear = 1;

        // Images beyond the end of `variables` get no free values.
        if (i < variables.size())
        {
            for (const std::string& name : variables[i])
            {
                if (name.empty())
                    continue;
                int* flag = nullptr;
                switch (name[0])
                {
                case 'p':
                    flag = &opt.pitch;
                    break;
                case 'r':
                    flag = &opt.roll;
                    break;
                case 'y':
                    flag = &opt.yaw;
                    break;
                case 'a':
                    // Lens names count for image 0 only. On another image a 1 would overwrite the
                    // link and give that image a lens of its own. Three images with orientation
                    // and field of view freed thus have 7 parameters: "v" once and three angles
                    // for each of images 1 and 2.
                    flag = i == 0 ? &opt.a : nullptr;
                    break;
                case 'b':
                    flag = i == 0 ? &opt.b : nullptr;
                    break;
                case 'c':
                    flag = i == 0 ? &opt.c : nullptr;
                    break;
                case 'd':
                    flag = i == 0 ? &opt.d : nullptr;
                    break;
                case 'e':
                    flag = i == 0 ? &opt.e : nullptr;
                    break;
                case 'g':
                    flag = i == 0 ? &opt.shear_x : nullptr;
                    break;
                case 't':
                    flag = i == 0 ? &opt.shear_y : nullptr;
                    break;
                case 'v':
                    flag = i == 0 ? &opt.hfov : nullptr;
                    break;
                // The names starting with a capital (exposure, white balance, vignetting,
                // response) end here: they set no flag and are not counted.
                default:
                    break;
                }
                if (flag)
                {
                    *flag = 1;
                    ++variableCount;
                }
            }
        }
    }

    int pointCount = 0;
    for (std::size_t n = 0; n < points.size(); ++n)
    {
        const ControlPoint& p = points[n];
        // Negative numbers are tested before the casts, which would turn them into large unsigned
        // ones. The test against imageCount also holds when the set names images the panorama does
        // not have.
        if (p.firstImage < 0 || p.secondImage < 0 ||
            !imageNumbers.count(static_cast<unsigned>(p.firstImage)) ||
            !imageNumbers.count(static_cast<unsigned>(p.secondImage)) ||
            static_cast<unsigned>(p.firstImage) >= imageCount ||
            static_cast<unsigned>(p.secondImage) >= imageCount)
            continue;
        controlPoint& record = info.cpt[pointCount++];
        record.num[0] = p.firstImage;
        record.num[1] = p.secondImage;
        record.x[0] = p.x1;
        record.x[1] = p.x2;
        record.y[0] = p.y1;
        record.y[1] = p.y2;
        record.type = p.mode;
        // Skipped points leave no gap in the records, so record and point numbers drift apart.
        // With point 1 of three skipped, records 0 and 1 belong to points 0 and 2, and this list
        // holds 0, 2.
        if (passedPoints)
            passedPoints->push_back(n);
    }
    info.numPts = pointCount;

    // A width of 0 asks for the scale of image 0, rounded down to a multiple of ten by the integer
    // division. A panorama of 360 degrees and an image of 135 degrees and 1925 pixels give 5133,
    // then 5130, and a height of 2565 if none was set. The test of the image's hfov avoids a
    // division by zero.
    if (pano.width == 0 && info.im[0].hfov != 0)
    {
        pano.width =
            static_cast<uint32_t>(static_cast<int>(pano.hfov / info.im[0].hfov * info.im[0].width) / 10 * 10);
        if (pano.height == 0)
            pano.height = pano.width / 2;
    }

    info.numParam = variableCount;
    info.data = nullptr;
    info.fcn = fcnPano;

    // Runs after all images are filled. Link 2 names image 0, so its values replace the zeros of
    // the others; flags 0 and 1 are no links and leave the value alone.
    for (unsigned i = 0; i < imageCount; ++i)
    {
        for (int k = 0; k < 11; ++k)
        {
            const int link = *flagSlot(info.opt[i], k);
            if (link >= 2 && static_cast<unsigned>(link - 2) < imageCount)
                *valueSlot(info.im[i], k) = *valueSlot(info.im[link - 2], k);
        }
    }
    for (unsigned i = 0; i < imageCount; ++i)
    {
        cPrefs& cP = info.im[i].cP;
        // Makes the four coefficients add up to 1, so that a point at radius 1 stays where it is:
        // b = -0.02 with a = c = 0 gives 1.02. It must follow the links, or the linked images
        // would use their zeros.
        cP.radial_params[0][0] =
            1.0 - (cP.radial_params[0][3] + cP.radial_params[0][2] + cP.radial_params[0][1]);
        // The lens is described once, in channel 0; the other two colour channels get the same
        // shape and shift.
        for (int channel = 1; channel < 3; ++channel)
        {
            for (int k = 0; k < 4; ++k)
                cP.radial_params[channel][k] = cP.radial_params[0][k];
            cP.vertical_params[channel] = cP.vertical_params[0];
            cP.horizontal_params[channel] = cP.horizontal_params[0];
        }
    }
    return true;
}

int optimizePanorama(PanoramaImage& panorama)
{
    // Taken before the locale is saved and, as locals end in reverse order, released after it is
    // restored. Otherwise a waiting run could save the temporary "C" as its caller's locale.
    std::lock_guard<std::mutex> lock(optimizerMutex);
    const ScopedLocaleRestore keepLocale;

    std::set<unsigned> all;
    for (unsigned i = 0; i < panorama.getImageCount(); ++i)
        all.insert(i);

    AlignInfo info;
    std::vector<std::size_t> passedPoints;
    const bool filled = fillAlignInfo(panorama, info, panorama.getOptimizeVariables(), all, &passedPoints);
    // CheckParams only sees a completely filled record, as the left side decides first after a
    // failed fill.
    if (!filled || CheckParams(&info) != 0)
    {
        std::cerr << "\nBad params" << std::endl;
        freeAlignInfo(info);
        return 2;
    }

    // The callbacks and the distance function below take no record argument and find it through
    // this pointer, so it must be set before the run.
    SetGlobalPtr(&info);
    OptInfo opt;
    std::memset(&opt, 0, sizeof(opt));
    opt.numVars = info.numParam;
    opt.numData = info.numPts;
    // SetLMParams loads the free values from the image records into the optimiser's vector, and
    // SetAlignParams stores a vector back into them.
    opt.SetVarsToX = SetLMParams;
    opt.SetXToVars = SetAlignParams;
    opt.fcn = info.fcn;
    RunLMOptimizer(&opt);

    for (unsigned i = 0; i < panorama.getImageCount(); ++i)
    {
        // Starting from the panorama's own image keeps the fields the optimiser does not know,
        // such as the crop. The lens values are written to all images, the linked ones included.
        SrcPanoImg image = panorama.getImage(i);
        const Image& record = info.im[i];
        image.hfov = record.hfov;
        image.yaw = record.yaw;
        image.pitch = record.pitch;
        image.roll = record.roll;
        image.a = record.cP.radial_params[0][3];
        image.b = record.cP.radial_params[0][2];
        image.c = record.cP.radial_params[0][1];
        image.d = record.cP.horizontal_params[0];
        image.e = record.cP.vertical_params[0];
        image.g = record.cP.shear_x;
        image.t = record.cP.shear_y;
        panorama.setImage(i, image);
    }

    // Measures with the fitted values, so it comes after the run and while the record is still
    // registered. `passedPoints` leads from the record back to the panorama's point; points that
    // were not passed on keep their old error. The components are required by the call but not
    // used.
    for (int i = 0; i < info.numPts; ++i)
    {
        double distance = 0;
        double components[2] = {0, 0};
        EvaluateControlPointErrorAndComponents(i, &distance, components);
        panorama.setControlPointError(passedPoints[static_cast<std::size_t>(i)], std::fabs(distance));
    }

    // Cleared before the arrays are freed, so that the library's global does not point to a record
    // whose memory is gone.
    SetGlobalPtr(nullptr);
    freeAlignInfo(info);
    return 0;
}

#pragma once

// Hands a panorama to libpano13's Levenberg-Marquardt optimiser and brings the results back.
// The whole rig is described as one lens: image 0 carries the lens values, every other image is
// linked to it, and only orientations are free per image.

#include "PanoramaModel.h"

#include <cstddef>
#include <set>
#include <vector>

struct AlignInfo;

// Flag word of buildOptimizeVariables.
enum OptimizeFlags : int32_t
{
    OptimizeOrientation = 0x1,       // "r", "p", "y" of every image but image 0
    OptimizeB = 0x2,                 // "b"
    OptimizeAC = 0x4,                // "a", "c"
    OptimizeShift = 0x8,             // "d", "e"
    OptimizeFov = 0x10,              // "v"
    OptimizeShear = 0x20,            // "g", "t"
    OptimizeVignetting = 0x40,       // "Vb", "Vc", "Vd"
    OptimizeVignettingCentre = 0x80, // "Vx", "Vy"
    OptimizeExposure = 0x100,        // "Eev", every image but image 0
    OptimizeWhiteBalance = 0x200,    // "Er", "Eb", every image but image 0
    OptimizeResponse = 0x400,        // "Ra" ... "Re"
};

OptimizeVector buildOptimizeVariables(const PanoramaImage& panorama, int32_t flags);

// Fills the library's alignment record for the images in `imageNumbers`; a control point is
// passed on only when both its images are in the set. `passedPoints`, when given, receives the
// position in the panorama of every point record, in record order. Returns false when the fill
// stopped early (unknown projection or lens, a panorama hfov the projection cannot hold, no
// memory); the messages are printed then. The record's arrays must be released with
// freeAlignInfo, also after a failed fill. Switches the process's C locale to "C", as the
// library expects; optimizePanorama puts the caller's locale back afterwards.
bool fillAlignInfo(const PanoramaImage& panorama, AlignInfo& info, const OptimizeVector& variables,
                   const std::set<unsigned>& imageNumbers, std::vector<std::size_t>* passedPoints = nullptr);
void freeAlignInfo(AlignInfo& info);

// Runs one optimisation with the panorama's own variable sets and writes the values and the
// per-point distances back. 0 after a run, 2 when the parameters were refused ("Bad params"):
// the panorama is then unchanged. Only one optimisation runs at a time in a process; the C
// locale of the process is the same afterwards.
int optimizePanorama(PanoramaImage& panorama);

#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

namespace avp
{

// The grid that unevenly stamped frames (phones, action cameras) scatter around, and each frame's
// place on it: frame k lies near origin + k periods, and a frame the camera lost leaves its place
// empty.
struct FrameGrid
{
    int64_t origin = 0;          // frame 0's place, in the stream's time base
    double period = 0;           // the fitted period, in the stream's time base
    double rate = 0;             // the rate the stream is read at (a standard one for scattered stamps)
    std::vector<int64_t> stamps; // every frame's stamp, ascending
    std::vector<int> indexes;    // their places, strictly ascending

    // The index of the frame with this stamp; a stamp not among the frames' (a frame the stamps
    // missed) takes the grid place nearest to it between the places of the frames around it, -1
    // when there is none (or it lies beyond the range of int).
    int indexOf(int64_t stamp) const;
    // Where a seek to a frame index lands: the stamp of the frame at that place, else of the first
    // frame after it, else (beyond the last frame) the place itself; spacing: the least distance
    // from it to the stamps of the frames around it (time base units). False when the place lies
    // beyond 64 bits.
    bool seekTargetOf(int index, int64_t& stamp, double& spacing) const;
};

// Fits the grid to the presentation stamps of a stream's frames, in its time base, in any order
// (AV_NOPTS_VALUE ones are ignored). rate: the rate to start from (the standard rate nearest the
// average, or the spacing's). Lost frames pull the average off the footage's rate, so each standard
// rate from just below it, and from just below the standard rate nearest the average, to a third
// above it is tried, the average itself, the rate of the neighbouring stamps with no frame lost
// between them, and those the spacing of neighbouring stamps allows (their median, within three
// standard errors of it or the time base's unit where that is coarser, lost frames lengthening it
// only); where those neighbours tell a rate of the camera's own, or no grid the spacing allows fits,
// also every rate the spacing allows 1 % apart, each kept only where it grows to a grid of a rate
// of its own (12.5 fps that lost a tenth of its frames, whose spacing lay 2 % off); for each a least-squares fit of stamp against index grows from the 64 periods that hold
// the most stamps (the first two seconds, unless losses or a stall thin them out) both ways over
// all stamps, rounding each stamp to the grid until the indexes hold (the stamps past a stall
// placed together, by their mean phase and the shift of a period that fits all stamps best). The
// grid the stamps lie closest to (in parts of its period, each run of places it leaves empty
// between them counting as one more stamp a quarter period off: a grid faster than the footage
// leaves one every few frames) with every frame at a place of its own is kept, one whose rate the
// spacing allows before any other. Then every frame takes the
// grid place nearest its stamp, a frame that would share its place taking the nearest free one in
// stamp order (the places that put the stamps closest to the grid with the frames' order kept), and
// the grid is refitted to the places. For stamps that scatter around their places (phones) the rate
// read is the standard one nearest the fitted rate; beyond 0.5 % of any, a standard rate that the
// spacing allows and the runs of frames at neighbouring places agree with (the one the stamps lie
// closest to with the period held at it), else the fitted rate (a camera's own: 12.5 fps), while
// the places stay on the fitted grid: a camera clock a few ppm off moves its frames away from the
// standard grid over minutes. Even stamps keep their own rate, the starting one when the fit agrees
// with it. False (grid unchanged) for fewer than two stamps, or stamps that fit no grid (lying on
// average more than a quarter of a period off their places). Stamps farther than 2^50 units from
// the first frame are ignored. firstFrame: the first frame's presentation stamp, which becomes
// frame 0 (AV_NOPTS_VALUE: the smallest of the stamps).
bool fitFrameGrid(const std::vector<int64_t>& stamps, AVRational timeBase, int64_t firstFrame, double rate,
                  FrameGrid& grid);

// The average rate of the stamps (frames a second; 0 for fewer than two known stamps).
double averageRateOf(const std::vector<int64_t>& stamps, AVRational timeBase);

// The grid of a video's frames from their stamps alone, whatever rate its container states: a
// stated rate is only where the fit starts when the stamps' average agrees with it (FFmpeg's guess
// from the time base, 1000 or 90000, or from the first few stamps, 29.75 for 30 fps footage, does
// not), else the fit starts from the standard rate nearest the average or, where lost frames
// pulled the average below it (a stall of 3 s in 10 to 21 fps at 30), nearest the rate the median
// distance of neighbouring stamps says. False for stamps that fit no grid (see fitFrameGrid).
bool findFrameGrid(const std::vector<int64_t>& stamps, AVRational timeBase, int64_t firstFrame,
                   double statedRate, FrameGrid& grid);
// The frames of a video whose stamps fit no grid, numbered in the order they come: each known
// stamp (in any order; AV_NOPTS_VALUE ones are ignored, a stamp given twice is one frame) takes the
// index after the one before it, from 0, so that every frame has an index of its own and a seek
// to an index finds its frame by its stamp. The grid is read at the rate given, and a stamp none
// of the frames has takes the place that rate puts it at between the frames around it (after the
// last frame, its place counted on from the last frame's; the origin is where that count puts
// frame 0). False (grid unchanged) for no known stamp or no rate.
bool numberInOrder(const std::vector<int64_t>& stamps, AVRational timeBase, double rate, FrameGrid& grid);

// The rate a video whose stamps fit no grid is read at: the standard rate of the most common
// distance of neighbouring stamps (a phone that slows from 30 to 20 and 15 fps in low light, a
// burst of 120 fps inside 30), where a third of the distances agree within a quarter and their
// rate lies at most four times the average, or that rate itself where it lies more than 2.5 % from
// every standard one (a camera's own: 12.5 fps after 25); else the standard rate nearest their
// average, however far; the stated rate when fewer than two stamps are known.
double fallbackFrameRate(const std::vector<int64_t>& stamps, AVRational timeBase, double statedRate);

} // namespace avp

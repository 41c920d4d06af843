#pragma once

// The two stages every keypoint matcher of both programs runs: one kd-tree search over the
// descriptors of all images, which collects candidate matches per ordered image pair, and the
// pair stage, which checks each pair's candidates with a homography fit and keeps at most 30
// control points per pair. The callers map the points back to their own image coordinates.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ControlPoint.h"
#include "PointMatch.h"
#include "Sift.h"

class QProgressDialog;

// Seed of the homography fits of both programs' matchers unless a caller gives its own: the same
// pictures give the same control points every time.
constexpr unsigned kDefaultMatchSeed = 1;

// Orders matches by distance1 / (distance2 - distance1), smallest first; equal distances last.
bool comparePointMatch(const PointMatchPtr& a, const PointMatchPtr& b);

namespace matchcore
{

// Candidates per ordered image pair: entry [a][b] holds the matches from a keypoint of image a
// (first side) to one of image b (second side).
typedef std::vector<std::vector<PointMatchVector>> PairMatches;

// Runs job(0) ... job(count - 1), spread over one thread per core when `parallel` is set; the
// jobs must not depend on each other. When a job throws, the indices not yet started are
// skipped and, once every thread has ended, the first exception is thrown on to the caller.
void forEachIndex(size_t count, bool parallel, const std::function<void(size_t)>& job);

// Searches the three nearest descriptors of every keypoint (never the keypoint itself, nor an
// exact duplicate) and keeps those that pass the ratio test and lie in another image, each close
// pair taken from its lower index only and a correspondence already held the other way round
// dropped. Keypoints name their image by `imageIndex` (0 to imageCount - 1); others are never
// matched. `imageNames` gives one name per keypoint. Every 25th keypoint the dialog, when given,
// moves from progressStart towards progressEnd - 5; a cancelled dialog ends the search with what
// was found. The neighbours are searched side by side unless `parallel` is false; the candidates
// are the same. False, with `pairs` empty, when the tree cannot be built.
bool searchMatches(const std::vector<std::string>& imageNames, int imageCount,
                   const libsift::KeyPointVector& keyPoints, int progressStart, int progressEnd,
                   QProgressDialog* dialog, PairMatches& pairs, bool parallel = true);

struct PairFitSettings
{
    int iterations = 1000;
    int threshold = 4; // pixels
    // Ends a pair's fit at the first iteration that leaves no outlier.
    bool stopWithoutOutliers = false;
    // The pair stage's progress: rounded to the nearest value, or truncated.
    bool roundProgress = false;
    // Fits the pairs side by side, one thread per core; the result is the same either way.
    bool parallel = true;
};

// Fits every pair with at least 6 candidates, cell by cell (row, then column), and appends up to
// 30 control points (the inliers, most distinctive first) per pair with at least 6 inliers to
// `controlPoints`, in the images' detection coordinates. With `outliers` given, the pair's tested
// outliers follow there while the pair's total stays below 30. Each pair draws from a generator of
// its own, seeded with `seed`. The dialog, when given and not cancelled, moves from
// progressEnd - 5 to progressEnd once the pairs are fitted. Every cell is emptied.
void fitPairs(PairMatches& pairs, const PairFitSettings& settings, int progressEnd, QProgressDialog* dialog,
              CPointVector& controlPoints, CPointVector* outliers, unsigned seed);

} // namespace matchcore

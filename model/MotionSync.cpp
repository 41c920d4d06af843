#include "MotionSync.h"

#include "AudioVideoReader.h"
#include "PanoOptimizer.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>

namespace
{

// Longest side of the frames the features are detected in.
constexpr float AnalysedSize = 300.0f;
// Field of view assumed for every camera of the rig, degrees; the lens is a full-frame fisheye.
constexpr float AssumedFov = 135.0f;
// Field of view assumed across the image circle of a circular fisheye, degrees.
constexpr float AssumedCircleFov = 190.0f;
// Luma at or below which a pixel belongs to the black surround of a circular fisheye's image.
constexpr int SurroundLuma = 24;
// Pixels of the analysed frame inside a circular fisheye's rim within which no feature is taken.
// The rim stays put while the picture turns: a feature on it, or one tracked with the rim in its
// window (15 x 15), reads part of the turn as none, and how many such features a frame has depends
// on what the camera sees, so the turn's gain changed with the rig's heading (up to 1.3 % a degree
// on the rendered rigs, the mean gain 0.74-0.83 for turns of 0.4 degrees). Measured against the
// true turn over headings of -10 to 10 degrees: 3 pixels left up to 0.37 % a degree, 6 pixels
// 0.13 %, 8 and more 0.03 % or less, the gain 0.99 throughout.
constexpr float RimMargin = 8.0f;
constexpr uint32_t AssumedImageType = 1;
constexpr float SmoothingKernel[3] = {0.25f, 0.5f, 0.25f};
// Normalised dot product of two videos' axis energies below which they disagree.
constexpr float ConsistencyThreshold = 0.95f;
// The shortest turn whose offsets motion can vouch for. Over a few seconds of a smoothly turning
// rig every pair of a camera can lean the same way and the vote agree on an offset two or three
// frames off, with nothing in the range to tell: the rendered hand-held rigs came out so over 4
// and 5 s (and, read from other starts, up to 7 s); from 8 s on every one came within a frame.
constexpr double ShortestTrustedSeconds = 8.0;
// Shorter ranges vouch for their offsets where their pairs' peaks are sharp: the range holds at
// least this many peak widths (see voteSyncOffsets). The rendered smooth rigs held 13-19 over
// 4-7 s; the sample, shaken at up to 2.5 turns a second, 42 over 4 s. Under 4 s nothing vouches.
constexpr float MinimumDetail = 25.0f;
constexpr double ShortestSeconds = 4.0;
// Mean absolute luma difference (levels of 255) between an analysed frame and the one analysed
// before, at or below which the picture repeats. Measured on the rendered rigs at 240 x 180: a
// frozen picture 0-0.006 (a key frame encoding it anew); a turning rig 0.04 and more, but where
// its turn pauses the encoder can repeat the picture too (0.0015-0.013).
constexpr double FrozenDifference = 0.03;
// The fewest successive analysed places of repeated pictures that make a freeze (a third of a
// second at 30 fps). The rendered rigs turning by hand repeat their picture for at most two
// analysed places in a row, where a turn pauses; a picture frozen 3 s repeats for 44.
constexpr int FrozenPlaces = 5;
// The longest stretch, in seconds, of a range's last places that a camera can have lost and still
// be compared over the whole range (see syncVideosByMotion): a few frames lost at the end, not a
// stall (a camera that stalled for the last 3 s of an 8 s range came out 61 frames off,
// flagged, when compared over the whole range, and within a frame, flagged, over the places every
// camera holds).
constexpr double LastPlacesLost = 1.0 / 3.0;
// The farthest, in places, that the lags whose correlation lies within chance of a pair's peak
// (see voteSyncOffsets) may reach from it for the peak to be clear. Measured with one standard
// error of the correlation for the independent samples the pair's signals hold: pairs of
// rendered rigs turned or shaken by hand, walked, carried by a vehicle or stopping, within a
// frame, reached 0-6 places; a slow pan of two lenses over 18 s, whose turns share only a slight
// drift, 26 (it peaked 4 frames off, said reliable), and the pairs of pans peaking clearly at
// wrong lags 16-47.
constexpr int PinnedPlaces = 10;

bool cancelled(QProgressDialog* dialog)
{
    return dialog && dialog->wasCanceled();
}

cv::Ptr<cv::ORB> createDetector()
{
    cv::Ptr<cv::ORB> detector = cv::ORB::create(500, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20);
    detector->setMaxFeatures(200);
    return detector;
}

// Keypoints sit on whole pixels of their pyramid level, while the turn between two frames moves
// the picture by a pixel or less: matched positions alone read most slow turns as no turn. Each
// inlier's current position is tracked anew from its reference position, to a fraction of a
// pixel; a pair the tracking loses, or moves more than a pixel off the match, is no inlier.
void refineToSubPixel(const cv::Mat& reference, const cv::Mat& current, const std::vector<cv::Point2f>& referencePoints,
                      std::vector<cv::Point2f>& currentPoints, std::vector<unsigned char>& inliers)
{
    if (reference.empty() || reference.size() != current.size())
        return;
    std::vector<cv::Point2f> from, to;
    std::vector<size_t> index;
    for (size_t p = 0; p < inliers.size(); p++)
    {
        if (!inliers[p])
            continue;
        from.push_back(referencePoints[p]);
        to.push_back(currentPoints[p]);
        index.push_back(p);
    }
    if (from.empty())
        return;
    std::vector<unsigned char> found;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(reference, current, from, to, found, error, cv::Size(15, 15), 2,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.003),
                             cv::OPTFLOW_USE_INITIAL_FLOW);
    for (size_t i = 0; i < index.size(); i++)
    {
        const size_t p = index[i];
        const cv::Point2f shift = to[i] - currentPoints[p];
        if (!found[i] || shift.dot(shift) > 1.0f)
            inliers[p] = 0;
        else
            currentPoints[p] = to[i];
    }
}

// Where features may be taken in an analysed frame: inside the rim of a circular fisheye's picture
// by RimMargin; anywhere (an empty mask) when the lens fills the frame.
cv::Mat featureMask(const cv::Size& analysed, const cv::Rect& lens)
{
    if (lens.empty() || lens.size() == analysed)
        return cv::Mat();
    cv::Mat mask = cv::Mat::zeros(analysed, CV_8UC1);
    const cv::Point centre(cvRound(lens.x + lens.width * 0.5f), cvRound(lens.y + lens.height * 0.5f));
    const float radius = lens.width * 0.5f - RimMargin;
    if (radius > 0.0f)
        cv::circle(mask, centre, cvRound(radius), cv::Scalar(255), cv::FILLED);
    return mask;
}

// The fewest of the analysed samples, as a share, that a pair of cameras must share at a lag for
// strongestUnmeasured to compare them there.
constexpr double UnmeasuredShare = 0.2;

// The strongest alignment of two cameras' signals (`a` the later camera's, `b` the earlier one's,
// 0 where `heldA` / `heldB` say the video holds nothing; absent: all held) that the pair could not
// measure: the highest local maximum of |their normalised correlation| over the lags `measured`
// leaves out (crossCorrelate's order) where the two still hold UnmeasuredShare of the samples. 0
// when there is none.
//
// A rig whose turn repeats itself can align two cameras farther apart than half the range at a
// wrong lag as strongly as at their true one, which the pair cannot measure. Rendered two-lens rigs
// 130-150 frames apart, read over 8 s: one turn peaked at 0.994-0.995 at lags of 63-83 frames (the
// next peak 0.61-0.94), said reliable, and aligned at 0.995-0.996 at the true lag, over 90-110 of
// the 240 frames; another peaked in step at 0.85-0.86, said reliable, and aligned at 0.985-0.988 at
// the true lag, over the 77-80 frames both held there (at a third of the samples it was left out).
// Two lenses 183 and 191 frames apart, read over 8 s, peaked at 0.985 and 0.956 at lags 221 and
// 131 frames off, said reliable, and align at 0.993 and 0.997 at the true lag, over the 57 and 49
// of the 240 frames both hold there: under a quarter of them, over a fifth. Of 179 rendered runs of
// two lenses up to 200 frames apart over 8-12 s, the 113 within a frame and said reliable peaked
// 0.41-3.0 above their strongest such alignment on clearlyAbove's scale (a fifth of the samples
// flagged none that a quarter left reliable); those two 0.40 and 1.42 below it.
float strongestUnmeasured(const std::vector<float>& a, const std::vector<float>& b, const unsigned char* heldA,
                          const unsigned char* heldB, const std::vector<unsigned char>& measured)
{
    const int n = static_cast<int>(std::min(a.size(), b.size()));
    if (n < 3 || measured.size() != 2 * size_t(n) - 1)
        return 0.0f;
    std::vector<float> curve;
    crossCorrelate(a.data(), b.data(), n, curve);
    normaliseCorrelation(a.data(), b.data(), n, curve, heldA, heldB, UnmeasuredShare);
    float strongest = 0.0f;
    for (size_t k = 1; k + 1 < curve.size(); k++)
    {
        const float value = std::fabs(curve[k]);
        if (!measured[k] && value > strongest && value >= std::fabs(curve[k - 1]) &&
            value >= std::fabs(curve[k + 1]))
            strongest = value;
    }
    return strongest;
}

// Gives the places at the ends of a video's signal (or turning speed) that no turn read reaches
// whole the value of the nearest place clear of them. The first place read has no frame before it
// to turn from and holds (0, 0, 0) (past an odd first place, so does the even place after it, the
// first one analysed); a series that ends on an odd place ends before the estimate that would
// share its turn with it; the smoothing mixes each such place into the place beside it, and cuts
// its kernel short at the last place. `held` (one flag per place, see motionSignal; absent: every
// place held) says where the series starts: at its first held place.
//
// Left as they are, those places pull a pair's correlation down wherever they meet the other
// camera's turn, the more the fewer places the lag shares: alignments of cameras far apart read
// low against alignments of cameras close together. Rendered two-lens rigs whose turn repeats
// itself, 116 frames apart, read over 8 and 10 s, peaked at 97 frames the wrong way (0.998 and
// 0.996; 0.986 and 0.984 at the truth), said reliable; two lenses 2 frames apart came out in step,
// said reliable. With the ends held, those rigs peak as high at the truth (0.998 against 0.998, so
// flagged; 0.998 against 0.997) and the lenses 2 frames apart come out 1 apart. Of 149 two-lens
// runs over 8-12 s, lenses up to 200 frames apart, 83 rather than 75 come out to the frame.
void holdUntoldEnds(std::vector<float>& signal, const unsigned char* held)
{
    const int length = static_cast<int>(signal.size());
    int first = 0;
    while (held && first < length && !held[first])
        first++;
    // The first place clear of the start, and the last clear of the end.
    const int from = first + first % 2 + 2;
    const int to = (length - 1) % 2 == 1 ? length - 3 : length - 2;
    if (from > to)
        return;
    for (int t = first; t < from; t++)
        signal[size_t(t)] = signal[size_t(from)];
    for (int t = to + 1; t < length; t++)
        signal[size_t(t)] = signal[size_t(to)];
}

// Key frames this many frames apart or closer leave no groups of pictures whose turn read could
// keep step with them (an all-intra video codes every picture on its own).
constexpr int SparseKeyInterval = 8;
// The fewest groups of pictures the range must hold for the part of the turn read that keeps step
// with their key frames to be told from the rig's own turn: each place after a key frame is taken
// as the mean of that many or more.
constexpr int LeastKeyGroups = 4;
// The share of a camera's turn read, keeping step with its key frames (keyFrameStepShare), above
// which an alignment of the rig's key frames may be theirs alone. Measured on rendered rigs with a
// key frame a second, over 8-18 s, where the vote put every camera's key frames in step: slow pans
// (2-6 degrees a second) whose cameras came out at whole seconds apart, said reliable, 0.27-0.73
// (one pan whose cameras came out 4 frames off, 0.04-0.08); rigs turned by hand, walked or
// carried by a vehicle, within a frame, 0.001-0.083.
constexpr float MostKeyStepShare = 0.15f;

// The interval of a video's key frames (their places in its series): the median gap between
// successive ones. 0 when there are fewer than two, or they are no more than SparseKeyInterval
// apart.
int keyFrameInterval(const std::vector<int>& places)
{
    if (places.size() < 2)
        return 0;
    std::vector<int> gaps;
    for (size_t i = 1; i < places.size(); i++)
        gaps.push_back(places[i] - places[i - 1]);
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    const int interval = gaps[gaps.size() / 2];
    return interval > SparseKeyInterval ? interval : 0;
}

// The share of a video's turn estimates (by place, one series per axis) that keeps step with its
// key frames (at `keyPlaces`, `interval` apart; keyFrameInterval): the energy of the estimates'
// mean at each count of places after a key frame (the estimates less their axis's mean), over
// the energy of the estimates, summed over the axes. Places before the first key frame count from
// one interval before it; only the places `counted` says hold an estimate of their own enter. 0
// where the range holds fewer than LeastKeyGroups intervals.
float keyFrameStepShare(const std::array<std::vector<float>, 3>& estimates, const std::vector<int>& keyPlaces,
                        int interval, const std::vector<unsigned char>& counted)
{
    const int length = static_cast<int>(std::min(estimates[0].size(), counted.size()));
    if (interval <= 0 || keyPlaces.empty() || length < LeastKeyGroups * interval)
        return 0.0f;
    std::vector<int> after(size_t(length), -1);
    size_t next = 0;
    int key = keyPlaces.front() - interval;
    for (int t = 0; t < length; t++)
    {
        while (next < keyPlaces.size() && keyPlaces[next] <= t)
            key = keyPlaces[next++];
        if (t >= key && counted[size_t(t)])
            after[size_t(t)] = t - key;
    }
    const int longest = *std::max_element(after.begin(), after.end());
    double locked = 0.0, energy = 0.0;
    for (const std::vector<float>& axis : estimates)
    {
        double sum = 0.0;
        int n = 0;
        for (int t = 0; t < length; t++)
            if (after[size_t(t)] >= 0)
            {
                sum += axis[size_t(t)];
                n++;
            }
        if (n == 0)
            return 0.0f;
        const double mean = sum / n;
        std::vector<double> totals(size_t(longest) + 1, 0.0);
        std::vector<int> shares(size_t(longest) + 1, 0);
        for (int t = 0; t < length; t++)
        {
            const int a = after[size_t(t)];
            if (a < 0)
                continue;
            totals[size_t(a)] += axis[size_t(t)] - mean;
            shares[size_t(a)]++;
            energy += (axis[size_t(t)] - mean) * (axis[size_t(t)] - mean);
        }
        for (size_t a = 0; a < totals.size(); a++)
            if (shares[a] > 0)
                locked += totals[a] * totals[a] / shares[a];
    }
    return energy > 0.0 ? static_cast<float>(locked / energy) : 0.0f;
}

// Whether the offsets voted put every video's key frames (their places in its series) in step with
// the first video's, within a frame, in videos whose key frames all come at one interval
// (keyFrameInterval).
bool keyFramesInStep(const QMap<QString, qint64>& offsets, const std::vector<std::string>& paths,
                     const std::vector<int>& startFrames, const std::vector<std::vector<int>>& keyFrames)
{
    const size_t count = paths.size();
    if (count < 2 || keyFrames.size() != count || startFrames.size() != count)
        return false;
    const int interval = keyFrameInterval(keyFrames[0]);
    if (interval == 0)
        return false;
    auto stepOf = [&](size_t v) {
        const qint64 step =
            offsets.value(QString::fromStdString(paths[v])) - startFrames[v] - keyFrames[v].front();
        return static_cast<int>(((step % interval) + interval) % interval);
    };
    for (size_t v = 0; v < count; v++)
    {
        if (keyFrameInterval(keyFrames[v]) != interval)
            return false;
        const int apart = (stepOf(v) - stepOf(0) + interval) % interval;
        if (apart > 1 && apart < interval - 1)
            return false;
    }
    return true;
}

} // namespace

cv::Rect lensImage(const cv::Mat& luma)
{
    const cv::Rect frame(0, 0, luma.cols, luma.rows);
    if (luma.empty() || luma.type() != CV_8UC1)
        return frame;
    // The brightest pixel of every column and of every row: the surround's are black throughout.
    cv::Mat columnMax, rowMax;
    cv::reduce(luma, columnMax, 0, cv::REDUCE_MAX);
    cv::reduce(luma, rowMax, 1, cv::REDUCE_MAX);
    auto litSpan = [](const cv::Mat& line, int length, int& first, int& last) {
        first = 0;
        last = length - 1;
        while (first < length && line.at<uchar>(first) <= SurroundLuma)
            first++;
        while (last >= first && line.at<uchar>(last) <= SurroundLuma)
            last--;
        return last - first + 1;
    };
    int left, right, top, bottom;
    const int width = litSpan(columnMax.reshape(1, luma.cols), luma.cols, left, right);
    const int height = litSpan(rowMax, luma.rows, top, bottom);
    // A circle fills its square: the lit width is the diameter (the circle of a drum lens runs
    // past the top and bottom of the frame). Anything else is a full-frame lens, perhaps looking
    // at a dark scene.
    const int diameter = std::max(width, height);
    if (width <= 0 || height <= 0 || width > 0.9 * luma.cols || diameter < 0.3 * std::max(luma.cols, luma.rows) ||
        height < 0.6 * width)
        return frame;
    const int centreX = (left + right + 1) / 2, centreY = (top + bottom + 1) / 2;
    return cv::Rect(centreX - diameter / 2, centreY - diameter / 2, diameter, diameter);
}

void twoFrameRotation(int width, int height, const CPointVector& points, float rotation[3])
{
    twoFrameRotation(width, height, points, rotation, AssumedFov);
}

void twoFrameRotation(int width, int height, const CPointVector& points, float rotation[3], float hfov)
{
    PanoOptimizer optimizer;
    optimizer.imageNameMap["file0.jpg"] = 0;
    optimizer.imageNameMap["file1.jpg"] = 1;
    const PanoRect crop{0, 0, width, height};
    optimizer.loadImages({"file0.jpg", "file1.jpg"}, {crop, crop}, hfov, AssumedImageType, points);
    optimizer.optimizeOrientation();
    const SrcPanoImg current = optimizer.panorama.getImage(1);
    rotation[0] = static_cast<float>(current.yaw);
    rotation[1] = static_cast<float>(current.pitch);
    rotation[2] = static_cast<float>(current.roll);
}

bool motionSignal(const std::vector<std::string>& videoPaths, int frameCount,
                  const std::vector<int>& startFrames, QProgressDialog* dialog, float progressStep,
                  std::vector<MotionSeries>& series, std::vector<std::vector<unsigned char>>* held,
                  std::vector<std::vector<int>>* keyFrames, std::vector<float>* keyStepShares)
{
    cv::Ptr<cv::ORB> detector = createDetector();
    cv::Ptr<cv::DescriptorMatcher> matcher = cv::DescriptorMatcher::create("BruteForce-Hamming");
    avp::AudioVideoReader3 reader;
    avp::AudioVideoFrame frame;
    series.assign(videoPaths.size(), MotionSeries());
    if (held)
        held->assign(videoPaths.size(), std::vector<unsigned char>());
    if (keyFrames)
        keyFrames->assign(videoPaths.size(), std::vector<int>());
    if (keyStepShares)
        keyStepShares->assign(videoPaths.size(), 0.0f);
    std::vector<std::vector<int>> keyPlaces(videoPaths.size());
    frameCount = std::max(frameCount, 0);
    float progress = 0.0f;

    // What each video's frames told, kept until every video is read.
    struct VideoRead
    {
        std::vector<std::array<float, 3>> records;
        std::vector<unsigned char> holds, shared, repeated;
        int length;
    };
    std::vector<VideoRead> read;
    for (size_t v = 0; v < videoPaths.size(); v++)
    {
        // Pictures only: asking for sound would refuse the silent videos motion is meant for.
        bool readable = reader.open(videoPaths[v], false, -1, true, avp::PixelTypeYUV420P);
        // The signal starts at exactly the frame the vote's offsets are counted from. Seeking by
        // index counts from the stream's first frame, which MPEG-TS does not stamp with 0.
        const int start = v < startFrames.size() ? startFrames[v] : 0;
        if (readable && start > 0 && !reader.seekByIndex(start))
        {
            std::cout << "Error in motionSignal, could not seek " << videoPaths[v] << " to frame " << start
                      << std::endl;
            readable = false;
        }

        std::vector<std::array<float, 3>> records(frameCount, {0.0f, 0.0f, 0.0f});
        // The places whose turn the camera's own frames tell.
        std::vector<unsigned char> holds(frameCount, 0);
        // The places of a turn shared across a lost place.
        std::vector<unsigned char> shared(frameCount, 0);
        // The even places whose picture repeats the one analysed before.
        std::vector<unsigned char> repeated(frameCount, 0);
        std::vector<cv::KeyPoint> referenceKeys;
        cv::Mat referenceDescriptors;
        cv::Mat referenceImage;
        // Where the lens's picture lies in the analysed frame, and the field of view across it.
        cv::Rect lens;
        float lensFov = AssumedFov;
        cv::Mat mask;
        // Each frame's record stands at its place counted from the start frame: its index, so
        // that a frame the camera lost leaves its place empty (as the render leaves it) and the
        // frames after it keep theirs. Frames without an index count on from the one before.
        int last = -1;           // place of the last video frame read
        int referencePlace = -1; // place of the frame analysed last
        while (readable && last + 1 < frameCount && reader.read(frame))
        {
            if (frame.mediaType != 1)
                continue;
            const int j = frame.frameIndex >= 0 && frame.frameIndex - start > last ? frame.frameIndex - start : last + 1;
            if (j >= frameCount)
                break;
            last = j;
            holds[j] = 1;
            if (frame.keyFrame)
                keyPlaces[v].push_back(j);
            progress += progressStep;
            if (dialog)
            {
                dialog->setValue(static_cast<int>(progress));
                if (dialog->wasCanceled())
                    return false;
            }
            // Odd frames and frames without an estimate keep (0, 0, 0).
            if (j % 2 == 0 && frame.width > 0 && frame.height > 0 && frame.data[0])
            {
                // The first plane of planar 4:2:0 is the luma plane.
                const cv::Mat luma(frame.height, frame.width, CV_8UC1, frame.data[0], frame.steps[0]);
                const float scale = AnalysedSize / std::max(luma.rows, luma.cols);
                cv::Mat analysed;
                cv::resize(luma, analysed, cv::Size(), scale, scale, cv::INTER_CUBIC);
                if (cancelled(dialog))
                    return false;
                repeated[j] = !referenceImage.empty() && referenceImage.size() == analysed.size() &&
                              cv::norm(analysed, referenceImage, cv::NORM_L1) <=
                                  FrozenDifference * double(analysed.total());
                if (lens.empty())
                {
                    lens = lensImage(analysed);
                    lensFov = lens.size() == analysed.size() ? AssumedFov : AssumedCircleFov;
                    mask = featureMask(analysed.size(), lens);
                }

                std::vector<cv::KeyPoint> keys;
                cv::Mat descriptors;
                detector->detectAndCompute(analysed, mask, keys, descriptors);
                if (cancelled(dialog))
                    return false;
                // A turn across a lost place is shared by the places it spans, so none of them
                // holds a turn of its own.
                for (int t = referencePlace + 1; referencePlace >= 0 && j - referencePlace > 2 && t <= j; t++)
                {
                    holds[t] = 0;
                    shared[t] = 1;
                }
                if (j > 0 && referencePlace >= 0 && !referenceDescriptors.empty() && !descriptors.empty())
                {
                    std::vector<std::vector<cv::DMatch>> matches;
                    matcher->knnMatch(referenceDescriptors, descriptors, matches, 2);
                    std::vector<cv::Point2f> referencePoints, currentPoints;
                    if (keys.size() > 1)
                    {
                        for (const auto& pair : matches)
                        {
                            // Ratio test; a tie rejects the pair.
                            if (pair.size() == 2 &&
                                static_cast<double>(0.8f) * pair[1].distance > double(pair[0].distance))
                            {
                                referencePoints.push_back(referenceKeys[pair[0].queryIdx].pt);
                                currentPoints.push_back(keys[pair[0].trainIdx].pt);
                            }
                        }
                    }
                    if (cancelled(dialog))
                        return false;
                    std::vector<unsigned char> inliers;
                    if (referencePoints.size() >= 4)
                        cv::findHomography(referencePoints, currentPoints, cv::RANSAC, 2.5, inliers, 2000,
                                           0.995);
                    if (cancelled(dialog))
                        return false;
                    if (referencePoints.size() >= 4 && !inliers.empty())
                    {
                        refineToSubPixel(referenceImage, analysed, referencePoints, currentPoints, inliers);
                        CPointVector points;
                        for (size_t p = 0; p < inliers.size(); p++)
                        {
                            if (!inliers[p])
                                continue;
                            ControlPoint point;
                            point.firstImage = 0;
                            point.secondImage = 1;
                            point.x1 = referencePoints[p].x - lens.x;
                            point.y1 = referencePoints[p].y - lens.y;
                            point.x2 = currentPoints[p].x - lens.x;
                            point.y2 = currentPoints[p].y - lens.y;
                            point.fromMatcher = true;
                            points.push_back(point);
                        }
                        if (cancelled(dialog))
                            return false;
                        if (!points.empty())
                        {
                            twoFrameRotation(lens.width, lens.height, points, records[j].data(), lensFov);
                            // Past a lost frame the turn spans more than two frames: it is shared
                            // evenly by the even places it spans.
                            const int steps = (j - referencePlace) / 2;
                            for (int k = 0; steps > 1 && k < 3; k++)
                            {
                                const float share = records[j][k] / steps;
                                for (int t = j; t > referencePlace; t -= 2)
                                    records[t][k] = share;
                            }
                        }
                        if (cancelled(dialog))
                            return false;
                    }
                }
                referenceKeys = std::move(keys);
                referenceDescriptors = descriptors.clone();
                referenceImage = analysed;
                referencePlace = j;
            }
        }
        read.push_back({std::move(records), std::move(holds), std::move(shared), std::move(repeated), last + 1});
    }
    reader.close();

    // The longest run of repeated pictures of each video, in analysed places.
    auto longestRepeat = [](const VideoRead& r) {
        int longest = 0, run = 0;
        for (int e = 2; e < r.length; e += 2)
        {
            run = r.repeated[size_t(e)] ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    };
    // Where every camera's picture repeats long enough to be a freeze, the rig stood still: a
    // picture that freezes is one camera's fault, while a rig whose turn stops stills every
    // camera's picture. Its repeats are the rig's own zero turn, held as read (a rig whose turn
    // stopped 2.5 s into the clips had every camera's still pictures taken for frozen ones, and
    // came out with every camera in step, 8-14 frames off).
    bool rigAtRest = read.size() >= 2;
    for (const VideoRead& r : read)
        rigAtRest = rigAtRest && longestRepeat(r) >= FrozenPlaces;

    for (size_t v = 0; v < read.size(); v++)
    {
        std::vector<std::array<float, 3>>& records = read[v].records;
        std::vector<unsigned char>& holds = read[v].holds;
        std::vector<unsigned char>& shared = read[v].shared;
        const std::vector<unsigned char>& repeated = read[v].repeated;
        const int length = read[v].length;
        // A run of repeated pictures is a picture that froze: its places hold no turn of their own,
        // as lost places, and the turn to the first picture that moved again (the whole turn of
        // the freeze in one estimate) is shared by the places it spans. A few repeats are a turn
        // too slow for the picture to change, and keep their zero turn.
        for (int e = 2; e < length && !rigAtRest; e += 2)
        {
            if (!repeated[size_t(e)])
                continue;
            int end = e;
            while (end + 2 < length && repeated[size_t(end) + 2])
                end += 2;
            if ((end - e) / 2 + 1 >= FrozenPlaces)
            {
                const int resumed = end + 2 < length ? end + 2 : end;
                const int steps = (resumed - e) / 2 + 1;
                for (int k = 0; k < 3; k++)
                {
                    const float share = records[size_t(resumed)][k] / steps;
                    for (int t = e; t <= resumed; t += 2)
                        records[size_t(t)][k] = share;
                }
                for (int t = e - 1; t <= std::min(resumed + 1, length - 1); t++)
                {
                    holds[size_t(t)] = 0;
                    shared[size_t(t)] = 1;
                }
            }
            e = end;
        }
        if (held)
        {
            // A shared turn reaches the places around it too: through the median of neighbouring
            // estimates (two places either way), the sharing of each estimate with the odd place
            // before it and the smoothing of the signal (one place), every place from four before
            // to three after it.
            (*held)[v].assign(holds.begin(), holds.begin() + length);
            for (int e = 2; e < length; e += 2)
                if (shared[e])
                    for (int t = std::max(0, e - 4); t <= std::min(length - 1, e + 3); t++)
                        (*held)[v][t] = 0;
        }
        for (int k = 0; k < 3; k++)
        {
            series[v][k].resize(length);
            for (int t = 0; t < length; t++)
                series[v][k][t] = records[t][k];
        }
        if (keyStepShares)
        {
            // The even places whose estimate is a turn of their own, from the place two before.
            std::vector<unsigned char> counted(size_t(length), 0);
            for (int e = 2; e < length; e += 2)
                counted[size_t(e)] = holds[size_t(e)] && !shared[size_t(e)];
            (*keyStepShares)[v] =
                keyFrameStepShare(series[v], keyPlaces[v], keyFrameInterval(keyPlaces[v]), counted);
        }
        for (int k = 0; k < 3; k++)
        {
            medianOfEstimates(series[v][k]);
            spreadOverFrames(series[v][k]);
        }
    }
    if (keyFrames)
        *keyFrames = std::move(keyPlaces);
    return true;
}

void smooth3(const std::vector<float>& input, const float kernel[3], std::vector<float>& output)
{
    const size_t length = input.size();
    output.assign(length, 0.0f);
    for (size_t t = 0; t < length; t++)
    {
        float value = kernel[1] * input[t];
        if (t > 0)
            value = kernel[0] * input[t - 1] + value;
        if (t + 1 < length)
            value = value + kernel[2] * input[t + 1];
        output[t] = value;
    }
}

void rotationSpeed(const MotionSeries& series, std::vector<float>& output)
{
    const size_t length = std::min({series[0].size(), series[1].size(), series[2].size()});
    std::vector<float> speed(length);
    for (size_t t = 0; t < length; t++)
        speed[t] = std::sqrt(series[0][t] * series[0][t] + series[1][t] * series[1][t] + series[2][t] * series[2][t]);
    smooth3(speed, SmoothingKernel, output);
    double sum = 0.0;
    for (float x : output)
        sum += x;
    const float mean = length > 0 ? static_cast<float>(sum / length) : 0.0f;
    for (float& x : output)
        x -= mean;
}

void medianOfEstimates(std::vector<float>& values)
{
    const std::vector<float> original = values;
    for (size_t t = 4; t + 2 < original.size(); t += 2)
    {
        const float a = original[t - 2], b = original[t], c = original[t + 2];
        values[t] = std::max(std::min(a, b), std::min(std::max(a, b), c));
    }
}

void spreadOverFrames(std::vector<float>& values)
{
    for (size_t t = 2; t < values.size(); t += 2)
    {
        const float half = values[t] * 0.5f;
        values[t - 1] = half;
        values[t] = half;
    }
}

float dotProduct(const std::vector<float>& a, const std::vector<float>& b)
{
    float product = 0.0f, normA = 0.0f, normB = 0.0f;
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        product += a[i] * b[i];
    for (float x : a)
        normA += x * x;
    for (float x : b)
        normB += x * x;
    const float norm = std::sqrt(normB * normA);
    return norm > 0.0f ? product / norm : 0.0f;
}

bool motionAxisSignals(const std::vector<MotionSeries>& series, std::vector<std::vector<float>>& videoSignals,
                       int count, bool* sameWay)
{
    if (sameWay)
        *sameWay = true;
    count = std::min<int>(count, static_cast<int>(series.size()));
    videoSignals.assign(std::max(count, 0), std::vector<float>());
    if (count <= 0)
        return false;

    bool moving = true;
    std::vector<std::array<std::vector<float>, 3>> smoothed(count);
    std::vector<std::vector<float>> energy(count, std::vector<float>(3, 0.0f));
    for (int v = 0; v < count; v++)
    {
        double total = 0.0;
        for (int k = 0; k < 3; k++)
        {
            smooth3(series[v][k], SmoothingKernel, smoothed[v][k]);
            double sum = 0.0;
            for (float x : smoothed[v][k])
                sum += std::fabs(x);
            energy[v][k] = static_cast<float>(sum);
            total += energy[v][k];
        }
        if (total > 0.0)
            for (int k = 0; k < 3; k++)
                energy[v][k] = static_cast<float>(energy[v][k] / total);
        else
            moving = false;
    }

    // Cameras agree on how their turn spreads over the axes where their energies point alike and
    // their strongest axis is the same: a camera turned 90 degrees reads the rig's yaw as pitch,
    // and where the rig's yaw and pitch come near in strength its energies (0.41, 0.57, 0.02
    // against the upright camera's 0.56, 0.42, 0.02) point alike at 0.953, and one axis for both
    // compared its pitch with the other's yaw (118 frames off, said reliable). Cameras mounted
    // alike agreed at 0.985 and more, with the same strongest axis.
    auto strongestAxis = [](const std::vector<float>& energies) {
        return int(std::max_element(energies.begin(), energies.end()) - energies.begin());
    };
    bool consistent = true;
    for (int i = 1; i < count; i++)
    {
        const float c = dotProduct(energy[0], energy[i]);
        if (std::fabs(c) < ConsistencyThreshold || strongestAxis(energy[0]) != strongestAxis(energy[i]))
        {
            std::ostringstream line;
            line.imbue(std::locale::classic());
            line << "correlation result:" << c << '\n';
            std::cout << line.str() << std::flush;
            consistent = false;
            break;
        }
    }

    // The axis with the most energy over all videos; yaw when none has any.
    float axisEnergy[3] = {0.0f, 0.0f, 0.0f};
    for (int v = 0; v < count; v++)
        for (int k = 0; k < 3; k++)
            axisEnergy[k] += energy[v][k];
    int globalAxis = 0;
    float largest = 0.0f;
    for (int k = 0; k < 3; k++)
    {
        if (axisEnergy[k] > largest)
        {
            largest = axisEnergy[k];
            globalAxis = k;
        }
    }

    // An upright camera sees the rig's yaw as its own yaw whichever way it faces; only the rig's
    // pitch and roll come to it on other axes (a sideways camera sees the rig's pitch as roll).
    // Where every camera reads the most of its turn in yaw, yaw is the turn they share: turning
    // speeds would mix in the pitch and roll each reads its own way (a rig turned by hand with
    // quick pitch shakes paired its front and side cameras at 0.52-0.55 by speed, 0.75 by yaw).
    bool yawStrongest = true;
    for (int v = 0; v < count; v++)
        yawStrongest = yawStrongest && energy[v][0] > energy[v][1] && energy[v][0] > energy[v][2];
    const int axis = count == 6 || (!consistent && yawStrongest) ? 0 : globalAxis;
    if (sameWay)
        *sameWay = !consistent || axis == 0;
    for (int v = 0; v < count; v++)
    {
        if (!consistent && !yawStrongest)
        {
            // Cameras mounted different ways see one turn of the rig on different axes of their
            // own (a camera on its side sees the rig's yaw as pitch), so neither one axis for all
            // nor each camera's strongest compares like with like. How fast the rig turns is the
            // same for every camera.
            rotationSpeed(series[v], videoSignals[v]);
            continue;
        }
        videoSignals[v] = smoothed[v][axis];
    }
    return moving;
}

SyncResult syncVideosByMotion(const QStringList& videoPaths, const QVector<qint64>& startTimes, int range,
                              QProgressDialog* dialog)
{
    SyncResult result;
    QCoreApplication::processEvents();
    const videosync::VideoSet videos = videosync::probeVideos(videoPaths, startTimes);
    const int count = static_cast<int>(videos.paths.size());

    int frames = 0;
    if (videos.usable)
    {
        const double wanted = static_cast<double>(range) * videos.fps[0];
        frames = wanted < double(INT32_MAX) ? static_cast<int>(std::max(wanted, 0.0)) : INT32_MAX;
        for (int i = 0; i < count; i++)
            frames = std::min(frames, videos.minFrames - videos.startFrames[i] - 1);
    }
    // The smoothing and the vote need at least two frames.
    if (!videosync::analysisFits(videos, frames, 2, range, dialog, "syncVideosByMotion", "motion"))
        return result;

    const float step = static_cast<float>(90.0 / (frames * count));
    std::vector<MotionSeries> series;
    std::vector<std::vector<unsigned char>> held;
    std::vector<std::vector<int>> keyFrames;
    std::vector<float> keyStepShares;
    if (!videosync::extractTimed([&] {
            return motionSignal(videos.paths, frames, videos.startFrames, dialog, step, series, &held,
                                &keyFrames, &keyStepShares);
        }))
        return result;

    // A camera that lost the last frames of the range delivers a series that ends before the
    // others': where it lost a few (LastPlacesLost), its missing places are lost places, held by no
    // turn, and the signals keep one length (a signal shorter than the others flags the vote without
    // naming a camera: a rig whose camera lost 3-5 % of its frames here and there, the last place
    // among them, came out exact and flagged so). A camera that lost seconds at the end leaves the
    // vote to the places every camera holds.
    size_t longest = 0;
    for (const MotionSeries& s : series)
        longest = std::max(longest, s[0].size());
    for (size_t v = 0; v < series.size(); v++)
    {
        if (series[v][0].empty() || series[v][0].size() >= longest ||
            double(longest - series[v][0].size()) > LastPlacesLost * videos.fps[0])
            continue;
        for (std::vector<float>& axis : series[v])
            axis.resize(longest, 0.0f);
        if (v < held.size())
            held[v].resize(longest, 0);
    }

    std::vector<std::vector<float>> videoSignals;
    bool sameWay = true;
    const bool moving = motionAxisSignals(series, videoSignals, count, &sameWay);
    if (dialog)
    {
        dialog->setValue(99);
        if (dialog->wasCanceled())
            return result;
    }
    if (!videosync::signalsFitForVote(videoSignals, videos, dialog, "syncVideosByMotion", "frames"))
        return result;

    // A range shorter than that (a frame's rounding aside: 8 s at 29.97 fps analyse 239 frames)
    // vouches for its offsets only where its turns peak sharply; under 4 s for none.
    auto shorter = [&](double seconds) { return double(frames) < seconds * videos.fps[0] - 1.0; };
    const float minimumDetail = shorter(ShortestSeconds)          ? std::numeric_limits<float>::infinity()
                                : shorter(ShortestTrustedSeconds) ? MinimumDetail
                                                                  : 0.0f;
    // How fast each camera turns, which no mounting reverses: a negative peak between two yaws
    // counts only where these peak too.
    std::vector<std::vector<float>> speeds(count);
    for (int v = 0; v < count; v++)
        rotationSpeed(series[v], speeds[v]);
    auto heldOf = [&](int video) -> const unsigned char* {
        return size_t(video) < held.size() && held[size_t(video)].size() == videoSignals[size_t(video)].size()
                   ? held[size_t(video)].data()
                   : nullptr;
    };
    for (int v = 0; v < count; v++)
    {
        holdUntoldEnds(videoSignals[size_t(v)], heldOf(v));
        holdUntoldEnds(speeds[size_t(v)], heldOf(v));
    }
    // A pair in a rig of two has no other camera to check it: its peak singles out nothing where
    // the rig's turn aligns the two as well at a lag the pair cannot measure. In larger rigs the
    // other cameras measure that lag through chains of pairs, and the vote judges the pair by them.
    UnmeasuredRival rival;
    if (count == 2)
        rival = [&](const std::vector<std::vector<float>>& values, int later, int earlier,
                    const std::vector<unsigned char>& measured) {
            return strongestUnmeasured(values[size_t(later)], values[size_t(earlier)], heldOf(later),
                                       heldOf(earlier), measured);
        };
    bool reliable = false;
    result.offsets = voteSyncOffsets(dialog, videoSignals, count, static_cast<int>(videoSignals[0].size()),
                                     videos.paths, videos.startFrames, 1.0f, &reliable, &held,
                                     sameWay ? PeakSign::Positive : PeakSign::Magnitude, minimumDetail, &speeds, rival,
                                     PinnedPlaces);
    result.reliable = reliable && moving ? 1 : 0;

    // An encoder codes a key frame anew and the pictures after it from it: the turn a camera reads
    // takes a jolt of its own through every group of pictures, at the same places after each key
    // frame. Every video's key frames come at one interval from its first frame, so where the rig
    // turns too slowly to outweigh those jolts they alone align the cameras, at lags that put their
    // key frames in step. Such an alignment is told by the videos whose turn read keeps step with
    // their key frames (keyFrameStepShare) more than MostKeyStepShare.
    if (result.reliable && keyFramesInStep(result.offsets, videos.paths, videos.startFrames, keyFrames))
    {
        for (int v = 0; v < count; v++)
        {
            if (size_t(v) < keyStepShares.size() && keyStepShares[size_t(v)] > MostKeyStepShare)
            {
                videosync::printMayNotBeReliable(v, videos.paths);
                result.reliable = 0;
            }
        }
    }
    videosync::printOffsets(result.offsets);
    videosync::finishProgress(dialog);
    return result;
}

#include "SyncVote.h"

#include "MotionSync.h"

#include <gtest/gtest.h>

#include "GuiApplication.h"
#include "TestVideo.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

namespace
{

std::vector<float> impulse(int length, int position, float height = 1.0f)
{
    std::vector<float> signal(length, 0.0f);
    signal[position] = height;
    return signal;
}

// Videos showing one noise track, each `delays[i]` samples later than the track.
std::vector<std::vector<float>> delayedNoise(const std::vector<int>& delays, int length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const int margin = 64;
    std::vector<float> track(length + 2 * margin);
    for (float& x : track)
        x = noise(generator);
    std::vector<std::vector<float>> videoSignals;
    for (int delay : delays)
    {
        std::vector<float> signal(length);
        for (int t = 0; t < length; t++)
            signal[t] = track[margin + t - delay];
        videoSignals.push_back(signal);
    }
    return videoSignals;
}

// Videos showing one smooth turn of a rig (six swings of 2 to 10 s at 30 samples a second), each
// `delays[i]` samples later, each with noise of its own of the given deviation.
std::vector<std::vector<float>> delayedTurns(const std::vector<int>& delays, int length, unsigned seed, float noise)
{
    const double kTwoPi = 6.283185307179586;
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> period(60.0, 300.0), phase(0.0, kTwoPi);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    struct Swing
    {
        double amplitude, period, phase;
    };
    std::vector<Swing> swings;
    for (int i = 0; i < 6; i++)
    {
        const double p = period(generator);
        swings.push_back({p / 300.0, p, phase(generator)});
    }
    std::vector<std::vector<float>> videoSignals;
    for (int delay : delays)
    {
        std::vector<float> signal(length);
        for (int t = 0; t < length; t++)
        {
            double turn = 0;
            for (const Swing& s : swings)
                turn += s.amplitude * std::sin(kTwoPi * (t - delay) / s.period + s.phase);
            signal[t] = static_cast<float>(turn) + noise * jitter(generator);
        }
        videoSignals.push_back(signal);
    }
    return videoSignals;
}

std::vector<std::string> names(int count)
{
    std::vector<std::string> result;
    for (int i = 0; i < count; i++)
        result.push_back("/videos/cam" + std::to_string(i) + ".mp4");
    return result;
}

qint64 offsetOf(const QMap<QString, qint64>& offsets, int video)
{
    return offsets.value(QString::fromStdString(names(video + 1)[video]), -999);
}

// The peak table of cameras at `offsets` (samples), each pair [a][b] (a > b) off by the error
// given for it, every peak of strength `value`.
videosync::PeakTable peaksOf(const std::vector<int>& offsets, const std::map<std::pair<int, int>, int>& errors,
                             float value)
{
    const int count = static_cast<int>(offsets.size());
    videosync::PeakTable peaks(count, std::vector<CorrelationPeak>(count));
    for (int a = 0; a < count; a++)
    {
        for (int b = 0; b < a; b++)
        {
            const auto error = errors.find({a, b});
            const int index = offsets[a] - offsets[b] + (error == errors.end() ? 0 : error->second);
            peaks[a][b] = {index, value};
            peaks[b][a] = {-index, value};
        }
    }
    return peaks;
}


// The vote over a peak table of four cameras starting together, one sample a frame: the offsets,
// what it printed and whether it found the result unambiguous.
struct FourCameraVote
{
    std::vector<int64_t> offsets;
    std::string printed;
    bool unambiguous = true;
};

FourCameraVote voteOfFour(const videosync::PeakTable& peaks, const videosync::VoteChecks& checks)
{
    FourCameraVote vote;
    testing::internal::CaptureStdout();
    vote.offsets = videosync::voteOnPeaks(peaks, {0, 0, 0, 0}, 1.0f, vote.unambiguous, names(4), checks);
    vote.printed = testing::internal::GetCapturedStdout();
    return vote;
}

} // namespace

TEST(CrossCorrelate, SumsEveryOverlapOfTheTwoSignals)
{
    const float a[] = {1, 2, 3};
    const float b[] = {4, 5, 6};
    std::vector<float> out;
    crossCorrelate(a, b, 3, out);
    // out[k] = sum a[t] b[t + 2 - k]: k = 0 pairs a[0] with b[2]; k = 4 pairs a[2] with b[0].
    const std::vector<float> expected = {6, 17, 32, 23, 12};
    EXPECT_EQ(out, expected);

    crossCorrelate(a, b, 0, out);
    EXPECT_TRUE(out.empty());
}

TEST(PickCorrelationPeak, StrongestInnerMaximumAboveTheMean)
{
    struct Case
    {
        const char* name;
        std::vector<float> curve;
        bool found;
        int index;
        float value;
    };
    const Case cases[] = {
        {"negative peak counts by magnitude", {0, 1, -5, 1, 0, 2, 0}, true, 2, 5},
        {"ends are never peaks", {9, 1, 0, 8, 0, 1, 9}, true, 3, 8},
        {"of equal peaks the first", {0, 3, 0, 3, 0}, true, 1, 3},
        {"flat curve has none", {2, 2, 2, 2}, false, 0, 0},
        {"all zero has none", {0, 0, 0}, false, 0, 0},
        {"too short", {0, 5}, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        CorrelationPeak peak{-7, -7};
        const bool found = pickCorrelationPeak(c.curve.data(), static_cast<int>(c.curve.size()), peak);
        EXPECT_EQ(found, c.found) << c.name;
        if (c.found)
        {
            EXPECT_EQ(peak.index, c.index) << c.name;
            EXPECT_FLOAT_EQ(peak.value, c.value) << c.name;
        }
        else
        {
            EXPECT_EQ(peak.index, -7) << c.name;
        }
    }
}

TEST(PickEnvelopePeak, TheShakeNearTheStrongestStretchWins)
{
    struct Case
    {
        const char* name;
        std::vector<float> curve;
        int radius;
        int index;
        float value;
    };
    const Case cases[] = {
        // A lone spike at 9 is higher than any lag of the stretch around 3, which is strong
        // throughout: the stretch wins, at its own highest lag.
        {"strong stretch over a lone spike", {0, 0.1f, 0.7f, -0.8f, 0.75f, -0.6f, 0.1f, 0, 0.1f, 0.9f, 0.1f, 0},
         2, 3, 0.8f},
        {"lag by lag without a radius", {0, 0.1f, 0.7f, -0.8f, 0.75f, -0.6f, 0.1f, 0, 0.1f, 0.9f, 0.1f, 0}, 0, 9,
         0.9f},
        // A clean peak stays where it is, whichever side its neighbours lean to.
        {"clean peak", {0, 0, 0.1f, 0.3f, 1, 0.6f, 0.4f, 0, 0, 0}, 2, 4, 1},
        {"clean negative peak", {0, 0, 0.4f, 0.6f, -1, 0.3f, 0.1f, 0, 0, 0}, 2, 4, 1},
    };
    for (const Case& c : cases)
    {
        CorrelationPeak peak{-7, -7};
        ASSERT_TRUE(pickEnvelopePeak(c.curve.data(), static_cast<int>(c.curve.size()), c.radius, peak)) << c.name;
        EXPECT_EQ(peak.index, c.index) << c.name;
        EXPECT_FLOAT_EQ(peak.value, c.value) << c.name;
    }
    const std::vector<float> flat(8, 0.5f);
    CorrelationPeak none{-7, -7};
    EXPECT_FALSE(pickEnvelopePeak(flat.data(), 8, 2, none));
    EXPECT_EQ(none.index, -7);
}

TEST(VoteSyncOffsets, ImpulseShiftsInBothDirections)
{
    const int n = 200;
    for (int shift : {0, 1, 7, 40, -1, -13, -60})
    {
        const int p = 80;
        std::vector<std::vector<float>> videoSignals = {impulse(n, p, 0.5f), impulse(n, p + shift, 3.0f)};
        bool reliable = false;
        const auto offsets = voteSyncOffsets(nullptr, videoSignals, 2, n, names(2), {0, 0}, 1.0f, &reliable);
        ASSERT_EQ(offsets.size(), 2) << shift;
        EXPECT_EQ(offsetOf(offsets, 0), shift >= 0 ? 0 : -shift) << shift;
        EXPECT_EQ(offsetOf(offsets, 1), shift >= 0 ? shift : 0) << shift;
        EXPECT_TRUE(reliable) << shift;
        // Each signal was scaled by its own largest magnitude.
        EXPECT_FLOAT_EQ(videoSignals[0][p], 1.0f);
        EXPECT_FLOAT_EQ(videoSignals[1][p + shift], 1.0f);
    }
}

TEST(VoteSyncOffsets, StartFramesAreAddedAndTheSmallestBecomesZero)
{
    const int n = 100;
    std::vector<std::vector<float>> videoSignals = {impulse(n, 30), impulse(n, 42)};
    const auto offsets = voteSyncOffsets(nullptr, videoSignals, 2, n, names(2), {25, 5});
    // Video 1: 5 + 12 = 17 against video 0's 25.
    EXPECT_EQ(offsetOf(offsets, 0), 8);
    EXPECT_EQ(offsetOf(offsets, 1), 0);
}

TEST(VoteSyncOffsets, FourNoiseSignalsAgreeDirectlyAndIndirectly)
{
    const int n = 400;
    const std::vector<int> delays = {12, 0, 31, 5};
    std::vector<std::vector<float>> videoSignals = delayedNoise(delays, n, 7);
    bool reliable = false;
    testing::internal::CaptureStdout();
    const auto offsets =
        voteSyncOffsets(nullptr, videoSignals, 4, n, names(4), {0, 0, 0, 0}, 1.0f, &reliable);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(offsets.size(), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(offsetOf(offsets, i), delays[i]) << i;
    EXPECT_TRUE(reliable);
    EXPECT_EQ(printed.find("may not be reliable"), std::string::npos);
}

TEST(VoteSyncOffsets, SignalOffsetsBecomeNearestFrames)
{
    // 94 signal values at 9.409 values per frame are 9.99 frames: 10, not 9.
    const int n = 300;
    std::vector<std::vector<float>> videoSignals = {impulse(n, 100), impulse(n, 194)};
    const auto offsets = voteSyncOffsets(nullptr, videoSignals, 2, n, names(2), {0, 0}, 282.0f / 29.97f);
    EXPECT_EQ(offsetOf(offsets, 1), 10);
    videoSignals = {impulse(n, 194), impulse(n, 100)};
    const auto reversed = voteSyncOffsets(nullptr, videoSignals, 2, n, names(2), {0, 0}, 282.0f / 29.97f);
    EXPECT_EQ(offsetOf(reversed, 0), 10);
}

TEST(VoteSyncOffsets, OneVideoIsItsOwnReference)
{
    std::vector<std::vector<float>> videoSignals = {impulse(50, 10)};
    bool reliable = false;
    const auto offsets = voteSyncOffsets(nullptr, videoSignals, 1, 50, names(1), {12}, 1.0f, &reliable);
    ASSERT_EQ(offsets.size(), 1);
    EXPECT_EQ(offsetOf(offsets, 0), 0);
    EXPECT_TRUE(reliable);
}

TEST(VoteSyncOffsets, SamePathTwiceKeepsTheLaterValue)
{
    std::vector<std::vector<float>> videoSignals = {impulse(100, 30), impulse(100, 45)};
    const std::vector<std::string> same = {"/videos/a.mp4", "/videos/a.mp4"};
    const auto offsets = voteSyncOffsets(nullptr, videoSignals, 2, 100, same, {0, 0});
    ASSERT_EQ(offsets.size(), 1);
    EXPECT_EQ(offsets.value("/videos/a.mp4"), 15);
}

TEST(VoteSyncOffsets, ZeroSignalStaysUnscaledAndMakesTheVoteUnreliable)
{
    std::vector<std::vector<float>> videoSignals = {impulse(60, 20), std::vector<float>(60, 0.0f)};
    bool reliable = true;
    const auto offsets = voteSyncOffsets(nullptr, videoSignals, 2, 60, names(2), {0, 0}, 1.0f, &reliable);
    EXPECT_EQ(offsets.size(), 2);
    EXPECT_FALSE(reliable);
    for (float x : videoSignals[1])
        EXPECT_EQ(x, 0.0f);
}

TEST(VoteSyncOffsets, ShortSignalsBoundTheVote)
{
    // The second signal ends early: the vote runs over its length and is flagged.
    std::vector<std::vector<float>> videoSignals = {impulse(100, 20), impulse(60, 26)};
    bool reliable = true;
    const auto offsets = voteSyncOffsets(nullptr, videoSignals, 2, 100, names(2), {0, 0}, 1.0f, &reliable);
    EXPECT_EQ(offsetOf(offsets, 1), 6);
    EXPECT_FALSE(reliable);

    // The first signal ends early: the others are read over its length, and flagged too.
    std::vector<std::vector<float>> firstShort = {impulse(60, 20), impulse(100, 26)};
    reliable = true;
    const auto bounded = voteSyncOffsets(nullptr, firstShort, 2, 60, names(2), {0, 0}, 1.0f, &reliable);
    EXPECT_EQ(offsetOf(bounded, 1), 6);
    EXPECT_FALSE(reliable);

    std::vector<std::vector<float>> empty = {impulse(100, 20), {}};
    const auto none = voteSyncOffsets(nullptr, empty, 2, 100, names(2), {0, 0}, 1.0f, &reliable);
    EXPECT_EQ(none.size(), 2);
    EXPECT_FALSE(reliable);
}

TEST(OffsetBallot, OffsetsCloserThanThreeJoinTheFirstKey)
{
    struct Case
    {
        std::vector<int> offsets;
        std::map<float, int32_t> counts;
        std::map<float, float> sums;
    };
    const Case cases[] = {
        {{10, 12}, {{10.0f, 2}}, {{10.0f, 2.0f}}},
        {{10, 13}, {{10.0f, 1}, {13.0f, 1}}, {{10.0f, 1.0f}, {13.0f, 1.0f}}},
        {{10, 8, 12}, {{10.0f, 3}}, {{10.0f, 3.0f}}},
        // 12 lies within 3 of both 10 and 14: the smaller key takes it.
        {{14, 10, 12}, {{10.0f, 2}, {14.0f, 1}}, {{10.0f, 2.0f}, {14.0f, 1.0f}}},
        {{-3, -1, -6}, {{-6.0f, 1}, {-3.0f, 2}}, {{-6.0f, 1.0f}, {-3.0f, 2.0f}}},
    };
    for (const Case& c : cases)
    {
        videosync::OffsetBallot ballot;
        for (int offset : c.offsets)
            ballot.vote(offset, 1.0f);
        EXPECT_EQ(ballot.counts, c.counts);
        EXPECT_EQ(ballot.sums, c.sums);
    }
}

TEST(OffsetBallot, AKeyAgreesOnTheMedianOfTheOffsetsThatJoinedIt)
{
    videosync::OffsetBallot ballot;
    for (int offset : {10, 12, 12, 20, -4, -5})
        ballot.vote(offset, 1.0f);
    EXPECT_EQ(ballot.agreed(10.0f), 12);  // of 10, 12, 12 (their mean, 11.3, was moved by the 10)
    EXPECT_EQ(ballot.agreed(20.0f), 20);
    EXPECT_EQ(ballot.agreed(-4.0f), -5);  // -4 and -5 equally strong: the smaller
    EXPECT_EQ(ballot.agreed(7.0f), 7);    // no such key

    // Two middle offsets that differ: the one whose estimates are stronger.
    videosync::OffsetBallot split;
    split.vote(3, 0.4f);
    split.vote(2, 0.9f);
    split.vote(3, 0.4f);
    split.vote(2, 0.2f);
    EXPECT_EQ(split.agreed(3.0f), 2); // 2 by 1.1 against 3 by 0.8
    split.vote(3, 0.1f);
    EXPECT_EQ(split.agreed(3.0f), 3); // the median of five
}

TEST(VoteOnPeaks, EstimatesOfOneOffsetAreAveraged)
{
    // Video 2 is 13 frames after video 0 through video 1 (5 + 8), 12 directly and 13 through
    // video 3 (20 - 7): one key, whose offset is their mean rather than the first of them; video
    // 1 likewise from 5, 4 and 5.
    videosync::PeakTable peaks(4, std::vector<CorrelationPeak>(4));
    auto set = [&](int a, int b, int index) {
        peaks[a][b] = {index, 1.0f};
        peaks[b][a] = {-index, 1.0f};
    };
    set(1, 0, 5);
    set(2, 0, 12);
    set(3, 0, 20);
    set(1, 2, -8);
    set(1, 3, -15);
    set(2, 3, -7);
    bool unambiguous = false;
    testing::internal::CaptureStdout();
    const std::vector<int64_t> offsets = videosync::voteOnPeaks(peaks, {0, 0, 0, 0}, 1.0f, unambiguous);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(unambiguous);
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 5, 13, 20}));
}

// Rigs on which an estimate or two a frame off (pairs with a camera that lost frames, or one the
// phone stamps shook) moved a camera whose other estimates agree, when each key took the rounded
// mean of its estimates. Each pair's peak is the true offset plus the errors given.
TEST(VoteOnPeaks, AnEstimateOffByAFrameMovesNoCamera)
{
    struct Case
    {
        const char* name;
        std::vector<int> truth;
        std::map<std::pair<int, int>, int> errors; // [a][b] of a > b
        std::vector<int64_t> meanGave;             // what the mean of each key gave
    };
    const Case cases[] = {
        {"camera 3's direct pair one short, its pair with camera 1 one long",
         {0, 7, 13, 3}, {{{3, 0}, -1}, {{3, 1}, 1}}, {0, 6, 12, 2}},
        {"camera 2's direct pair one short, its pair with camera 1 one long",
         {0, 7, 13, 3}, {{{2, 0}, -1}, {{2, 1}, 1}}, {0, 6, 13, 3}},
        {"camera 3's direct pair one short, its pair with camera 2 one long",
         {0, 7, 13, 3}, {{{3, 0}, -1}, {{3, 2}, 1}}, {0, 7, 12, 3}},
        {"camera 1's direct pair two short", {0, 7, 13, 3}, {{{1, 0}, -2}}, {0, 6, 13, 3}},
        {"the pair of cameras 3 and 2 two long", {0, 7, 13, 3}, {{{3, 2}, 2}}, {0, 7, 12, 3}},
        {"six cameras, camera 1's direct pair two short, camera 2's one short",
         {0, 14, 7, 11, 3, 15}, {{{1, 0}, -2}, {{2, 0}, -1}}, {0, 13, 7, 11, 3, 15}},
        {"six cameras, camera 1's direct pair one short, camera 3's two short",
         {0, 14, 7, 11, 3, 15}, {{{1, 0}, -1}, {{3, 0}, -2}}, {0, 13, 6, 10, 2, 14}},
    };
    for (const Case& c : cases)
    {
        const int count = static_cast<int>(c.truth.size());
        const videosync::PeakTable peaks = peaksOf(c.truth, c.errors, 0.9f);
        bool unambiguous = false;
        testing::internal::CaptureStdout();
        const std::vector<int64_t> offsets =
            videosync::voteOnPeaks(peaks, std::vector<int>(count, 0), 1.0f, unambiguous);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(offsets, std::vector<int64_t>(c.truth.begin(), c.truth.end())) << c.name;
    }
}

TEST(VoteOnPeaks, StrongSingleVoteAgainstWeakMajorityIsFlagged)
{
    // Video 1: directly 10 (weak), through video 2 at 11 (weak, joins 10), through video 3 at
    // 20 (strong). The strongest key has fewer votes than the majority.
    videosync::PeakTable peaks(4, std::vector<CorrelationPeak>(4));
    auto set = [&](int a, int b, int index, float value) {
        peaks[a][b] = {index, value};
        peaks[b][a] = {-index, value};
    };
    set(1, 0, 10, 0.1f);
    set(2, 0, 20, 1.0f);
    set(3, 0, 30, 1.0f);
    set(1, 2, -9, 0.1f);
    set(1, 3, -10, 5.0f);
    set(2, 3, -10, 1.0f);
    bool unambiguous = true;
    testing::internal::CaptureStdout();
    const std::vector<int64_t> offsets = videosync::voteOnPeaks(peaks, {0, 0, 0, 0}, 1.0f, unambiguous);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(unambiguous);
    EXPECT_NE(printed.find("The 2 video synchronization may not be reliable..........."), std::string::npos);
    ASSERT_EQ(offsets.size(), 4u);
    EXPECT_EQ(offsets[1], 20); // the strongest key wins all the same

    // The same table with video 1's strong estimate agreeing: nothing to flag.
    set(1, 3, -20, 5.0f);
    set(1, 0, 10, 0.1f);
    set(1, 2, -10, 0.1f);
    testing::internal::CaptureStdout();
    const std::vector<int64_t> agreed = videosync::voteOnPeaks(peaks, {0, 0, 0, 0}, 1.0f, unambiguous);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("may not be reliable"), std::string::npos);
    EXPECT_TRUE(unambiguous);
    EXPECT_EQ(agreed, (std::vector<int64_t>{0, 10, 20, 30}));
}

// Cameras started 0, 40, 90 and 25 frames apart, camera 2's pair with camera 1 right (50) and
// its other two both 24 frames short: its estimates 66 (direct and through camera 3) outvote 90,
// and the vote agreed with itself. The pair of cameras 2 and 1 says otherwise by 24 frames: the
// result is flagged, naming camera 2. A pair a frame from the vote is no reason to flag.
TEST(VoteOnPeaks, APairFarFromTheOffsetsVotedFlagsItsCamera)
{
    const std::vector<int> truth = {0, 40, 90, 25};
    struct Case
    {
        const char* name;
        std::map<std::pair<int, int>, int> errors; // [a][b] of a > b
        std::vector<int64_t> offsets;
        const char* line; // printed, or nullptr for none
    };
    const Case cases[] = {
        {"every pair right", {}, {0, 40, 90, 25}, nullptr},
        {"two pairs a frame off", {{{2, 0}, 1}, {{3, 2}, 1}}, {0, 40, 90, 25}, nullptr},
        {"camera 2 outvoted by two pairs 24 short",
         {{{2, 0}, -24}, {{3, 2}, 24}},
         {0, 40, 66, 25},
         "The 3 video synchronization may not be reliable........... /videos/cam2.mp4\n"},
    };
    for (const Case& c : cases)
    {
        const videosync::PeakTable peaks = peaksOf(truth, c.errors, 0.8f);
        bool unambiguous = false;
        testing::internal::CaptureStdout();
        const std::vector<int64_t> offsets = videosync::voteOnPeaks(peaks, {0, 0, 0, 0}, 1.0f, unambiguous, names(4));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(offsets, c.offsets) << c.name;
        EXPECT_EQ(unambiguous, c.line == nullptr) << c.name;
        EXPECT_EQ(printed, c.line ? c.line : "") << c.name;
    }
}

// Which cameras the pairs far from the vote blame, with peaks in sound samples (9.4 a frame).
TEST(OffPairCameras, TheCameraInTheMostPairsFarFromTheVote)
{
    const float perFrame = 9.4f;
    const std::vector<int> voted = {0, 376, 846, 235}; // samples against camera 0
    struct Case
    {
        const char* name;
        std::map<std::pair<int, int>, int> errors; // samples, [a][b] of a > b
        std::vector<int> blamed;
    };
    const Case cases[] = {
        {"within a frame", {{{1, 0}, 9}, {{3, 2}, -9}}, {}},
        {"camera 2's three pairs", {{{2, 0}, 12}, {{2, 1}, -30}, {{3, 2}, 20}}, {2}},
        {"one pair alone: the later camera", {{{3, 1}, 40}}, {3}},
        {"cameras 1 and 3", {{{1, 0}, 40}, {{2, 1}, 40}, {{3, 2}, 40}, {{3, 0}, 40}}, {1, 3}},
        {"camera 0's three pairs", {{{1, 0}, 40}, {{2, 0}, 40}, {{3, 0}, 40}}, {0}},
    };
    for (const Case& c : cases)
    {
        const videosync::PeakTable peaks = peaksOf(voted, c.errors, 0.8f);
        EXPECT_EQ(videosync::offPairCameras(peaks, std::vector<double>(voted.begin(), voted.end()), perFrame), c.blamed)
            << c.name;
    }
}

TEST(OffPairCameras, AnUnclearPairThatPeakedAlikeAtTheVotedLagIsNoEvidence)
{
    // Camera 3's pair with camera 0 peaks 140 samples from the lag voted; its curve peaks at the
    // voted lag too (peakedAlikeAt) or not.
    const std::vector<double> voted = {0, 15, 60, 7};
    struct Case
    {
        const char* name;
        bool clear;
        bool alike;
        std::vector<int> blamed;
    };
    const Case cases[] = {
        {"unclear, peaked alike at the voted lag", false, true, {}},
        {"unclear, nothing at the voted lag", false, false, {3}},
        {"clear: evidence whatever the curve holds there", true, true, {3}},
    };
    for (const Case& c : cases)
    {
        videosync::PeakTable peaks = peaksOf({0, 15, 60, 7}, {{{3, 0}, 140}}, 0.55f);
        peaks[3][0].clear = peaks[0][3].clear = c.clear;
        videosync::VoteChecks checks;
        checks.peakedAlikeAt = [&](int a, int b, double lag) { return c.alike && a == 3 && b == 0 && lag == 7.0; };
        EXPECT_EQ(videosync::offPairCameras(peaks, voted, 1.0f, checks), c.blamed) << c.name;
    }
}

TEST(VoteOnPeaks, APairBarelyClearOfTheEdgeLeavesACameraToChainsUnlessBothArePinned)
{
    // Every pair agrees with the vote and could measure its lag; the pair of cameras 3 and 0
    // shares barely half the samples there. Where that counts as unmeasured, one of its cameras
    // is named (its offset rests on chains whose errors add up), unless each of the two is
    // pinned by two other pairs peaking clearly within a frame of the lag voted, measured clear
    // of the edge: a rig of four turned smoothly over 19 s, one pair 300 frames apart, came out
    // within a frame and was flagged.
    struct Case
    {
        const char* name;
        bool clearOfEdge;      // the pair of cameras 3 and 0
        bool pairOfThreeClear; // the pair of cameras 3 and 1
        bool pairOfThreeEdge;  // whether that pair measured its lag clear of the edge
        bool reliable;
    };
    const Case cases[] = {
        {"clear of the edge", true, true, true, true},
        {"at the edge, both cameras pinned by two pairs", false, true, true, true},
        {"at the edge, camera 3's pair with camera 1 not clear", false, false, true, false},
        {"at the edge, camera 3's pair with camera 1 at the edge too", false, true, false, false},
    };
    for (const Case& c : cases)
    {
        videosync::PeakTable peaks = peaksOf({0, 15, 60, 120}, {}, 0.9f);
        peaks[3][1].clear = peaks[1][3].clear = c.pairOfThreeClear;
        videosync::VoteChecks checks;
        checks.measurable = [](int, int, double) { return true; };
        checks.measuredClearOfEdge = [&](int a, int b, double) {
            return !(a == 3 && b == 0 && !c.clearOfEdge) && !(a == 3 && b == 1 && !c.pairOfThreeEdge);
        };
        checks.unmeasuredPairInDoubt = true;
        checks.unclearInDoubt = false;
        const FourCameraVote vote = voteOfFour(peaks, checks);
        EXPECT_EQ(vote.offsets, (std::vector<int64_t>{0, 15, 60, 120})) << c.name;
        EXPECT_EQ(vote.unambiguous, c.reliable) << c.name << "\n" << vote.printed;
        EXPECT_EQ(vote.printed.find("The 4 video synchronization may not be reliable") != std::string::npos,
                  !c.reliable)
            << c.name << "\n" << vote.printed;
    }
}

// Two signals that correlate positively at lag 5 and negatively at lag 20 (one is the other
// turned over there): sound takes the stronger by magnitude. A rig's turn seen the same way by
// both cameras takes the positive peak unless the negative one clearly outweighs it: a camera
// upside down sees the rig's yaw reversed, and its pairs then peak negative only. It once
// counted no negative peak at all (5 for the camera upside down).
TEST(VoteSyncOffsets, ANegativePeakCountsWhereItClearlyOutweighsThePositive)
{
    const int n = 2000;
    const std::vector<std::vector<float>> noise = delayedNoise({0, 5, 20}, n, 13);
    const struct
    {
        const char* name;
        float positive, negative; // weights of the track at lags 5 and 20 (turned over)
        PeakSign sign;
        qint64 offset;
    } cases[] = {
        {"magnitude, negative stronger", 0.6f, 0.8f, PeakSign::Magnitude, 20},
        {"magnitude, positive stronger", 0.8f, 0.6f, PeakSign::Magnitude, 5},
        {"positive, as strong as the negative", 0.7f, 0.7f, PeakSign::Positive, 5},
        {"positive, negative a little stronger", 0.7f, 0.71f, PeakSign::Positive, 5},
        {"positive, upside down", 0.2f, 0.95f, PeakSign::Positive, 20},
        {"positive, upside down alone", 0.0f, 1.0f, PeakSign::Positive, 20},
    };
    for (const auto& c : cases)
    {
        std::vector<float> mixed(n);
        for (int t = 0; t < n; t++)
            mixed[t] = c.positive * noise[1][t] - c.negative * noise[2][t];
        std::vector<std::vector<float>> videoSignals = {noise[0], mixed};
        bool reliable = false;
        const auto offsets =
            voteSyncOffsets(nullptr, videoSignals, 2, n, names(2), {0, 0}, 1.0f, &reliable, nullptr, c.sign);
        EXPECT_EQ(offsetOf(offsets, 1), c.offset) << c.name;
    }
}

// Cameras whose turns are read with noise, one started farther from another than half the
// analysed samples: that pair shares less than half of them at its lag and measures nothing
// there. Its peak lies anywhere; it once flagged the result naming a camera whose offset is
// exact. A camera that only one other could measure rests on a single chain of estimates and is
// named.
TEST(VoteSyncOffsets, APairThatCouldNotMeasureItsLagIsNotJudged)
{
    const int n = 300;
    const struct
    {
        const char* name;
        std::vector<int> delays;
        const char* line; // printed, or nullptr for none
    } cases[] = {
        // Cameras 0 and 2 are 160 apart: each still meets two others within 150.
        {"two cameras apart", {0, 40, 160, 20}, nullptr},
        // Camera 2 meets camera 1 alone within 150.
        {"a camera only one other meets", {0, 100, 230, 10}, "The 3 video synchronization may not be reliable"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::vector<float>> videoSignals = delayedTurns(c.delays, n + 240, 7, 0.02f);
        for (auto& signal : videoSignals)
            signal.resize(n);
        bool reliable = false;
        testing::internal::CaptureStdout();
        const auto offsets = voteSyncOffsets(nullptr, videoSignals, 4, n, names(4), {0, 0, 0, 0}, 1.0f, &reliable);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (!c.line)
        {
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(offsetOf(offsets, i), c.delays[size_t(i)]) << c.name << ", camera " << i << "\n" << printed;
            EXPECT_TRUE(reliable) << c.name << "\n" << printed;
            EXPECT_EQ(printed, "") << c.name;
        }
        else
        {
            EXPECT_FALSE(reliable) << c.name << "\n" << printed;
            EXPECT_NE(printed.find(c.line), std::string::npos) << c.name << "\n" << printed;
        }
    }
}

// A pair whose peak is not clear (no peak at all, a weak one, or one hardly above the curve's
// next) flags the result and names the camera to blame, in a rig of two as of four.
TEST(VoteOnPeaks, APairWhosePeakIsNotClearNamesItsCamera)
{
    const struct
    {
        const char* name;
        int count;
        std::vector<std::pair<int, int>> unclear; // [a][b], a > b
        const char* printed;
    } cases[] = {
        {"every pair clear", 4, {}, ""},
        {"a rig of two", 2, {{1, 0}}, "The 2 video synchronization may not be reliable........... /videos/cam1.mp4\n"},
        {"a deaf camera among four", 4, {{2, 0}, {2, 1}, {3, 2}},
         "The 3 video synchronization may not be reliable........... /videos/cam2.mp4\n"},
    };
    for (const auto& c : cases)
    {
        const std::vector<int> truth = {0, 4, 9, 2};
        videosync::PeakTable peaks = peaksOf(std::vector<int>(truth.begin(), truth.begin() + c.count), {}, 0.8f);
        for (const auto& pair : c.unclear)
        {
            peaks[pair.first][pair.second].clear = false;
            peaks[pair.second][pair.first].clear = false;
        }
        bool unambiguous = true;
        testing::internal::CaptureStdout();
        const std::vector<int64_t> offsets =
            videosync::voteOnPeaks(peaks, std::vector<int>(c.count, 0), 1.0f, unambiguous, names(c.count));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(unambiguous, c.unclear.empty()) << c.name;
        EXPECT_EQ(printed, c.printed) << c.name;
        EXPECT_EQ(offsets, std::vector<int64_t>(truth.begin(), truth.begin() + c.count)) << c.name;
    }
}

// Correlations compared on the scale where their errors are alike: near 1 a small step is a
// large one.
TEST(ClearlyAbove, CorrelationsApartOnTheirAtanhScale)
{
    EXPECT_TRUE(clearlyAbove(0.993f, 0.95f));
    EXPECT_TRUE(clearlyAbove(0.75f, 0.4f));
    EXPECT_FALSE(clearlyAbove(0.71f, 0.7f));
    EXPECT_FALSE(clearlyAbove(0.95f, 0.993f));
    EXPECT_TRUE(clearlyAbove(1.0f, 0.99f));
}

// A peak singles out its lag when it is not weak and stands clearly above the curve's next peak
// a frame or more away.
TEST(PeakStandsOut, WeakOrHardlyAboveTheNextIsNotClear)
{
    EXPECT_TRUE(peakStandsOut(0.9f, 0.4f));
    EXPECT_TRUE(peakStandsOut(0.3f, 0.0f));
    EXPECT_FALSE(peakStandsOut(0.03f, 0.0f)); // hiss against hiss
    EXPECT_FALSE(peakStandsOut(0.9f, 0.88f)); // a hum's next period
    // The next peak is the largest local maximum of |curve| beyond the separation.
    const std::vector<float> curve = {0.0f, 0.2f, 0.1f, 0.9f, 0.5f, 0.1f, -0.6f, 0.0f, 0.3f, 0.0f};
    EXPECT_FLOAT_EQ(nextSeparatedPeak(curve.data(), int(curve.size()), 3, 1), 0.6f);
    EXPECT_FLOAT_EQ(nextSeparatedPeak(curve.data(), int(curve.size()), 3, 3), 0.3f);
    EXPECT_FLOAT_EQ(nextSeparatedPeak(curve.data(), int(curve.size()), 3, 9), 0.0f);
}

TEST(VoteSyncOffsets, ProgressRunsFrom91BelowNinetyEightAndCancelEndsEachPhase)
{
    guiApplication();
    const int n = 120;
    const std::vector<int> delays = {0, 4, 9, 2};

    {
        QProgressDialog dialog("Synchronising", "Cancel", 0, 100);
        std::vector<int> seen;
        QObject::connect(dialog.findChild<QProgressBar*>(), &QProgressBar::valueChanged,
                         [&](int value) { seen.push_back(value); });
        std::vector<std::vector<float>> videoSignals = delayedNoise(delays, n, 3);
        const auto offsets = voteSyncOffsets(&dialog, videoSignals, 4, n, names(4), {0, 0, 0, 0});
        EXPECT_EQ(offsets.size(), 4);
        EXPECT_EQ(seen, (std::vector<int>{91, 92, 94, 96}));
    }

    // Cancelling when the progress reaches a value ends the vote there with an empty map.
    for (int cancelAt : {91, 92, 96})
    {
        QProgressDialog dialog("Synchronising", "Cancel", 0, 100);
        cancelWhen(dialog, [cancelAt](int value) { return value == cancelAt; });
        std::vector<std::vector<float>> videoSignals = delayedNoise(delays, n, 3);
        bool reliable = true;
        const auto offsets =
            voteSyncOffsets(&dialog, videoSignals, 4, n, names(4), {0, 0, 0, 0}, 1.0f, &reliable);
        EXPECT_TRUE(offsets.isEmpty()) << cancelAt;
        EXPECT_FALSE(reliable) << cancelAt;
    }
}

// A hand-held rig's turning speed is dominated by a slow swing: the plain sums of such a signal
// peak a third short of the true lag (more samples overlap at small lags); the normalised curve
// peaks on it. The signal is the turn between every second frame, smoothed, as the motion sync
// measures it.
TEST(NormaliseCorrelation, SlowSwingsPeakAtTheirTrueLag)
{
    const int n = 300; // 10 s at 30 fps
    auto turnRate = [](double seconds, double period) {
        const double kTwoPi = 6.283185307179586;
        return 7.5 * std::sin(kTwoPi * seconds / period) + 0.5 * std::sin(kTwoPi * seconds / 2.7 + 1.0);
    };
    for (double period : {7.5, 9.0})
    {
        for (int delay : {7, 8, 11, 14})
        {
            std::vector<float> first(n, 0.0f), second(n, 0.0f);
            for (int j = 2; j < n; j += 2)
            {
                first[j] = static_cast<float>(turnRate(j / 30.0, period) - turnRate((j - 2) / 30.0, period));
                second[j] = static_cast<float>(turnRate((j - delay) / 30.0, period) -
                                               turnRate((j - delay - 2) / 30.0, period));
            }
            // Smoothed as the motion sync smooths its series.
            const float kernel[3] = {0.25f, 0.5f, 0.25f};
            smooth3(std::vector<float>(first), kernel, first);
            smooth3(std::vector<float>(second), kernel, second);
            std::vector<float> curve;
            crossCorrelate(second.data(), first.data(), n, curve);
            CorrelationPeak plain, normalised;
            ASSERT_TRUE(pickCorrelationPeak(curve.data(), static_cast<int>(curve.size()), plain));
            normaliseCorrelation(second.data(), first.data(), n, curve);
            ASSERT_TRUE(pickCorrelationPeak(curve.data(), static_cast<int>(curve.size()), normalised));
            EXPECT_LE(std::abs(n - 1 - plain.index), delay - 2) << period << " s, delay " << delay;
            EXPECT_EQ(std::abs(n - 1 - normalised.index), delay) << period << " s, delay " << delay;
            EXPECT_NEAR(normalised.value, 1.0f, 0.02f);
        }
    }

    // Lags overlapping fewer than half the samples, and silent stretches, give 0.
    std::vector<float> ones(8, 1.0f), silent(8, 0.0f), curve;
    crossCorrelate(ones.data(), ones.data(), 8, curve);
    normaliseCorrelation(ones.data(), ones.data(), 8, curve);
    const std::vector<float> expected = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    EXPECT_EQ(curve, expected);
    crossCorrelate(ones.data(), silent.data(), 8, curve);
    normaliseCorrelation(ones.data(), silent.data(), 8, curve);
    EXPECT_EQ(curve, std::vector<float>(15, 0.0f));
}

// A sample one video lost (0 in its signal and its mask) counts in neither energy: two equal
// signals still correlate fully where they meet, if they both hold half the samples there.
// Masks that hold every sample change nothing.
TEST(NormaliseCorrelation, EnergiesOverTheSamplesBothVideosHold)
{
    std::vector<float> ones(8, 1.0f), lost(8, 1.0f), curve;
    std::vector<unsigned char> all(8, 1), holds(8, 1);
    lost[3] = 0.0f;
    holds[3] = 0;
    crossCorrelate(ones.data(), lost.data(), 8, curve);
    normaliseCorrelation(ones.data(), lost.data(), 8, curve, all.data(), holds.data());
    for (int k = 3; k <= 10; k++)
        EXPECT_FLOAT_EQ(curve[k], 1.0f) << k;
    // Lag 11 meets the lost sample's video at samples 0 to 3: 3 held of 4, under half of 8.
    EXPECT_EQ(curve[11], 0.0f);
    crossCorrelate(ones.data(), lost.data(), 8, curve);
    normaliseCorrelation(ones.data(), lost.data(), 8, curve);
    EXPECT_LT(curve[7], 0.95f); // without the mask, the lost sample's energy is still counted

    // Where both hold fewer than half the samples, a lag has no overlap, as it has without masks:
    // two videos holding their first 9 of 20 samples, then their first 10.
    for (int heldCount : {9, 10})
    {
        std::vector<float> few(20, 0.0f), curveOfFew;
        std::vector<unsigned char> first(20, 0);
        std::fill(few.begin(), few.begin() + heldCount, 1.0f);
        std::fill(first.begin(), first.begin() + heldCount, 1);
        crossCorrelate(few.data(), few.data(), 20, curveOfFew);
        normaliseCorrelation(few.data(), few.data(), 20, curveOfFew, first.data(), first.data());
        EXPECT_EQ(curveOfFew[19], heldCount >= 10 ? 1.0f : 0.0f) << heldCount;
        EXPECT_EQ(curveOfFew[18], 0.0f) << heldCount; // a lag of one: one sample fewer
    }

    const std::vector<std::vector<float>> noise = delayedNoise({0, 5}, 60, 4);
    std::vector<float> plain, masked;
    crossCorrelate(noise[1].data(), noise[0].data(), 60, plain);
    masked = plain;
    normaliseCorrelation(noise[1].data(), noise[0].data(), 60, plain);
    const std::vector<unsigned char> every(60, 1);
    normaliseCorrelation(noise[1].data(), noise[0].data(), 60, masked, every.data(), nullptr);
    ASSERT_EQ(masked.size(), plain.size());
    for (size_t k = 0; k < plain.size(); k++)
        EXPECT_NEAR(masked[k], plain[k], 1e-6f) << k;
}

// A video that lost a stretch of samples, whose places hold whatever filled them (here the track
// three samples late, and louder): with its mask, they enter no correlation, and every offset is
// exact. Without it, every pair with that video peaked at the filling's lag.
TEST(VoteSyncOffsets, LostSamplesEnterNoCorrelation)
{
    const int n = 300;
    const std::vector<int> delays = {0, 9, 4, 13};
    std::vector<std::vector<unsigned char>> held(delays.size(), std::vector<unsigned char>(n, 1));
    std::vector<std::vector<float>> filled = delayedNoise(delays, n, 21);
    const std::vector<float> late = delayedNoise({12}, n, 21)[0];
    for (int t = 100; t < 160; t++)
    {
        filled[1][t] = 8.0f * late[t];
        held[1][t] = 0;
    }
    std::vector<std::vector<float>> videoSignals = filled;
    bool reliable = false;
    testing::internal::CaptureStdout();
    const auto offsets = voteSyncOffsets(nullptr, videoSignals, 4, n, names(4), {0, 0, 0, 0}, 1.0f, &reliable, &held);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(offsets.size(), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(offsetOf(offsets, i), delays[i]) << i;
    EXPECT_TRUE(reliable);
    for (int t : {100, 130, 159})
        EXPECT_EQ(videoSignals[1][t], 0.0f) << t;
}

// Cameras started 0, 40, 90 and 25 frames apart whose smooth turn is read with noise, camera 2
// stalling for 90 of its 299 frames (100 to 189): at the true shift it and camera 0 both hold
// about 120 of them. Camera 2 came out at 18, 72 frames off, said reliable. Now a shift counts
// only where both hold half the frames, and pairs far from the offsets voted flag the result.
TEST(VoteSyncOffsets, ACameraThatStalledIsWithinAFrameOrFlagged)
{
    const int n = 299;
    const std::vector<int> delays = {0, 40, 90, 25};
    std::vector<std::vector<float>> videoSignals = delayedTurns(delays, n, 8, 0.3f);
    std::vector<std::vector<unsigned char>> held(4, std::vector<unsigned char>(n, 1));
    for (int t = 100; t < 190; t++)
        held[2][t] = 0;
    bool reliable = true;
    testing::internal::CaptureStdout();
    const auto offsets =
        voteSyncOffsets(nullptr, videoSignals, 4, n, names(4), {0, 0, 0, 0}, 1.0f, &reliable, &held, PeakSign::Positive);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(offsets.size(), 4);
    bool withinAFrame = true;
    for (int i = 0; i < 4; i++)
        withinAFrame = withinAFrame && std::abs(offsetOf(offsets, i) - delays[i]) <= 1;
    EXPECT_TRUE(withinAFrame || !reliable) << printed;
    EXPECT_EQ(reliable, printed.find(" video synchronization may not be reliable...........") == std::string::npos)
        << printed;
}

// A camera that lost places (it stalled, or its picture froze) is judged on the places it holds:
// it is named where fewer than two of its pairs peak clearly at its lag over the places both
// hold, however much of the range it holds. Camera 2 losing 80 of 300 places was named whatever
// its pairs measured. Where camera 1 reads the turn faintly under one that repeats itself every 40
// places, its pairs single out nothing, and camera 2 rests on its one pair with camera 0: named
// where it lost places, left to the other checks where it lost none.
TEST(VoteSyncOffsets, ACameraThatLostPlacesIsNamedUnlessTwoPairsMeasuredIt)
{
    const int n = 300;
    const std::vector<int> delays = {0, 14, 8};
    const struct
    {
        int lost;     // places camera 2 does not hold, from place 100 on
        bool repeats; // camera 1 reads a turn that repeats itself
        bool named;   // camera 2
    } cases[] = {{80, false, false}, {80, true, true}, {0, true, false}};
    for (const auto& c : cases)
    {
        std::vector<std::vector<float>> videoSignals = delayedTurns(delays, n, 8, 0.02f);
        for (int t = 0; c.repeats && t < n; t++)
            videoSignals[1][size_t(t)] = 0.3f * videoSignals[1][size_t(t)] +
                                         std::sin(6.283185307179586f * float(t - delays[1]) / 40.0f);
        std::vector<std::vector<unsigned char>> held(3, std::vector<unsigned char>(n, 1));
        for (int t = 100; t < 100 + c.lost; t++)
            held[2][size_t(t)] = 0;
        bool reliable = false;
        testing::internal::CaptureStdout();
        const auto offsets = voteSyncOffsets(nullptr, videoSignals, 3, n, names(3), {0, 0, 0}, 1.0f,
                                             &reliable, &held, PeakSign::Positive);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NEAR(offsetOf(offsets, 2) - offsetOf(offsets, 0), delays[2], 1) << c.lost << "\n" << printed;
        EXPECT_EQ(printed.find("The 3 video synchronization may not be reliable") != std::string::npos,
                  c.named)
            << c.lost << (c.repeats ? ", camera 1 repeats" : "") << "\n"
            << printed;
        if (!c.repeats)
        {
            EXPECT_NEAR(offsetOf(offsets, 1), delays[1], 1) << printed;
            EXPECT_TRUE(reliable) << c.lost << "\n" << printed;
        }
    }
}

// A rig panning slowly: its cameras share a steady turn and a slight drift of waves seconds
// long, each read with noise of its own. Their correlation is one broad hump, within a
// standard error of its peak's over a dozen lags and more, so where it peaks is chance; the
// peak stood clear of the rest of the curve (it has no other peak), and the pair was said
// reliable. Quick turns pin their lag within a lag or two, and stay reliable. A rig carried with
// an even stride repeats its turn every 33 samples: its peak, 0.995, cleared the rest of its
// curve by 0.4 on Fisher's scale (the fixed margin asks 0.25), yet lay within a standard error of
// the stride's echo for the five independent samples its slow sway leaves, a coin flip.
TEST(VoteSyncOffsets, APeakWithinChanceOfLagsFarFromItIsNotClear)
{
    const int n = 540, delay = 95;
    const double kTwoPi = 6.283185307179586;
    std::mt19937 generator(17);
    std::normal_distribution<float> jitter(0.0f, 1.0f);
    std::vector<float> drift(n + delay), quick(n + delay), stride(n + delay);
    const std::vector<float> noise = delayedNoise({0}, n + delay, 5)[0];
    for (int t = 0; t < n + delay; t++)
    {
        drift[size_t(t)] = static_cast<float>(1.0 + 0.05 * std::sin(kTwoPi * t / 310.0) +
                                              0.03 * std::sin(kTwoPi * t / 170.0 + 1.0));
        quick[size_t(t)] = noise[size_t(t)];
        stride[size_t(t)] = static_cast<float>(std::sin(kTwoPi * t / 33.0) + 0.3 * std::sin(kTwoPi * t / 400.0 + 1.0));
    }
    const struct
    {
        const char* name;
        const std::vector<float>& turn;
        float noise;
        bool reliable;
    } cases[] = {{"a slow pan", drift, 0.01f, false},
                 {"quick turns", quick, 0.05f, true},
                 {"an even stride", stride, 0.05f, false}};
    for (const auto& c : cases)
    {
        std::vector<std::vector<float>> videoSignals(2, std::vector<float>(size_t(n)));
        for (int t = 0; t < n; t++)
        {
            videoSignals[0][size_t(t)] = c.turn[size_t(t + delay)] + c.noise * jitter(generator);
            videoSignals[1][size_t(t)] = c.turn[size_t(t)] + c.noise * jitter(generator);
        }
        bool reliable = !c.reliable;
        testing::internal::CaptureStdout();
        const auto offsets = voteSyncOffsets(nullptr, videoSignals, 2, n, names(2), {0, 0}, 1.0f, &reliable, nullptr,
                                             PeakSign::Positive, 0.0f, nullptr, {}, 10);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(reliable, c.reliable) << c.name << ": " << offsetOf(offsets, 1) << "\n" << printed;
        if (c.reliable)
        {
            EXPECT_EQ(offsetOf(offsets, 1), delay) << c.name;
        }
    }
}

// Two cameras whose turn repeats one stretch of itself: the second camera's first 60 samples come
// again at the end of the first camera's, so the pair aligns there, at a lag it cannot measure
// (sharing a quarter of the samples), as strongly as at the truth, and its peak singles out
// nothing. Where the turning speeds, which sum every axis of the turn, peak at the truth clearly
// above the rest of their curve and above their own such alignment, they single it out: the pair
// is clear. Speeds that repeat as the turn does, or none, leave the pair unclear.
TEST(VoteSyncOffsets, TurningSpeedsThatSingleOutThePeakOutweighAnAlignmentNoPairMeasures)
{
    const int n = 240, delay = 40, again = 60;
    // Smoothed noise, one value a sample, n + delay of them.
    auto turnOf = [&](unsigned seed) {
        const std::vector<float> noise = delayedNoise({0}, n + delay + 2, seed)[0];
        std::vector<float> turn(size_t(n + delay));
        for (int t = 0; t < n + delay; t++)
            turn[size_t(t)] = 0.25f * noise[size_t(t)] + 0.5f * noise[size_t(t + 1)] + 0.25f * noise[size_t(t + 2)];
        return turn;
    };
    std::vector<float> turn = turnOf(41);
    // The turn's first `again` samples come again at its end.
    std::copy(turn.begin(), turn.begin() + again, turn.end() - again);
    const std::vector<float> speed = turnOf(42);
    std::mt19937 generator(43);
    std::normal_distribution<float> jitter(0.0f, 0.02f);
    // Video 1 shows what video 0 shows `delay` samples later.
    auto videosOf = [&](const std::vector<float>& track) {
        std::vector<std::vector<float>> videos(2, std::vector<float>(size_t(n)));
        for (int t = 0; t < n; t++)
        {
            videos[0][size_t(t)] = track[size_t(t + delay)] + jitter(generator);
            videos[1][size_t(t)] = track[size_t(t)] + jitter(generator);
        }
        return videos;
    };
    // The strongest alignment the pair could not measure, over lags sharing a fifth of the samples.
    const UnmeasuredRival rival = [&](const std::vector<std::vector<float>>& values, int later, int earlier,
                                      const std::vector<unsigned char>& measured) {
        std::vector<float> curve;
        crossCorrelate(values[size_t(later)].data(), values[size_t(earlier)].data(), n, curve);
        normaliseCorrelation(values[size_t(later)].data(), values[size_t(earlier)].data(), n, curve, nullptr,
                             nullptr, 0.2);
        float strongest = 0.0f;
        for (size_t k = 1; k + 1 < curve.size(); k++)
            if (!measured[k] && std::fabs(curve[k]) >= std::fabs(curve[k - 1]) &&
                std::fabs(curve[k]) >= std::fabs(curve[k + 1]))
                strongest = std::max(strongest, std::fabs(curve[k]));
        return strongest;
    };
    const std::vector<std::vector<float>> speedsApart = videosOf(speed), speedsAlike = videosOf(turn);
    const struct
    {
        const char* name;
        const std::vector<std::vector<float>>* speeds;
        bool reliable;
    } cases[] = {{"speeds of their own", &speedsApart, true},
                 {"speeds repeating as the turn", &speedsAlike, false},
                 {"no speeds", nullptr, false}};
    for (const auto& c : cases)
    {
        std::vector<std::vector<float>> videoSignals = videosOf(turn);
        bool reliable = !c.reliable;
        testing::internal::CaptureStdout();
        const auto offsets = voteSyncOffsets(nullptr, videoSignals, 2, n, names(2), {0, 0}, 1.0f, &reliable, nullptr,
                                             PeakSign::Positive, 0.0f, c.speeds, rival, 10);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(offsetOf(offsets, 1) - offsetOf(offsets, 0), delay) << c.name << "\n" << printed;
        EXPECT_EQ(reliable, c.reliable) << c.name << "\n" << printed;
    }
}

// Four cameras of a rig turning steadily, each reading the turn with a broadband vibration: the
// first two each share theirs with the last two only, so the pair of the first two meets on the
// steady turn alone, one hump over every lag, and peaks on a chance bump of it away from the truth,
// narrow enough to be clear, yet its curve at the lag voted lies within a standard error of that
// peak. The pair then tells the lag voted from its own no better than chance and names no
// camera: the result is exact and reliable. Where the two share a vibration of their own at
// another lag, their peak there lies far above the lag voted, and they name a camera.
TEST(VoteSyncOffsets, AClearPeakWithinChanceOfTheLagVotedNamesNoCamera)
{
    const int n = 540, margin = 100;
    const std::vector<int> delays = {1, 0, 67, 10};
    std::mt19937 generator(16);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> first(n + 2 * margin), second(n + 2 * margin);
    for (size_t t = 0; t < first.size(); t++)
    {
        first[t] = noise(generator);
        second[t] = noise(generator);
    }
    const std::vector<float> shared = delayedNoise({0}, n + 2 * margin, 17)[0];
    std::vector<std::vector<float>> turns(4, std::vector<float>(size_t(n)));
    for (int t = 0; t < n; t++)
    {
        auto at = [&](const std::vector<float>& track, int video) {
            return track[size_t(margin + t - delays[size_t(video)])];
        };
        turns[0][size_t(t)] = 2.0f + at(first, 0) + 0.05f * noise(generator);
        turns[1][size_t(t)] = 2.0f + at(second, 1) + 0.05f * noise(generator);
        turns[2][size_t(t)] = 2.0f + at(first, 2) + at(second, 2) + 0.05f * noise(generator);
        turns[3][size_t(t)] = 2.0f + at(first, 3) + at(second, 3) + 0.05f * noise(generator);
    }
    const struct
    {
        const char* name;
        int sharedApart; // the lag at which the first two cameras share a vibration of their own; 0: none
        bool reliable;
    } cases[] = {{"a chance peak on the steady turn", 0, true}, {"a vibration of the two's own", 150, false}};
    for (const auto& c : cases)
    {
        std::vector<std::vector<float>> videoSignals = turns;
        for (int t = 0; c.sharedApart != 0 && t < n; t++)
        {
            videoSignals[0][size_t(t)] += 2.0f * shared[size_t(t + c.sharedApart)];
            videoSignals[1][size_t(t)] += 2.0f * shared[size_t(t)];
        }
        bool reliable = !c.reliable;
        testing::internal::CaptureStdout();
        const auto offsets = voteSyncOffsets(nullptr, videoSignals, 4, n, names(4), {0, 0, 0, 0}, 1.0f, &reliable,
                                             nullptr, PeakSign::Positive, 0.0f, nullptr, {}, 10);
        const std::string printed = testing::internal::GetCapturedStdout();
        for (int v = 1; v < 4; v++)
            EXPECT_EQ(offsetOf(offsets, v) - offsetOf(offsets, 0), delays[size_t(v)] - delays[0])
                << c.name << " " << v << "\n" << printed;
        EXPECT_EQ(reliable, c.reliable) << c.name << "\n" << printed;
    }
}

// Six cameras carried with an even stride, in two groups of three that each read a turn of their
// own over it: pairs within a group peak clearly at their lag, pairs between the groups meet only
// on the stride, which repeats itself every 33 samples and singles out no lag, each pair at a
// repeat of its own. The vote joined the groups through those pairs (strides off; a stride off on
// a rig walked over 12 s) and said the result reliable; now the cameras no chain of clear pairs
// joins to the first camera's group are named, as the pairs between the groups disagree.
TEST(VoteSyncOffsets, GroupsOfCamerasNoClearPairJoinsAreNamed)
{
    const int n = 360;
    const std::vector<int> delays = {0, 12, 5, 41, 20, 27};
    const std::vector<std::vector<float>> own[2] = {delayedNoise(delays, n, 31), delayedNoise(delays, n, 32)};
    std::vector<std::vector<float>> videoSignals(delays.size(), std::vector<float>(size_t(n)));
    for (size_t v = 0; v < delays.size(); v++)
        for (int t = 0; t < n; t++)
            videoSignals[v][size_t(t)] =
                0.5f * own[v < 3 ? 0 : 1][v][size_t(t)] +
                static_cast<float>(std::sin(6.283185307179586 * (t - delays[v]) / 33.0));
    bool reliable = true;
    testing::internal::CaptureStdout();
    const auto offsets = voteSyncOffsets(nullptr, videoSignals, 6, n, names(6), std::vector<int>(6, 0), 1.0f,
                                         &reliable, nullptr, PeakSign::Positive);
    const std::string printed = testing::internal::GetCapturedStdout();
    for (int v : {1, 2})
        EXPECT_EQ(offsetOf(offsets, v) - offsetOf(offsets, 0), delays[size_t(v)]) << v << "\n" << printed;
    EXPECT_FALSE(reliable) << printed;
    for (int v : {3, 4, 5})
        EXPECT_NE(printed.find("The " + std::to_string(v + 1) + " video synchronization may not be reliable"),
                  std::string::npos)
            << v << "\n" << printed;
}

// A pair's competitor is the curve's next peak beyond the lobe of its own: the lags about it
// where the curve keeps its sign and half its height. The shoulders of a broad peak are no
// competitor; a lag left unmeasured is none either.
TEST(NextPeakBeyondLobe, TheNextPeakOutsideTheLobeOfThePeak)
{
    //                           0     1     2     3     4     5     6     7     8     9    10
    const std::vector<float> curve = {0.0f, 0.2f, 0.1f, 0.6f, 0.8f, 0.9f, 0.7f, 0.75f, 0.3f, -0.5f, 0.0f};
    const std::vector<unsigned char> all(curve.size(), 1), notNine = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
    const int length = static_cast<int>(curve.size());
    // The lobe of the peak at 5 runs from 3 to 7: its shoulder at 7 is no competitor.
    EXPECT_FLOAT_EQ(nextPeakBeyondLobe(curve.data(), length, 5, all.data()), 0.5f);
    EXPECT_FLOAT_EQ(nextPeakBeyondLobe(curve.data(), length, 5, notNine.data()), 0.2f);
    EXPECT_FLOAT_EQ(nextPeakBeyondLobe(curve.data(), length, 5), 0.5f);
    // The negative peak at 9 has a lobe of itself alone: the positive peak is its competitor.
    EXPECT_FLOAT_EQ(nextPeakBeyondLobe(curve.data(), length, 9, all.data()), 0.9f);
    EXPECT_EQ(nextPeakBeyondLobe(curve.data(), length, 20, all.data()), 0.0f);
}

// A pair that found a clear peak of its own is evidence against the vote wherever that peak
// lies, even where the pair could not have measured the lag voted: the vote once put a camera
// 152 frames off on two pairs peaking near the edge of what they measured, excused the only pair
// that contradicted them (its clear peak at the truth) and said reliable. Only a pair that
// singled out nothing is excused; sound keeps excusing every pair that could not measure.
TEST(VoteOnPeaks, AClearPeakOfItsOwnCountsWhateverLagWasVoted)
{
    const std::vector<int> truth = {0, 14, 8, 11};
    const struct
    {
        const char* name;
        bool judge; // clearPeaksJudge
        bool clear; // pair (3, 0)'s peak
        const char* printed;
    } cases[] = {
        {"a clear peak contradicts", true, true, "The 4 video synchronization may not be reliable........... /videos/cam3.mp4\n"},
        {"an unclear peak is excused", true, false, ""},
        {"sound excuses a clear peak", false, true, ""},
    };
    for (const auto& c : cases)
    {
        // Pair (3, 0) peaks 140 from the vote, at a lag the checks say it could not measure.
        videosync::PeakTable peaks = peaksOf(truth, {{{3, 0}, 140}}, 0.8f);
        peaks[3][0].clear = peaks[0][3].clear = c.clear;
        videosync::VoteChecks checks;
        checks.measurable = [](int a, int b, double) { return !(a == 3 && b == 0); };
        checks.clearPeaksJudge = c.judge;
        const FourCameraVote vote = voteOfFour(peaks, checks);
        EXPECT_EQ(vote.offsets, std::vector<int64_t>(truth.begin(), truth.end())) << c.name;
        EXPECT_EQ(vote.printed, c.printed) << c.name;
        EXPECT_EQ(vote.unambiguous, std::string(c.printed).empty()) << c.name;
    }
}

// Camera 1 lies farther from cameras 0 and 2 than those pairs measure: both peak weakly where
// one clap of camera 1 meets another of theirs, and agree there, two votes against the one pair
// that measured camera 1 (with camera 3) at many times their strength. Under
// unmeasuredOutvoteNone such pairs outvote nothing, while pairs that could measure the lag, or
// peaks not clearly below the one that disagrees, still do.
TEST(VoteOnPeaks, PairsThatCouldNotMeasureTheLagVotedOutvoteNothing)
{
    const std::vector<int> truth = {0, 88, 11, 38};
    const struct
    {
        const char* name;
        bool excuse;     // unmeasuredOutvoteNone
        float weak;      // the two pairs of camera 1 peaking apart
        float strong;    // every other pair
        bool measurable; // whether pairs 75 or more apart measured their lag
        const char* printed;
    } cases[] = {
        {"weak unmeasured pairs outvote nothing", true, 0.105f, 0.83f, false, ""},
        {"without the rule", false, 0.105f, 0.83f, false,
         "The 2 video synchronization may not be reliable........... /videos/cam1.mp4\n"},
        {"pairs that measured the lag", true, 0.105f, 0.83f, true,
         "The 2 video synchronization may not be reliable........... /videos/cam1.mp4\n"},
        {"peaks not clearly below the one that disagrees", true, 0.14f, 0.3f, false,
         "The 2 video synchronization may not be reliable........... /videos/cam1.mp4\n"},
    };
    for (const auto& c : cases)
    {
        // Camera 1 put at 40 by its pairs with cameras 0 and 2.
        videosync::PeakTable peaks = peaksOf(truth, {{{1, 0}, -48}, {{2, 1}, 48}}, c.strong);
        for (const auto& pair : {std::make_pair(1, 0), std::make_pair(2, 1)})
            peaks[pair.first][pair.second].value = peaks[pair.second][pair.first].value = c.weak;
        videosync::VoteChecks checks;
        checks.measurable = [&c](int, int, double lag) { return c.measurable || std::fabs(lag) < 75.0; };
        checks.unmeasuredOutvoteNone = c.excuse;
        const FourCameraVote vote = voteOfFour(peaks, checks);
        EXPECT_EQ(vote.offsets, std::vector<int64_t>(truth.begin(), truth.end())) << c.name;
        EXPECT_EQ(vote.printed, c.printed) << c.name;
        EXPECT_EQ(vote.unambiguous, std::string(c.printed).empty()) << c.name;
    }
}

// Three cameras, the third farther from the first than the pairs measure (88 of 60): the pair
// of the two peaks by chance at -55 (0.225), while the second and third measured their lag
// (0.68). Voting the second camera, that chance peak through the pair of the second and third
// gives a candidate of its own; cast again for the third camera through that same pair, it
// would be the chance peak once more with the strength of 0.68, two votes against one. Under
// ownPairsVoteOnce it counts once: the third camera comes out where the pair that measured it
// put it (claps, a camera 55 frames off and said reliable).
TEST(VoteOnPeaks, AnEstimateThroughACameraOfItsOwnCountsOnce)
{
    const std::vector<int> truth = {0, 35, 88};
    const struct
    {
        const char* name;
        bool once; // ownPairsVoteOnce
        std::vector<int64_t> offsets;
    } cases[] = {
        {"counted once", true, {0, 35, 88}},
        {"counted twice", false, {55, 90, 0}},
    };
    for (const auto& c : cases)
    {
        videosync::PeakTable peaks = peaksOf(truth, {{{2, 0}, -143}}, 0.68f);
        peaks[1][0].value = peaks[0][1].value = 0.70f;
        peaks[2][0].value = peaks[0][2].value = 0.225f;
        videosync::VoteChecks checks;
        checks.measurable = [](int, int, double lag) { return std::fabs(lag) <= 60.0; };
        checks.unclearPairsAbstain = true;
        checks.unmeasuredOutvoteNone = true;
        checks.ownPairsVoteOnce = c.once;
        bool unambiguous = false;
        testing::internal::CaptureStdout();
        const std::vector<int64_t> offsets = videosync::voteOnPeaks(peaks, {0, 0, 0}, 1.0f, unambiguous, names(3), checks);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(offsets, c.offsets) << c.name;
        EXPECT_EQ(printed, "") << c.name;
        EXPECT_TRUE(unambiguous) << c.name;
    }
}

// In a rig of three or more, a camera none of whose pairs singled out a lag is in doubt even
// where they all agree: a rig turned by hand over 30 s put a camera 144 frames off so, every pair
// peaking as high there as at the truth. One clear pair vouches for it.
TEST(VoteOnPeaks, ACameraWithoutAClearPairIsNamed)
{
    const std::vector<int> truth = {0, 14, 8, 11};
    const struct
    {
        const char* name;
        std::vector<std::pair<int, int>> unclear; // [a][b], a > b
        const char* printed;
    } cases[] = {
        {"every pair of camera 3 unclear", {{3, 0}, {3, 1}, {3, 2}},
         "The 4 video synchronization may not be reliable........... /videos/cam3.mp4\n"},
        {"one of them clear", {{3, 0}, {3, 1}}, ""},
    };
    for (const auto& c : cases)
    {
        videosync::PeakTable peaks = peaksOf(truth, {}, 0.6f);
        for (const auto& pair : c.unclear)
            peaks[pair.first][pair.second].clear = peaks[pair.second][pair.first].clear = false;
        videosync::VoteChecks checks;
        checks.unclearInDoubt = false;
        checks.clearPairNeeded = true;
        const FourCameraVote vote = voteOfFour(peaks, checks);
        EXPECT_EQ(vote.offsets, std::vector<int64_t>(truth.begin(), truth.end())) << c.name;
        EXPECT_EQ(vote.printed, c.printed) << c.name;
    }
}

// Cameras joined by clear pairs that peak within a frame of the offsets voted form groups; the
// cameras outside the largest are named: two groups of cameras farther apart than half the range
// whose pairs between them peak on sound that only resembles itself, unclear yet agreeing within
// a frame (music over 3 s, the second group 37 frames off). A pair clear but more than a frame
// off joins nothing.
TEST(UnlinkedCameras, OnlyClearPairsAtTheVotedLagsJoinCameras)
{
    const std::vector<double> voted = {0, 40, 35, 6, 53};
    const struct
    {
        const char* name;
        std::vector<std::pair<int, int>> clear; // [a][b], a > b; the others are not
        std::map<std::pair<int, int>, int> off; // frames from the offsets voted
        std::vector<int> unlinked;
    } cases[] = {
        {"every pair clear",
         {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}, {4, 0}, {4, 1}, {4, 2}, {4, 3}},
         {},
         {}},
        {"no clear pair between the groups", {{2, 1}, {3, 0}, {4, 1}, {4, 2}}, {}, {0, 3}},
        {"one between them", {{2, 1}, {3, 0}, {4, 1}, {4, 2}, {3, 2}}, {}, {}},
        {"that one two frames off", {{2, 1}, {3, 0}, {4, 1}, {4, 2}, {3, 2}}, {{{3, 2}, 2}}, {0, 3}},
        {"two groups of two and a camera of its own", {{2, 1}, {3, 0}}, {}, {1, 2, 4}},
        {"no clear pair", {}, {}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases)
    {
        videosync::PeakTable peaks = peaksOf(std::vector<int>(voted.begin(), voted.end()), c.off, 0.5f);
        for (int a = 1; a < 5; a++)
            for (int b = 0; b < a; b++)
            {
                const bool clear =
                    std::find(c.clear.begin(), c.clear.end(), std::make_pair(a, b)) != c.clear.end();
                peaks[a][b].clear = peaks[b][a].clear = clear;
            }
        EXPECT_EQ(videosync::unlinkedCameras(peaks, voted, 1.0f), c.unlinked) << c.name;
    }
}

// A camera mounted upside down sees the rig's yaw reversed but turns as fast as the others: its
// pair peaks negative where the turning speeds peak too. Two upright cameras farther apart than
// the range can measure correlate negatively somewhere as strongly; their turning speeds peak
// elsewhere, and the negative peak is no alignment (it once put a two-lens rig 154 frames off,
// said reliable). Without speeds the negative peak counts as before.
TEST(VoteSyncOffsets, ANegativePeakCountsWhereTheTurningSpeedsPeakToo)
{
    const int n = 2000;
    const std::vector<std::vector<float>> noise = delayedNoise({0, 20, 50}, n, 13);
    auto magnitudes = [](const std::vector<float>& signal) {
        std::vector<float> speed(signal.size());
        for (size_t t = 0; t < signal.size(); t++)
            speed[t] = std::fabs(signal[t]) - 0.8f;
        return speed;
    };
    const struct
    {
        const char* name;
        int speedDelay; // of the second camera's turning speed
        bool withSpeeds;
        bool aligned; // at the negative peak (20), said reliable; otherwise elsewhere, flagged
    } cases[] = {
        {"upside down: the speeds peak there", 20, true, true},
        {"the speeds peak elsewhere", 50, true, false},
        {"no speeds", 50, false, true},
    };
    for (const auto& c : cases)
    {
        std::vector<float> reversed(n);
        for (int t = 0; t < n; t++)
            reversed[t] = -noise[1][t];
        std::vector<std::vector<float>> videoSignals = {noise[0], reversed};
        const std::vector<std::vector<float>> speeds = {magnitudes(noise[0]),
                                                        magnitudes(c.speedDelay == 20 ? noise[1] : noise[2])};
        bool reliable = false;
        testing::internal::CaptureStdout();
        const auto offsets = voteSyncOffsets(nullptr, videoSignals, 2, n, names(2), {0, 0}, 1.0f, &reliable, nullptr,
                                             PeakSign::Positive, 0.0f, c.withSpeeds ? &speeds : nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(offsetOf(offsets, 1) - offsetOf(offsets, 0) == 20, c.aligned) << c.name << "\n" << printed;
        EXPECT_EQ(reliable, c.aligned) << c.name << "\n" << printed;
    }
}

namespace
{

// A 30 fps barcode video of `frames` frames stamped as a phone stamps them (12 ms either way) that
// lost the frames of `lost`: the frames after a loss keep their stamps. Made once.
std::string phoneVideo(const std::string& directory, const std::string& name, int frames,
                       const std::vector<int>& lost)
{
    namespace fs = std::filesystem;
    const fs::path target = fs::path(directory) / name;
    std::error_code ignored;
    if (fs::exists(target, ignored))
        return target.string();
    testsupport::TestVideoSpec spec;
    spec.fpsNum = 30;
    spec.frameCount = frames;
    spec.gop = 30;
    spec.audioCodec.clear();
    spec.timeScale = 90000;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> shift(-0.36, 0.36);
    std::vector<int> kept;
    for (int f = 0; f < frames; f++)
    {
        const double place = f == 0 ? 0.0 : f + shift(random);
        if (std::find(lost.begin(), lost.end(), f) != lost.end())
            continue;
        kept.push_back(f);
        spec.stamps.push_back(std::llround(place * 3000));
    }
    const fs::path partial = fs::path(directory) / ("partial-" + std::to_string(getpid()) + "-" + name);
    testsupport::TestVideoWriter writer;
    bool written = writer.open(partial.string(), spec);
    for (size_t k = 0; written && k < kept.size(); k++)
        written = writer.writeFrame(testsupport::renderBarcodeFrame(spec, kept[k]));
    if (!(written && writer.close()))
        return std::string();
    fs::rename(partial, target, ignored);
    return target.string();
}

} // namespace

// The rate, the end of the frame indexes and the start frame are the reader's, the ones the
// players and the render go by. Read from the container's header they were another's: an AVI
// remuxed from MP4 stated 60 fps and 600 frames for 30 and 300, a camera that lost frames ended at
// its count, phone stamps gave rates a little off 30 and the start frame took the rate cut to a
// whole number (29 x 2 s).
TEST(ProbeVideos, RateEndAndStartFrameAreTheReaders)
{
    const std::string directory = std::string(SPH_TEST_TMP) + "/probevideos";
    std::filesystem::create_directories(directory);
    testsupport::TestVideoSpec spec;
    spec.fpsNum = 30;
    spec.frameCount = 300;
    spec.gop = 30;
    spec.audioCodec.clear();
    testsupport::TestVideoSpec ntsc = spec;
    ntsc.fpsNum = 30000;
    ntsc.fpsDen = 1001;
    std::string error;
    const std::string even = testsupport::barcodeVideoFixture(directory, "even30.mp4", spec, &error);
    const std::string lost = phoneVideo(directory, "phone-lost7.mp4", 300, {20, 61, 102, 143, 184, 225, 266});
    const std::string ntscVideo = testsupport::barcodeVideoFixture(directory, "ntsc.mp4", ntsc, &error);
    const struct
    {
        const char* name;
        std::string path;
        double fps;
        int end;
        int startFrame; // from 2 s
    } cases[] = {
        {"MP4", even, 30.0, 300, 60},
        {"AVI remuxed from MP4", testsupport::remuxedVideoFixture(even, ".avi", &error), 30.0, 300, 60},
        {"MPEG-TS remuxed from MP4", testsupport::remuxedVideoFixture(even, ".ts", &error), 30.0, 300, 60},
        {"phone stamps, 7 frames lost", lost, 30.0, 300, 60},
        {"29.97 fps", ntscVideo, 30000.0 / 1001, 300, 60},
    };
    for (const auto& c : cases)
    {
        ASSERT_FALSE(c.path.empty()) << c.name << ": " << error;
        const videosync::VideoSet set = videosync::probeVideos({QString::fromStdString(c.path)}, {2});
        ASSERT_TRUE(set.usable) << c.name;
        EXPECT_NEAR(set.fps[0], c.fps, 1e-9) << c.name;
        EXPECT_EQ(set.minFrames, c.end) << c.name;
        EXPECT_EQ(set.startFrames[0], c.startFrame) << c.name;
    }
    // The earliest end of a rig.
    const videosync::VideoSet rig =
        videosync::probeVideos({QString::fromStdString(even), QString::fromStdString(ntscVideo)}, {0, 0});
    EXPECT_EQ(rig.minFrames, 300);
}


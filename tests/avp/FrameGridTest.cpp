// The frame grid of unevenly stamped footage: phones and action cameras stamp each frame near its
// place, lose frames, and run their clocks a little off the standard rate. Every frame must keep
// its own index (its place on the grid), and a seek by index must deliver that frame.

#include "AudioVideoReader.h"
#include "AudioVideoWriter.h"
#include "ReaderTestUtil.h"
#include "StreamReader.h"
#include "TestVideo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using avp::AudioVideoFrame;
using avp::AudioVideoReader3;
using readertest::barcodeOf;
using readertest::nextVideo;
using testsupport::TestVideoSpec;

namespace
{

const std::string TestDir = SPH_TEST_TMP "/framegrid";
constexpr int TimeScale = 90000;

// How a camera stamps its frames.
struct StampPattern
{
    double rate = 30;
    int places = 300; // frames the camera meant to take
    enum Scatter
    {
        Even,
        Uniform,
        Bell
    } scatter = Uniform;
    double spread = 0.012;       // seconds: half-width (Uniform) or standard deviation (Bell)
    double ppm = 0;              // the camera clock's error
    std::vector<int> lost;       // places lost
    int everyNth = 0;            // every n-th place lost (n-1, 2n-1, ...)
    double lostShare = 0;        // places lost at random
    int stallAt = -1, stall = 0; // a run of places lost
    int slowerFrom = -1;         // from this place on the camera takes its frames at slowerRate
    double slowerRate = 0;
    unsigned seed = 1;
};

// The stamps (1/90000 s) of the frames a pattern keeps and their places. The first frame lies
// in place; frames never pass each other (a camera stamps in the order it takes them).
std::vector<int64_t> stampsOf(const StampPattern& p, std::vector<int>& places)
{
    std::mt19937 random(p.seed);
    std::uniform_real_distribution<double> uniform(-p.spread, p.spread);
    std::normal_distribution<double> bell(0, p.spread);
    std::uniform_real_distribution<double> share(0, 1);
    std::vector<int64_t> stamps;
    places.clear();
    const double period = (1 + p.ppm * 1e-6) / p.rate;
    for (int k = 0; k < p.places; k++)
    {
        const double moved = p.scatter == StampPattern::Uniform ? uniform(random)
                             : p.scatter == StampPattern::Bell  ? bell(random)
                                                                : 0.0;
        const bool lost = (k > 0 && p.lostShare > 0 && share(random) < p.lostShare) ||
                          std::find(p.lost.begin(), p.lost.end(), k) != p.lost.end() ||
                          (p.everyNth > 0 && k % p.everyNth == p.everyNth - 1) ||
                          (p.stallAt >= 0 && k >= p.stallAt && k < p.stallAt + p.stall);
        if (lost)
            continue;
        const double taken = p.slowerFrom >= 0 && k > p.slowerFrom
                                 ? p.slowerFrom * period + (k - p.slowerFrom) * period * p.rate / p.slowerRate
                                 : k * period;
        int64_t stamp = std::llround((taken + (k == 0 ? 0 : moved)) * TimeScale);
        if (!stamps.empty())
            stamp = std::max(stamp, stamps.back() + TimeScale / 1000);
        stamps.push_back(stamp);
        places.push_back(k);
    }
    return stamps;
}

// The rate the reader starts from: the standard one nearest the average.
double startingRate(const std::vector<int64_t>& stamps)
{
    return avp::nearestStandardFrameRate((stamps.size() - 1) * double(TimeScale) /
                                         (stamps.back() - stamps.front()));
}

// The grid fitted to the stamps: the rate it reads at and each stamp's index; false when none.
bool gridPlaces(const std::vector<int64_t>& stamps, double startRate, double& rate, std::vector<int>& indexes)
{
    avp::FrameGrid grid;
    if (!avp::fitFrameGrid(stamps, AVRational{1, TimeScale}, stamps.front(), startRate, grid))
        return false;
    rate = grid.rate;
    indexes.clear();
    for (int64_t stamp : stamps)
        indexes.push_back(grid.indexOf(stamp));
    return true;
}

int misindexed(const std::vector<int>& indexes, const std::vector<int>& places)
{
    int count = 0;
    for (size_t i = 0; i < places.size(); i++)
        count += i >= indexes.size() || indexes[i] != places[i];
    return count;
}

struct GridCase
{
    const char* what;
    StampPattern pattern;
};

StampPattern pattern(double rate, int places, StampPattern::Scatter scatter, double spread)
{
    StampPattern p;
    p.rate = rate;
    p.places = places;
    p.scatter = scatter;
    p.spread = spread;
    return p;
}

template <typename Change> StampPattern with(StampPattern p, Change change)
{
    change(p);
    return p;
}

// Footage of the given length that lost every frame from place `at` on for `stall` seconds, its
// stamps moved by up to `spread` seconds either way (none: even stamps).
StampPattern stalled(double rate, int seconds, double spread, int at, double stall, unsigned seed = 1)
{
    return with(pattern(rate, static_cast<int>(seconds * rate + 0.5),
                        spread > 0 ? StampPattern::Uniform : StampPattern::Even, spread),
                [=](StampPattern& p) {
                    p.stallAt = at;
                    p.stall = static_cast<int>(stall * rate + 0.5);
                    p.seed = seed;
                });
}

} // namespace

// Footage that lost many frames, spread or in stalls, whose stamps scatter with tails, or whose
// clock runs a few ppm off: the grid is found, the stream reads at its standard rate, and every
// frame takes its own place. Lost frames pulled the average rate, and the fit locked onto it
// (10 lost at 100: read at 29.000, 276 of 290 misindexed); bell-shaped stamps shared places and
// were refused; a clock 50 ppm off misindexed 7054 of 18000 frames on the snapped standard grid.
TEST(StreamStamps, FrameGridHoldsThroughLossesTailsAndClockDrift)
{
    using S = StampPattern;
    const GridCase cases[] = {
        {"10 lost at 100", with(pattern(30, 300, S::Uniform, 0.012),
                                [](S& p) {
                                    for (int k = 100; k < 110; k++)
                                        p.lost.push_back(k);
                                })},
        {"every 33rd lost", with(pattern(30, 300, S::Uniform, 0.012), [](S& p) { p.everyNth = 33; })},
        {"60 s, every 50th lost", with(pattern(30, 1800, S::Uniform, 0.012), [](S& p) { p.everyNth = 50; })},
        {"2 % at random", with(pattern(30, 300, S::Uniform, 0.012), [](S& p) { p.lostShare = 0.02; })},
        {"10 % at random", with(pattern(30, 300, S::Uniform, 0.012), [](S& p) { p.lostShare = 0.10; })},
        {"20 % at random", with(pattern(30, 600, S::Uniform, 0.012), [](S& p) { p.lostShare = 0.20; })},
        {"10 % at random, 60 s",
         with(pattern(30, 1800, S::Uniform, 0.012), [](S& p) { p.lostShare = 0.10; })},
        {"a stall of a second", with(pattern(30, 300, S::Uniform, 0.012),
                                     [](S& p) {
                                         p.stallAt = 40;
                                         p.stall = 30;
                                     })},
        {"stalls and 5 % at random", with(pattern(30, 600, S::Uniform, 0.012),
                                          [](S& p) {
                                              p.stallAt = 200;
                                              p.stall = 30;
                                              p.lostShare = 0.05;
                                          })},
        {"10 % at random, 25 fps",
         with(pattern(25, 250, S::Uniform, 0.012), [](S& p) { p.lostShare = 0.10; })},
        {"10 % at random, 24 fps",
         with(pattern(24, 240, S::Uniform, 0.012), [](S& p) { p.lostShare = 0.10; })},
        {"8 % at random, 29.97 fps",
         with(pattern(30000 / 1001.0, 300, S::Uniform, 0.012), [](S& p) { p.lostShare = 0.08; })},
        {"5 % at random, 60 fps",
         with(pattern(60, 600, S::Uniform, 0.006), [](S& p) { p.lostShare = 0.05; })},
        {"bell 7 ms, 10 s", pattern(30, 300, S::Bell, 0.007)},
        {"bell 7 ms, 60 s", pattern(30, 1800, S::Bell, 0.007)},
        {"bell 7 ms, 25 fps", pattern(25, 250, S::Bell, 0.007)},
        {"10 min at +50 ppm", with(pattern(30, 18000, S::Uniform, 0.012), [](S& p) { p.ppm = 50; })},
        {"10 min at +20 ppm", with(pattern(30, 18000, S::Uniform, 0.012), [](S& p) { p.ppm = 20; })},
        {"10 min at -50 ppm, bell", with(pattern(30, 18000, S::Bell, 0.007), [](S& p) { p.ppm = -50; })},
        {"30 min at +10 ppm", with(pattern(30, 54000, S::Uniform, 0.012), [](S& p) { p.ppm = 10; })},
        {"30 min at 29.97 +10 ppm",
         with(pattern(30000 / 1001.0, 54000, S::Uniform, 0.012), [](S& p) { p.ppm = 10; })},
        // What held before: one lost frame, stamps within 12 ms.
        {"one lost at 20", with(pattern(30, 300, S::Uniform, 0.012), [](S& p) { p.lost = {20}; })},
        {"one lost at 150, 24 fps", with(pattern(24, 240, S::Uniform, 0.012), [](S& p) { p.lost = {150}; })},
    };
    for (const GridCase& c : cases)
    {
        for (unsigned seed = 1; seed <= 3; seed++)
        {
            SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
            StampPattern p = c.pattern;
            p.seed = seed;
            std::vector<int> places, indexes;
            const std::vector<int64_t> stamps = stampsOf(p, places);
            double rate = 0;
            ASSERT_TRUE(gridPlaces(stamps, startingRate(stamps), rate, indexes));
            EXPECT_EQ(rate, p.rate);
            EXPECT_EQ(misindexed(indexes, places), 0);
        }
    }
}

// The last round's cases: phone footage at 30, 29.97, 25, 23.976, 24 and 60 fps, over 10 s and
// 60 s, with no frame lost or one or a few lost early, mid-clip or late: the fit finds the
// standard rate (30 and 29.97 lie only 0.1 % apart, about what the average of 10 s of such stamps
// is uncertain by) and puts every frame at its own index, a lost one's index left empty.
TEST(StreamStamps, FrameGridFitsEveryStampAndKeepsTheGapOfALostFrame)
{
    const double rates[] = {30, 30000 / 1001.0, 25, 24000 / 1001.0, 24, 60};
    const std::vector<std::vector<int>> losses = {{}, {5}, {20}, {150}, {20, 21, 400}};
    for (double rate : rates)
    {
        for (int seconds : {10, 60})
        {
            for (const std::vector<int>& lost : losses)
            {
                for (unsigned seed = 1; seed <= 3; seed++)
                {
                    // Phones move their stamps by up to 12 ms; at 60 fps that is most of a period
                    // and frames would pass each other, so those move by up to 6 ms.
                    StampPattern p = pattern(rate, static_cast<int>(seconds * rate), StampPattern::Uniform,
                                             rate > 50 ? 0.006 : 0.012);
                    p.lost = lost;
                    p.seed = seed;
                    SCOPED_TRACE(testing::Message()
                                 << rate << " fps, " << seconds << " s, " << lost.size() << " lost from "
                                 << (lost.empty() ? -1 : lost[0]) << ", seed " << seed);
                    std::vector<int> places, indexes;
                    const std::vector<int64_t> stamps = stampsOf(p, places);
                    double read = 0;
                    ASSERT_TRUE(gridPlaces(stamps, startingRate(stamps), read, indexes));
                    EXPECT_EQ(read, rate);
                    EXPECT_EQ(misindexed(indexes, places), 0);
                }
            }
        }
    }
}

// Evenly stamped footage at the common rates keeps its rate and counts frame after frame, also
// when the time base does not hold its period (23.976 fps in 1/90000 s stamps 3753 and 3754 units
// apart), and when frames were lost; a camera at a rate of its own (30.02) keeps it.
TEST(StreamStamps, FrameGridOfEvenStampsKeepsTheirRate)
{
    for (double rate : {24000 / 1001.0, 24.0, 25.0, 30000 / 1001.0, 30.0, 50.0, 60000 / 1001.0, 60.0, 30.02})
    {
        SCOPED_TRACE(rate);
        StampPattern p = pattern(rate, static_cast<int>(20 * rate), StampPattern::Even, 0);
        std::vector<int> places, indexes;
        const std::vector<int64_t> stamps = stampsOf(p, places);
        double read = 0;
        ASSERT_TRUE(gridPlaces(stamps, rate, read, indexes));
        EXPECT_EQ(read, rate);
        EXPECT_EQ(misindexed(indexes, places), 0);
        // With frames lost too.
        p.lostShare = 0.05;
        const std::vector<int64_t> gapped = stampsOf(p, places);
        ASSERT_TRUE(gridPlaces(gapped, startingRate(gapped), read, indexes));
        if (avp::nearestStandardFrameRate(rate) == rate)
            EXPECT_EQ(read, rate);
        else
            EXPECT_NEAR(read, rate, 1e-6 * rate); // nothing tells its rate but the fit
        EXPECT_EQ(misindexed(indexes, places), 0);
    }
}

// A stall (frames lost for seconds on end) pulls the stamps' average far below the footage's rate,
// while the distances of neighbouring stamps keep it. Fitted as the readers fit it (from the rate
// a container states, here none), the grid reads at the footage's rate and every frame takes its
// own place. 3 s of 10 lost at 30 fps with stamps scattered by 12 ms read at 20.979 without a grid
// on two draws in eight (only the rate nearest the median distance was tried, and it lay 2 % off
// 30), 4 s and 5 s on every draw, and a stall after the first half second or second on some draws;
// where the same stall read right (in a 20 s clip, 2 s at 29.97) it still does.
TEST(StreamStamps, FrameGridHoldsAcrossAStall)
{
    const GridCase cases[] = {
        {"3 s of 10 lost at 100", stalled(30, 10, 0.012, 100, 3)},
        {"3 s of 20 lost at 100", stalled(30, 20, 0.012, 100, 3)},
        {"2 s of 10 lost at 100, 29.97 fps", stalled(30000 / 1001.0, 10, 0.012, 100, 2)},
        {"1 s of 10 lost at 100", stalled(30, 10, 0.012, 100, 1)},
        {"4 s of 10 lost at 100", stalled(30, 10, 0.012, 100, 4)},
        {"5 s of 10 lost at 100", stalled(30, 10, 0.012, 100, 5)},
        {"4 s of 10 lost at 100, 29.97 fps", stalled(30000 / 1001.0, 10, 0.012, 100, 4)},
        {"3 s of 10 lost at 80, 25 fps", stalled(25, 10, 0.014, 80, 3)},
        {"4 s of 10 lost at 200, 60 fps", stalled(60, 10, 0.006, 200, 4)},
        {"4 s of 10 lost at 100, even stamps", stalled(30, 10, 0, 100, 4)},
        // Few frames before the stall: the fit starts after it.
        {"3 s of 10 lost at 15", stalled(30, 10, 0.012, 15, 3)},
        {"3 s of 10 lost at 30", stalled(30, 10, 0.012, 30, 3)},
        {"5 s of 10 lost at 30", stalled(30, 10, 0.012, 30, 5)},
        {"6 s of 10 lost at 60", stalled(30, 10, 0.012, 60, 6)},
    };
    for (const GridCase& c : cases)
    {
        for (unsigned seed = 1; seed <= 8; seed++)
        {
            SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
            StampPattern p = c.pattern;
            p.seed = seed;
            std::vector<int> places;
            const std::vector<int64_t> stamps = stampsOf(p, places);
            avp::FrameGrid grid;
            const bool found = avp::findFrameGrid(stamps, AVRational{1, TimeScale}, stamps.front(), 0, grid);
            EXPECT_TRUE(found);
            if (!found)
                continue;
            EXPECT_EQ(grid.rate, p.rate);
            std::vector<int> indexes;
            for (int64_t stamp : stamps)
                indexes.push_back(grid.indexOf(stamp));
            EXPECT_EQ(misindexed(indexes, places), 0);
        }
    }
}

// Footage at every standard rate stamped in a time base's units: milliseconds (Matroska, WebM,
// FLV), 90 kHz, and QuickTime's time scales, with 0 to 10 % of its frames lost and with stamps
// moved by up to a unit either way, fitted as the readers fit it (from no stated rate, and from
// the stated one): the grid reads at the footage's rate and every frame takes its own place. At
// 120 and 240 fps in milliseconds neighbouring stamps lie 8, 8 and 9 (4, 4, 4 and 5) units apart,
// whose median says 125 (250) fps, and a lost frame left the fit nothing else to start from: read
// at 160 (280) fps with nearly every frame misplaced, or without a grid at 118.88 fps. At 240 fps
// in QuickTime's 1/600 s, stamps whose halves round down (0, 2, 5, 7 ...) read at 360 fps with
// every frame misplaced: that grid leaves every third place empty.
TEST(StreamStamps, FrameGridOfEveryRateInCoarseTimeBases)
{
    struct Case
    {
        int timeScale;
        std::vector<double> rates;
        std::vector<int> moved; // the largest moves tried, in units
        bool halvesDown = false; // stamps that lie half a unit off round down, not up
    };
    const std::vector<double> standard = {
        24000 / 1001.0,  24,  25, 30000 / 1001.0, 30, 48, 50, 60000 / 1001.0, 60, 90, 100,
        120000 / 1001.0, 120, 240};
    const Case cases[] = {
        {1000, standard, {0, 1}}, {90000, {120, 240}, {0}}, {600, {120, 240}, {0}},       {30000, {120, 240}, {0}},
        {600, {240}, {0}, true}};
    for (const Case& c : cases)
    {
        for (double rate : c.rates)
        {
            for (double lost : {0.0, 0.01, 0.1})
            {
                for (int moved : c.moved)
                {
                    SCOPED_TRACE(testing::Message() << rate << " fps in 1/" << c.timeScale << " s, "
                                                    << lost * 100 << " % lost, moved by " << moved
                                                    << (c.halvesDown ? ", halves rounded down" : ""));
                    // 3 s, each frame stamped at its time rounded to the unit, moved by up to
                    // `moved` units; one frame lost at least where frames are lost.
                    std::mt19937 random(1);
                    std::uniform_real_distribution<double> share(0, 1);
                    std::uniform_int_distribution<int> move(-moved, moved);
                    std::vector<int64_t> stamps;
                    std::vector<int> places;
                    const int count = static_cast<int>(3 * rate);
                    for (int k = 0; k < count; k++)
                    {
                        if (k > 0 && lost > 0 && (share(random) < lost || k == count / 2))
                            continue;
                        const double exact = k * c.timeScale / rate;
                        int64_t stamp = (c.halvesDown ? static_cast<int64_t>(std::ceil(exact - 0.5))
                                                      : std::llround(exact)) +
                                        (k > 0 ? move(random) : 0);
                        if (!stamps.empty())
                            stamp = std::max(stamp, stamps.back() + 1);
                        stamps.push_back(stamp);
                        places.push_back(k);
                    }
                    // A container's stated rate is where the fit starts when the stamps agree with it.
                    for (double stated : {0.0, lost > 0 ? 0.0 : rate})
                    {
                        avp::FrameGrid grid;
                        const bool found = avp::findFrameGrid(stamps, AVRational{1, c.timeScale},
                                                              stamps.front(), stated, grid);
                        EXPECT_TRUE(found) << "stated " << stated;
                        if (!found)
                            continue;
                        EXPECT_NEAR(grid.rate, rate, 1e-9 * rate) << "stated " << stated;
                        std::vector<int> indexes;
                        for (int64_t stamp : stamps)
                            indexes.push_back(grid.indexOf(stamp));
                        EXPECT_EQ(misindexed(indexes, places), 0) << "stated " << stated;
                    }
                }
            }
        }
    }
}

// A stall longer than the footage around it leaves the count of places it lost uncertain (see the
// measurement below), but the rate read is a standard one: around 8 s stalls in 10 s at 30 fps and
// 7 s at 24 fps, the fit read 29.779, 30.220, 30.335 or 24.121 fps on a few draws in a hundred. On
// about one draw in 300 around an 8 s stall, the 60 stamps lay closer to a grid at 34 to 47 fps,
// which left a place empty every few frames, than to their own: read at 36.963, 40.959 and 37 fps
// with 56 to 58 of the 60 frames misplaced.
TEST(StreamStamps, FrameGridOfALongStallReadsAStandardRate)
{
    const struct
    {
        double rate, before, stall;
        unsigned firstSeed, lastSeed;
    } series[] = {{30, 1, 8, 1001, 1100},  {30, 0.5, 8, 1001, 1100}, {30, 1.5, 8, 1001, 1100},
                  {24, 1.5, 7, 1001, 1100}, {30, 1, 8, 983, 983},     {30, 0.5, 8, 1138, 1138},
                  {30, 1.5, 8, 983, 983}};
    for (const auto& s : series)
    {
        for (unsigned seed = s.firstSeed; seed <= s.lastSeed; seed++)
        {
            SCOPED_TRACE(testing::Message() << s.rate << " fps, " << s.stall << " s stall after " << s.before
                                            << " s, seed " << seed);
            const StampPattern p =
                stalled(s.rate, 10, 0.012, static_cast<int>(std::lround(s.before * s.rate)), s.stall, seed);
            std::vector<int> places;
            const std::vector<int64_t> stamps = stampsOf(p, places);
            avp::FrameGrid grid;
            ASSERT_TRUE(avp::findFrameGrid(stamps, AVRational{1, TimeScale}, stamps.front(), 0, grid));
            const double whole = std::round(grid.rate), ntsc = std::round(grid.rate * 1.001) * 1000 / 1001;
            EXPECT_TRUE(grid.rate == whole || grid.rate == ntsc) << grid.rate;
            EXPECT_NEAR(grid.rate, s.rate, 0.002 * s.rate);
        }
    }
}

// A camera's own rate that is no standard one (12.5 fps: PAL CCTV and dashcams at half rate; 7.5
// and 6.25 fps: webcams and time-lapses), its stamps scattered by 8 to 20 ms, with or without a
// twentieth or a tenth of its frames lost: read at the rate its stamps fit, which the writers
// refuse, every frame at its place. (Read at 12.987, 12, 7.992, 7 and 6 fps: the spacing of 10 s
// of such stamps allows standard rates 4 % away, and the output ran that much fast or slow without
// a word. Over 10 s with losses, seeds 5, 7, 30 and 42 went wrong on 33 of their 96 draws: 21
// fitted no grid, no start lying near enough the camera's rate for the fit to grow to its grid,
// and read at 11, 11.988, 12, 6.993 or 7 fps; 12 put a third or more of their frames a place off
// at 6.00 to 6.11 or 7.35 fps.)
TEST(StreamStamps, FrameGridOfARateOfItsOwnKeepsIt)
{
    for (double rate : {12.5, 7.5, 6.25})
    {
        for (double spread : {0.008, 0.012, 0.016, 0.020})
        {
            for (int seconds : {10, 60})
            {
                for (double lost : {0.0, 0.05, 0.1})
                {
                    // Over 10 s without losses, seeds 26, 31, 42 and 55 fitted no grid (no fit
                    // started near the camera's rate) and read as 12, 12.987, 7.992 or 6 fps; 37
                    // and 49 put a third of the frames a place off at 7.65 or 6.40 fps. With losses,
                    // which lengthen the median distance, 23 of the first three seeds' 144 draws
                    // fitted no grid.
                    const std::vector<unsigned> seeds =
                        lost > 0 ? std::vector<unsigned>{1, 2, 3, 5, 7, 30, 42}
                                 : std::vector<unsigned>{1, 2, 3, 26, 31, 37, 42, 49, 55};
                    for (unsigned seed : seeds)
                    {
                        SCOPED_TRACE(testing::Message()
                                     << rate << " fps, " << spread * 1000 << " ms, " << seconds << " s, "
                                     << lost * 100 << " % lost, seed " << seed);
                        StampPattern p =
                            pattern(rate, static_cast<int>(seconds * rate), StampPattern::Uniform, spread);
                        p.seed = seed;
                        p.lostShare = lost;
                        std::vector<int> places;
                        const std::vector<int64_t> stamps = stampsOf(p, places);
                        avp::FrameGrid grid;
                        ASSERT_TRUE(avp::findFrameGrid(stamps, AVRational{1, TimeScale}, stamps.front(), 0, grid));
                        EXPECT_NEAR(grid.rate, rate, 0.002 * rate);
                        std::vector<int> indexes;
                        for (int64_t stamp : stamps)
                            indexes.push_back(grid.indexOf(stamp));
                        EXPECT_EQ(misindexed(indexes, places), 0);
                    }
                }
            }
        }
    }
}

// Footage whose rate changes (a phone that slows in low light, a burst of slow motion) fits no
// grid and reads at the standard rate of its most common spacing, also in milliseconds (120 fps
// frames 8, 8 and 9 units apart); stamps scattered over whole periods, whose spacing is no rate, a
// pile of frames a millisecond apart, and frames stamped in clumps (whose most common spacing,
// 1.33 periods, comes in pairs), at the standard rate nearest their average. (They read
// at their average, 20.3, 46.2, 71.7 or 31.6 fps, which the writers refuse.) A most common
// spacing at a camera's own rate (12.5 fps after 25) is read as it is, which the writers
// refuse, not as the standard rate nearest it (12.987 fps, which they wrote 3.9 % fast).
TEST(StreamStamps, FramesWithoutAGridReadTheRateOfTheirMostCommonSpacing)
{
    struct Stretch
    {
        double seconds, rate;
    };
    const struct
    {
        const char* what;
        std::vector<Stretch> stretches;
        double spread; // seconds either way
        int timeScale;
        double rate;
    } cases[] = {
        {"30, 20, then 15 fps", {{2, 30}, {2, 20}, {3.333, 15}}, 0, 90000, 30},
        {"25, 20, then 15 fps", {{2, 25}, {2, 20}, {2.333, 15}}, 0, 90000, 25},
        {"30, 20, then 15 fps, ±2 ms", {{3, 30}, {3, 20}, {4, 15}}, 0.002, 90000, 30},
        {"60 then 40 fps", {{3, 60}, {7, 40}}, 0.001, 90000, 40},
        {"60 then 40 fps, even", {{3, 60}, {7, 40}}, 0, 90000, 40},
        {"60 then 40 fps, in ms", {{3, 60}, {7, 40}}, 0, 1000, 40},
        {"29.97 then 20 fps, in ms", {{5, 30000 / 1001.0}, {3, 20}}, 0, 1000, 30000 / 1001.0},
        {"120 fps burst in 30", {{2, 30}, {3, 120}, {5, 30}}, 0, 90000, 120},
        {"120 fps burst in 30, in ms", {{2, 30}, {3, 120}, {5, 30}}, 0, 1000, 120},
        {"scattered over whole periods", {{10, 30}}, 0.05, 90000, 30},
        {"clumped: a third of a period apart, then a gap", {{10, 30}}, 0, 90000, 30},
        {"scattered over whole periods, piled", {{10, 30}}, 0.08, 90000, 30},
        {"25 then 12.5 fps", {{3, 25}, {7, 12.5}}, 0, 90000, 12.5},
        {"25 then 12.5 fps, in ms", {{3, 25}, {7, 12.5}}, 0, 1000, 12.5},
    };
    for (const auto& c : cases)
    {
        for (unsigned seed = 1; seed <= 3; seed++)
        {
            SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
            std::mt19937 random(seed);
            std::uniform_real_distribution<double> moved(-c.spread, c.spread);
            std::vector<int64_t> stamps;
            if (std::string(c.what).rfind("clumped", 0) == 0)
            {
                // Frame n at (n + (n mod 3) / 3) periods: spacings of 4/3, 4/3 and 1/3 periods.
                for (int n = 0; n <= 300; n++)
                    stamps.push_back(std::llround((n + n % 3 / 3.0) * c.timeScale / c.rate));
            }
            double start = 0;
            for (const Stretch& stretch : stamps.empty() ? c.stretches : std::vector<Stretch>{})
            {
                const int frames = static_cast<int>(std::lround(stretch.seconds * stretch.rate));
                for (int k = 0; k < frames; k++)
                {
                    const double taken = start + k / stretch.rate + (stamps.empty() ? 0 : moved(random));
                    int64_t stamp = std::llround(taken * c.timeScale);
                    if (!stamps.empty())
                        stamp = std::max(stamp, stamps.back() + c.timeScale / 1000);
                    stamps.push_back(stamp);
                }
                start += frames / stretch.rate;
            }
            EXPECT_NEAR(avp::fallbackFrameRate(stamps, AVRational{1, c.timeScale}, 0), c.rate, 1e-9);
        }
    }
}

// A stray frame takes the nearest free place in stamp order: two frames never share an index and
// indexes rise with the stamps. Frame 5 stamped 0.6 periods late lands on place 6, where frame 6
// lies: it keeps 5. Frame 9 stamped 0.6 periods early keeps 9; frame 12, whose neighbour 11 was
// lost, stamped 0.7 periods early, takes the free place 11 (nothing tells it from frame 11).
TEST(StreamStamps, FrameGridGivesAStrayFrameTheNearestFreePlace)
{
    const double period = TimeScale / 30.0;
    std::vector<int64_t> stamps;
    std::vector<int> places;
    for (int k = 0; k < 120; k++)
    {
        if (k == 11)
            continue;
        const double moved = k == 5 ? 0.6 : k == 9 ? -0.6 : k == 12 ? -0.7 : 0.0;
        stamps.push_back(std::llround((k + moved) * period));
        places.push_back(k == 12 ? 11 : k);
    }
    double rate = 0;
    std::vector<int> indexes;
    ASSERT_TRUE(gridPlaces(stamps, 30, rate, indexes));
    EXPECT_EQ(rate, 30);
    EXPECT_EQ(indexes, places);
}

// Stamps that fit no grid give none rather than a wrong one: even stamps twice as close as the
// starting rate says, stamps scattered over whole periods, too few stamps, and damaged ones.
TEST(StreamStamps, FrameGridOfTooFewOrWildStamps)
{
    avp::FrameGrid grid;
    EXPECT_FALSE(avp::fitFrameGrid({}, AVRational{1, 90000}, AV_NOPTS_VALUE, 30, grid));
    EXPECT_FALSE(avp::fitFrameGrid({3000}, AVRational{1, 90000}, AV_NOPTS_VALUE, 30, grid));
    EXPECT_FALSE(avp::fitFrameGrid({AV_NOPTS_VALUE, AV_NOPTS_VALUE, 3000}, AVRational{1, 90000},
                                   AV_NOPTS_VALUE, 30, grid));
    EXPECT_FALSE(avp::fitFrameGrid({0, 3000, 6000}, AVRational{0, 1}, AV_NOPTS_VALUE, 30, grid));
    EXPECT_FALSE(avp::fitFrameGrid({0, 3000, 6000}, AVRational{1, 90000}, AV_NOPTS_VALUE, 0, grid));
    std::vector<int64_t> doubled;
    for (int k = 0; k < 120; k++)
        doubled.push_back(1500 * k);
    EXPECT_FALSE(avp::fitFrameGrid(doubled, AVRational{1, 90000}, AV_NOPTS_VALUE, 30, grid));
    // 60 fps stamps moved by up to 12 ms (most of a period either way) fit no grid.
    std::vector<int> places;
    const std::vector<int64_t> wild = stampsOf(pattern(60, 600, StampPattern::Uniform, 0.012), places);
    EXPECT_FALSE(avp::fitFrameGrid(wild, AVRational{1, 90000}, wild.front(), 60, grid));
    std::mt19937 random(5);
    std::uniform_int_distribution<int64_t> anywhere(0, 300 * 3000);
    std::vector<int64_t> scattered;
    for (int k = 0; k < 300; k++)
        scattered.push_back(anywhere(random));
    std::sort(scattered.begin(), scattered.end());
    EXPECT_FALSE(avp::fitFrameGrid(scattered, AVRational{1, 90000}, scattered.front(), 30, grid));

    std::vector<int64_t> stamps;
    for (int k = 0; k < 60; k++)
        stamps.push_back(INT64_MIN + 10 + 3000LL * k);
    stamps.push_back(INT64_MAX);
    stamps.push_back(AV_NOPTS_VALUE);
    ASSERT_TRUE(avp::fitFrameGrid(stamps, AVRational{1, 90000}, AV_NOPTS_VALUE, 30, grid));
    EXPECT_EQ(grid.rate, 30);
    EXPECT_EQ(grid.origin, INT64_MIN + 10);
    EXPECT_EQ(grid.indexOf(INT64_MIN + 10 + 3000LL * 59), 59);
    EXPECT_EQ(grid.indexOf(INT64_MAX), -1);
    for (int64_t first : {INT64_MAX, INT64_MIN + 1})
        EXPECT_FALSE(avp::fitFrameGrid({0, 3000, 6000, 9000}, AVRational{1, 90000}, first, 30, grid))
            << first;
}

// Stamps that fit no grid numbered in the order they come: each frame's index is its count (in
// any order, unknown stamps and a stamp given twice left out), a seek to an index finds that
// frame's stamp, and stamps after the last frame's (frames an index of decoding stamps leaves out)
// take the places after it, a period apart; none for no stamp or no rate.
TEST(StreamStamps, FramesWithoutAGridAreNumberedInOrder)
{
    const std::vector<int64_t> stamps = {9000, 0, AV_NOPTS_VALUE, 2500, 3100, 3100, 12400, 5000};
    avp::FrameGrid grid;
    ASSERT_TRUE(avp::numberInOrder(stamps, AVRational{1, 90000}, 30, grid));
    EXPECT_EQ(grid.rate, 30);
    const std::vector<int64_t> ordered = {0, 2500, 3100, 5000, 9000, 12400};
    for (size_t i = 0; i < ordered.size(); i++)
    {
        EXPECT_EQ(grid.indexOf(ordered[i]), static_cast<int>(i));
        int64_t stamp = 0;
        double spacing = 0;
        ASSERT_TRUE(grid.seekTargetOf(static_cast<int>(i), stamp, spacing));
        EXPECT_EQ(stamp, ordered[i]);
    }
    EXPECT_EQ(grid.indexOf(12400 + 3000), 6);
    EXPECT_EQ(grid.indexOf(12400 + 6100), 7);
    EXPECT_EQ(grid.indexOf(4000), -1); // between frames 2 and 3: no place of its own
    int64_t stamp = 0;
    double spacing = 0;
    ASSERT_TRUE(grid.seekTargetOf(7, stamp, spacing));
    EXPECT_EQ(stamp, 12400 + 6000);
    EXPECT_FALSE(avp::numberInOrder({AV_NOPTS_VALUE}, AVRational{1, 90000}, 30, grid));
    EXPECT_FALSE(avp::numberInOrder({0, 3000}, AVRational{1, 90000}, 0, grid));
    EXPECT_FALSE(avp::numberInOrder({0, 3000}, AVRational{0, 1}, 30, grid));
}

namespace
{

// A 160x120 clip of the pattern's frames, each showing its place, at <TestDir>/<name>.<container>
// (B-frames unless asked otherwise), made once like the other fixtures; empty on failure.
std::string numberedClip(const std::string& name, const StampPattern& p, const std::string& container,
                         std::vector<int>& places, int bFrames = 2)
{
    namespace fs = std::filesystem;
    const std::vector<int64_t> stamps = stampsOf(p, places);
    std::error_code ignored;
    fs::create_directories(TestDir, ignored);
    const fs::path target = fs::path(TestDir) / (name + "." + container);
    if (fs::exists(target, ignored))
        return target.string();
    const fs::path partial =
        fs::path(TestDir) / ("partial-" + std::to_string(getpid()) + "-" + name + "." + container);
    TestVideoSpec spec;
    spec.width = 160;
    spec.height = 120;
    spec.fpsNum = static_cast<int>(std::lround(p.rate * 1001));
    spec.fpsDen = 1001;
    spec.gop = 30;
    spec.bFrames = bFrames;
    spec.audioCodec = "";
    spec.timeScale = TimeScale;
    spec.stamps.assign(stamps.begin(), stamps.end());
    testsupport::TestVideoWriter writer;
    bool written = writer.open(partial.string(), spec);
    for (size_t i = 0; written && i < places.size(); i++)
        written = writer.writeFrame(testsupport::renderBarcodeFrame(spec, places[i]));
    written = written && writer.close();
    std::error_code renamed;
    if (!written || (fs::rename(partial, target, renamed), renamed))
    {
        fs::remove(partial, ignored);
        return std::string();
    }
    return target.string();
}

// What the reader makes of a numbered clip.
struct ReadOut
{
    bool opened = false;
    double rate = 0;
    bool grid = false;
    int frames = 0, misindexed = 0, misread = 0;
    int seeks = 0, seeksWrong = 0;
    int indexEnd = 0; // the frame count the reader gives: the place after the last frame
    int lastIndex = -1; // the highest index read
};

// Reads every frame (its index against the place it shows), then seeks by index to every
// seekStep-th place, to every place after a lost one and to every lost place (the next frame kept
// is delivered).
ReadOut readOut(const std::string& path, const std::vector<int>& places, int seekStep)
{
    ReadOut out;
    AudioVideoReader3 reader;
    out.opened = reader.open(path, false, -1, true, avp::PixelTypeBGR24);
    if (!out.opened)
        return out;
    out.rate = reader.getVideoFps();
    out.indexEnd = reader.getVideoNumFrames();
    long long int origin = 0;
    out.grid = reader.getVideoFrameGrid(origin);
    AudioVideoFrame frame;
    while (nextVideo(reader, frame))
    {
        const size_t n = static_cast<size_t>(out.frames++);
        out.misread += n >= places.size() || barcodeOf(frame) != places[n];
        out.misindexed += frame.frameIndex != barcodeOf(frame);
        out.lastIndex = std::max(out.lastIndex, frame.frameIndex);
    }
    out.misread += static_cast<int>(places.size()) != out.frames;
    std::vector<int> targets;
    for (size_t i = 0; i < places.size(); i += seekStep)
        targets.push_back(places[i]);
    for (size_t i = 1; i < places.size(); i++)
    {
        if (places[i] > places[i - 1] + 1)
        {
            targets.push_back(places[i - 1] + 1);
            targets.push_back(places[i]);
        }
    }
    for (int target : targets)
    {
        const int expected = *std::lower_bound(places.begin(), places.end(), target);
        out.seeks++;
        out.seeksWrong += !reader.seekByIndex(target) || !nextVideo(reader, frame) ||
                          barcodeOf(frame) != expected || frame.frameIndex != expected;
    }
    return out;
}

struct ClipCase
{
    const char* name;
    StampPattern pattern;
    const char* container;
    // How the clip is changed after it is written: "" not at all; "remux": written as MP4 and
    // remuxed by the ffmpeg program ("ffmpeg -i cam.mp4 -c copy cam.avi"); "flv-no-metadata":
    // remuxed into FLV without its metadata (no stated rate); "webm": encoded again in VP9 into
    // WebM by the ffmpeg program, keeping the stamps; "mkv-no-default-duration": a
    // Matroska file whose default duration is blanked out (mkvpropedit --delete default-duration).
    const char* change = "";
    int bFrames = 2; // of a clip written as it is
};

// Blanks the first Matroska DefaultDuration element (ID 23 E3 83, a value of up to 8 bytes) into
// a Void element of the same length; false when there is none.
bool blankDefaultDuration(const std::string& path)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find("\x23\xE3\x83");
    if (at == std::string::npos || at + 3 >= bytes.size())
        return false;
    const int length = static_cast<unsigned char>(bytes[at + 3]) - 0x80; // one-byte size
    if (length < 1 || length > 8)
        return false;
    const std::string blank = std::string("\xEC") + static_cast<char>(0x80 + length + 2) + std::string(length + 2, '\0');
    file.clear();
    file.seekp(static_cast<std::streamoff>(at));
    return static_cast<bool>(file.write(blank.data(), static_cast<std::streamsize>(blank.size())));
}

// The clip of the case, changed as it says; empty on failure.
std::string clipOf(const ClipCase& c, std::vector<int>& places)
{
    namespace fs = std::filesystem;
    const std::string change = c.change;
    if (change.empty())
        return numberedClip(c.name, c.pattern, c.container, places, c.bFrames);
    // AVI keeps no presentation stamps: a decoder can only stamp its frames in order without
    // B-frames.
    const bool avi = std::string(c.container) == "avi";
    const std::string written = numberedClip(avi ? std::string(c.name) + "-b0" : c.name, c.pattern,
                                             change == "mkv-no-default-duration" ? c.container : "mp4", places,
                                             avi ? 0 : 2);
    if (written.empty())
        return written;
    const std::string target =
        TestDir + "/" + fs::path(written).stem().string() + "-" + change + "." + c.container;
    std::error_code ignored;
    if (fs::exists(target, ignored))
        return target;
    const std::string partial = TestDir + "/partial-" + std::to_string(getpid()) + "-" + fs::path(target).filename().string();
    bool made = false;
    if (change == "remux" || change == "flv-no-metadata")
        made = std::system(("ffmpeg -v error -nostdin -y -i '" + written + "' -c copy " +
                            (change == "remux" ? "" : "-flvflags no_metadata ") + "'" + partial + "'")
                               .c_str()) == 0;
    else if (change == "webm")
        made = std::system(
                   ("ffmpeg -v error -nostdin -y -i '" + written +
                    "' -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 2M -g 30 -fps_mode passthrough '" +
                    partial + "'")
                       .c_str()) == 0;
    else if (change == "mkv-no-default-duration")
        made = fs::copy_file(written, partial, fs::copy_options::overwrite_existing, ignored) &&
               blankDefaultDuration(partial);
    std::error_code renamed;
    if (!made || (fs::rename(partial, target, renamed), renamed))
    {
        fs::remove(partial, ignored);
        return std::string();
    }
    return target;
}

// Footage that lost a frame mid-clip and its last frame but one.
StampPattern lastButOneLost(double rate, int places, double spread, int midClip)
{
    return with(pattern(rate, places, StampPattern::Uniform, spread),
                [&](StampPattern& p) { p.lost = {midClip, places - 2}; });
}

// Evenly stamped footage that lost the frame in the middle.
StampPattern lostMidClip(double rate, int places)
{
    return with(pattern(rate, places, StampPattern::Even, 0),
                [places](StampPattern& p) { p.lost = {places / 2}; });
}

std::vector<ClipCase> clipCases()
{
    using S = StampPattern;
    return {
        {"lost100-109",
         with(pattern(30, 300, S::Uniform, 0.012),
              [](S& p) {
                  for (int k = 100; k < 110; k++)
                      p.lost.push_back(k);
              }),
         "mp4"},
        {"lost-every33rd", with(pattern(30, 300, S::Uniform, 0.012), [](S& p) { p.everyNth = 33; }), "mp4"},
        {"lost10pc-s3",
         with(pattern(30, 300, S::Uniform, 0.012),
              [](S& p) {
                  p.lostShare = 0.10;
                  p.seed = 3;
              }),
         "mp4"},
        {"stall1s-lost5pc",
         with(pattern(30, 450, S::Uniform, 0.012),
              [](S& p) {
                  p.stallAt = 200;
                  p.stall = 30;
                  p.lostShare = 0.05;
              }),
         "ts"},
        {"bell7ms-s2", with(pattern(30, 300, S::Bell, 0.007), [](S& p) { p.seed = 2; }), "mp4"},
        {"bell7ms-s4", with(pattern(30, 300, S::Bell, 0.007), [](S& p) { p.seed = 4; }), "mov"},
        {"60s-plus300ppm", with(pattern(30, 1800, S::Uniform, 0.012), [](S& p) { p.ppm = 300; }), "mp4"},
        // Stamps close enough to their places that FFmpeg's own guess of the rate looks plausible:
        // the grid runs all the same. A clock 300 ppm fast moved frames to a neighbour's index from
        // about 40 s on; MPEG-TS took its rate from the first few stamps (29.97 and 29.75 for these
        // seeds), Matroska without a default duration and FLV without metadata from their
        // millisecond time base (1000), AVI remuxed from MP4 from its ticks (600).
        {"60s-5ms-plus300ppm", with(pattern(30, 1800, S::Uniform, 0.005), [](S& p) { p.ppm = 300; }), "mp4"},
        {"60s-4ms-plus50ppm-s3",
         with(pattern(30, 1800, S::Uniform, 0.004),
              [](S& p) {
                  p.ppm = 50;
                  p.seed = 3;
              }),
         "ts"},
        {"60s-bell3ms-s7", with(pattern(30, 1800, S::Bell, 0.003), [](S& p) { p.seed = 7; }), "ts"},
        {"bell7ms-every20th", with(pattern(30, 300, S::Bell, 0.007), [](S& p) { p.everyNth = 20; }), "mkv",
         "mkv-no-default-duration"},
        {"bell7ms-every20th", with(pattern(30, 300, S::Bell, 0.007), [](S& p) { p.everyNth = 20; }), "flv",
         "flv-no-metadata"},
        {"bell7ms-every20th", with(pattern(30, 300, S::Bell, 0.007), [](S& p) { p.everyNth = 20; }), "avi",
         "remux"},
        // The last frame lost: with B-frames (two frames presented after the last decoding stamp
        // of the index) the count ended on the last frame's index, at every rate.
        {"lost150-298", lastButOneLost(30, 300, 0.012, 150), "mp4"},
        {"lost150-298", lastButOneLost(30, 300, 0.012, 150), "mov"},
        {"lost150-298-b0", lastButOneLost(30, 300, 0.012, 150), "mp4", "", 0},
        {"12fps-lost60-118", lastButOneLost(12, 120, 0.012, 60), "mp4"},
        {"240fps-lost1200-2398", lastButOneLost(240, 2400, 0.0015, 1200), "mp4"},
        // A phone that stalled 3 s of 10 (its frames 100-189 lost) read at 20.979 and 21 fps
        // without a grid on these draws: 207 and 208 of its 210 frames took another index and 31
        // of 32 seeks landed on another frame; one that stalled 4 s, at 17.982 on any draw.
        {"stall3s-s4", stalled(30, 10, 0.012, 100, 3, 4), "mp4"},
        {"stall3s-s5", stalled(30, 10, 0.012, 100, 3, 5), "ts"},
        {"stall4s", stalled(30, 10, 0.012, 100, 4), "mkv"},
        // Slow motion (120 and 240 fps) and screen recordings (120 fps) in the containers that
        // stamp in milliseconds, that lost a frame mid-clip: neighbouring stamps lie 8, 8 and 9 ms
        // apart (4, 4, 4 and 5), whose median says 125 (250) fps. They read at 160 (280) fps with
        // all but a few frames misplaced.
        {"120fps-lost-one", lostMidClip(120, 360), "mkv"},
        {"120fps-lost-one", lostMidClip(120, 360), "webm", "webm"},
        {"120fps-lost-one", lostMidClip(120, 360), "flv", "remux"},
        {"240fps-lost-one", lostMidClip(240, 480), "mkv"},
        {"240fps-lost-one", lostMidClip(240, 480), "flv", "remux"},
        {"120fps-lost-one", lostMidClip(120, 360), "mkv", "mkv-no-default-duration"},
        {"240fps-lost-one", lostMidClip(240, 480), "flv", "flv-no-metadata"},
    };
}

// Seeks in MPEG-TS land between key frames, on which the decoder reports missing references.
class NumberedClips : public testing::Test
{
protected:
    void SetUp() override { av_log_set_level(AV_LOG_FATAL); }
    void TearDown() override { av_log_set_level(AV_LOG_ERROR); }
};

} // namespace

// Numbered clips of footage that lost many frames (10 at once, every 33rd, 10 % at random, a
// second's stall and 5 % more, in MPEG-TS), of stamps scattered like a bell (some frames stray
// beyond half a period), and of a clock 300 ppm fast over a minute; also where FFmpeg's own guess
// of the rate looked plausible, clips at 12, 30 and 240 fps that lost their last frame but one, and
// clips at 120 and 240 fps in millisecond stamps (see clipCases): the reader reads them at their
// rate on a grid, indexes every frame by the place it shows, counts to the place after the last
// frame, and a seek by index delivers the frame of that place (or after a lost place, the next
// frame kept).
TEST_F(NumberedClips, KeepEveryFrameAtItsPlace)
{
    for (const ClipCase& c : clipCases())
    {
        SCOPED_TRACE(testing::Message() << c.name << "." << c.container);
        std::vector<int> places;
        const std::string path = clipOf(c, places);
        ASSERT_FALSE(path.empty());
        const ReadOut out = readOut(path, places, places.size() > 1000 ? 61 : 7);
        ASSERT_TRUE(out.opened);
        EXPECT_EQ(out.misread, 0) << "the clip no longer holds the frames it was made from";
        EXPECT_EQ(out.rate, c.pattern.rate);
        EXPECT_TRUE(out.grid);
        EXPECT_EQ(out.misindexed, 0) << "of " << out.frames;
        EXPECT_EQ(out.seeksWrong, 0) << "of " << out.seeks;
        EXPECT_EQ(out.indexEnd, places.back() + 1);
    }
}

// Clips whose stamps fit no grid: stamps scattered by 16 ms at 30 fps around a 3 s stall, a 120 fps
// stretch inside 30 fps footage, stamps scattered over whole periods. Their frames are numbered in
// the order they come: read in order, each takes the index after the one before from 0, the count
// is the frames held, and a seek to an index delivers that frame. The indexes came from the stamps
// at the average's rate: 204 of the 210 frames around a stall read under another index than their
// count, and 29 of 30 seeks landed on another frame.
TEST_F(NumberedClips, StampsThatFitNoGridNumberTheFramesInOrder)
{
    const StampPattern stall = with(stalled(30, 10, 0.016, 100, 3), [](StampPattern& p) { p.seed = 2; });
    const StampPattern faster = with(pattern(30, 300, StampPattern::Uniform, 0.004), [](StampPattern& p) {
        p.slowerFrom = 100;
        p.slowerRate = 120;
        p.lost = {};
        for (int k = 100; k < 300; k++)
            if (k >= 200 && k % 4 != 0)
                p.lost.push_back(k);
    });
    const ClipCase cases[] = {
        {"nogrid-stall3s-16ms", stall, "mp4"},
        {"nogrid-stall3s-16ms", stall, "ts"},
        {"nogrid-stretch120", faster, "mkv"},
        {"wild", pattern(30, 300, StampPattern::Uniform, 0.05), "flv", "flv-no-metadata"},
    };
    for (const ClipCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << "." << c.container);
        std::vector<int> places;
        const std::string path = clipOf(c, places);
        ASSERT_FALSE(path.empty());
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
        long long int origin = 0;
        ASSERT_FALSE(reader.getVideoFrameGrid(origin)) << "the clip no longer shows the case";
        EXPECT_EQ(reader.getVideoNumFrames(), static_cast<int>(places.size()));
        AudioVideoFrame frame;
        int read = 0, misread = 0, misindexed = 0;
        while (nextVideo(reader, frame))
        {
            misread += read >= static_cast<int>(places.size()) || barcodeOf(frame) != places[read];
            misindexed += frame.frameIndex != read;
            read++;
        }
        EXPECT_EQ(read, static_cast<int>(places.size()));
        EXPECT_EQ(misread, 0) << "the clip no longer holds the frames it was made from";
        EXPECT_EQ(misindexed, 0) << "of " << read;
        int seeks = 0, seeksWrong = 0;
        for (int index = static_cast<int>(places.size()) - 1; index >= 0; index -= 7)
        {
            seeks++;
            seeksWrong += !reader.seekByIndex(index) || !nextVideo(reader, frame) ||
                          barcodeOf(frame) != places[index] || frame.frameIndex != index;
        }
        EXPECT_EQ(seeksWrong, 0) << "of " << seeks;
    }
}

// A phone that records 60 fps for 2 s, then 30 fps, fits no grid and reads at 30 fps: on a rig's
// time line at 30 fps each place shows its frame stamped last at or before the place's time (the
// first frame's stamp its origin), in every container, also where the time base rounds the stamps
// to milliseconds (Matroska, FLV: frame 4 at 67 ms shows at the place of 66.7 ms); the video
// covers the places up to its last frame's, and a seek to the frame of a place lands on it.
TEST_F(NumberedClips, FramesWithoutAGridAreShownAtThePlaceOfTheirTime)
{
    const StampPattern dropping = with(pattern(60, 360, StampPattern::Even, 0), [](StampPattern& p) {
        p.slowerFrom = 120;
        p.slowerRate = 30;
    });
    const ClipCase cases[] = {
        {"dropping-60-30", dropping, "mp4"},
        {"dropping-60-30", dropping, "mkv"},
        {"dropping-60-30", dropping, "ts"},
        {"dropping-60-30", dropping, "mov", "remux"},
        {"dropping-60-30", dropping, "flv", "flv-no-metadata"},
        {"dropping-60-30", dropping, "avi", "remux"},
    };
    auto shownAt = [](int place) { return place < 60 ? 2 * place : place + 60; };
    for (const ClipCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << "." << c.container);
        std::vector<int> places;
        const std::string path = clipOf(c, places);
        ASSERT_FALSE(path.empty());
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
        long long int origin = 0, first = 0, last = 0;
        ASSERT_FALSE(reader.getVideoFrameGrid(origin)) << "the clip no longer shows the case";
        ASSERT_TRUE(reader.getVideoStampRange(first, last));
        EXPECT_EQ(origin, first);
        EXPECT_EQ(reader.getVideoFps(), 30);
        EXPECT_EQ(reader.getVideoPlaceCount(30), 300);
        int wrong = 0;
        for (int place = -2; place < 310; place++)
        {
            const int expected = place < 0 ? 0 : place >= 300 ? 359 : shownAt(place);
            wrong += reader.getVideoFrameAtPlace(place, 30) != expected;
        }
        EXPECT_EQ(wrong, 0) << "of 312";
        AudioVideoFrame frame;
        int seeks = 0, seeksWrong = 0;
        for (int place = 299; place >= 0; place -= 13)
        {
            seeks++;
            const int index = reader.getVideoFrameAtPlace(place, 30);
            seeksWrong += !reader.seekByIndex(index) || !nextVideo(reader, frame) ||
                          barcodeOf(frame) != shownAt(place) || frame.frameIndex != shownAt(place);
        }
        EXPECT_EQ(seeksWrong, 0) << "of " << seeks;
    }
    // Video on a grid: its places are its frame indexes.
    std::vector<int> places;
    const std::string even = clipOf({"even-30", pattern(30, 90, StampPattern::Even, 0), "mp4"}, places);
    ASSERT_FALSE(even.empty());
    AudioVideoReader3 reader;
    ASSERT_TRUE(reader.open(even, false, -1, true, avp::PixelTypeBGR24));
    long long int first = 0, last = 0;
    EXPECT_FALSE(reader.getVideoStampRange(first, last));
    EXPECT_EQ(reader.getVideoFrameAtPlace(41, 25), 41);
    EXPECT_EQ(reader.getVideoPlaceCount(25), 90);
}

// Clips whose frames do not all lie on one grid: a camera that slows from 30 to 24 fps from place
// 150 on (its stamps fit no grid, and the rate read is their average) or late in the clip (a 30
// fps grid on which the slower frames leave places empty), with and without B-frames; and
// stamps that fit no grid read at the standard rate just above their average (a frame lost).
// Whatever indexes the reader gives, the count ends right after the last one. With B-frames the
// two frames presented last were counted as if they took the next places (299 counted and 299 the
// last index read; 323 and 324 from 200 on, 303 and 304 from 280); the count of stamps that fit no
// grid was the frames held (299) below the last index (299 at 29.97 fps).
TEST_F(NumberedClips, TheCountEndsRightAfterTheLastIndexRead)
{
    const StampPattern slower = with(pattern(30, 300, StampPattern::Uniform, 0.012), [](StampPattern& p) {
        p.slowerFrom = 150;
        p.slowerRate = 24;
        p.lost = {298};
    });
    const StampPattern wild = with(pattern(30, 300, StampPattern::Uniform, 0.05), [](StampPattern& p) {
        p.lost = {150};
        p.seed = 3;
    });
    const ClipCase cases[] = {
        {"30to24-lost298", slower, "mp4"},
        {"30to24-lost298", slower, "mov"},
        {"30to24-lost298-b0", slower, "mp4", "", 0},
        {"30to24-at200-lost298", with(slower, [](StampPattern& p) { p.slowerFrom = 200; }), "mp4"},
        {"30to24-at280-lost298", with(slower, [](StampPattern& p) { p.slowerFrom = 280; }), "mp4"},
        {"wild-lost150-s3", wild, "mp4"},
        {"wild-lost150-s3", wild, "ts"},
    };
    for (const ClipCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << "." << c.container);
        std::vector<int> places;
        const std::string path = clipOf(c, places);
        ASSERT_FALSE(path.empty());
        const ReadOut out = readOut(path, places, 1 << 30);
        ASSERT_TRUE(out.opened);
        EXPECT_EQ(out.misread, 0) << "the clip no longer holds the frames it was made from";
        EXPECT_EQ(out.indexEnd, out.lastIndex + 1);
    }
}

// Evenly stamped footage at the common rates, in the 1/90000 s time base phones use (23.976 fps
// frames lie 3753 and 3754 units apart), in every container the import takes, with and without a
// stated rate (millisecond stamps in Matroska and FLV, AVI's ticks): read at its own rate exactly,
// on a grid, frame after frame, counted to its last frame, and a seek by index delivers the frame.
TEST_F(NumberedClips, EvenlyStampedFootageKeepsItsRate)
{
    const struct
    {
        double rate;
        const char* container;
        const char* change;
    } cases[] = {{24000 / 1001.0, "mp4", ""},
                 {24, "mp4", ""},
                 {25, "mp4", ""},
                 {30000 / 1001.0, "mp4", ""},
                 {30, "mp4", ""},
                 {50, "mp4", ""},
                 {60000 / 1001.0, "mp4", ""},
                 {60, "mp4", ""},
                 {30000 / 1001.0, "ts", ""},
                 {60, "ts", ""},
                 {24000 / 1001.0, "ts", ""},
                 {25, "mov", ""},
                 {60000 / 1001.0, "mov", ""},
                 {24000 / 1001.0, "mkv", ""},
                 {30000 / 1001.0, "mkv", ""},
                 {60, "mkv", ""},
                 {30000 / 1001.0, "mkv", "mkv-no-default-duration"},
                 {24, "flv", "remux"},
                 {30000 / 1001.0, "flv", "flv-no-metadata"},
                 {60, "flv", "remux"},
                 {24000 / 1001.0, "avi", "remux"},
                 {30, "avi", "remux"},
                 {60000 / 1001.0, "avi", "remux"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " fps, " << c.container << " " << c.change);
        const std::string name = "even-" + std::to_string(std::lround(c.rate * 1000));
        const ClipCase clip{name.c_str(), pattern(c.rate, 90, StampPattern::Even, 0), c.container, c.change};
        std::vector<int> places;
        const std::string path = clipOf(clip, places);
        ASSERT_FALSE(path.empty());
        const ReadOut out = readOut(path, places, 4);
        ASSERT_TRUE(out.opened);
        EXPECT_EQ(out.misread, 0) << "the clip no longer holds the frames it was made from";
        EXPECT_EQ(out.rate, c.rate);
        EXPECT_TRUE(out.grid);
        EXPECT_EQ(out.misindexed, 0) << "of " << out.frames;
        EXPECT_EQ(out.seeksWrong, 0) << "of " << out.seeks;
        EXPECT_EQ(out.indexEnd, 90);
    }
}

// The figures of the cases above and of longer and more random clips, before and after a change:
// rate read, grid found, frames misindexed, seeks by index wrong; and the time the reader takes to
// open 10-min clips. Run with --gtest_also_run_disabled_tests.
TEST_F(NumberedClips, DISABLED_FrameGridMeasurements)
{
    using S = StampPattern;
    std::vector<ClipCase> cases = clipCases();
    cases.push_back(
        {"10min-plus50ppm", with(pattern(30, 18000, S::Uniform, 0.012), [](S& p) { p.ppm = 50; }), "mp4"});
    cases.push_back(
        {"10min-plus20ppm", with(pattern(30, 18000, S::Uniform, 0.012), [](S& p) { p.ppm = 20; }), "mp4"});
    cases.push_back(
        {"30min-plus10ppm", with(pattern(30, 54000, S::Uniform, 0.012), [](S& p) { p.ppm = 10; }), "mp4"});
    // Stamps close enough to their places that FFmpeg's guess looks plausible, over minutes.
    cases.push_back(
        {"12min-5ms-plus60ppm", with(pattern(30, 21600, S::Uniform, 0.005), [](S& p) { p.ppm = 60; }), "mp4"});
    cases.push_back({"10min-2997-5ms-minus40ppm",
                     with(pattern(30000 / 1001.0, 17982, S::Uniform, 0.005), [](S& p) { p.ppm = -40; }), "mp4"});
    cases.push_back({"10min-4ms-plus50ppm-s3", with(pattern(30, 18000, S::Uniform, 0.004),
                                                    [](S& p) {
                                                        p.ppm = 50;
                                                        p.seed = 3;
                                                    }),
                     "ts"});
    // Slow motion and screen recordings in millisecond stamps, 10 s, about 1 % lost.
    const auto lostPercent = [](double rate, double spread) {
        return with(pattern(rate, static_cast<int>(10 * rate), spread > 0 ? S::Uniform : S::Even, spread),
                    [](S& p) { p.lostShare = 0.01; });
    };
    cases.push_back({"10s-120fps-lost1pc", lostPercent(120, 0), "mkv"});
    cases.push_back({"10s-240fps-lost1pc", lostPercent(240, 0), "mkv"});
    cases.push_back({"10s-120fps-lost1pc", lostPercent(120, 0), "webm", "webm"});
    cases.push_back({"10s-120fps-lost1pc", lostPercent(120, 0), "flv", "remux"});
    cases.push_back({"10s-120fps-1ms-lost1pc", lostPercent(120, 0.001), "mkv"});
    cases.push_back({"10s-240fps-1ms-lost1pc", lostPercent(240, 0.001), "mkv"});
    cases.push_back({"10s-120fps-lost1pc", lostPercent(120, 0), "mov"});
    cases.push_back({"10s-240fps-lost1pc", lostPercent(240, 0), "mov"});
    std::vector<std::string> bellNames;
    for (unsigned seed = 1; seed <= 12; seed++)
        bellNames.push_back("10min-bell3ms-s" + std::to_string(seed));
    for (unsigned seed = 1; seed <= 12; seed++)
        cases.push_back({bellNames[seed - 1].c_str(),
                         with(pattern(30, 18000, S::Bell, 0.003), [seed](S& p) { p.seed = seed; }), "ts"});
    std::printf("%-26s %-4s %8s %5s %14s %12s\n", "clip", "", "rate", "grid", "misindexed", "seeks wrong");
    for (const ClipCase& c : cases)
    {
        std::vector<int> places;
        const std::string path = clipOf(c, places);
        ASSERT_FALSE(path.empty());
        const ReadOut out = readOut(path, places, places.size() > 2000 ? 997 : 7);
        std::printf("%-26s %-4s %8.3f %5s %7d/%-6d %6d/%-5d\n", c.name, c.container, out.rate,
                    out.grid ? "yes" : "no", out.misindexed, out.frames, out.seeksWrong, out.seeks);
    }

    // Random losses and bell-shaped stamps over 20 clips each: how many read without a grid.
    struct Series
    {
        const char* what;
        StampPattern pattern;
    };
    const Series series[] = {
        {"lost 1 %", with(pattern(30, 300, S::Uniform, 0.012), [](S& p) { p.lostShare = 0.01; })},
        {"lost 1.5 %", with(pattern(30, 300, S::Uniform, 0.012), [](S& p) { p.lostShare = 0.015; })},
        {"lost 2 %", with(pattern(30, 300, S::Uniform, 0.012), [](S& p) { p.lostShare = 0.02; })},
        {"lost 5 %", with(pattern(30, 300, S::Uniform, 0.012), [](S& p) { p.lostShare = 0.05; })},
        {"lost 10 %", with(pattern(30, 300, S::Uniform, 0.012), [](S& p) { p.lostShare = 0.10; })},
        {"bell 7 ms, 10 s", pattern(30, 300, S::Bell, 0.007)},
        {"bell 7 ms, 60 s", pattern(30, 1800, S::Bell, 0.007)},
    };
    std::printf("\n%-18s %12s %16s %14s\n", "20 clips", "no grid", "rate not 30", "misindexed");
    for (const Series& s : series)
    {
        int refused = 0, wrongRate = 0, wrong = 0, frames = 0;
        for (unsigned seed = 1; seed <= 20; seed++)
        {
            StampPattern p = s.pattern;
            p.seed = 100 + seed;
            std::vector<int> places;
            char name[64];
            std::snprintf(name, sizeof name, "series-%s-%u", s.what, seed);
            std::string file(name);
            std::replace_if(
                file.begin(), file.end(),
                [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '-');
            const std::string path = numberedClip(file, p, "mp4", places);
            ASSERT_FALSE(path.empty());
            const ReadOut out = readOut(path, places, 1 << 30);
            refused += !out.grid;
            wrongRate += out.rate != 30;
            wrong += out.misindexed;
            frames += out.frames;
        }
        std::printf("%-18s %9d/20 %13d/20 %7d/%-6d\n", s.what, refused, wrongRate, wrong, frames);
    }

    // Open times of 10-min clips at 30 fps, stamped as phones stamp them.
    std::printf("\n%-14s %12s %12s %12s\n", "open, 10 min", "first ms", "median ms", "worst ms");
    for (const char* container : {"mp4", "ts"})
    {
        std::vector<int> places;
        const std::string path =
            numberedClip("open-10min", pattern(30, 18000, S::Uniform, 0.012), container, places);
        ASSERT_FALSE(path.empty());
        std::vector<double> times;
        for (int run = 0; run < 11; run++)
        {
            AudioVideoReader3 reader;
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        const double first = times.front();
        std::sort(times.begin(), times.end());
        std::printf("%-14s %12.1f %12.1f %12.1f\n", container, first, times[times.size() / 2], times.back());
    }
}

// The figures of clips that stalled 1, 3 and 5 s of 10 (after 3.3 s) at 25, 29.97, 30 and 60 fps,
// their stamps scattered by a third of a period, in MP4, MPEG-TS and Matroska, three draws each,
// before and after a change: draws read at another rate, frames misindexed, seeks by index wrong.
// Run with --gtest_also_run_disabled_tests.
TEST_F(NumberedClips, DISABLED_StallMeasurements)
{
    std::printf("%-7s %-6s %-4s %11s %14s %12s\n", "rate", "stall", "", "rate wrong", "misindexed",
                "seeks wrong");
    for (double rate : {25.0, 30000 / 1001.0, 30.0, 60.0})
    {
        for (int stall : {1, 3, 5})
        {
            for (const char* container : {"mp4", "ts", "mkv"})
            {
                int wrongRate = 0, wrong = 0, frames = 0, seeksWrong = 0, seeks = 0;
                for (unsigned seed = 1; seed <= 3; seed++)
                {
                    const StampPattern p =
                        stalled(rate, 10, 0.36 / rate, static_cast<int>(10 * rate + 0.5) / 3, stall, seed);
                    const std::string name = "stall-" + std::to_string(std::lround(rate * 1000)) + "-" +
                                             std::to_string(stall) + "s-s" + std::to_string(seed);
                    std::vector<int> places;
                    const std::string path = numberedClip(name, p, container, places);
                    ASSERT_FALSE(path.empty());
                    const ReadOut out = readOut(path, places, 7);
                    wrongRate += out.rate != rate;
                    wrong += out.misindexed;
                    frames += out.frames;
                    seeksWrong += out.seeksWrong;
                    seeks += out.seeks;
                }
                std::printf("%-7.3f %-6d %-4s %9d/3 %7d/%-6d %6d/%-5d\n", rate, stall, container, wrongRate,
                            wrong, frames, seeksWrong, seeks);
            }
        }
    }
}

// Stamps that fit no grid keep the count from the stream's start and report the grid unknown: a
// screen recorder's, frames stamped anywhere within a period and a half of their places, read at
// the standard rate nearest their average; a phone that slows from 30 to 20 fps after 3 s, at the
// standard rate of its most common spacing (it read at its average, 22.1 fps, which the writers
// refuse). Never the rate FFmpeg derives from the time base (90000 in MPEG-TS, 1000 in Matroska
// without a default duration and FLV without metadata) or from the first few stamps.
TEST_F(NumberedClips, StampsThatFitNoGridReadAtAStandardRate)
{
    const StampPattern wild = pattern(30, 300, StampPattern::Uniform, 0.05);
    const StampPattern slowing = with(pattern(30, 300, StampPattern::Even, 0), [](StampPattern& p) {
        p.slowerFrom = 90;
        p.slowerRate = 20;
    });
    const struct
    {
        ClipCase clip;
        double rate;
    } cases[] = {
        {{"wild", wild, "ts"}, 30},
        {{"wild", wild, "mkv", "mkv-no-default-duration"}, 30},
        {{"wild", wild, "flv", "flv-no-metadata"}, 30},
        {{"wild", wild, "mp4"}, 30},
        {{"slowing-30-20", slowing, "mp4"}, 20},
        {{"slowing-30-20", slowing, "ts"}, 20},
        {{"slowing-30-20", slowing, "mkv", "mkv-no-default-duration"}, 20},
        {{"slowing-30-20", slowing, "flv", "flv-no-metadata"}, 20},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.clip.name << "." << c.clip.container);
        std::vector<int> places;
        const std::string path = clipOf(c.clip, places);
        ASSERT_FALSE(path.empty());
        AudioVideoReader3 reader;
        ASSERT_TRUE(reader.open(path, false, -1, true, avp::PixelTypeBGR24));
        EXPECT_EQ(reader.getVideoFps(), c.rate);
        long long int origin = 0;
        EXPECT_FALSE(reader.getVideoFrameGrid(origin));
        const int count = static_cast<int>(places.size());
        EXPECT_EQ(reader.getVideoNumFrames(), count);
        AudioVideoFrame frame;
        int read = 0;
        while (nextVideo(reader, frame))
            read++;
        EXPECT_EQ(read, count);
    }
}

// How often the stamps around an 8 s stall in 10 s at 30 fps read a wrong grid (5 % or more off
// the footage's rate: nearly every frame misplaced) or none, over sets of 1000 draws of each stall
// (after 0.5, 1 and 1.5 s of footage), stamps scattered by up to ±12 ms or bell-shaped with a
// standard deviation of 7 ms; the rates read then. Run with --gtest_also_run_disabled_tests.
TEST(StreamStamps, DISABLED_EightSecondStallWrongGridMeasurements)
{
    const struct
    {
        const char* what;
        StampPattern::Scatter scatter;
        double spread;
    } scatters[] = {{"±12 ms", StampPattern::Uniform, 0.012}, {"bell, 7 ms", StampPattern::Bell, 0.007}};
    for (const auto& scatter : scatters)
    {
        int allWrong = 0, allDraws = 0;
        for (unsigned set = 0; set < 5; set++)
        {
            const unsigned firstSeed = 20001 + set * 1000;
            int wrong = 0, refused = 0, draws = 0;
            std::string rates;
            for (double before : {0.5, 1.0, 1.5})
            {
                for (unsigned seed = firstSeed; seed < firstSeed + 1000; seed++)
                {
                    StampPattern p = stalled(30, 10, scatter.spread, static_cast<int>(std::lround(before * 30)), 8, seed);
                    p.scatter = scatter.scatter;
                    std::vector<int> places;
                    const std::vector<int64_t> stamps = stampsOf(p, places);
                    draws++;
                    avp::FrameGrid grid;
                    if (!avp::findFrameGrid(stamps, AVRational{1, TimeScale}, stamps.front(), 0, grid))
                    {
                        refused++;
                        continue;
                    }
                    if (std::fabs(grid.rate - 30) >= 0.05 * 30)
                    {
                        wrong++;
                        rates += " " + std::to_string(grid.rate).substr(0, 6);
                    }
                }
            }
            allWrong += wrong + refused;
            allDraws += draws;
            std::printf("%-10s seeds %u-%u: %d of %d draws on a wrong grid, %d without one;%s\n", scatter.what,
                        firstSeed, firstSeed + 999, wrong, draws, refused, rates.c_str());
        }
        std::printf("%-10s in all: %d of %d draws\n", scatter.what, allWrong, allDraws);
    }
}

// How often a long stall leaves the count of places it lost uncertain, over sets of 100 draws of
// stamps scattered by ±12 ms (±6 ms at 60 fps; the grid fitted as the readers fit it, from no
// stated rate): draws whose frames after the stall took places one off (or more), draws read at
// another rate (of them, those whose places were right, and those read 5 % or more off it: on a
// grid that leaves a place empty every few frames), draws without a grid, and the rates read then.
// Run with --gtest_also_run_disabled_tests.
TEST(StreamStamps, DISABLED_LongStallMeasurements)
{
    struct Series
    {
        const char* what;
        double rate;
        double before, stall; // seconds of footage before the stall, and the stall, in 10 s
    };
    const Series series[] = {
        {"30 fps, 5 s stall after 2.5 s", 30, 2.5, 5},
        {"30 fps, 6 s stall after 2 s", 30, 2, 6},
        {"30 fps, 7 s stall after 1.5 s", 30, 1.5, 7},
        {"30 fps, 7 s stall after 1 s", 30, 1, 7},
        {"30 fps, 8 s stall after 1 s", 30, 1, 8},
        {"30 fps, 8 s stall after 0.5 s", 30, 0.5, 8},
        {"30 fps, 8 s stall after 1.5 s", 30, 1.5, 8},
        {"30 fps, 3 s stall after 0.5 s", 30, 0.5, 3},
        {"30 fps, 3 s stall after 1 s", 30, 1, 3},
        {"25 fps, 3 s stall after 0.5 s", 25, 0.5, 3},
        {"23.976 fps, 3 s stall after 0.5 s", 24000 / 1001.0, 0.5, 3},
        {"23.976 fps, 3 s stall after 1 s", 24000 / 1001.0, 1, 3},
        {"24 fps, 7 s stall after 1.5 s", 24, 1.5, 7},
        {"25 fps, 7 s stall after 1.5 s", 25, 1.5, 7},
        {"60 fps, 7 s stall after 1.5 s", 60, 1.5, 7},
    };
    for (unsigned firstSeed : {1001u, 2001u, 3001u, 4001u, 5001u})
    {
    std::printf("\n%-36s %10s %10s %10s %10s %8s  %s\n", ("seeds " + std::to_string(firstSeed) + "+").c_str(),
                "off", "rate", "rate alone", "5 % off", "no grid", "rates read");
    for (const Series& s : series)
    {
        int off = 0, wrongRate = 0, rateAlone = 0, farOff = 0, refused = 0;
        std::string rates;
        for (unsigned seed = firstSeed; seed < firstSeed + 100; seed++)
        {
            const StampPattern p =
                stalled(s.rate, 10, s.rate > 50 ? 0.006 : 0.012,
                        static_cast<int>(std::lround(s.before * s.rate)), s.stall, seed);
            std::vector<int> places;
            const std::vector<int64_t> stamps = stampsOf(p, places);
            avp::FrameGrid grid;
            if (!avp::findFrameGrid(stamps, AVRational{1, TimeScale}, stamps.front(), 0, grid))
            {
                refused++;
                continue;
            }
            std::vector<int> indexes;
            for (int64_t stamp : stamps)
                indexes.push_back(grid.indexOf(stamp));
            const bool placedOff = misindexed(indexes, places) > 0;
            off += placedOff;
            if (grid.rate != s.rate)
            {
                wrongRate++;
                rateAlone += !placedOff;
                farOff += std::fabs(grid.rate - s.rate) >= 0.05 * s.rate;
                rates += " " + std::to_string(grid.rate).substr(0, 6);
            }
        }
        std::printf("%-36s %6d/100 %6d/100 %6d/100 %6d/100 %8d %s\n", s.what, off, wrongRate, rateAlone, farOff,
                    refused, rates.c_str());
    }
    }
}

// Motion synchronisation of rigs turning as a hand-held rig turns, rendered through known cameras
// by the independent renderer: each camera's video starts a known number of frames late.

#include "MotionSync.h"

#include "AudioSync.h"

#include "SampleRig.h"
#include "SyntheticRig.h"
#include "TestVideo.h"
#include "TurningRig.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QVector>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>

namespace
{

constexpr int kFps = 30;
constexpr int kSeconds = 10;

using turningrig::HandHeldMotion;
using turningrig::paddedPanorama;
using turningrig::TurningCamera;

// Camera `camera`'s video, `delay` frames late: its frame f shows the rig at (f - delay) / fps.
// Written once (atomically, so suites running side by side may share it) and kept. The frames of
// `lost` are never written, as a camera that lost them; the frames after a loss keep their stamps.
// With `phoneStamps`, as a phone writes it: every frame's stamp moved by up to 12 ms either way
// (the first stays at 0) at a 1/90000 time base. The moves depend on the camera alone, so a
// camera's stamps are the same whether or not it lost frames. The scene is looked up in a
// panorama `panoramaWidth` wide. The video holds `frameCount` frames; the frames of `frozen` (the
// first and the last, or nothing) repeat the picture before them, as a camera whose picture froze.
std::string rigVideo(const std::string& name, const synth::Rig& rig, int camera, const HandHeldMotion& motion,
                     int delay, std::string& error, bool phoneStamps = false, const std::vector<int>& lost = {},
                     int panoramaWidth = 1536, int frameCount = kFps * kSeconds, const std::vector<int>& frozen = {})
{
    turningrig::RigVideoSpec spec;
    spec.fps = kFps;
    spec.frameCount = frameCount;
    spec.lost = lost;
    spec.frozen = frozen;
    spec.phoneStamps = phoneStamps;
    spec.panoramaWidth = panoramaWidth;
    const std::filesystem::path path = std::filesystem::path(SPH_TEST_TMP) / "motionrig" / (name + ".mp4");
    return turningrig::rigVideo(
        path.string(), rig, camera, [&motion](double seconds) { return motion.turn(seconds); }, delay, spec, error);
}

// Every camera's video of a rig turning by the motion of `seed`, camera i delays[i] frames late,
// named after `prefix`, the seed and the delay; false (with the error) when one could not be
// written.
bool rigVideos(const std::string& prefix, const synth::Rig& rig, unsigned seed, const std::vector<int>& delays,
               QStringList& paths, std::string& error)
{
    const HandHeldMotion motion(seed);
    for (size_t i = 0; i < rig.cameras.size(); i++)
    {
        std::ostringstream name;
        name << prefix << "-s" << seed << "-d" << delays[i] << "-" << i;
        const std::string path = rigVideo(name.str(), rig, static_cast<int>(i), motion, delays[i], error);
        if (path.empty())
            return false;
        paths << QString::fromStdString(path);
    }
    return true;
}

// Four circular fisheyes of 190 degrees around the horizon, frames 400 x 300 scaled by `scale`.
synth::Rig fourCircular190(double scale)
{
    synth::Rig rig = synth::fourCircularFisheyes(scale);
    for (PhotoParam& p : rig.cameras)
        p.hfov = 190.0;
    return rig;
}

struct RigCase
{
    const char* name;
    synth::Rig (*make)(double scale);
    double hfov;
    double scale;
    std::vector<int> delays;
    unsigned seed;
    int tolerance = 0; // frames
};

void PrintTo(const RigCase& c, std::ostream* os)
{
    *os << c.name << " seed " << c.seed;
}

} // namespace

class MotionSyncTurningRig : public testing::TestWithParam<RigCase>
{};

TEST_P(MotionSyncTurningRig, EveryCameraWithinItsTolerance)
{
    const RigCase& c = GetParam();
    synth::Rig rig = c.make(c.scale);
    for (PhotoParam& p : rig.cameras)
        p.hfov = c.hfov;
    ASSERT_EQ(rig.cameras.size(), c.delays.size());
    QStringList paths;
    std::string error;
    ASSERT_TRUE(rigVideos(c.name, rig, c.seed, c.delays, paths, error)) << error;
    testing::internal::CaptureStdout();
    const SyncResult result = syncVideosByMotion(paths, QVector<qint64>(paths.size(), 0), kSeconds, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(result.offsets.size(), paths.size());
    std::ostringstream found;
    for (int i = 0; i < paths.size(); i++)
        found << " " << result.offsets.value(paths[i]);
    for (int i = 0; i < paths.size(); i++)
        EXPECT_NEAR(result.offsets.value(paths[i]), c.delays[i], c.tolerance) << "camera " << i << "; found" << found.str();
    // Within a frame of every delay: nothing to warn of.
    EXPECT_TRUE(result.reliable) << "found" << found.str();
    RecordProperty("found", found.str());
}

// Four circular fisheyes of 190 degrees around the horizon, frames 240 x 180. Every case is exact
// unless its tolerance says otherwise.
INSTANTIATE_TEST_SUITE_P(
    FourCircular, MotionSyncTurningRig,
    testing::Values(RigCase{"four_circular", synth::fourCircularFisheyes, 190.0, 0.6, {0, 14, 8, 11}, 1},
                    // Cameras 2 and 3 of this one come out a frame early (14, 5) since its cameras are
                    // compared by yaw: it was exact by turning speed.
                    RigCase{"four_circular", synth::fourCircularFisheyes, 190.0, 0.6, {13, 0, 15, 6}, 2, 1},
                    RigCase{"four_circular", synth::fourCircularFisheyes, 190.0, 0.6, {5, 12, 0, 9}, 3}),
    [](const testing::TestParamInfo<RigCase>& info) { return "seed" + std::to_string(info.param.seed); });

// Six full-frame fisheyes of 150 degrees, four around the horizon, one up, one down; frames
// 192 x 144.
INSTANTIATE_TEST_SUITE_P(
    SixFullFrame, MotionSyncTurningRig,
    testing::Values(RigCase{"six_full_frame", synth::sixFullFrameFisheyes, 150.0, 0.6, {0, 14, 7, 11, 3, 15}, 1},
                    RigCase{"six_full_frame", synth::sixFullFrameFisheyes, 150.0, 0.6, {9, 0, 15, 4, 12, 2}, 2},
                    RigCase{"six_full_frame", synth::sixFullFrameFisheyes, 150.0, 0.6, {6, 13, 1, 15, 0, 10}, 3}),
    [](const testing::TestParamInfo<RigCase>& info) { return "seed" + std::to_string(info.param.seed); });

// Two circular fisheyes of 190 degrees back to back, frames 240 x 180, the second mounted rolled
// by `roll` degrees: upside down (180) it sees the rig's yaw reversed, turned (90) its yaw as
// pitch. Both come back within a frame, said reliable; upside down they came out 125 and 118
// frames off, said reliable, when only positive peaks counted for yaw.
TEST(SyncVideosByMotion, ACameraMountedUpsideDownOrTurnedComesBackWithinAFrame)
{
    const struct
    {
        const char* name;
        double roll;
        std::vector<int> delays;
        unsigned seed;
    } cases[] = {
        {"upside", 180.0, {0, 9}, 1},
        {"upside", 180.0, {7, 0}, 2},
        {"turned", 90.0, {0, 9}, 1},
        // Turned by the seed 2's motion, whose yaw and pitch come near in strength: the turned
        // camera's energies pointed like the upright one's (0.95), and its pitch was compared with
        // the other's yaw: 143 frames off, flagged (over 8 s, 118 off, said reliable).
        {"turned", 90.0, {5, 0}, 2},
    };
    const synth::Rig four = fourCircular190(0.6);
    synth::Rig rig = four;
    for (const auto& c : cases)
    {
        rig.cameras = {four.cameras[0], four.cameras[2]};
        rig.cameras[1].roll += c.roll;
        QStringList paths;
        std::string error;
        ASSERT_TRUE(rigVideos(std::string("two_circular-") + c.name, rig, c.seed, c.delays, paths, error)) << error;
        testing::internal::CaptureStdout();
        const SyncResult result = syncVideosByMotion(paths, QVector<qint64>(paths.size(), 0), kSeconds, nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result.offsets.size(), paths.size()) << c.name << "\n" << printed;
        for (int i = 0; i < paths.size(); i++)
            EXPECT_NEAR(result.offsets.value(paths[i]), c.delays[i], 1) << c.name << " seed " << c.seed << ", camera " << i;
        EXPECT_TRUE(result.reliable) << c.name << " seed " << c.seed << "\n" << printed;
    }
}

// Each circular fisheye of the rig while the rig swings steadily from 10 degrees left to 10 degrees
// right over 4 s: the turn its signal reads over the left half of the swing and over the right half
// against the rig's true turn. Where a camera reads a turn depends on what it sees, a camera's
// turning speed leans in time, and pairs of cameras started seconds apart came out two frames off.
TEST(SyncVideosByMotion, ATurnReadsAlikeWhateverTheCameraSees)
{
    constexpr double kPi = 3.14159265358979323846;
    HandHeldMotion motion(1);
    motion.yaw = {{10.0, 8.0, -kPi / 2}};
    motion.pitch.clear();
    const int frames = 4 * kFps;
    const synth::Rig rig = fourCircular190(0.6);
    for (int camera = 0; camera < 4; camera++)
    {
        std::string error;
        const std::string name = "swing-" + std::to_string(camera);
        const std::string path = rigVideo(name, rig, camera, motion, 0, error, false, {}, 1536, frames);
        ASSERT_FALSE(path.empty()) << error;
        std::vector<MotionSeries> series;
        ASSERT_TRUE(motionSignal({path}, frames, {0}, nullptr, 0.0f, series, nullptr));
        ASSERT_EQ(series.size(), 1u);
        ASSERT_EQ(series[0][0].size(), size_t(frames));
        // The read turn over a stretch against the true one; the ends, where the median of
        // neighbouring estimates has no neighbours, are left out.
        auto gain = [&](int first, int last) {
            double read = 0.0;
            for (int t = first + 1; t <= last; t++)
                read += series[0][0][size_t(t)];
            const double truth = HandHeldMotion::at(motion.yaw, double(last) / kFps) -
                                 HandHeldMotion::at(motion.yaw, double(first) / kFps);
            return std::fabs(read / truth);
        };
        const double left = gain(6, frames / 2), right = gain(frames / 2, frames - 6);
        EXPECT_NEAR(left, 1.0, 0.04) << "camera " << camera << ", right half " << right;
        EXPECT_NEAR(right, 1.0, 0.04) << "camera " << camera << ", left half " << left;
        EXPECT_NEAR(left / right, 1.0, 0.035) << "camera " << camera << ": " << left << " and " << right;
    }
}

namespace
{

// A rig whose result motion cannot be sure of: cameras started seconds apart, a camera that
// stalled, a range of a few seconds.
struct DoubtfulCase
{
    const char* name;
    std::vector<int> delays;
    std::vector<std::vector<int>> stalled; // per camera: the first and the last frame it lost, or nothing
    int range;                // seconds
    unsigned seed;
    bool phoneStamps = false; // stamped as a phone stamps its frames (12 ms either way)
    bool byHand = false;      // turned as HandHeldMotion::shakenByHand turns, not by the seed's motion
    std::vector<std::vector<int>> frozen = {}; // per camera: the first and the last frame whose picture froze
    int frames = kFps * kSeconds;              // of every video
    std::vector<int> lenses = {};              // the rig's lenses used, all four when empty
    // Within a frame of every delay, said reliable or not: the range holds what to measure.
    bool withinAFrame = false;
    int start = 0;         // seconds, of every video
    bool reliable = false; // within a frame of every delay and said reliable
    // The moment (seconds) from which the rig holds still, or never.
    double stopsAt = std::numeric_limits<double>::infinity();
    // Degrees a second of a slow pan by a steady hand (a drift of half a degree about a steady
    // turn), in place of the seed's motion; 0: none.
    double panRate = 0.0;
    // Six full-frame fisheyes of 150 degrees (four around the horizon, one up, one down) in place
    // of the four circular ones.
    bool sixFullFrame = false;
};

void PrintTo(const DoubtfulCase& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace

// Four circular fisheyes of 190 degrees around the horizon, frames 240 x 180, turning as a
// hand-held rig turns. Motion cannot always tell these offsets; what it gives is within a frame
// of every delay, or said "may not be reliable" (the dialog then warns).
class MotionSyncDoubtfulRig : public testing::TestWithParam<DoubtfulCase>
{};

TEST_P(MotionSyncDoubtfulRig, WithinAFrameOrFlagged)
{
    const DoubtfulCase& c = GetParam();
    synth::Rig rig = fourCircular190(0.6);
    if (c.sixFullFrame)
    {
        rig = synth::sixFullFrameFisheyes(0.6);
        for (PhotoParam& p : rig.cameras)
            p.hfov = 150.0;
    }
    const std::vector<PhotoParam> four = rig.cameras;
    if (!c.lenses.empty())
        rig.cameras.clear();
    for (int lens : c.lenses)
        rig.cameras.push_back(four[size_t(lens)]);
    ASSERT_EQ(rig.cameras.size(), c.delays.size());
    HandHeldMotion motion = c.byHand ? HandHeldMotion::shakenByHand() : HandHeldMotion(c.seed);
    motion.stopsAt = c.stopsAt;
    if (c.panRate != 0.0)
    {
        motion.yaw = {{0.5, 6.0 + c.seed, 0.7 * c.seed}, {0.3, 11.0 + c.seed, 1.9 * c.seed}};
        motion.pitch = {{0.15, 5.0 + c.seed, 0.4 * c.seed}};
        motion.roll.clear();
        motion.yawRate = c.panRate;
    }
    QStringList paths;
    for (size_t i = 0; i < rig.cameras.size(); i++)
    {
        std::ostringstream name;
        name << (!c.lenses.empty() ? "lenses" : c.sixFullFrame ? "six_full_frame" : "four_circular");
        for (int lens : c.lenses)
            name << lens;
        if (c.byHand)
            name << "-byhand";
        else
            name << "-s" << c.seed;
        name << "-d" << c.delays[i];
        if (c.frames != kFps * kSeconds)
            name << "-n" << c.frames;
        if (std::isfinite(c.stopsAt))
            name << "-stop" << c.stopsAt;
        if (c.panRate != 0.0)
            name << "-pan" << c.panRate;
        name << "-" << (c.lenses.empty() ? int(i) : c.lenses[i]);
        std::vector<int> frozen;
        if (i < c.frozen.size() && c.frozen[i].size() == 2)
        {
            name << "-f" << c.frozen[i][0] << "to" << c.frozen[i][1];
            frozen = c.frozen[i];
        }
        std::vector<int> lost;
        if (i < c.stalled.size() && c.stalled[i].size() == 2)
        {
            name << "-l" << c.stalled[i][0] << "to" << c.stalled[i][1];
            for (int f = c.stalled[i][0]; f <= c.stalled[i][1]; f++)
                lost.push_back(f);
        }
        std::string error;
        if (c.phoneStamps)
            name << "-phone";
        const std::string path = rigVideo(name.str(), rig, static_cast<int>(i), motion, c.delays[i], error,
                                          c.phoneStamps, lost, 1536, c.frames, frozen);
        ASSERT_FALSE(path.empty()) << error;
        paths << QString::fromStdString(path);
    }
    testing::internal::CaptureStdout();
    const SyncResult result = syncVideosByMotion(paths, QVector<qint64>(paths.size(), c.start), c.range, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result.offsets.size(), paths.size()) << printed;
    std::ostringstream found;
    bool withinAFrame = true;
    // The offsets count from the earliest camera's.
    const int earliest = *std::min_element(c.delays.begin(), c.delays.end());
    for (int i = 0; i < paths.size(); i++)
    {
        found << " " << result.offsets.value(paths[i]);
        withinAFrame = withinAFrame && std::abs(result.offsets.value(paths[i]) - (c.delays[i] - earliest)) <= 1;
    }
    RecordProperty("found", found.str() + (result.reliable ? ", reliable" : ", flagged"));
    EXPECT_TRUE(withinAFrame || !(c.withinAFrame || c.reliable)) << "found" << found.str() << "\n" << printed;
    EXPECT_TRUE(result.reliable || !c.reliable) << "found" << found.str() << "\n" << printed;
    if (!withinAFrame)
    {
        EXPECT_FALSE(result.reliable) << "found" << found.str() << "\n" << printed;
        EXPECT_NE(printed.find(" video synchronization may not be reliable..........."), std::string::npos) << printed;
    }
    // Each camera in doubt is named once.
    for (int i = 0; i < paths.size(); i++)
    {
        const std::string line = "The " + std::to_string(i + 1) + " video synchronization may not be reliable";
        const size_t first = printed.find(line);
        EXPECT_TRUE(first == std::string::npos || printed.find(line, first + 1) == std::string::npos)
            << "camera " << i << "\n" << printed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    FourCircular, MotionSyncDoubtfulRig,
    testing::Values(
        // A camera started 3 s after the first stalls for 3 s (frames 150 to 239 of 300 lost): it
        // and the first share 120 frames, under half of the 299 analysed. It came out 2 frames
        // off (92), said reliable; its pairs with cameras 0 and 3 peak far from that.
        DoubtfulCase{"startedSecondsApartOneStalls", {0, 40, 90, 25}, {{}, {}, {150, 239}, {}}, kSeconds, 1},
        // The rig of the turning rig's seed 2 over 3 s: every pair peaked in step, and all four
        // offsets came out 0, said reliable.
        DoubtfulCase{"threeSeconds", {13, 0, 15, 6}, {}, 3, 2},
        // The rigs of seeds 1 and 3 over 3 s: every pair of one camera leaned the same way, and
        // the vote agreed on an offset two frames off (13 for 11, 11 for 9), said reliable.
        DoubtfulCase{"threeSecondsSeed1", {0, 14, 8, 11}, {}, 3, 1},
        DoubtfulCase{"threeSecondsSeed3", {5, 12, 0, 9}, {}, 3, 3},
        // The rig of seed 1 over 4 and 5 s: every pair of cameras 2 and 3 leaned the same way, and
        // the vote agreed on offsets one and two frames off (9 for 8, 13 for 11), said reliable.
        // Its turns are slow: its pairs peak some ten frames wide.
        DoubtfulCase{"fourSecondsSeed1", {0, 14, 8, 11}, {}, 4, 1},
        DoubtfulCase{"fiveSecondsSeed1", {0, 14, 8, 11}, {}, 5, 1},
        // Phone-stamped cameras, one of which stalled 3 s (frames 100 to 189 lost): its stamps
        // were once read at 21 fps, every frame after the stall at another index.
        DoubtfulCase{"phoneCameraStalls", {0, 7, 13, 3}, {{}, {100, 189}, {}, {}}, kSeconds, 1, true},
        // Camera 2 stalled 3 s (frames 60 to 149 lost), over 10 s: it holds two thirds of the
        // analysed frames, and its pairs peak clearly at its lag over the frames both hold. Every
        // offset came out exact, flagged: the camera held under three quarters of the frames.
        DoubtfulCase{"aCameraStallsThreeSeconds", {0, 14, 8, 11}, {{}, {}, {60, 149}, {}}, kSeconds, 1, false,
                     false, {}, kFps * kSeconds, {}, false, 0, true},
        // The rig turned by hand with quick shakes, over 4 s: cameras 0 and 2, 1 and 3 peak sharply
        // at their lags (0.95, 0.85), every other pair barely above the rest of its curve (0.55
        // against 0.51) at one wrong lag. It came out 0 42 97 48, said reliable.
        DoubtfulCase{"turnedByHandFourSeconds", {13, 0, 15, 6}, {}, 4, 1, false, true},
        // Camera 2's picture froze for 3 s (frames 150 to 239 repeat frame 149): the turn of those
        // 3 s came as one jump that outweighed the rest of its signal, and it came out 32 47 0 43
        // over 12 s (0 14 109 11 over 8 s), flagged.
        DoubtfulCase{"aPictureFreezes", {0, 14, 8, 11}, {}, 12, 1, false, false, {{}, {}, {150, 239}, {}}, 390, {}, true},
        // Two lenses back to back, the second started 161 frames later than the first: more than
        // the range can measure. The pair took a negative peak (-0.87 at lag 34) between two
        // upright cameras, or a positive one (0.74 at 97) below its negative ones, said reliable.
        DoubtfulCase{"twoLensesFarApart", {0, 161}, {}, 8, 2, false, false, {}, kFps * kSeconds, {0, 2}},
        DoubtfulCase{"twoLensesFarApartTenSeconds", {0, 161}, {}, kSeconds, 1, false, false, {}, kFps * kSeconds, {0, 2}},
        // Two lenses 140 frames apart, read over 8 s, turning by motions that repeat themselves:
        // the pair peaked clearly at a wrong lag (0.995 at 73 frames, the next peak 0.74; in step
        // at 0.86, the next peak 0.75), said reliable, and aligns as strongly at its true lag, which
        // it cannot measure (0.995 over 100 of the 240 frames; 0.988 over the 78 both hold there).
        DoubtfulCase{"twoLensesFarApartTurnRepeats", {0, 140}, {}, 8, 8, false, false, {}, kFps * kSeconds, {0, 2}},
        DoubtfulCase{"twoLensesFarApartInStep", {0, 140}, {}, 8, 6, false, false, {}, kFps * kSeconds, {0, 2}},
        // The first of two lenses started 4 s after the second, read over 8 s: its pair measures
        // nothing at the truth and peaks, not clearly, at 103. Its cameras do not hold every
        // analysed frame (a picture repeated for a third of a second holds none), so how many
        // frames a lag shares depends on its sign: the lag was judged at its mirror image, which
        // the pair could not measure, and 0 103 was said reliable.
        DoubtfulCase{"twoLensesFirstFourSecondsLate", {120, 0}, {}, 8, 13, false, false, {}, kFps * kSeconds, {0, 2}},
        // Two lenses 183 frames apart, read over 8 s: the pair shares 57 of the 240 frames at its
        // lag, under a quarter, and aligns there at 0.99, above its peak (0.985 at 38 frames the
        // wrong way). It came out 221 frames off, said reliable.
        DoubtfulCase{"twoLensesShareUnderAQuarter", {191, 8}, {}, 8, 11, false, false, {}, 390, {0, 2}},
        // Two lenses 116 frames apart, turning by a motion that repeats itself, read over 8 and 10 s:
        // the first and last places of each signal, which hold no turn of their own, pulled the
        // pair's alignment at the truth down (0.986, 0.984) below one at 97 frames the wrong way
        // (0.998, 0.996), said reliable.
        DoubtfulCase{"twoLensesTurnRepeatsTheOtherWay", {30, 146}, {}, 8, 8, false, false, {}, 390, {0, 2}},
        DoubtfulCase{"twoLensesTurnRepeatsTheOtherWayTenSeconds", {30, 146}, {}, kSeconds, 8, false, false, {}, 390,
                     {0, 2}},
        // Two lenses 2 frames apart, both started about 5 s late, read over 8 s: within a frame, said
        // reliable. They came out in step, said reliable, where the signals' first and last places
        // counted as turns.
        DoubtfulCase{"twoLensesTwoFramesApart", {147, 149}, {}, 8, 6, false, false, {}, 390, {0, 2}, false, 0, true},
        // The last camera started 4 s after the first, read over 8 s: that pair shares half the
        // range at its lag and measures nothing there, and the last camera rests on its pairs with
        // cameras 1 and 2, whose errors add to those of cameras 1 and 2. Their peaks are clear
        // but broad; both chains came out two frames late (123 and 122 of seed 1, 122 and 122 of
        // seed 3), and 0 16 61 122 and 0 15 60 122 were said reliable.
        DoubtfulCase{"lastCameraFourSecondsLate", {0, 15, 60, 120}, {}, 8, 1},
        DoubtfulCase{"lastCameraFourSecondsLateSeed3", {0, 15, 60, 120}, {}, 8, 3},
        // The same rig over 6 s: only the pair with camera 2 can measure the last camera, and it
        // peaks clearly at the truth (0.99); its pairs with cameras 0 and 1, which measure nothing
        // there, peaked not clearly (0.86, 0.85) two frames apart and outvoted it: 0 15 60 20.
        DoubtfulCase{"lastCameraFourSecondsLateSixSeconds", {0, 15, 60, 120}, {}, 6, 3, false, false, {},
                     kFps * kSeconds, {}, true},
        // The same rig turning by seed 2: the last camera's pair with camera 0 shares 121 of 240
        // frames at its lag, one more than half, and its pairs peak broadly (2.8-6 lags wide by
        // the measure above), a frame to three off. 0 17 60 119 was said reliable with every pair
        // agreeing within a frame.
        DoubtfulCase{"lastCameraFourSecondsLateSeed2", {0, 15, 60, 120}, {}, 8, 2},
        // Cameras up to 5 s apart over 10 s: the pair of the last two shares 153 of 300 frames at
        // its lag. 89 0 45 148 was said reliable.
        DoubtfulCase{"camerasFiveSecondsApart", {90, 0, 45, 150}, {}, kSeconds, 2, false, false, {}, 420},
        // The rig turned by hand, over 10 s from 1 s and over 8 s: the pairs of one camera read
        // its turn weakly (0.52-0.59 against 0.92-0.96 of the others) and one of them peaked at a
        // lag 148 (78) frames off, barely above its peak at the lag the rig agreed on (0.53
        // against 0.51, 0.56 against 0.55). Every offset was exact, and flagged.
        DoubtfulCase{"turnedByHandTenSecondsFromOne", {13, 0, 15, 6}, {}, kSeconds, 1, false, true, {}, 420, {},
                     false, 1, true},
        DoubtfulCase{"turnedByHandEightSeconds", {5, 12, 0, 9}, {}, 8, 1, false, true, {}, 420, {}, false, 0,
                     true},
        // Cameras started up to 4 s apart, over 10 and 8 s: every camera read the rig's turn
        // weaker where more of its features lay on its picture's rim, which stays put, so its
        // signal leaned a frame or two in time, and pairs read their lags off by the difference
        // of their cameras'. 0 14 59 118 and 0 20 51 112 were said reliable.
        DoubtfulCase{"camerasStartedSecondsApart", {0, 15, 60, 120}, {}, kSeconds, 5, false, false, {}, 450,
                     {}, false, 0, true},
        DoubtfulCase{"camerasStartedSecondsApartEightSeconds", {0, 20, 50, 110}, {}, 8, 1, false, false, {},
                     450, {}, false, 0, true},
        // Camera 1 lost the frame at the last place of the range (frame 298 of the 299 analysed):
        // its signal ended a place before the others', which flagged the vote without naming a
        // camera, though every offset came out exact.
        DoubtfulCase{"aCameraLostTheLastFrameOfTheRange", {0, 14, 8, 11}, {{}, {298, 298}, {}, {}}, kSeconds, 1,
                     false, false, {}, kFps * kSeconds, {}, false, 0, true},
        // The rig's turn stops 2.5 s into the clips and it holds still from then on: every camera's
        // still pictures were taken for frozen ones, left out, and all four came out in step (0 0 0
        // 0), flagged, over 8 and 10 s.
        DoubtfulCase{"turnStopsTwoAndAHalfSecondsIn", {0, 14, 8, 11}, {}, 8, 1, false, false, {}, kFps * kSeconds,
                     {}, false, 0, true, 2.5},
        DoubtfulCase{"turnStopsTwoAndAHalfSecondsInTenSeconds", {0, 14, 8, 11}, {}, kSeconds, 1, false, false, {},
                     kFps * kSeconds, {}, false, 0, true, 2.5},
        // Six cameras whose turn stops 4 s in, read over 8 s: the pair of cameras 5 and 2 peaks at
        // the truth clearly above its next peak, but its peak's lobe, within chance, reaches 11
        // places; left out of the vote, camera 2 rested on its pairs with cameras 0 and 1 (a frame
        // apart, the one a frame off the stronger) and came out a frame early, cameras 3 and 4,
        // placed through it, two frames early (44 73 66 for 45 75 68).
        DoubtfulCase{"sixCamerasTurnStopsFourSecondsIn", {23, 4, 45, 75, 68, 0}, {}, 8, 8, false, false, {}, 312, {},
                     true, 0, false, 4.06523, 0.0, true},
        // A slow pan (4 degrees a second), a key frame every second: the jolt each camera's turn read
        // takes through its groups of pictures outweighed the pan's own changes, and the cameras
        // came out whole seconds apart (0 120 90 30), said reliable.
        DoubtfulCase{"slowPanFourCameras", {0, 102, 93, 25}, {}, kSeconds, 3, false, false, {}, 420, {}, false, 0,
                     false, std::numeric_limits<double>::infinity(), 4.0},
        // Cameras whole seconds apart, turned by hand: their key frames in step, as a slow pan's came
        // out, but their turn, not their key frames, aligns them.
        DoubtfulCase{"keyFramesInStepTurnedByHand", {0, 30, 60, 90}, {}, kSeconds, 1, false, false, {}, 420, {},
                     false, 0, true}),
    [](const testing::TestParamInfo<DoubtfulCase>& info) { return std::string(info.param.name); });

namespace
{

// Motion synchronisation of the sample's cameras over 4 s gives their delays exactly.
void expectTheSampleDelays(const std::vector<std::string>& videos)
{
    QStringList paths;
    for (const std::string& video : videos)
        paths << QString::fromStdString(video);
    testing::internal::CaptureStdout();
    const SyncResult result = syncVideosByMotion(paths, QVector<qint64>(paths.size(), 0), 4, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result.offsets.size(), paths.size()) << printed;
    for (int i = 0; i < paths.size(); i++)
        EXPECT_EQ(result.offsets.value(paths[i]), samplerig::kSampleDelays[i]) << "camera " << i << "\n" << printed;
    EXPECT_TRUE(result.reliable) << printed;
}

} // namespace

// The sample's videos remuxed into AVI by "ffmpeg -c copy" state twice the rate and the frame
// count in their header (half of their index entries are empty placeholders). Sound and motion
// take rates, frames and indexes from the reader, and give the MP4 rig's offsets; from the
// header the sound gave them about twice as large.
TEST(SyncVideos, AnAviRigGivesTheOffsetsOfItsMp4)
{
    const samplerig::Sample sample = samplerig::makeSample(std::string(SPH_TEST_TMP) + "/motion-sample");
    ASSERT_EQ(sample.videos.size(), samplerig::kSampleDelays.size()) << sample.error;
    QStringList paths;
    for (const std::string& video : sample.videos)
    {
        std::string error;
        const std::string avi = testsupport::remuxedVideoFixture(video, ".avi", &error);
        ASSERT_FALSE(avi.empty()) << error;
        paths << QString::fromStdString(avi);
    }
    testing::internal::CaptureStdout();
    const SyncResult sound = syncVideosByAudio(paths, QVector<qint64>(paths.size(), 0), 4, nullptr);
    const SyncResult motion = syncVideosByMotion(paths, QVector<qint64>(paths.size(), 0), 4, nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(sound.offsets.size(), paths.size()) << printed;
    ASSERT_EQ(motion.offsets.size(), paths.size()) << printed;
    for (int i = 0; i < paths.size(); i++)
    {
        EXPECT_EQ(sound.offsets.value(paths[i]), samplerig::kSampleDelays[i]) << "sound, camera " << i << "\n" << printed;
        EXPECT_EQ(motion.offsets.value(paths[i]), samplerig::kSampleDelays[i]) << "motion, camera " << i << "\n" << printed;
    }
    EXPECT_TRUE(motion.reliable) << printed;
}

// The sample a user starts with: four full-frame fisheyes of a turning rig, late by 0, 7, 13 and
// 3 frames (sound gives these exactly). Motion gives them exactly too, odd delays included.
TEST(SyncVideosByMotion, TheSampleComesBackExact)
{
    const samplerig::Sample sample = samplerig::makeSample(std::string(SPH_TEST_TMP) + "/motion-sample");
    ASSERT_EQ(sample.videos.size(), samplerig::kSampleDelays.size()) << sample.error;
    expectTheSampleDelays(sample.videos);
}

// The sample with camera 1's frame 20 lost, as a camera loses one: the frames after it keep their
// time stamps, so their indexes (and the sound) still say where they belong. Counting the frames
// read instead shifted camera 1's whole motion by one from the loss on, and the vote pulled
// camera 2 along with it (14 for 13).
TEST(SyncVideosByMotion, ACameraThatLostAFrameKeepsEveryOffset)
{
    namespace fs = std::filesystem;
    const samplerig::Sample sample = samplerig::makeSample(std::string(SPH_TEST_TMP) + "/motion-sample");
    ASSERT_EQ(sample.videos.size(), samplerig::kSampleDelays.size()) << sample.error;
    const fs::path whole = sample.videos[1];
    const fs::path lost = fs::path(SPH_TEST_TMP) / "motion-sample-lost" / ("lost20-" + whole.filename().string());
    std::error_code ignored;
    if (!fs::exists(lost, ignored))
    {
        fs::create_directories(lost.parent_path(), ignored);
        const fs::path partial = lost.parent_path() / ("partial-" + std::to_string(getpid()) + "-" + lost.filename().string());
        const std::string command = "ffmpeg -v error -nostdin -y -copyts -i '" + whole.string() +
                                    "' -vf 'select=not(eq(n\\,20))' -fps_mode passthrough -c:v libx264 -crf 16 "
                                    "-c:a copy '" + partial.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        fs::rename(partial, lost, ignored);
    }
    std::vector<std::string> videos = sample.videos;
    videos[1] = lost.string();
    expectTheSampleDelays(videos);
}

namespace
{

// Losses of the phone-stamped rig, per camera.
struct Losses
{
    const char* name;
    const char* id; // the name as a test's
    std::vector<std::vector<int>> lost;
};

void PrintTo(const Losses& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<int> kPhoneRigDelays = {0, 7, 13, 3};

const Losses kPhoneRigLosses[] = {
    {"none", "none", {{}, {}, {}, {}}},
    {"one", "one", {{}, {20}, {}, {}}},
    {"seven and two", "sevenAndTwo", {{50, 150}, {20, 61, 102, 143, 184, 225, 266}, {}, {}}},
};

// Four circular fisheyes of 190 degrees around the horizon whose image circles fill square frames
// `side` pixels wide, as phone rigs' lenses do.
synth::Rig squareCircularFisheyes(int side)
{
    synth::Rig rig = synth::fourCircularFisheyes(1.0);
    rig.frameWidth = side;
    rig.frameHeight = side;
    for (PhotoParam& p : rig.cameras)
    {
        p.hfov = 190.0;
        p.cropX = 0;
        p.cropY = 0;
        p.cropWidth = side;
        p.cropHeight = side;
    }
    return rig;
}

// The motion offsets of the rig's phone-stamped videos, late by kPhoneRigDelays and without the
// frames of `lost`; empty when a video could not be written (`printed` says why) or the sync gave
// no offsets. `printed` holds what the sync printed, `reliable` (when given) its flag.
std::vector<qint64> phoneRigOffsets(const synth::Rig& rig, const std::string& prefix, const Losses& losses,
                                    int panoramaWidth, std::string& printed, unsigned seed = 1,
                                    bool* reliable = nullptr)
{
    const HandHeldMotion motion(seed);
    QStringList paths;
    for (size_t i = 0; i < rig.cameras.size(); i++)
    {
        std::ostringstream name;
        name << prefix << "-d" << kPhoneRigDelays[i] << "-" << i;
        for (int f : losses.lost[i])
            name << "-l" << f;
        const std::string path = rigVideo(name.str(), rig, static_cast<int>(i), motion, kPhoneRigDelays[i], printed,
                                          true, losses.lost[i], panoramaWidth);
        if (path.empty())
            return {};
        paths << QString::fromStdString(path);
    }
    testing::internal::CaptureStdout();
    const SyncResult result = syncVideosByMotion(paths, QVector<qint64>(paths.size(), 0), kSeconds, nullptr);
    printed = testing::internal::GetCapturedStdout();
    if (reliable)
        *reliable = result.reliable != 0;
    std::vector<qint64> offsets;
    for (int i = 0; i < paths.size() && result.offsets.size() == paths.size(); i++)
        offsets.push_back(result.offsets.value(paths[i]));
    return offsets;
}

std::string listed(const std::vector<qint64>& offsets)
{
    std::ostringstream found;
    for (qint64 offset : offsets)
        found << " " << offset;
    return found.str();
}

} // namespace

// Four circular fisheyes stamped as phones stamp their frames (12 ms either way), late by 0, 7, 13
// and 3 frames: their motion offsets stay the same when camera 1 lost one or seven frames and
// camera 0 two. The analysed length once ran to the smallest frame count, so one camera's loss
// shortened every camera's motion (on a real rig that moved camera 3, which lost nothing, to 2).
// One case per loss, each a rig of its own to render and read.
class MotionSyncPhoneRig : public testing::TestWithParam<Losses>
{};

TEST_P(MotionSyncPhoneRig, OffsetsStayWhenOtherCamerasLoseFrames)
{
    const Losses& c = GetParam();
    // Frames of 400 x 300: the analysis scales them to 300 x 225, where smaller ones would be
    // blown up and lose the fraction of a pixel a slow turn moves them by.
    const synth::Rig rig = fourCircular190(1.0);
    std::string printed;
    bool reliable = false;
    const std::vector<qint64> found = phoneRigOffsets(rig, "phone-four_circular", c, 1536, printed, 1, &reliable);
    ASSERT_EQ(found.size(), kPhoneRigDelays.size()) << printed;
    for (size_t i = 0; i < found.size(); i++)
        EXPECT_EQ(found[i], kPhoneRigDelays[i]) << "camera " << i << "; found" << listed(found);
    EXPECT_TRUE(reliable) << printed;
    RecordProperty("found", listed(found));
}

INSTANTIATE_TEST_SUITE_P(FourCircular, MotionSyncPhoneRig, testing::ValuesIn(kPhoneRigLosses),
                         [](const testing::TestParamInfo<Losses>& info) { return std::string(info.param.id); });

// The same rig in frames of 240 x 180, turning another way: there its turns are read coarsely,
// and some pairs come out a frame off (camera 1 at 8 without losses). A camera's offset still
// stays where its own footage puts it when others lose frames: each camera that lost nothing keeps
// its place against the others that lost nothing. Camera 1's lost frame 20 once moved camera 3 to
// 4: the turn shared across the lost place moved the peak of their pair by a frame.
TEST(SyncVideosByMotion, CamerasThatLostNothingKeepTheirOffsets)
{
    const synth::Rig rig = fourCircular190(0.6);
    std::vector<qint64> whole;
    for (const Losses& c : kPhoneRigLosses)
    {
        SCOPED_TRACE(c.name);
        std::string printed;
        bool reliable = false;
        const std::vector<qint64> found =
            phoneRigOffsets(rig, "phone-four_circular-s2-240", c, 1536, printed, 2, &reliable);
        ASSERT_EQ(found.size(), kPhoneRigDelays.size()) << printed;
        RecordProperty(std::string("found ") + c.name, listed(found));
        // Within a frame of every delay: nothing to warn of.
        bool withinAFrame = true;
        for (size_t i = 0; i < found.size(); i++)
            withinAFrame = withinAFrame && std::abs(found[i] - kPhoneRigDelays[i]) <= 1;
        EXPECT_TRUE(reliable || !withinAFrame) << "found" << listed(found) << "\n" << printed;
        if (whole.empty())
        {
            whole = found;
            continue;
        }
        // Camera 3 lost nothing in every case.
        for (size_t i = 0; i < found.size(); i++)
        {
            if (!c.lost[i].empty())
                continue;
            EXPECT_EQ(found[i] - found[3], whole[i] - whole[3])
                << "camera " << i << "; found" << listed(found) << ", without losses" << listed(whole);
        }
    }
}

// A measurement, not run by default: the rigs of 1440-pixel-high frames the losses were first seen
// on, their scene looked up in a panorama 3072 wide: circular fisheyes whose image circles fill
// square frames of 1440, and the rig of the tests scaled to frames of 1920 x 1440, each image
// circle (1267 pixels across) inside black. Prints the offsets of each case.
TEST(SyncVideosByMotion, DISABLED_MeasureFullSizePhoneRig)
{
    const synth::Rig inBlack = fourCircular190(4.8);
    const struct
    {
        const char* name;
        synth::Rig rig;
    } rigs[] = {{"phone1440-square_circular", squareCircularFisheyes(1440)}, {"phone1440-four_circular", inBlack}};
    for (const auto& r : rigs)
    {
        for (const Losses& c : kPhoneRigLosses)
        {
            std::string printed;
            const std::vector<qint64> found = phoneRigOffsets(r.rig, r.name, c, 3072, printed);
            std::cout << r.rig.frameWidth << " x " << r.rig.frameHeight << ", lost " << c.name << ":" << listed(found)
                      << std::endl;
            if (found.size() != kPhoneRigDelays.size())
                std::cout << printed << std::endl;
        }
    }
}

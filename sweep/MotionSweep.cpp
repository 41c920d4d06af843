// sweep_motion: rigs of many kinds of motion rendered through known cameras by the tests'
// independent renderer, each synchronised by its motion over several ranges, one row per run
// (see SweepTable.h). The rendered videos are kept in a cache folder under names made from all
// that was drawn for them, so that a second sweep (or a sweep of another version of the sync)
// only synchronises.
//
//   sweep_motion --cache DIR [--out FILE] [--family A,B] [--seeds N | --seeds FROM-TO]
//                [--shard I/N] [--jobs N] [--render-only] [--list] [--run TEXT] [--verbose] [--gop N]
//
// --shard I/N runs every N-th run from the I-th (from 0); --jobs N forks N workers, each a shard,
// and writes their rows in the order of the runs. The sync runs one rig at a time per process.
// --run takes only the runs whose id holds TEXT; --verbose keeps what the sync prints; --gop N
// renders (and caches apart) videos with a key frame every N frames rather than every second.
#include "SweepTable.h"

#include "MotionSync.h"
#include "SyntheticRig.h"
#include "TurningRig.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVector>

#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <locale>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using turningrig::HandHeldMotion;

constexpr int kFps = 30;
constexpr double kPi = 3.14159265358979323846;

// The rigs: four circular fisheyes of 190 degrees around the horizon in frames of 240 x 180, two
// of them back to back, and six full-frame fisheyes of 150 degrees in frames of 192 x 144.
enum class Layout
{
    Two,
    Four,
    Six
};

synth::Rig rigOf(Layout layout)
{
    if (layout == Layout::Six)
    {
        synth::Rig rig = synth::sixFullFrameFisheyes(0.6);
        for (PhotoParam& p : rig.cameras)
            p.hfov = 150.0;
        return rig;
    }
    synth::Rig rig = synth::fourCircularFisheyes(0.6);
    for (PhotoParam& p : rig.cameras)
        p.hfov = 190.0;
    if (layout == Layout::Two)
        rig.cameras = {rig.cameras[0], rig.cameras[2]};
    return rig;
}

const char* layoutName(Layout layout)
{
    return layout == Layout::Two ? "two" : layout == Layout::Four ? "four" : "six";
}

// People walking around a still rig: dark discs moving along the horizon.
struct Walker
{
    double longitude, latitude, speed, radius; // radians, radians a second
    cv::Scalar colour;
};

// One rig drawn for a family: its motion, its cameras' delays and losses, and the ranges and
// starts it is synchronised over.
struct Draw
{
    std::string family;
    unsigned seed = 1;
    Layout layout = Layout::Four;
    std::string motionName; // what the motion is, for the cache's names
    HandHeldMotion motion{1};
    std::vector<int> delays;
    std::vector<std::vector<int>> lost;   // per camera
    std::vector<std::vector<int>> frozen; // per camera: first and last frozen frame, or nothing
    std::vector<Walker> walkers;
    std::vector<std::pair<int, int>> windows; // (range, start), seconds
    int frames = 0;
    int gop = 0; // frames between key frames; 0: one a second
};

std::string text(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::setprecision(17) << value;
    return out.str();
}

// What the motion is, in full: two draws of one description render the same pictures.
std::string describe(const HandHeldMotion& m)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    auto waves = [&](const char* axis, const std::vector<HandHeldMotion::Wave>& list) {
        out << axis;
        for (const auto& w : list)
            out << ':' << text(w.amplitude) << ',' << text(w.period) << ',' << text(w.phase);
    };
    waves("y", m.yaw);
    waves("p", m.pitch);
    waves("r", m.roll);
    out << "|rate" << text(m.yawRate) << "|stop" << text(m.stopsAt) << "|gait" << text(m.gait.step) << ','
        << text(m.gait.jitter) << ',' << text(m.gait.yaw) << ',' << text(m.gait.pitch) << ',' << text(m.gait.roll)
        << ',' << m.gait.starts.size();
    if (!m.gait.starts.empty())
        out << ',' << text(m.gait.starts.back());
    return out.str();
}

uint64_t fnv1a(const std::string& s)
{
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : s)
    {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string hex(uint64_t value)
{
    std::ostringstream out;
    out << std::hex << std::setw(16) << std::setfill('0') << value;
    return out.str();
}

// Camera i's video in the cache.
std::string videoKey(const Draw& d, int camera)
{
    std::ostringstream key;
    key.imbue(std::locale::classic());
    key << layoutName(d.layout) << '|' << camera << '|' << describe(d.motion) << "|d" << d.delays[size_t(camera)]
        << "|n" << d.frames << "|l";
    for (int f : d.lost[size_t(camera)])
        key << f << ',';
    key << "|f";
    for (int f : d.frozen[size_t(camera)])
        key << f << ',';
    key << "|w";
    for (const Walker& w : d.walkers)
        key << text(w.longitude) << ',' << text(w.latitude) << ',' << text(w.speed) << ',' << text(w.radius) << ','
            << w.colour[0] << ';';
    if (d.gop > 0)
        key << "|gop" << d.gop;
    return d.family + "/" + hex(fnv1a(key.str())) + "-" + std::to_string(camera) + ".mp4";
}

// Delays of `cameras` cameras at most `apart` seconds apart, the earliest 0 and the latest
// `apart` (in frames), the others between.
std::vector<int> drawDelays(std::mt19937& random, int cameras, double apart)
{
    const int spread = std::max(1, static_cast<int>(std::lround(apart * kFps)));
    std::uniform_int_distribution<int> within(0, spread);
    std::vector<int> delays(size_t(cameras), 0);
    for (int& d : delays)
        d = within(random);
    // One camera at each end.
    std::uniform_int_distribution<int> which(0, cameras - 1);
    const int first = which(random);
    int last = which(random);
    if (last == first)
        last = (first + 1) % cameras;
    delays[size_t(first)] = 0;
    delays[size_t(last)] = spread;
    return delays;
}

double uniform(std::mt19937& random, double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(random);
}

std::vector<HandHeldMotion::Wave> randomWaves(std::mt19937& random, int count, double amplitude, double shortest,
                                              double longest)
{
    std::vector<HandHeldMotion::Wave> waves;
    for (int i = 0; i < count; i++)
        waves.push_back({amplitude * uniform(random, 0.5, 1.0), uniform(random, shortest, longest),
                         uniform(random, 0.0, 2 * kPi)});
    return waves;
}

// A rig still but for a slow drift, as a walker's or a vehicle's heading wanders.
HandHeldMotion drifting(std::mt19937& random, double amplitude)
{
    HandHeldMotion m(1);
    m.yaw = randomWaves(random, 2, amplitude, 6.0, 14.0);
    m.pitch = randomWaves(random, 1, amplitude * 0.3, 5.0, 12.0);
    m.roll.clear();
    return m;
}

Layout cycleLayout(unsigned seed)
{
    const Layout layouts[] = {Layout::Four, Layout::Two, Layout::Six};
    return layouts[seed % 3];
}

int cameraCount(Layout layout)
{
    return layout == Layout::Two ? 2 : layout == Layout::Four ? 4 : 6;
}

std::vector<std::string> familyNames()
{
    return {"byhand",        "twolens",           "sixcams",           "stalled", "frozen",
            "lostframes",    "shake",             "gait-even",         "gait-uneven",
            "vehicle-periodic", "vehicle-broadband", "pan",            "crossing", "stops",
            "named"};
}

// The rigs of the kinds a user reported, one per seed (1-12): the tests' rigs of four circular
// fisheyes turned by the quick shakes of a hand over 8-10 s from 2 s, one with a camera stalled
// for 3 s, one whose turn stops 2.5 s in, two lenses carried with an even gait (a step of 0.55 s)
// 9 and 75 frames apart, or with an uneven one, a vehicle's steady turn of 12 degrees a second
// with an engine's vibration over 18 s, slow pans over 18 s, a walker's rig over 120 s, one over
// 20 s whose camera lost 4 % of its frames, and cameras up to 10 s apart over 19 s of 30.
std::vector<Draw> namedDraws(unsigned seed)
{
    std::mt19937 random(seed * 104729u);
    Draw d;
    d.family = "named";
    d.seed = seed;
    d.motion = HandHeldMotion::shakenByHand();
    d.delays = {13, 0, 15, 6};
    switch (seed)
    {
    case 1:
        d.windows = {{8, 2}, {9, 2}, {10, 2}, {10, 0}};
        break;
    case 2:
        d.delays = {5, 12, 0, 9};
        d.windows = {{8, 2}, {9, 2}, {10, 2}};
        break;
    case 3:
        d.motion = HandHeldMotion(1);
        d.delays = {0, 40, 90, 25};
        d.windows = {{8, 0}, {9, 0}, {10, 0}};
        break;
    case 4:
        d.motion = HandHeldMotion(1);
        d.motion.stopsAt = 2.5;
        d.delays = {0, 14, 8, 11};
        d.windows = {{8, 0}, {10, 0}};
        break;
    case 5:
    case 6:
        d.layout = Layout::Two;
        d.motion = drifting(random, 2.0);
        d.motion.gait = HandHeldMotion::Gait(0.55, seed == 5 ? 0.0 : 0.2, 1.5, 2.0, 1.0, seed);
        d.delays = {0, seed == 5 ? 9 : 75};
        d.windows = {{8, 0}, {10, 0}, {12, 0}};
        break;
    case 7:
        d.layout = Layout::Two;
        d.motion = drifting(random, 2.0);
        d.motion.gait = HandHeldMotion::Gait(0.55, 0.0, 1.5, 2.0, 1.0, seed);
        d.delays = {75, 0};
        d.windows = {{8, 0}, {10, 0}, {12, 0}};
        break;
    case 8:
        d.motion = drifting(random, 0.5);
        d.motion.yawRate = 12.0;
        d.motion.pitch.push_back({0.5, 0.2, 0.3});
        d.motion.roll.push_back({0.4, 0.2, 1.3});
        d.delays = {0, 37, 80, 12};
        d.windows = {{18, 0}, {18, 2}};
        break;
    case 9:
        d.motion = drifting(random, 0.5);
        d.motion.yawRate = 3.0;
        d.delays = {0, 22, 61, 90};
        d.windows = {{18, 0}, {18, 2}};
        break;
    case 10:
        d.motion = drifting(random, 3.0);
        d.motion.gait = HandHeldMotion::Gait(0.55, 0.05, 1.5, 2.0, 1.0, seed);
        d.delays = {0, 30, 55, 100};
        d.windows = {{10, 0}, {120, 0}};
        break;
    case 11:
        d.motion = drifting(random, 3.0);
        d.motion.gait = HandHeldMotion::Gait(0.55, 0.05, 1.5, 2.0, 1.0, seed);
        d.delays = {0, 30, 55, 100};
        d.windows = {{20, 0}};
        break;
    case 12:
        d.motion = HandHeldMotion(seed);
        d.delays = {0, 300, 120, 210};
        d.windows = {{19, 0}};
        break;
    default:
        return {};
    }
    const int cameras = cameraCount(d.layout);
    d.lost.assign(size_t(cameras), {});
    d.frozen.assign(size_t(cameras), {});
    if (seed == 3)
        for (int f = 150; f <= 239; f++)
            d.lost[2].push_back(f);
    if (seed == 11)
    {
        std::bernoulli_distribution loses(0.04);
        for (int f = 1; f < 20 * kFps; f++)
            if (loses(random))
                d.lost[1].push_back(f);
    }
    int longest = 0;
    for (const auto& w : d.windows)
        longest = std::max(longest, (w.first + w.second) * kFps);
    d.frames = seed == 12 ? 30 * kFps : longest + 12;
    return {d};
}

// The draws of one family and seed.
std::vector<Draw> drawsOf(const std::string& family, unsigned seed)
{
    if (family == "named")
        return namedDraws(seed);
    std::mt19937 random(seed * 7919u + static_cast<unsigned>(fnv1a(family) & 0xffff));
    Draw d;
    d.family = family;
    d.seed = seed;
    double apart = uniform(random, 0.1, 4.0);
    if (family == "byhand")
    {
        // Rigs turned by hand (the swing of the seed), four cameras.
        d.motion = HandHeldMotion(seed);
        d.windows = {{4, 0}, {8, 0}, {10, 2}, {12, 0}, {20, 2}};
        if (seed % 4 == 1)
            d.windows.push_back({30, 0});
    }
    else if (family == "twolens")
    {
        // Two lenses back to back, up to 6.7 s apart (beyond half the range of the shorter runs).
        d.layout = Layout::Two;
        d.motion = HandHeldMotion(seed);
        apart = uniform(random, 0.1, 6.7);
        d.windows = {{8, 0}, {10, 2}, {12, 0}};
    }
    else if (family == "sixcams")
    {
        d.layout = Layout::Six;
        d.motion = HandHeldMotion(seed);
        d.windows = {{6, 0}, {10, 2}, {14, 0}};
    }
    else if (family == "stalled" || family == "frozen")
    {
        // One camera lost 3 s of frames, or its picture froze for 3 s.
        d.motion = HandHeldMotion(seed);
        d.windows = {{8, 0}, {10, 2}, {12, 0}};
    }
    else if (family == "lostframes")
    {
        // A walker's rig, or one turned by hand, one of whose cameras lost 3-5 % of its frames.
        d.layout = seed % 2 ? Layout::Four : Layout::Six;
        d.motion = seed % 3 == 0 ? HandHeldMotion(seed) : drifting(random, 4.0);
        if (seed % 3 != 0)
            d.motion.gait = HandHeldMotion::Gait(uniform(random, 0.5, 0.6), 0.06, 1.5, 2.0, 1.0, seed);
        d.windows = {{10, 0}, {20, 2}};
    }
    else if (family == "shake")
    {
        // The rig turned by hand with quick shakes (one motion; the delays drawn).
        d.motion = HandHeldMotion::shakenByHand();
        d.layout = seed % 3 == 2 ? Layout::Six : Layout::Four;
        d.windows = {{4, 0}, {8, 2}, {9, 0}, {10, 2}, {10, 0}};
    }
    else if (family == "gait-even" || family == "gait-uneven")
    {
        // A walker carrying the rig: a step of 0.55 s (a stride of two), even or each step up to
        // a fifth longer or shorter, over a slow drift of the heading.
        d.layout = cycleLayout(seed);
        d.motion = drifting(random, uniform(random, 1.0, 4.0));
        const double jitter = family == "gait-even" ? 0.0 : 0.2;
        d.motion.gait = HandHeldMotion::Gait(uniform(random, 0.5, 0.6), jitter, uniform(random, 0.8, 2.0),
                                             uniform(random, 1.0, 3.0), uniform(random, 0.5, 1.5), seed);
        if (d.layout == Layout::Two)
            apart = uniform(random, 0.1, 4.0);
        d.windows = {{8, 0}, {10, 2}, {12, 0}};
    }
    else if (family == "vehicle-periodic" || family == "vehicle-broadband")
    {
        // A vehicle turning steadily (8-14 degrees a second) and shaking: an engine's periodic
        // vibration, or a rough road's broadband one.
        d.layout = cycleLayout(seed);
        d.motion = drifting(random, 1.0);
        d.motion.yawRate = uniform(random, 8.0, 14.0) * (seed % 2 ? 1.0 : -1.0);
        if (family == "vehicle-periodic")
        {
            const double period = uniform(random, 0.15, 0.4);
            d.motion.pitch.push_back({uniform(random, 0.3, 0.8), period, uniform(random, 0.0, 2 * kPi)});
            d.motion.roll.push_back({uniform(random, 0.2, 0.6), period, uniform(random, 0.0, 2 * kPi)});
            d.motion.yaw.push_back({uniform(random, 0.1, 0.3), period, uniform(random, 0.0, 2 * kPi)});
        }
        else
        {
            for (auto* axis : {&d.motion.yaw, &d.motion.pitch, &d.motion.roll})
            {
                const auto waves = randomWaves(random, 10, 0.25, 0.1, 1.5);
                axis->insert(axis->end(), waves.begin(), waves.end());
            }
        }
        d.windows = {{10, 0}, {18, 2}};
    }
    else if (family == "pan")
    {
        // A slow pan (2-6 degrees a second) by a steady hand.
        d.layout = cycleLayout(seed);
        d.motion = drifting(random, 0.5);
        d.motion.yawRate = uniform(random, 2.0, 6.0) * (seed % 2 ? 1.0 : -1.0);
        d.windows = {{10, 0}, {18, 2}};
    }
    else if (family == "crossing")
    {
        // A rig standing still while people walk around it: nothing of the rig turns.
        d.layout = cycleLayout(seed);
        d.motion = HandHeldMotion(1);
        d.motion.yaw.clear();
        d.motion.pitch.clear();
        for (int i = 0; i < 6; i++)
            d.walkers.push_back({uniform(random, -kPi, kPi), uniform(random, -0.2, 0.05),
                                 uniform(random, 0.1, 0.4) * (i % 2 ? 1.0 : -1.0), uniform(random, 0.08, 0.16),
                                 cv::Scalar(uniform(random, 10, 80), uniform(random, 10, 80), uniform(random, 10, 80))});
        d.windows = {{8, 0}, {12, 2}};
    }
    else if (family == "stops")
    {
        // A rig turned by hand whose turn stops 2.5-5 s into the clips and is still from then on.
        d.layout = cycleLayout(seed);
        d.motion = HandHeldMotion(seed);
        d.motion.stopsAt = seed % 2 ? 2.5 : uniform(random, 3.0, 5.0);
        d.windows = {{8, 0}, {10, 0}};
    }
    else
        return {};

    const int cameras = cameraCount(d.layout);
    d.delays = drawDelays(random, cameras, apart);
    d.lost.assign(size_t(cameras), {});
    d.frozen.assign(size_t(cameras), {});
    int longest = 0;
    for (const auto& w : d.windows)
        longest = std::max(longest, (w.first + w.second) * kFps);
    d.frames = longest + 12;
    std::uniform_int_distribution<int> which(0, cameras - 1);
    if (family == "stalled" || family == "frozen")
    {
        // 3 s of one camera from 1-5 s in.
        const int camera = which(random);
        const int first = std::uniform_int_distribution<int>(30, 150)(random);
        (family == "stalled" ? d.lost : d.frozen)[size_t(camera)] = {first, first + 3 * kFps - 1};
        if (family == "stalled")
        {
            std::vector<int>& lost = d.lost[size_t(camera)];
            const int last = lost[1];
            lost.clear();
            for (int f = first; f <= last; f++)
                lost.push_back(f);
        }
    }
    if (family == "lostframes")
    {
        const int camera = which(random);
        const double share = uniform(random, 0.03, 0.05);
        std::bernoulli_distribution loses(share);
        for (int f = 1; f < d.frames - 1; f++)
            if (loses(random))
                d.lost[size_t(camera)].push_back(f);
    }
    return {d};
}

// The cameras' videos of a draw, rendered (or found) in the cache.
bool videosOf(const Draw& d, const std::string& cache, QStringList& paths, std::string& error)
{
    const synth::Rig rig = rigOf(d.layout);
    const HandHeldMotion motion = d.motion;
    for (int i = 0; i < static_cast<int>(rig.cameras.size()); i++)
    {
        turningrig::RigVideoSpec spec;
        spec.fps = kFps;
        spec.frameCount = d.frames;
        spec.lost = d.lost[size_t(i)];
        spec.frozen = d.frozen[size_t(i)];
        spec.gop = d.gop;
        if (!d.walkers.empty())
        {
            const PhotoParam camera = rig.cameras[size_t(i)];
            const std::vector<Walker> walkers = d.walkers;
            const int width = rig.frameWidth, height = rig.frameHeight;
            spec.overlay = [camera, walkers, width, height](cv::Mat& frame, double seconds) {
                for (const Walker& w : walkers)
                {
                    const double longitude = w.longitude + w.speed * seconds;
                    double x, y, ex, ey;
                    if (!synth::projectToCamera(camera, width, height, synth::direction(longitude, w.latitude), x, y) ||
                        !synth::projectToCamera(camera, width, height,
                                                synth::direction(longitude, w.latitude + w.radius), ex, ey))
                        continue;
                    const double radius = std::hypot(ex - x, ey - y);
                    cv::ellipse(frame, cv::Point2d(x, y), cv::Size2d(radius * 0.45, radius), 0, 0, 360, w.colour,
                                cv::FILLED, cv::LINE_AA);
                }
            };
        }
        const std::string path =
            turningrig::rigVideo(cache + "/" + videoKey(d, i), rig, i,
                                 [&motion](double seconds) { return motion.turn(seconds); }, d.delays[size_t(i)],
                                 spec, error);
        if (path.empty())
            return false;
        paths << QString::fromStdString(path);
    }
    return true;
}

std::string runId(const Draw& d, int range, int start)
{
    std::ostringstream id;
    id << "s" << d.seed << "-" << layoutName(d.layout) << "-d";
    for (size_t i = 0; i < d.delays.size(); i++)
        id << (i ? "," : "") << d.delays[i];
    id << "-r" << range << "-from" << start;
    return id.str();
}

// The real standard error: the sync, the optimiser and FFmpeg print to standard output and
// error, which the sweep sends to /dev/null.
int realError = 2;

void complain(const std::string& message)
{
    if (write(realError, message.data(), message.size()) < 0)
        return;
}

struct Run
{
    Draw draw;
    int range, start;
};

struct Options
{
    std::string cache, out;
    std::set<std::string> families;
    unsigned firstSeed = 1, lastSeed = 8;
    int shard = 0, shards = 1, jobs = 1;
    int gop = 0; // frames between the videos' key frames; 0: one a second
    bool renderOnly = false, list = false, verbose = false;
    std::string run; // only runs whose id holds this
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; i++)
    {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (arg == "--cache")
            o.cache = value();
        else if (arg == "--out")
            o.out = value();
        else if (arg == "--family")
        {
            std::istringstream list(value());
            std::string name;
            while (std::getline(list, name, ','))
                o.families.insert(name);
        }
        else if (arg == "--seeds")
        {
            const std::string v = value();
            const size_t dash = v.find('-');
            if (dash == std::string::npos)
                o.lastSeed = static_cast<unsigned>(std::stoul(v));
            else
            {
                o.firstSeed = static_cast<unsigned>(std::stoul(v.substr(0, dash)));
                o.lastSeed = static_cast<unsigned>(std::stoul(v.substr(dash + 1)));
            }
        }
        else if (arg == "--shard")
        {
            const std::string v = value();
            const size_t slash = v.find('/');
            if (slash == std::string::npos)
                return false;
            o.shard = std::stoi(v.substr(0, slash));
            o.shards = std::stoi(v.substr(slash + 1));
        }
        else if (arg == "--jobs")
            o.jobs = std::max(1, std::stoi(value()));
        else if (arg == "--render-only")
            o.renderOnly = true;
        else if (arg == "--list")
            o.list = true;
        else if (arg == "--gop")
            o.gop = std::max(0, std::stoi(value()));
        else if (arg == "--verbose")
            o.verbose = true;
        else if (arg == "--run")
            o.run = value();
        else
            return false;
    }
    return !o.cache.empty() && o.shards > 0 && o.shard >= 0 && o.shard < o.shards;
}

// Runs the runs of one shard, writing their rows (prefixed by the run's number) to `out`.
int runShard(const std::vector<Run>& runs, const Options& o, int shard, int shards, std::ostream& out)
{
    int failures = 0;
    for (size_t r = size_t(shard); r < runs.size(); r += size_t(shards))
    {
        const Run& run = runs[r];
        QStringList paths;
        std::string error;
        if (!videosOf(run.draw, o.cache, paths, error))
        {
            std::ostringstream message;
            message << "could not render " << run.draw.family << " " << runId(run.draw, run.range, run.start) << ": "
                    << error << "\n";
            complain(message.str());
            failures++;
            continue;
        }
        if (o.renderOnly)
            continue;
        const SyncResult result =
            syncVideosByMotion(paths, QVector<qint64>(paths.size(), run.start), run.range, nullptr);
        std::cout.flush();
        std::fflush(stdout);
        sweep::SweepRow row;
        row.family = run.draw.family;
        row.run = runId(run.draw, run.range, run.start);
        row.tolerance = 1;
        for (int d : run.draw.delays)
            row.truth.push_back(d);
        if (result.offsets.size() == paths.size())
            for (const QString& path : paths)
                row.found.push_back(result.offsets.value(path));
        row.reliable = result.reliable != 0;
        std::ostringstream line;
        line << r << '\t';
        sweep::writeRow(line, row);
        out << line.str() << std::flush;
    }
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Options o;
    if (!parse(argc, argv, o))
    {
        std::cerr << "usage: sweep_motion --cache DIR [--out FILE] [--family A,B] [--seeds N | FROM-TO] "
                     "[--shard I/N] [--jobs N] [--render-only] [--list] [--run TEXT] [--verbose] [--gop N]\nfamilies:";
        for (const std::string& name : familyNames())
            std::cerr << " " << name;
        std::cerr << std::endl;
        return 2;
    }
    std::vector<Run> runs;
    for (const std::string& family : familyNames())
    {
        if (!o.families.empty() && !o.families.count(family))
            continue;
        // The named rigs are twelve, whatever the seeds.
        const unsigned first = family == "named" ? 1 : o.firstSeed, last = family == "named" ? 12 : o.lastSeed;
        for (unsigned seed = first; seed <= last; seed++)
            for (Draw d : drawsOf(family, seed))
            {
                d.gop = o.gop;
                for (const auto& w : d.windows)
                    if (o.run.empty() || runId(d, w.first, w.second).find(o.run) != std::string::npos)
                        runs.push_back({d, w.first, w.second});
            }
    }
    if (o.list)
    {
        for (const Run& run : runs)
            std::cout << run.draw.family << '\t' << runId(run.draw, run.range, run.start) << '\n';
        return 0;
    }

    // Everything the sync, the optimiser and FFmpeg print goes to the void; the rows go to --out or
    // to the real standard output.
    // With --verbose the sync's own lines stay on standard output.
    std::cout.flush();
    const int realOutput = dup(1);
    realError = dup(2);
    const int nothing = open("/dev/null", O_WRONLY);
    if (!o.verbose)
        dup2(nothing, 1);
    dup2(nothing, 2);
    close(nothing);

    // Rows prefixed by their run's number, gathered from the workers, then written in run order.
    std::vector<std::string> rows;
    int failures = 0;
    if (o.jobs > 1)
    {
        std::vector<std::pair<pid_t, std::string>> workers;
        for (int k = 0; k < o.jobs; k++)
        {
            const std::string part = o.cache + "/rows-" + std::to_string(getpid()) + "-" + std::to_string(k) + ".tsv";
            const pid_t pid = fork();
            if (pid == 0)
            {
                std::ofstream out(part);
                const int failed = runShard(runs, o, o.shard * o.jobs + k, o.shards * o.jobs, out);
                out.close();
                _exit(failed ? 1 : 0);
            }
            workers.push_back({pid, part});
        }
        for (const auto& [pid, part] : workers)
        {
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                failures++;
            std::ifstream in(part);
            std::string line;
            while (std::getline(in, line))
                rows.push_back(line);
            std::remove(part.c_str());
        }
    }
    else
    {
        std::ostringstream out;
        failures = runShard(runs, o, o.shard, o.shards, out);
        std::istringstream in(out.str());
        std::string line;
        while (std::getline(in, line))
            rows.push_back(line);
    }
    std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
        return std::stoul(a.substr(0, a.find('\t'))) < std::stoul(b.substr(0, b.find('\t')));
    });
    std::ostringstream table;
    sweep::writeHeader(table);
    for (const std::string& row : rows)
        table << row.substr(row.find('\t') + 1) << '\n';
    if (!o.out.empty())
        std::ofstream(o.out) << table.str();
    else if (write(realOutput, table.str().data(), table.str().size()) < 0)
        failures++;
    if (failures)
        complain(std::to_string(failures) + " shards or rigs failed\n");
    return failures ? 1 : 0;
}

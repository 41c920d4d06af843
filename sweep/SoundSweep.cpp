// sweep_sound: rigs of cameras started apart that hear one sound, each through its own place and
// microphone, written as short videos and synchronised by their sound; one row per run.
//
//   sweep_sound [--family NAME]... [--seeds FIRST-LAST (1-40)] [--shard I/N] [--jobs N] [--out FILE]
//               [--list] [--rigs]
//
// Every run is drawn from its own seed: the cameras (2-6), how far apart they started
// (0.1-4 s), the range analysed (3-30 s), the start (0 or 2 s) and the sound. The truth is the
// offsets the cameras were placed at. The synchronisation runs one rig per process at a time, so
// --jobs forks that many workers (each its own runs), and --shard takes every N-th run from the
// I-th (from 0) for sweeps split over several calls. --rigs prints each rig drawn on standard
// error.
#include "SoundWorlds.h"
#include "SweepTable.h"

#include "AudioSync.h"
#include "TestVideo.h"

#include <QStringList>
#include <QVector>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <locale>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr int kFps = 30;

// One drawn rig: when each camera started (seconds after the earliest) and what it analyses.
struct Rig
{
    std::vector<double> delays;
    int range = 0;
    int start = 0;
    double hissDb = -45.0;
    std::string note; // what else the family drew, for the run's name
};

// What each camera records: `seconds` of sound at 48 kHz (or its own rate) from its start.
struct Recording
{
    std::vector<std::vector<float>> sounds;
    std::vector<int> rates;
};

struct Family
{
    std::string name;
    std::vector<int> cameras;
    std::vector<int> ranges;
    // Draws the rig beyond the defaults (groups of cameras, the hiss), may be empty.
    std::function<void(std::mt19937&, Rig&)> drawRig;
    // The sounds of the cameras: `seconds` each, camera i from world time latest - delay[i].
    std::function<Recording(std::mt19937&, const Rig&, double seconds)> record;
};

double uniform(std::mt19937& random, double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(random);
}

template <typename T> T pick(std::mt19937& random, const std::vector<T>& choices)
{
    return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random)];
}

// A delay whose frames lie at least 0.15 frame from a half frame: the frame it rounds to is the
// truth, whatever a sound sample either way.
double clearOfHalfFrame(std::mt19937& random, double seconds)
{
    return (std::round(seconds * kFps) + uniform(random, -0.35, 0.35)) / kFps;
}

// The delays settled against the first camera's: the synchronisation gives each camera's frames
// against the first camera's, so the truth is how far each lies from it rounded to the frame,
// and each other camera lies at least 0.15 frame from a half frame of it. Then counted from the
// earliest camera (at 0).
void settle(std::mt19937& random, std::vector<double>& delays)
{
    for (size_t i = 1; i < delays.size(); i++)
        delays[i] = delays[0] + clearOfHalfFrame(random, delays[i] - delays[0]);
    const double earliest = *std::min_element(delays.begin(), delays.end());
    for (double& d : delays)
        d -= earliest;
}

// Delays spread over `span` seconds: one camera at 0, one at the span, the rest between.
std::vector<double> spreadDelays(std::mt19937& random, int cameras, double span)
{
    std::vector<double> delays(static_cast<size_t>(cameras));
    for (double& d : delays)
        d = uniform(random, 0.0, span);
    if (cameras >= 2)
    {
        std::vector<size_t> order(delays.size());
        for (size_t i = 0; i < order.size(); i++)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        delays[order[0]] = 0.0;
        delays[order[1]] = span;
    }
    settle(random, delays);
    return delays;
}

// Two groups of cameras farther apart than half the range: the first at 0 and up to 0.2 s, the
// second from `apart` on.
void drawGroups(std::mt19937& random, Rig& rig)
{
    const int cameras = static_cast<int>(rig.delays.size());
    const double apart = uniform(random, 0.5 * rig.range + 0.2, std::max(0.5 * rig.range + 0.3, 4.0));
    for (int i = 0; i < cameras; i++)
        rig.delays[size_t(i)] = (i < cameras / 2 ? 0.0 : apart) + uniform(random, 0.0, 0.2);
    settle(random, rig.delays);
    std::ostringstream note;
    note.imbue(std::locale::classic());
    note << "g" << std::lround(apart * 100);
    rig.note = note.str();
}

// Camera i's stretch of `world` (48 kHz from world time 0): `seconds` from latest - delay[i].
std::vector<float> heard(const std::vector<float>& world, const Rig& rig, size_t i, double seconds)
{
    const double latest = *std::max_element(rig.delays.begin(), rig.delays.end());
    const long long first = std::llround((latest - rig.delays[i]) * sweep::kWorldRate);
    const size_t samples = size_t(std::llround(seconds * sweep::kWorldRate));
    std::vector<float> sound(samples, 0.0f);
    for (size_t t = 0; t < samples && size_t(first) + t < world.size(); t++)
        sound[t] = world[size_t(first) + t];
    return sound;
}

double worldSeconds(const Rig& rig, double seconds)
{
    return *std::max_element(rig.delays.begin(), rig.delays.end()) + seconds + 0.5;
}

// Every camera hears the world through its own hiss.
Recording throughHiss(const std::vector<float>& world, const Rig& rig, double seconds, unsigned seed)
{
    Recording recording;
    for (size_t i = 0; i < rig.delays.size(); i++)
    {
        recording.sounds.push_back(heard(world, rig, i, seconds));
        sweep::addHiss(recording.sounds.back(), rig.hissDb, seed * 31 + unsigned(i));
        recording.rates.push_back(sweep::kWorldRate);
    }
    return recording;
}

// A family whose world is one maker's, heard through hiss.
std::function<Recording(std::mt19937&, const Rig&, double)> plainly(sweep::WorldMaker maker)
{
    return [maker](std::mt19937& random, const Rig& rig, double seconds) {
        const unsigned seed = static_cast<unsigned>(random());
        return throughHiss(maker(seed, worldSeconds(rig, seconds)), rig, seconds, seed);
    };
}

// Hiss at -45 or -35 dBFS, as the earlier sweeps drew it.
void eitherHiss(std::mt19937& random, Rig& rig)
{
    rig.hissDb = std::uniform_int_distribution<int>(0, 1)(random) ? -35.0 : -45.0;
}

// World times inside every camera's analysed stretch (or, where the cameras are farther apart
// than the range, inside the first camera's).
std::vector<double> insideEveryRange(std::mt19937& random, const Rig& rig, int count)
{
    const double latest = *std::max_element(rig.delays.begin(), rig.delays.end());
    double from = -1e9, to = 1e9;
    for (double d : rig.delays)
    {
        from = std::max(from, latest - d + rig.start + 0.1);
        to = std::min(to, latest - d + rig.start + rig.range - 0.2);
    }
    if (!(to > from))
    {
        from = latest - rig.delays[0] + rig.start + 0.1;
        to = from + rig.range - 0.3;
    }
    std::vector<double> at;
    for (int k = 0; k < count; k++)
        at.push_back(uniform(random, from, to));
    std::sort(at.begin(), at.end());
    return at;
}

std::vector<Family> families()
{
    const std::vector<int> earlierCameras = {2, 3, 4, 6}, newCameras = {2, 4, 6};
    const std::vector<int> shortRanges = {3, 4, 5, 7, 10}, allRanges = {3, 4, 5, 7, 10, 15, 20, 30};
    std::vector<Family> all;
    // The kinds the earlier sweeps drew.
    all.push_back({"claps", earlierCameras, shortRanges, eitherHiss, plainly(sweep::clapsWorld)});
    auto clapsInAHum = [](int claps, double hum) {
        return [claps, hum](std::mt19937& random, const Rig& rig, double seconds) {
            const std::vector<double> at = insideEveryRange(random, rig, claps);
            return throughHiss(sweep::clapsInHum(at, hum, 0.8, worldSeconds(rig, seconds)), rig, seconds,
                               static_cast<unsigned>(random()));
        };
    };
    auto loudHiss = [](std::mt19937& random, Rig& rig) {
        // The tests' hiss of 0.005 and 0.0178.
        rig.hissDb = std::uniform_int_distribution<int>(0, 1)(random) ? -35.0 : -46.0;
    };
    all.push_back({"clap in a hum", earlierCameras, {3, 5, 7, 10, 15}, loudHiss, clapsInAHum(1, 0.1)});
    all.push_back(
        {"three claps in a hum", earlierCameras, {3, 5, 7, 10, 15}, loudHiss, clapsInAHum(3, 0.05)});
    all.push_back({"speech", earlierCameras, allRanges, eitherHiss, plainly(sweep::speechWorld)});
    all.push_back({"music", earlierCameras, allRanges, eitherHiss, plainly(sweep::musicWorld)});
    all.push_back({"pips", earlierCameras, allRanges, eitherHiss, plainly(sweep::pipsWorld)});
    all.push_back(
        {"sound under a hum", earlierCameras, allRanges, eitherHiss, plainly(sweep::underHumWorld)});
    all.push_back({"wind", earlierCameras, allRanges, eitherHiss,
                   [](std::mt19937& random, const Rig& rig, double seconds) {
                       // The gusts every camera hears, and the rumble of each microphone's own.
                       const unsigned seed = static_cast<unsigned>(random());
                       Recording recording = throughHiss(sweep::windWorld(seed, worldSeconds(rig, seconds)),
                                                         rig, seconds, seed);
                       for (size_t i = 0; i < recording.sounds.size(); i++)
                           sweep::addWindBeside(recording.sounds[i], seed * 7 + unsigned(i), -10.0);
                       return recording;
                   }});
    const std::vector<sweep::WorldMaker> earlierGroupSounds = {sweep::clapsWorld, sweep::musicWorld,
                                                               sweep::speechWorld, sweep::pipsWorld};
    all.push_back({"groups",
                   {4, 6},
                   {3, 4, 5, 6, 7},
                   [](std::mt19937& random, Rig& rig) {
                       eitherHiss(random, rig);
                       drawGroups(random, rig);
                   },
                   [earlierGroupSounds](std::mt19937& random, const Rig& rig, double seconds) {
                       return plainly(pick(random, earlierGroupSounds))(random, rig, seconds);
                   }});

    // Kinds of sound the earlier sweeps did not hear.
    all.push_back({"birdsong", newCameras, allRanges, eitherHiss, plainly(sweep::birdsongWorld)});
    all.push_back({"guitar loop", newCameras, allRanges, eitherHiss, plainly(sweep::guitarLoopWorld)});
    all.push_back({"crowd", newCameras, allRanges, eitherHiss, plainly(sweep::crowdWorld)});
    all.push_back({"traffic", newCameras, allRanges, eitherHiss, plainly(sweep::trafficWorld)});
    all.push_back({"sea", newCameras, allRanges, eitherHiss, plainly(sweep::seaWorld)});
    auto inRooms = [](sweep::WorldMaker maker) {
        return [maker](std::mt19937& random, const Rig& rig, double seconds) {
            // Each camera hears the room its own way: its own early reflections and tail.
            const unsigned seed = static_cast<unsigned>(random());
            const std::vector<float> world = maker(seed, worldSeconds(rig, seconds));
            const double rt60 = uniform(random, 0.6, 0.8);
            Recording recording;
            for (size_t i = 0; i < rig.delays.size(); i++)
            {
                recording.sounds.push_back(sweep::convolve(
                    heard(world, rig, i, seconds), sweep::roomResponse(seed * 13 + unsigned(i), rt60)));
                sweep::addHiss(recording.sounds.back(), rig.hissDb, seed * 31 + unsigned(i));
                recording.rates.push_back(sweep::kWorldRate);
            }
            return recording;
        };
    };
    all.push_back({"room talk", newCameras, allRanges, eitherHiss, inRooms(sweep::talkWorld)});
    all.push_back({"six microphones",
                   {6},
                   allRanges,
                   eitherHiss,
                   [](std::mt19937& random, const Rig& rig, double seconds) {
                       const unsigned seed = static_cast<unsigned>(random());
                       const std::vector<float> world = (seed % 2 ? sweep::speechWorld : sweep::talkWorld)(
                           seed, worldSeconds(rig, seconds));
                       Recording recording;
                       for (size_t i = 0; i < rig.delays.size(); i++)
                       {
                           std::vector<float> sound = heard(world, rig, i, seconds);
                           int rate = sweep::kWorldRate;
                           switch (i)
                           {
                           case 1: // a phone's band
                               sweep::bandPass(sound, 300.0, 3400.0);
                               break;
                           case 2: // a low cut
                               sweep::bandPass(sound, 500.0, 0.0);
                               break;
                           case 3: // 22.05 kHz
                               rate = 22050;
                               break;
                           case 4: // 20 dB quieter, over the same hiss
                               for (float& x : sound)
                                   x *= 0.1f;
                               break;
                           default:
                               break;
                           }
                           sweep::addHiss(sound, rig.hissDb, seed * 31 + unsigned(i));
                           if (i == 5) // driven into clipping
                               sweep::clip(sound, 4.0, 0.4);
                           recording.sounds.push_back(sweep::resample(sound, rate));
                           recording.rates.push_back(rate);
                       }
                       return recording;
                   }});
    all.push_back(
        {"talker or wind beside one", newCameras, allRanges, eitherHiss,
         [](std::mt19937& random, const Rig& rig, double seconds) {
             const unsigned seed = static_cast<unsigned>(random());
             Recording recording =
                 throughHiss(sweep::speechWorld(seed, worldSeconds(rig, seconds)), rig, seconds, seed);
             const size_t beside = size_t(random() % rig.delays.size());
             if (seed % 2)
                 sweep::addTalkerBeside(recording.sounds[beside], seed + 5, uniform(random, 6.0, 12.0));
             else
                 sweep::addWindBeside(recording.sounds[beside], seed + 5, uniform(random, 6.0, 15.0));
             return recording;
         }});
    all.push_back({"quiet microphone", newCameras, allRanges, eitherHiss,
                   [](std::mt19937& random, const Rig& rig, double seconds) {
                       // One camera 20-30 dB quieter over hiss of its own level.
                       const unsigned seed = static_cast<unsigned>(random());
                       const std::vector<float> world = sweep::speechWorld(seed, worldSeconds(rig, seconds));
                       const size_t quiet = size_t(random() % rig.delays.size());
                       const double gain = std::pow(10.0, -uniform(random, 20.0, 30.0) / 20.0);
                       Recording recording;
                       for (size_t i = 0; i < rig.delays.size(); i++)
                       {
                           recording.sounds.push_back(heard(world, rig, i, seconds));
                           if (i == quiet)
                               for (float& x : recording.sounds.back())
                                   x *= static_cast<float>(gain);
                           sweep::addHiss(recording.sounds.back(), rig.hissDb, seed * 31 + unsigned(i));
                           recording.rates.push_back(sweep::kWorldRate);
                       }
                       return recording;
                   }});
    const std::vector<std::function<Recording(std::mt19937&, const Rig&, double)>> newGroupSounds = {
        plainly(sweep::birdsongWorld), plainly(sweep::guitarLoopWorld), plainly(sweep::crowdWorld),
        inRooms(sweep::talkWorld)};
    all.push_back({"groups, new sounds",
                   {4, 6},
                   {3, 4, 5, 6, 7},
                   [](std::mt19937& random, Rig& rig) {
                       eitherHiss(random, rig);
                       drawGroups(random, rig);
                   },
                   [newGroupSounds](std::mt19937& random, const Rig& rig, double seconds) {
                       return pick(random, newGroupSounds)(random, rig, seconds);
                   }});
    return all;
}

struct Run
{
    const Family* family;
    unsigned seed;
};

// Draws, records, writes and synchronises one run in `directory`; false when a video could not
// be written (the row then says nothing was found).
sweep::SweepRow runOne(const Run& run, const std::string& directory, bool describe)
{
    const Family& family = *run.family;
    std::seed_seq seeds{run.seed, static_cast<unsigned>(std::hash<std::string>()(family.name))};
    std::mt19937 random(seeds);
    Rig rig;
    const int cameras = pick(random, family.cameras);
    rig.range = pick(random, family.ranges);
    rig.start = std::uniform_int_distribution<int>(0, 1)(random) ? 2 : 0;
    rig.delays = spreadDelays(random, cameras, uniform(random, 0.1, 4.0));
    if (family.drawRig)
        family.drawRig(random, rig);
    const double seconds = rig.start + rig.range + 1;
    if (describe)
    {
        // The delays in seconds and the next draw (the world's seed, for most families).
        std::mt19937 next = random;
        std::ostringstream line;
        line.imbue(std::locale::classic());
        line.precision(9);
        line << family.name << '\t' << run.seed << "\tdelays";
        for (double d : rig.delays)
            line << ' ' << d;
        line << "\tnext draw " << next() << '\n';
        std::cerr << line.str();
    }
    const Recording recording = family.record(random, rig, seconds);

    sweep::SweepRow row;
    row.family = family.name;
    std::ostringstream name;
    name.imbue(std::locale::classic());
    name << "s" << run.seed << "-c" << cameras << "-r" << rig.range << "-f" << rig.start << "-h"
         << std::lround(-rig.hissDb);
    if (!rig.note.empty())
        name << "-" << rig.note;
    row.run = name.str();
    row.tolerance = 0;
    for (double d : rig.delays)
        row.truth.push_back(std::lround((d - rig.delays[0]) * kFps));
    const int64_t earliest = *std::min_element(row.truth.begin(), row.truth.end());
    for (int64_t& frames : row.truth)
        frames -= earliest;

    QStringList paths;
    for (size_t i = 0; i < recording.sounds.size(); i++)
    {
        testsupport::TestVideoSpec spec;
        spec.width = 64;
        spec.height = 48;
        spec.fpsNum = kFps;
        spec.frameCount = static_cast<int>(kFps * seconds);
        spec.gop = kFps;
        spec.sampleRate = recording.rates[i];
        spec.audioChannels = 1;
        spec.audio = recording.sounds[i];
        spec.camera = static_cast<int>(i);
        const std::string path = directory + "/camera" + std::to_string(i) + ".mp4";
        std::string error;
        if (!testsupport::writeBarcodeVideo(path, spec, &error))
        {
            std::cerr << family.name << " " << row.run << ": " << error << '\n';
            return row;
        }
        paths << QString::fromStdString(path);
    }
    const SyncResult result =
        syncVideosByAudio(paths, QVector<qint64>(paths.size(), rig.start), rig.range, nullptr);
    if (result.offsets.size() == paths.size())
        for (const QString& path : paths)
            row.found.push_back(result.offsets.value(path));
    row.reliable = result.reliable != 0;
    return row;
}

bool parseRange(const std::string& text, unsigned& first, unsigned& last)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    char dash = 0;
    return static_cast<bool>(in >> first >> dash >> last) && dash == '-' && first <= last;
}

bool parseShard(const std::string& text, int& index, int& count)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    char slash = 0;
    return static_cast<bool>(in >> index >> slash >> count) && slash == '/' && count > 0 && index >= 0 &&
           index < count;
}

int usage()
{
    std::cerr
        << "usage: sweep_sound [--family NAME]... [--seeds FIRST-LAST] [--shard I/N] [--jobs N] [--out FILE]"
           " [--list]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> wanted;
    unsigned firstSeed = 1, lastSeed = 40;
    int shard = 0, shards = 1, jobs = 1;
    std::string out;
    bool list = false, describe = false;
    for (int a = 1; a < argc; a++)
    {
        const std::string arg = argv[a];
        const bool hasValue = a + 1 < argc;
        if (arg == "--family" && hasValue)
            wanted.push_back(argv[++a]);
        else if (arg == "--seeds" && hasValue)
        {
            if (!parseRange(argv[++a], firstSeed, lastSeed))
                return usage();
        }
        else if (arg == "--shard" && hasValue)
        {
            if (!parseShard(argv[++a], shard, shards))
                return usage();
        }
        else if (arg == "--jobs" && hasValue)
            jobs = std::max(1, std::atoi(argv[++a]));
        else if (arg == "--out" && hasValue)
            out = argv[++a];
        else if (arg == "--list")
            list = true;
        else if (arg == "--rigs")
            describe = true;
        else
            return usage();
    }
    const std::vector<Family> all = families();
    if (list)
    {
        for (const Family& family : all)
            std::cout << family.name << '\n';
        return 0;
    }
    std::vector<Run> runs;
    for (const Family& family : all)
    {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), family.name) == wanted.end())
            continue;
        for (unsigned seed = firstSeed; seed <= lastSeed; seed++)
            runs.push_back({&family, seed});
    }
    for (const std::string& name : wanted)
        if (std::none_of(all.begin(), all.end(), [&](const Family& f) { return f.name == name; }))
        {
            std::cerr << "no family " << name << " (see --list)\n";
            return 2;
        }
    std::vector<Run> mine;
    for (size_t i = 0; i < runs.size(); i++)
        if (int(i % size_t(shards)) == shard)
            mine.push_back(runs[i]);

    char pattern[] = "/tmp/sweep_sound.XXXXXX";
    if (!mkdtemp(pattern))
    {
        std::cerr << "cannot make a temporary folder\n";
        return 1;
    }
    const std::string folder = pattern;
    std::vector<pid_t> workers;
    for (int w = 0; w < jobs; w++)
    {
        const pid_t pid = fork();
        if (pid < 0)
        {
            std::cerr << "cannot start a worker\n";
            break;
        }
        if (pid == 0)
        {
            // The synchronisation talks on standard output: the worker's goes nowhere.
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, STDOUT_FILENO);
            av_log_set_level(AV_LOG_QUIET);
            const std::string directory = folder + "/w" + std::to_string(w);
            std::filesystem::create_directories(directory);
            std::ofstream rows(directory + ".tsv");
            rows.imbue(std::locale::classic());
            for (size_t i = size_t(w); i < mine.size(); i += size_t(jobs))
            {
                const sweep::SweepRow row = runOne(mine[i], directory, describe);
                rows << i << '\t';
                sweep::writeRow(rows, row);
                rows.flush();
            }
            _exit(rows ? 0 : 1);
        }
        workers.push_back(pid);
    }
    bool failed = workers.size() != size_t(jobs);
    for (pid_t pid : workers)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    // The rows in the order of the runs.
    std::map<size_t, std::string> ordered;
    for (size_t w = 0; w < workers.size(); w++)
    {
        std::ifstream rows(folder + "/w" + std::to_string(w) + ".tsv");
        std::string line;
        while (std::getline(rows, line))
        {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos)
                ordered[std::stoul(line.substr(0, tab))] = line.substr(tab + 1);
        }
    }
    std::filesystem::remove_all(folder);
    if (ordered.size() != mine.size())
    {
        std::cerr << mine.size() - ordered.size() << " runs did not finish\n";
        failed = true;
    }
    std::ofstream file;
    if (!out.empty())
        file.open(out);
    std::ostream& table = out.empty() ? std::cout : file;
    sweep::writeHeader(table);
    for (const auto& entry : ordered)
        table << entry.second << '\n';
    return failed || !table ? 1 : 0;
}

// Sound synchronisation vouches only for what its pairs measured: sounds that share nothing, a
// steady hum and a silent camera are flagged with the camera named; cameras started farther apart
// than half the range are not blamed for the pairs that could not measure them.

#include "AudioSync.h"

#include "SyncFixtures.h"
#include "TestVideo.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <locale>
#include <random>
#include <sstream>

namespace
{

constexpr int kRate = 48000;
constexpr int kFps = 30;

std::string fixtureDirectory()
{
    const std::string directory = std::string(SPH_TEST_TMP) + "/audiosyncpeak";
    std::filesystem::create_directories(directory);
    return directory;
}

// A 64 x 48 video at 30 fps of `seconds` whose 48 kHz AAC sound is `sound` (written anew each
// time: the names carry the case).
std::string soundVideo(const std::string& name, int seconds, const std::vector<float>& sound)
{
    testsupport::TestVideoSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.fpsNum = kFps;
    spec.frameCount = kFps * seconds;
    spec.gop = kFps;
    spec.sampleRate = kRate;
    spec.audioChannels = 1;
    spec.audio = sound;
    const std::string path = fixtureDirectory() + "/" + name + ".mp4";
    std::string error;
    EXPECT_TRUE(testsupport::writeBarcodeVideo(path, spec, &error)) << name << ": " << error;
    return path;
}

// Hiss of the given level (dBFS), seeded.
std::vector<float> hiss(int seconds, double levelDb, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(std::pow(10.0, levelDb / 20.0)));
    std::vector<float> sound(size_t(kRate) * seconds);
    for (float& x : sound)
        x = noise(random);
    return sound;
}

// The sounds of cameras of `seconds` that started `delays` apart (seconds) hearing `world`,
// each through its own hiss of the given level (dBFS).
std::vector<std::vector<float>> heardApart(const syncfixtures::WorldSound& world,
                                           const std::vector<double>& delays, int seconds, double hissDb)
{
    std::vector<testsupport::TestVideoSpec> specs(delays.size());
    for (testsupport::TestVideoSpec& spec : specs)
    {
        spec.fpsNum = kFps;
        spec.frameCount = kFps * seconds;
        spec.sampleRate = kRate;
    }
    syncfixtures::hearStartedApart(specs, delays, world);
    std::vector<std::vector<float>> sounds;
    for (size_t i = 0; i < specs.size(); i++)
    {
        const std::vector<float> own = hiss(seconds, hissDb, 60 + unsigned(i));
        for (size_t t = 0; t < specs[i].audio.size() && t < own.size(); t++)
            specs[i].audio[t] += own[t];
        sounds.push_back(specs[i].audio);
    }
    return sounds;
}

struct Synced
{
    SyncResult result;
    std::string printed;
    QStringList paths;
};

Synced synchronise(const std::vector<std::string>& videos, int range, int start = 0)
{
    Synced synced;
    for (const std::string& video : videos)
        synced.paths << QString::fromStdString(video);
    testing::internal::CaptureStdout();
    synced.result = syncVideosByAudio(synced.paths, QVector<qint64>(synced.paths.size(), start), range, nullptr);
    synced.printed = testing::internal::GetCapturedStdout();
    return synced;
}

// The line that names camera `video` (from 0).
std::string warningFor(const Synced& synced, int video)
{
    return "The " + std::to_string(video + 1) + " video synchronization may not be reliable........... " +
           synced.paths[video].toStdString() + "\n";
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

} // namespace

// Where the cameras' sounds single out no lag the result is flagged, the cameras to blame each
// named once: a camera hearing only its own hiss or another sound than the first (offsets 95-130
// frames off, said reliable), a silent camera (flagged but not named in a rig of two), a rig
// hearing only a steady hum (every offset 0, said reliable), a deaf camera among four, two groups
// of cameras that only unclear pairs join.
TEST(SyncVideosByAudioPeaks, SoundsThatShareNothingAreFlaggedNamingTheCamera)
{
    const int seconds = 5;
    const std::vector<float> heard = syncfixtures::rigSound(kRate, 0.0, seconds, 21);
    const std::vector<float> other = syncfixtures::rigSound(kRate, 0.0, seconds, 22);
    std::vector<float> hum(size_t(kRate) * seconds);
    for (size_t t = 0; t < hum.size(); t++)
        hum[t] = static_cast<float>(0.3 * std::sin(2 * syncfixtures::kPi * 100.0 * t / kRate) +
                                    0.15 * std::sin(2 * syncfixtures::kPi * 300.0 * t / kRate));
    // The hum as another camera hears it: through its own hiss, and late by a fraction of a period.
    auto humHeard = [&](unsigned seed, int lateSamples) {
        std::vector<float> sound = hiss(seconds, -50, seed);
        for (size_t t = size_t(lateSamples); t < sound.size(); t++)
            sound[t] += hum[t - size_t(lateSamples)];
        return sound;
    };
    const struct
    {
        const char* name;
        std::vector<std::vector<float>> sounds;
        std::vector<int> named; // the cameras the result must name
        int range = 4;
    } cases[] = {
        {"hiss", {heard, hiss(seconds, -30, 5)}, {1}},
        {"another sound", {heard, other}, {1}},
        {"silent", {heard, std::vector<float>(heard.size(), 0.0f)}, {1}},
        {"hum", {humHeard(1, 0), humHeard(2, 37), humHeard(3, 120), humHeard(4, 290)}, {1, 2, 3}},
        {"deaf among four", {heard, heard, hiss(seconds, -30, 6), heard}, {2}},
        // Two groups of two farther apart than the pairs measure over 3 s: the pairs between
        // them peak where the music resembles itself, unclear but agreeing (the second group 46
        // frames off, said reliable); the second group's cameras are named.
        {"two groups apart", heardApart(syncfixtures::music(1), {0.0, 0.2, 2.4, 2.65}, seconds, -45), {2, 3}, 3},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> videos;
        for (size_t i = 0; i < c.sounds.size(); i++)
            videos.push_back(soundVideo(std::string("share-") + c.name + "-" + std::to_string(i), seconds, c.sounds[i]));
        const Synced synced = synchronise(videos, c.range);
        ASSERT_EQ(synced.result.offsets.size(), synced.paths.size()) << c.name << "\n" << synced.printed;
        EXPECT_FALSE(synced.result.reliable) << c.name << "\n" << synced.printed;
        for (int video : c.named)
            EXPECT_EQ(occurrences(synced.printed, warningFor(synced, video)), 1u)
                << c.name << ", camera " << video << "\n" << synced.printed;
    }
}

// Cameras started farther apart than half the range: their pair shares less than half the
// sound at its lag and measures nothing there; it is not judged against the vote. Four cameras
// whose shortest clip leaves 6 s, two of them 3.13 s apart, and a rig with cameras up to 10.2 s
// apart over 19 s: exact, once flagged naming a camera. Three cameras hearing claps over 4 s,
// the third 88 or 90 frames from the first: the pair of the two peaks by chance where one clap
// meets another (0.17), and that peak, cast a second time through the pair of the second and
// third, outvoted that pair, which measured the third camera (0.46-0.50; 55-57 frames off, said
// reliable). Three cameras over 5 s through loud hiss, the third 2.52 s from the first: that
// pair peaks on the flank of its true alignment, at the edge of the lags it measures, and put
// the second camera a frame off through the pair of the second and third (said reliable).
TEST(SyncVideosByAudioPeaks, CamerasFartherApartThanHalfTheRangeComeBackExactAndReliable)
{
    auto rigSound = [](unsigned seed) {
        return [seed](int rate, double from, double seconds) {
            return syncfixtures::rigSound(rate, from, seconds, seed);
        };
    };
    auto claps = [](unsigned seed) {
        return [seed](int rate, double from, double seconds) {
            std::vector<float> sound(size_t(std::llround(seconds * rate)), 0.0f);
            for (const syncfixtures::WorldClap& clap : syncfixtures::clapsAboutEverySecond(seed, from + seconds))
                syncfixtures::addClap(sound, rate, clap.at - from, clap.height, clap.seed);
            return sound;
        };
    };
    const struct
    {
        const char* name;
        syncfixtures::WorldSound world;
        std::vector<double> delays; // seconds
        std::vector<int> seconds;   // of each video
        int range;
        double hissDb; // each camera's own, or 0 for none
    } cases[] = {
        {"six seconds", rigSound(7), {0.0, 1.2, 3.13, 0.5}, {7, 8, 7, 9}, 10, 0.0},
        {"nineteen seconds", rigSound(7), {0.0, 4.1, 10.2, 7.3}, {20, 20, 20, 20}, 19, 0.0},
        {"claps, three cameras", claps(5), {0.0, 35.0 / kFps, 88.0 / kFps}, {6, 6, 6}, 4, -45.0},
        {"other claps, three cameras", claps(6), {0.0, 40.0 / kFps, 90.0 / kFps}, {6, 6, 6}, 4, -45.0},
        {"three cameras through loud hiss", rigSound(4), {0.0, 1.2, 2.52}, {7, 7, 7}, 5, -35.0},
    };
    for (const auto& c : cases)
    {
        std::vector<testsupport::TestVideoSpec> specs(c.delays.size());
        for (size_t i = 0; i < specs.size(); i++)
        {
            specs[i].fpsNum = kFps;
            specs[i].frameCount = kFps * c.seconds[i];
            specs[i].sampleRate = kRate;
        }
        syncfixtures::hearStartedApart(specs, c.delays, c.world);
        std::vector<std::string> videos;
        std::vector<qint64> expected;
        for (size_t i = 0; i < specs.size(); i++)
        {
            if (c.hissDb != 0.0)
            {
                const std::vector<float> own = hiss(c.seconds[i], c.hissDb, 90 + unsigned(i));
                for (size_t t = 0; t < specs[i].audio.size() && t < own.size(); t++)
                    specs[i].audio[t] += own[t];
            }
            std::ostringstream name;
            name.imbue(std::locale::classic());
            name << "apart-" << c.name << "-" << i;
            videos.push_back(soundVideo(name.str(), c.seconds[i], specs[i].audio));
            expected.push_back(std::lround(c.delays[i] * kFps));
        }
        const Synced synced = synchronise(videos, c.range);
        ASSERT_EQ(synced.result.offsets.size(), synced.paths.size()) << c.name << "\n" << synced.printed;
        for (int i = 0; i < synced.paths.size(); i++)
            EXPECT_EQ(synced.result.offsets.value(synced.paths[i]), expected[size_t(i)])
                << c.name << ", camera " << i << "\n" << synced.printed;
        EXPECT_TRUE(synced.result.reliable) << c.name << "\n" << synced.printed;
    }
}

// Rigs whose every pair peaks at its true lag, yet whose sound gave the pairs' curves other
// peaks nearly as high: low bursts and tone pips, whose own periods and low frequencies stand
// up to 0.83 of the peak a frame and more beside it (a first camera that started last, a
// camera whose video stalled 3 s; in the other pips a pair whose cameras stand on pairs of
// their own peaks at 0.92 with a tone's period, 35 ms away, at 0.80); and a clap, or a shared
// sound, under a steady 100 + 300 Hz hum, where every lag whose overlap holds only hum
// correlates like the true one. Three claps in a hum, one camera farther from two others than
// half the range: those two pairs peak at 0.11 where one clap meets another, and agree there,
// two votes against the one pair that measured the camera (0.83). The sound decides: exact and
// reliable.
TEST(SyncVideosByAudioPeaks, TonesAndAHumAroundTheSharedSoundLeaveItExactAndReliable)
{
    const double kFrame = 1.0 / kFps;
    auto pips = [](unsigned seed) {
        return [seed](int rate, double from, double seconds) {
            return syncfixtures::burstsAndPips(rate, from, seconds, seed);
        };
    };
    // Claps at world times `at` (each inside every camera's analysed sound) in a hum, the first
    // `loudest` high, each next one 0.1 lower.
    auto clapsInHum = [](std::vector<double> at, double hum, double loudest = 0.8) {
        return [at, hum, loudest](int rate, double from, double seconds) {
            std::vector<float> sound(size_t(std::llround(seconds * rate)), 0.0f);
            syncfixtures::addHum(sound, rate, from, hum);
            for (size_t k = 0; k < at.size(); k++)
                syncfixtures::addClap(sound, rate, at[k] - from, loudest - 0.1 * double(k), 40 + unsigned(k));
            return sound;
        };
    };
    // The rig's sound throughout, under a hum 6 dB above its level.
    auto underHum = [](int rate, double from, double seconds) {
        std::vector<float> sound = syncfixtures::rigSound(rate, from, seconds, 9);
        double energy = 0.0;
        const std::vector<float> whole = syncfixtures::rigSound(rate, 0.0, 12.0, 9);
        for (float x : whole)
            energy += double(x) * x;
        syncfixtures::addHum(sound, rate, from, 2.0 * std::sqrt(energy / double(whole.size())));
        return sound;
    };
    const struct
    {
        const char* name;
        syncfixtures::WorldSound world;
        std::vector<double> delays; // seconds
        int seconds;                // of every video
        int range;
        int stalled; // a camera whose video stalls 3 s from second 2, or -1
        double hiss = 0.005; // each camera's own, its amplitude
    } cases[] = {
        {"pips, the first started last", pips(4), {57 * kFrame, 94 * kFrame, 40 * kFrame, 0}, 11, 7, -1},
        {"pips, the first started last, 4 s", pips(4), {57 * kFrame, 94 * kFrame, 40 * kFrame, 0}, 8, 4, -1},
        {"other pips, the first started last, 4 s", pips(9), {57 * kFrame, 94 * kFrame, 40 * kFrame, 0}, 8, 4, -1},
        // Every pair that measures the last camera hears a low tone: the curve peaks again at its
        // periods, a frame and more away, at 0.84-0.87 of the peak.
        {"low pips, the first started last, 4 s", pips(16), {57 * kFrame, 94 * kFrame, 40 * kFrame, 0}, 8, 4, -1},
        {"low pips, the first started last, 3 s", pips(16), {57 * kFrame, 94 * kFrame, 40 * kFrame, 0}, 8, 3, -1},
        {"pips, a camera stalled", pips(4), {0, 40 * kFrame, 90 * kFrame, 25 * kFrame}, 9, 5, 2},
        {"a clap in a hum", clapsInHum({3.4}, 0.1), {0, 0.7, 1.9, 1.13}, 7, 5, -1},
        {"three claps in a hum", clapsInHum({2.4, 3.3, 4.4}, 0.05), {0, 0.7, 1.9, 1.13}, 7, 5, -1},
        {"three claps in a hum, a camera farther than half the range", clapsInHum({3.2, 3.9, 4.6}, 0.05),
         {0, 88 * kFrame, 11 * kFrame, 38 * kFrame}, 7, 5, -1},
        // Through hiss about 10 dB louder, the pairs of the last two cameras peak at their true
        // lag under 0.1 (0.08-0.09), yet far above what the pairs placing them foretell.
        {"a clap in a hum through louder hiss", clapsInHum({3.4}, 0.1), {0, 0.7, 1.9, 1.13}, 11, 7, -1, 0.015},
        // Over 10 s the pairs' overlaps hold so much hiss against the one clap that every pair peaks
        // under 0.1, yet on one short stretch where the two cameras hear it alike, far above its
        // next peak.
        {"a single clap in a hum through louder hiss over 10 s", clapsInHum({3.04}, 0.1), {0, 1.3, 2.6, 0.5}, 12, 10,
         -1, 0.0178},
        // A quieter clap: the pair of the first two cameras, 6 frames apart, hears it under its
        // own hiss and peaks by chance 3.9 s away (0.025, hardly above its next peak), where the
        // two sounds are unlike (0.26 alike); that peak measured nothing and names no camera.
        {"a quieter single clap in a hum through louder hiss", clapsInHum({7.49}, 0.1, 0.6),
         {0, 6 * kFrame, 81 * kFrame}, 10, 8, -1, 0.0178},
        // Three claps share each pair's sum: the last camera's pairs peak under 0.1 (0.09-0.1) on
        // no one stretch holding most of it, yet alike on the best one and three times above their
        // next peak.
        {"three claps in a hum through louder hiss", clapsInHum({1.5, 3.6, 6.2}, 0.05),
         {0, 12 * kFrame, 22 * kFrame}, 9, 8, -1, 0.0178},
        {"a sound under a hum", underHum, {0, 0.7, 1.9, 1.13}, 7, 5, -1},
        {"a sound under a hum, two cameras", underHum, {0, 1.37}, 7, 5, -1},
    };
    for (const auto& c : cases)
    {
        std::vector<testsupport::TestVideoSpec> specs(c.delays.size());
        for (size_t i = 0; i < specs.size(); i++)
        {
            testsupport::TestVideoSpec& spec = specs[i];
            spec.width = 64;
            spec.height = 48;
            spec.fpsNum = kFps;
            spec.frameCount = kFps * c.seconds;
            spec.gop = kFps;
            spec.sampleRate = kRate;
            spec.audioChannels = 1;
            if (int(i) == c.stalled)
            {
                // Frames 60 on are stamped 3 s late; the file ends where the others end.
                spec.timeScale = 90000;
                for (int f = 0; f + 3 * kFps < spec.frameCount; f++)
                    spec.stamps.push_back((f < 60 ? f : f + 3 * kFps) * (90000LL / kFps));
                spec.frameCount -= 3 * kFps;
            }
        }
        syncfixtures::hearStartedApart(specs, c.delays, c.world);
        std::vector<std::string> videos;
        std::vector<qint64> expected;
        for (size_t i = 0; i < specs.size(); i++)
        {
            // Each camera hears the rig through its own hiss.
            std::mt19937 random(70 + unsigned(i));
            std::normal_distribution<float> noise(0.0f, static_cast<float>(c.hiss));
            for (float& x : specs[i].audio)
                x += noise(random);
            const std::string path =
                fixtureDirectory() + "/tones-" + c.name + "-" + std::to_string(i) + ".mp4";
            std::string error;
            ASSERT_TRUE(testsupport::writeBarcodeVideo(path, specs[i], &error)) << c.name << ": " << error;
            videos.push_back(path);
            expected.push_back(std::lround(c.delays[i] * kFps));
        }
        const qint64 earliest = *std::min_element(expected.begin(), expected.end());
        const Synced synced = synchronise(videos, c.range);
        ASSERT_EQ(synced.result.offsets.size(), synced.paths.size()) << c.name << "\n" << synced.printed;
        for (int i = 0; i < synced.paths.size(); i++)
            EXPECT_EQ(synced.result.offsets.value(synced.paths[i]), expected[size_t(i)] - earliest)
                << c.name << ", camera " << i << "\n"
                << synced.printed;
        EXPECT_TRUE(synced.result.reliable) << c.name << "\n" << synced.printed;
    }
}

// A camera farther from the others than half the range (its pairs cannot measure its lag) that
// hears a clap like one another camera hears later: the two claps meet at a lag the pair
// measures, a clear peak at a wrong offset that nothing else vouches for. Flagged, the camera
// named:
// - two cameras 2.6 s apart, claps 0.65 s apart: the peak lies at 1.95 s, 0.05 s inside the
//   largest lag the pair measures (2 s of 4); without the margin, 59 frames for 78, reliable;
// - three cameras, the third 3 s from the first: its clap meets the first camera's 0.2 s off,
//   and the second camera, which meets the first on a clap of their own, hears that clap only
//   faintly through its hiss: the second and third peak weakly (0.06) where the vote put them;
// - three cameras hearing claps about every second, the third 2.5 s from both others: both its
//   pairs peak by chance (0.11 and 0.15) where its claps meet theirs, and agree there, while the
//   pair of the first two peaks at 0.59 (50 frames off, said reliable);
// - as much, other claps, the third 3.07 s from the first: a clear peak places it where a clap of
//   one camera meets another that only resembles it, the two far less alike there than one clap
//   heard by two cameras (37 frames off, said reliable);
// - as much, other claps, the third 3 s from the first: the clap it meets is 0.70 alike to its
//   own, yet the other claps of either sound over the overlap meet only hiss (90 frames off, said
//   reliable).
TEST(SyncVideosByAudioPeaks, ACameraOnlyARepeatedClapPlacesIsNamed)
{
    struct Clap
    {
        double at; // world time, seconds
        unsigned seed;
        std::vector<double> heights; // as each camera hears it
    };
    auto heardAlike = [](const std::vector<syncfixtures::WorldClap>& world, size_t cameras) {
        std::vector<Clap> claps;
        for (const syncfixtures::WorldClap& clap : world)
            claps.push_back({clap.at, clap.seed, std::vector<double>(cameras, clap.height)});
        return claps;
    };
    const struct
    {
        const char* name;
        std::vector<double> delays; // seconds
        std::vector<Clap> claps;
        std::vector<double> hissDb; // of each camera
        int named;
    } cases[] = {
        {"near the edge", {0.0, 2.6}, {{3.0, 40, {0.8, 0.8}}, {3.65, 40, {0.8, 0.8}}}, {-46, -46}, 1},
        {"a weak pair agrees",
         {0.0, 0.5, 3.0},
         {{1.0, 40, {0.8, 0.8, 0.8}}, {4.2, 40, {0.8, 0.2, 0.8}}, {6.3, 41, {0.8, 0.8, 0.8}}},
         {-46, -36, -46},
         2},
        {"claps about every second", {0.0, 8.0 / kFps, 75.0 / kFps}, heardAlike(syncfixtures::clapsAboutEverySecond(7, 8.0), 3),
         {-45, -45, -45}, 2},
        {"other claps about every second", {0.0, 12.0 / kFps, 92.0 / kFps},
         heardAlike(syncfixtures::clapsAboutEverySecond(76, 8.0), 3), {-45, -45, -45}, 2},
        {"claps that meet by chance alike", {0.0, 28.0 / kFps, 90.0 / kFps},
         heardAlike(syncfixtures::clapsAboutEverySecond(1378, 8.0), 3), {-45, -45, -45}, 2},
    };
    for (const auto& c : cases)
    {
        const double latest = *std::max_element(c.delays.begin(), c.delays.end());
        std::vector<std::string> videos;
        for (size_t i = 0; i < c.delays.size(); i++)
        {
            // Camera i hears the world from (latest - its delay) on, through its own hiss.
            std::vector<float> sound = hiss(5, c.hissDb[i], 80 + unsigned(i));
            for (const Clap& clap : c.claps)
                syncfixtures::addClap(sound, kRate, clap.at - (latest - c.delays[i]), clap.heights[i], clap.seed);
            videos.push_back(soundVideo(std::string("repeated-") + c.name + "-" + std::to_string(i), 5, sound));
        }
        const Synced synced = synchronise(videos, 4);
        ASSERT_EQ(synced.result.offsets.size(), synced.paths.size()) << c.name << "\n" << synced.printed;
        EXPECT_FALSE(synced.result.reliable) << c.name << "\n" << synced.printed;
        EXPECT_EQ(occurrences(synced.printed, warningFor(synced, c.named)), 1u) << c.name << "\n" << synced.printed;
    }
}

// World sounds made from world time 0 at 48 kHz (syncfixtures::kWorldRate), `length` seconds of
// them (0: as far as each camera hears), as camera `from` on hears them.
syncfixtures::WorldSound fromTheStart(std::function<std::vector<float>(double seconds)> make,
                                      double length = 0.0)
{
    return [make, length](int rate, double from, double seconds) {
        EXPECT_EQ(rate, syncfixtures::kWorldRate);
        const std::vector<float> whole = make(length > 0.0 ? length : from + seconds + 0.1);
        const size_t first = size_t(std::llround(from * rate));
        std::vector<float> sound(size_t(std::llround(seconds * rate)), 0.0f);
        for (size_t t = 0; t < sound.size() && first + t < whole.size(); t++)
            sound[t] = whole[first + t];
        return sound;
    };
}

// Rigs of kinds of sound whose last changes of the rules got them wrong, or flagged them though
// every camera's pairs agree, come back exact where the sound places every camera and flagged
// where it does not:
// - three cameras hearing claps over 4 s from 2 s, 0, 3.06 and 1.98 s apart: only the pair of the
//   first and third can measure the third's lag, 0.02 s inside the largest lag it measures; where
//   that pair abstained, the third camera was placed by the chance peaks of the other two pairs
//   (69 frames off, flagged). It votes, at half its strength; and there it meets one sound heard
//   by both, alike and loud and quiet together over the whole overlap, not the flank of an
//   alignment beyond its reach: it vouches for the camera (exact, flagged before), and the result
//   is said reliable;
// - three cameras hearing claps through loud hiss over 5 s, 1.03, 0 and 3.27 s apart: only the pair
//   of the first and third can measure the third's lag, and peaks there weakly (0.096), three times
//   above anything else on its curve, the two sounds loud and quiet together over the whole overlap
//   though their best stretch is only 0.72 alike (exact, flagged): one sound heard faintly by both
//   singles out its lag, and the result is said reliable;
// - a street musician's 2 s guitar loop heard by two cameras 3.84 s apart over 3 s: their pair
//   peaks a loop from the truth, within its reach, while the truth lies beyond it (115 frames
//   off, said reliable); both sounds repeat themselves at the loop, so the peak is ambiguous;
// - birdsong heard by six cameras over 3 s from 2 s, two groups 1.9 s apart: the pairs between
//   them met on a bird's repeated phrase, resting on a few stretches (the groups 57 frames off,
//   said reliable); they must find the sounds alike and loud together, as a peak on one stretch;
// - birdsong heard by four cameras over 5 s, the first 1.69-3.44 s from the others: its pairs with
//   the two farthest met on a repeated phrase, resting on a few stretches (0.16-0.17 of their sum)
//   where the sounds were loud and quiet together at only 0.37-0.39, and outvoted its pair that
//   measured the truth (158 frames off, said reliable); two cameras 3.39 s apart over 4 s (103
//   frames off, said reliable); two groups of three cameras 3.8 s apart over 6 s, every pair
//   between them resting 0.23-0.24 of its sum on one stretch (the groups 167 frames off, said
//   reliable): such a peak must find the sounds loud and quiet together;
// - birdsong heard by two cameras 3.04 s apart over 4 s from 2 s, beyond the 2 s their pair
//   measures: the pair peaked where a bird's phrase met its repeat, spread over many stretches
//   (0.12 of its sum on the best), only 1.66 times above its next peak and loud and quiet
//   together at 0.58 (46 frames off, said reliable); a peak that little above the next one must
//   find the sounds loud and quiet together;
// - birdsong heard by six cameras over 4 s from 2 s, up to 0.34 s apart, a loud phrase repeated
//   1.86 s later: the pairs of two cameras with the first peaked on the repeat (1.26-1.33 times
//   above the truth), while the pairs that peaked at the truth stood unclear beside the repeat and
//   abstained (two cameras 47 frames off, flagged). The repeat is an echo of the phrase one side
//   holds twice, and of the two the alignment of one sound heard by both runs loud and quiet
//   together over the whole overlap: the pairs on the echo are unclear and no evidence against
//   the truth, those at the truth set against the next peak beyond the echo, and it is said
//   reliable;
// - a talker beside one of six cameras, 11 dB over its sound, over 10 s: the camera's pairs peak
//   clear at the truth, but far weaker than the rig's strongest pair (exact, flagged); the sounds
//   are as alike as one sound heard twice there, and it is said reliable.
// - one of four cameras hearing speech 28.6 dB quieter over hiss of the others' level, over 4 s:
//   each of its three pairs peaks clear at the truth, spread over the whole overlap, at 0.16 of
//   the rig's strongest pair and alike at only 0.37-0.39 on its best stretch (exact, flagged); its
//   own hiss lowers all its pairs alike, and it is said reliable.
// - five cameras hearing a talk over 4 s, the first shadowed by the rig so that a wall behind it,
//   15 ms later, sounds louder than the talk itself: every pair of the first camera peaked on the
//   wall's reflection, and three cameras came out a frame off, said reliable. Every pair of it
//   also peaks at one shift that places it earlier, and none as far the other way: it lies on its
//   own reflection and moves to the direct sound.
// - two cameras hearing a talk over 3 s, the first beside a wall whose reflection, 25 ms later,
//   sounds as loud as the talk itself: their one pair peaked on the reflection, the truth beside
//   it nearly as high and a frame away (a frame off, said reliable). Nothing tells the two
//   apart: it is flagged.
TEST(SyncVideosByAudioPeaks, EveryCameraThatItsSoundPlacesComesBackExact)
{
    auto claps = [](unsigned seed) {
        return [seed](int rate, double from, double seconds) {
            std::vector<float> sound(size_t(std::llround(seconds * rate)), 0.0f);
            for (const syncfixtures::WorldClap& clap : syncfixtures::clapsAboutEverySecond(seed, from + seconds))
                syncfixtures::addClap(sound, rate, clap.at - from, clap.height, clap.seed);
            return sound;
        };
    };
    // The same claps laid in a world from time 0, each camera's stretch cut from it at whole samples.
    auto clapsCut = [](unsigned seed) {
        return fromTheStart([seed](double seconds) {
            std::vector<float> world(size_t(std::llround(seconds * syncfixtures::kWorldRate)), 0.0f);
            for (const syncfixtures::WorldClap& clap : syncfixtures::clapsAboutEverySecond(seed, seconds))
                syncfixtures::addClap(world, syncfixtures::kWorldRate, clap.at, clap.height, clap.seed);
            return world;
        });
    };
    auto guitar = [](unsigned seed) {
        return fromTheStart([seed](double seconds) { return syncfixtures::guitarLoop(seed, seconds); });
    };
    // Birds draw their phrases' times as far as the sound lasts.
    auto birds = [](unsigned seed, double length) {
        return fromTheStart([seed](double seconds) { return syncfixtures::birdsong(seed, seconds); }, length);
    };
    auto speech = [](unsigned seed) {
        return fromTheStart([seed](double seconds) {
            return syncfixtures::rigSound(syncfixtures::kWorldRate, 0.0, seconds, seed);
        });
    };
    const struct
    {
        const char* name;
        syncfixtures::WorldSound world;
        unsigned seed;              // of each camera's hiss (seed x 31 + the camera) and of a talker
        std::vector<double> delays; // seconds
        int range, start;
        double hissDb;    // each camera's own
        int talkerBeside; // the camera a talker speaks beside, or -1
        double talkerDb;  // how much louder than that camera's sound
        int quiet;        // the camera that hears the rig quieter over its hiss, or -1
        double quietDb;   // by how much (negative)
        int reflected;    // the camera that hears a wall behind it louder than the talk itself, or -1
        bool exact;       // else flagged, whatever it found
        int reliable;     // 1 said reliable, 0 flagged, -1 either
        double directShare = 0.6;  // of the talk the reflected camera hears directly
        double reflectionMs = 15.0; // how much later the wall's reflection follows
    } cases[] = {
        {"claps, a camera measured at the edge", claps(2279662981u), 2279662981u, {0.0, 3.05624943, 1.97648763}, 4,
         2, -45, -1, 0.0, -1, 0.0, -1, true, 1},
        {"claps, a camera one faint pair measures", clapsCut(2140886644u), 2140886644u,
         {1.0346311, 0.0, 3.27255992}, 5, 0, -35, -1, 0.0, -1, 0.0, -1, true, 1},
        {"a guitar loop, cameras apart", guitar(229782855u), 229782855u, {0.0, 3.83776578}, 3, 2, -35, -1, 0.0,
         -1, 0.0, -1, false, -1},
        {"birdsong, two groups", birds(480881861u, 2.43700156 + 6 + 0.5), 480881861u,
         {1.90756652, 1.87450338, 2.37508199, 2.43700156, 0.0, 0.231082923}, 3, 2, -35, -1, 0.0, -1, 0.0, -1,
         false, -1},
        {"birdsong, a camera far from the others", birds(2801458428u, 3.44131792 + 6 + 0.5), 2801458428u,
         {0.0, 3.16445558, 1.69325745, 3.44131792}, 5, 0, -35, -1, 0.0, -1, 0.0, -1, true, 1},
        {"birdsong, two cameras apart", birds(362077231u, 3.3943301 + 5 + 0.5), 362077231u, {3.3943301, 0.0}, 4, 0,
         -45, -1, 0.0, -1, 0.0, -1, false, -1},
        {"birdsong, two cameras 3 s apart", birds(403214126u, 3.03526551 + 7 + 0.5), 403214126u, {0.0, 3.03526551}, 4,
         2, -35, -1, 0.0, -1, 0.0, -1, false, -1},
        {"birdsong, two groups over 6 s", birds(3294891214u, 3.86750999 + 7 + 0.5), 3294891214u,
         {0.0686136074, 0.00021890528, 0.0, 3.79896205, 3.86750999, 3.82748186}, 6, 0, -45, -1, 0.0, -1, 0.0,
         -1, false, -1},
        {"birdsong, a phrase repeated", birds(3116199507u, 0.341956113 + 7 + 0.5), 3116199507u,
         {0.00275917475, 0.0, 0.341956113, 0.198536124, 0.294700788, 0.141280138}, 4, 2, -35, -1, 0.0, -1, 0.0,
         -1, true, 1},
        {"a talker beside a camera", speech(2586297385u), 2586297385u,
         {0.0965438203, 0.00523266579, 0.0, 0.171087791, 0.133425239, 0.0517796067}, 10, 2, -35, 3, 11.4231, -1,
         0.0, -1, true, 1},
        {"a quiet microphone", speech(1491548840u), 1491548840u, {0.595405977, 0.394389757, 0.0732926011, 0.0}, 4, 0,
         -35, -1, 0.0, 0, -28.552, -1, true, 1},
        {"a talk, a camera on a wall's reflection", speech(3518214601u), 3518214601u,
         {0.0, 0.32370, 0.59010, 0.25680, 0.44350}, 4, 0, -45, -1, 0.0, -1, 0.0, 0, true, 1},
        {"a talk, two cameras, a wall's reflection as loud", speech(3518214601u), 3518214601u, {0.0, 0.4}, 3, 0,
         -45, -1, 0.0, -1, 0.0, 0, false, 0, 0.95, 25.0},
    };
    for (const auto& c : cases)
    {
        const int seconds = c.start + c.range + 1;
        std::vector<testsupport::TestVideoSpec> specs(c.delays.size());
        for (testsupport::TestVideoSpec& spec : specs)
        {
            spec.fpsNum = kFps;
            spec.frameCount = kFps * seconds;
            spec.sampleRate = kRate;
        }
        syncfixtures::hearStartedApart(specs, c.delays, c.world);
        std::vector<std::string> videos;
        std::vector<qint64> expected;
        for (size_t i = 0; i < specs.size(); i++)
        {
            if (int(i) == c.quiet)
                for (float& x : specs[i].audio)
                    x *= static_cast<float>(std::pow(10.0, c.quietDb / 20.0));
            if (int(i) == c.reflected)
            {
                // The rig shadows the direct sound; the wall's reflection follows.
                const std::vector<float> direct = specs[i].audio;
                const size_t late = size_t(std::lround(c.reflectionMs / 1000.0 * kRate));
                for (size_t t = 0; t < direct.size(); t++)
                    specs[i].audio[t] =
                        static_cast<float>(c.directShare) * direct[t] + (t >= late ? direct[t - late] : 0.0f);
            }
            const std::vector<float> own = hiss(seconds, c.hissDb, c.seed * 31 + unsigned(i));
            for (size_t t = 0; t < specs[i].audio.size() && t < own.size(); t++)
                specs[i].audio[t] += own[t];
            if (int(i) == c.talkerBeside)
                syncfixtures::addTalkerBeside(specs[i].audio, c.seed + 5, c.talkerDb);
            videos.push_back(soundVideo(std::string("placed-") + c.name + "-" + std::to_string(i), seconds,
                                        specs[i].audio));
            // Frames against the first camera's, as the synchronisation counts them.
            expected.push_back(std::lround((c.delays[i] - c.delays[0]) * kFps));
        }
        const qint64 earliest = *std::min_element(expected.begin(), expected.end());
        const Synced synced = synchronise(videos, c.range, c.start);
        ASSERT_EQ(synced.result.offsets.size(), synced.paths.size()) << c.name << "\n" << synced.printed;
        bool exact = true;
        for (int i = 0; i < synced.paths.size(); i++)
        {
            exact = exact && synced.result.offsets.value(synced.paths[i]) == expected[size_t(i)] - earliest;
            if (c.exact)
            {
                EXPECT_EQ(synced.result.offsets.value(synced.paths[i]), expected[size_t(i)] - earliest)
                    << c.name << ", camera " << i << "\n"
                    << synced.printed;
            }
        }
        if (!c.exact && !exact)
        {
            EXPECT_FALSE(synced.result.reliable) << c.name << "\n" << synced.printed;
        }
        if (c.reliable >= 0)
        {
            EXPECT_EQ(synced.result.reliable, c.reliable) << c.name << "\n" << synced.printed;
        }
    }
}

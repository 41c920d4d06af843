#pragma once

// Generated videos for the synchronisation tests and benchmarks: barcode videos whose sound is
// one random click track delayed per video, and silent videos of the cameras of a turning rig
// rendered by the independent synthetic renderer, the motion delayed per video.

#include "PhotoParam.h"
#include "SyntheticRig.h"
#include "TestVideo.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace syncfixtures
{

constexpr double kPi = 3.14159265358979323846;

// Mono sound of random clicks: short bumps of random sign and height at random times, so that
// every stretch of it is unlike every other.
inline std::vector<float> randomClicks(int sampleRate, double seconds, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> gap(0.08, 0.35);
    std::uniform_real_distribution<double> height(0.4, 0.9);
    std::bernoulli_distribution negative(0.5);
    std::vector<float> sound(static_cast<size_t>(seconds * sampleRate), 0.0f);
    const double sigma = 0.0015 * sampleRate;
    for (double at = gap(generator); at < seconds; at += gap(generator))
    {
        const double centre = at * sampleRate;
        const double amplitude = negative(generator) ? -height(generator) : height(generator);
        for (int t = static_cast<int>(centre - 4 * sigma); t <= static_cast<int>(centre + 4 * sigma); t++)
            if (t >= 0 && t < static_cast<int>(sound.size()))
                sound[t] +=
                    static_cast<float>(amplitude * std::exp(-0.5 * std::pow((t - centre) / sigma, 2)));
    }
    return sound;
}

// Barcode videos of `seconds` at 25 fps (<directory>/<name><i>.mp4) whose 48 kHz stereo AAC
// sound is one click track delayed by delayFrames[i] frames. Empty paths for videos that could
// not be written; `error` holds the last reason.
inline std::vector<std::string> delayedSoundVideos(const std::string& directory, const std::string& name,
                                                   const std::vector<double>& delayFrames, int seconds,
                                                   std::string* error = nullptr)
{
    testsupport::TestVideoSpec spec;
    spec.fpsNum = 25;
    spec.frameCount = 25 * seconds;
    spec.sampleRate = 48000;
    spec.audioChannels = 2;
    const std::vector<float> track = randomClicks(spec.sampleRate, seconds, 11);
    std::vector<std::string> paths;
    for (size_t i = 0; i < delayFrames.size(); i++)
    {
        const size_t delay =
            std::min(track.size(), static_cast<size_t>(std::lround(delayFrames[i] / 25.0 * spec.sampleRate)));
        spec.audio.assign(delay, 0.0f);
        spec.audio.insert(spec.audio.end(), track.begin(), track.end() - delay);
        spec.camera = static_cast<int>(i);
        const std::string path = directory + "/" + name + std::to_string(i) + ".mp4";
        paths.push_back(testsupport::writeBarcodeVideo(path, spec, error) ? path : std::string());
    }
    return paths;
}

// What the microphones of a rig hear, at any sample rate: voices (harmonic bursts of 0.08-0.28 s
// with a pitch of 100-250 Hz, as people talk around the rig) over a dense stream of short damped
// tones (0.3-6 kHz, 1-8 ms, random height and sign, about 150 a second) like steps and handling
// noise. It is a function of time, so that cameras of different sample rates hear the same
// sound; world time `from` is its sample 0.
inline std::vector<float> rigSound(int sampleRate, double from, double seconds, unsigned seed)
{
    struct Tone
    {
        double at, height, frequency, decay;
    };
    struct Voice
    {
        double at, length, pitch;
    };
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Tone> tones;
    std::vector<Voice> voices;
    const double end = from + seconds;
    for (double at = 0.0; at < end; at += -std::log(1.0 - unit(generator)) / 150.0)
    {
        const double loud = unit(generator) < 0.05 ? 4.0 : 1.0;
        const double sign = unit(generator) < 0.5 ? -1.0 : 1.0;
        tones.push_back({at, sign * loud * (0.02 + 0.04 * unit(generator)), 300.0 * std::pow(20.0, unit(generator)),
                         0.001 + 0.007 * unit(generator)});
    }
    // The voices draw from a generator of their own: how many tones a stretch holds must not
    // change them.
    std::mt19937 speaker(seed + 7919);
    for (double at = 0.1; at < end; at += 0.15 + 0.3 * unit(speaker))
    {
        const double pitch = 100.0 + 150.0 * unit(speaker);
        voices.push_back({at, 0.08 + 0.2 * unit(speaker), pitch});
    }
    std::vector<float> sound(static_cast<size_t>(std::llround(seconds * sampleRate)), 0.0f);
    auto samplesOf = [&](double start, double length, auto&& value) {
        if (start + length < from || start >= end)
            return;
        const long long first = std::max(0LL, static_cast<long long>(std::ceil((start - from) * sampleRate)));
        for (long long t = first; t < static_cast<long long>(sound.size()); t++)
        {
            const double since = (from + double(t) / sampleRate) - start;
            if (since > length)
                break;
            sound[size_t(t)] += static_cast<float>(value(since));
        }
    };
    for (const Tone& tone : tones)
        samplesOf(tone.at, 5.0 * tone.decay, [&](double since) {
            return tone.height * std::exp(-since / tone.decay) * std::sin(2 * kPi * tone.frequency * since);
        });
    for (const Voice& voice : voices)
        samplesOf(voice.at, voice.length, [&](double since) {
            double harmonics = 0.0;
            for (int k = 1; k <= 8; k++)
                harmonics += std::sin(2 * kPi * k * voice.pitch * since) / k;
            return 0.2 * harmonics * std::sin(kPi * since / voice.length);
        });
    return sound;
}

// A sound of low, tonal events, as a rig hears someone test it in a quiet room: short noise
// bursts weighted to low frequencies (white noise through a one-pole low-pass at 80-480 Hz,
// 0.05-0.4 s) and tone pips (70-1200 Hz, 0.1-0.6 s), one every 0.25-0.85 s under a Hann
// envelope, and one rising chirp (200 to 2000 Hz over 1 s) starting 0.5-4.5 s in. World time
// `from` is its sample 0; the events are drawn from time 0 on, so that every stretch of one
// seed is the same sound.
inline std::vector<float> burstsAndPips(int sampleRate, double from, double seconds, unsigned seed)
{
    const double end = from + seconds;
    std::vector<float> world(static_cast<size_t>(std::ceil(end * sampleRate)) + 1, 0.0f);
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise;
    const double chirpAt = 0.5 + 4.0 * unit(generator);
    auto place = [&](double at, const std::vector<double>& event, double height) {
        const size_t first = static_cast<size_t>(at * sampleRate);
        const double last = std::max<double>(double(event.size()) - 1.0, 1.0);
        for (size_t i = 0; i < event.size() && first + i < world.size(); i++)
            world[first + i] +=
                static_cast<float>(height * event[i] * 0.5 * (1.0 - std::cos(2 * kPi * double(i) / last)));
    };
    for (double at = 0.1 + 0.3 * unit(generator); at < end; at += 0.25 + 0.6 * unit(generator))
    {
        std::vector<double> event;
        if (unit(generator) < 0.5)
        {
            const double length = 0.05 + 0.35 * unit(generator), cutoff = 80.0 + 400.0 * unit(generator);
            const double pole = std::exp(-2 * kPi * cutoff / sampleRate);
            double y = 0.0, largest = 1e-9;
            for (int i = 0; i < int(length * sampleRate); i++)
            {
                y = (1.0 - pole) * noise(generator) + pole * y;
                event.push_back(y);
                largest = std::max(largest, std::fabs(y));
            }
            for (double& value : event)
                value /= largest;
        }
        else
        {
            const double length = 0.1 + 0.5 * unit(generator),
                         frequency = 70.0 * std::pow(1200.0 / 70.0, unit(generator));
            for (int i = 0; i < int(length * sampleRate); i++)
                event.push_back(std::sin(2 * kPi * frequency * i / sampleRate));
        }
        place(at, event, 0.2 + 0.3 * unit(generator));
    }
    std::vector<double> chirp;
    for (int i = 0; i < sampleRate; i++)
    {
        const double t = double(i) / sampleRate;
        chirp.push_back(std::sin(2 * kPi * (200.0 * t + 900.0 * t * t)));
    }
    place(chirpAt, chirp, 0.3);
    const size_t first = static_cast<size_t>(std::llround(from * sampleRate));
    return std::vector<float>(
        world.begin() + std::ptrdiff_t(std::min(first, world.size())),
        world.begin() +
            std::ptrdiff_t(std::min(first + size_t(std::llround(seconds * sampleRate)), world.size())));
}

// Adds a hand clap at `at` seconds of the sound: high-passed noise falling by e every 4 ms for
// 12 ms, then a faint tail of the room (40 ms), `height` at its loudest.
inline void addClap(std::vector<float>& sound, int sampleRate, double at, double height, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise;
    double highPassed = 0.0, previous = 0.0;
    const long long first = std::llround(at * sampleRate);
    for (int i = 0; i < int(0.15 * sampleRate); i++)
    {
        const double t = double(i) / sampleRate;
        const double envelope = t < 0.012 ? std::exp(-t / 0.004) : 0.05 * std::exp(-t / 0.04);
        const double x = noise(generator);
        highPassed = 0.95 * (highPassed + x - previous);
        previous = x;
        if (first + i >= 0 && first + i < static_cast<long long>(sound.size()))
            sound[size_t(first + i)] += static_cast<float>(height * envelope * highPassed / 3.0);
    }
}

// Adds a steady hum of mains and fans: 100 and 300 Hz, each of amplitude `amplitude`, at world
// time `from` for sample 0 (the same hum in every camera that hears it).
inline void addHum(std::vector<float>& sound, int sampleRate, double from, double amplitude)
{
    for (size_t t = 0; t < sound.size(); t++)
    {
        const double seconds = from + double(t) / sampleRate;
        sound[t] += static_cast<float>(
            amplitude * (std::sin(2 * kPi * 100.0 * seconds) + std::sin(2 * kPi * 300.0 * seconds + 0.7)));
    }
}

// What a rig hears: the sound from world time `from` for `seconds` at a rate.
typedef std::function<std::vector<float>(int sampleRate, double from, double seconds)> WorldSound;

// Gives each spec the sound its camera hears on a rig whose cameras started apart: camera i
// hears `world` late by delaySeconds[i], so that its frame f shows the rig at
// f / fps - delaySeconds[i] and the synchronisation offsets are the delays in frames. The sound
// lasts as long as the video (to its last stamp's frame when stamped: a camera whose video
// stalls keeps recording sound).
inline void hearStartedApart(std::vector<testsupport::TestVideoSpec>& specs,
                             const std::vector<double>& delaySeconds, const WorldSound& world)
{
    double latest = 0.0;
    for (double delay : delaySeconds)
        latest = std::max(latest, delay);
    for (size_t i = 0; i < specs.size() && i < delaySeconds.size(); i++)
    {
        testsupport::TestVideoSpec& spec = specs[i];
        double seconds = double(spec.frameCount) * spec.fpsDen / spec.fpsNum;
        if (!spec.stamps.empty() && spec.timeScale > 0)
            seconds = std::max(seconds, double(spec.stamps.back()) / spec.timeScale + double(spec.fpsDen) / spec.fpsNum);
        spec.audio = world(spec.sampleRate, latest - delaySeconds[i], seconds);
        spec.camera = static_cast<int>(i);
    }
}

// hearStartedApart with rigSound of the seed.
inline void hearRigStartedApart(std::vector<testsupport::TestVideoSpec>& specs,
                                const std::vector<double>& delaySeconds, unsigned seed)
{
    hearStartedApart(specs, delaySeconds, [seed](int rate, double from, double seconds) {
        return rigSound(rate, from, seconds, seed);
    });
}

// Hand claps as a rig hears them in a quiet room: one every 0.5-1.5 s from world time
// 0.2-0.7 s up to `until`, each its own (seeded) and of its own height (0.5-0.9). Where the
// claps of two cameras meet others', their pair peaks by chance at a quarter to a third of what
// it does where they meet their own.
struct WorldClap
{
    double at; // world time, seconds
    double height;
    unsigned seed;
};

inline std::vector<WorldClap> clapsAboutEverySecond(unsigned seed, double until)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<WorldClap> claps;
    unsigned k = 0;
    for (double at = 0.2 + 0.5 * uniform(random); at < until; at += 0.5 + uniform(random), k++)
        claps.push_back({at, 0.5 + 0.4 * uniform(random), seed * 1000 + k});
    return claps;
}

// Two voices playing notes of a major scale over three octaves (0.2-0.8 s each, five harmonics,
// decaying), seeded: music whose bars resemble one another without repeating.
inline WorldSound music(unsigned seed)
{
    return [seed](int rate, double from, double seconds) {
        std::vector<float> sound(size_t(std::llround(seconds * rate)), 0.0f);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        const int scale[] = {0, 2, 4, 5, 7, 9, 11};
        for (int voice = 0; voice < 2; voice++)
            for (double at = 0.0; at < from + seconds;)
            {
                const double length = 0.2 + 0.6 * uniform(random);
                const int note =
                    scale[int(7 * uniform(random)) % 7] + 12 * int(3 * uniform(random)) + 12 * voice;
                const double frequency = 110.0 * std::pow(2.0, note / 12.0);
                const double height = 0.1 + 0.1 * uniform(random);
                for (long long t = std::max(0LL, std::llround((at - from) * rate));
                     t < static_cast<long long>(sound.size()); t++)
                {
                    const double since = from + double(t) / rate - at;
                    if (since >= length)
                        break;
                    const double envelope =
                        std::min({1.0, since / 0.02, (length - since) / 0.02}) * std::exp(-1.5 * since);
                    double value = 0.0;
                    for (int h = 1; h <= 5; h++)
                        value += std::sin(2 * kPi * h * frequency * since) / (h * h);
                    sound[size_t(t)] += static_cast<float>(height * envelope * value);
                }
                at += length;
            }
        return sound;
    };
}

// Sounds of the world at kWorldRate from world time 0, every stretch of one seed the same sound.
constexpr int kWorldRate = 48000;

inline double rms(const std::vector<float>& sound)
{
    double energy = 0.0;
    for (float x : sound)
        energy += double(x) * x;
    return sound.empty() ? 0.0 : std::sqrt(energy / double(sound.size()));
}

// Adds `event` (at kWorldRate) at `at` seconds, times `height`.
inline void place(std::vector<float>& world, double at, const std::vector<float>& event, double height)
{
    const long long first = std::llround(at * kWorldRate);
    for (size_t i = 0; i < event.size(); i++)
        if (first + static_cast<long long>(i) >= 0 &&
            first + static_cast<long long>(i) < static_cast<long long>(world.size()))
            world[size_t(first + static_cast<long long>(i))] += static_cast<float>(height * event[i]);
}

// A resonance of a voice's tract (two poles at `frequency`, `bandwidth` wide), gain about 1 at
// its peak.
struct Resonator
{
    double a1, a2, gain, y1 = 0.0, y2 = 0.0;
    Resonator(double frequency, double bandwidth)
    {
        const double r = std::exp(-kPi * bandwidth / kWorldRate);
        a1 = 2 * r * std::cos(2 * kPi * frequency / kWorldRate);
        a2 = -r * r;
        gain = 1.0 - r;
    }
    double next(double x)
    {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// One syllable: a pulse train at a gliding pitch through two formants, under a Hann window.
inline std::vector<float> syllable(std::mt19937& random, double pitch)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double length = 0.08 + 0.22 * unit(random);
    const double from = pitch * (0.85 + 0.3 * unit(random)), to = pitch * (0.85 + 0.3 * unit(random));
    Resonator first(300.0 + 600.0 * unit(random), 80.0), second(900.0 + 1600.0 * unit(random), 120.0);
    const bool voiced = unit(random) < 0.85;
    std::normal_distribution<double> noise;
    const int samples = static_cast<int>(length * kWorldRate);
    std::vector<float> out(size_t(samples), 0.0f);
    double phase = 0.0;
    float largest = 1e-9f;
    for (int i = 0; i < samples; i++)
    {
        const double f = from + (to - from) * i / samples;
        phase += f / kWorldRate;
        double x = 0.0;
        if (voiced)
        {
            if (phase >= 1.0)
            {
                phase -= 1.0;
                x = 1.0;
            }
        }
        else
            x = 0.3 * noise(random);
        const double y = first.next(x) + 0.6 * second.next(x);
        out[size_t(i)] = static_cast<float>(y * 0.5 * (1.0 - std::cos(2 * kPi * i / samples)));
        largest = std::max(largest, std::fabs(out[size_t(i)]));
    }
    for (float& v : out)
        v /= largest;
    return out;
}

// A talker's phrases (1-3 s of syllables, pauses of 0.4-2.5 s) over [from, to), `height` loud.
inline void addTalker(std::vector<float>& world, std::mt19937& random, double height, double from, double to)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double pitch = 90.0 + 160.0 * unit(random);
    for (double at = from + 1.5 * unit(random); at < to;)
    {
        const double phraseEnd = at + 1.0 + 2.0 * unit(random);
        while (at < phraseEnd && at < to)
        {
            const std::vector<float> s = syllable(random, pitch);
            place(world, at, s, height * (0.6 + 0.4 * unit(random)));
            at += double(s.size()) / kWorldRate + 0.02 + 0.12 * unit(random);
        }
        at += 0.4 + 2.1 * unit(random);
    }
}

// Three to six birds, each repeating its own phrase (a few chirps) every 1.5-4 s.
inline std::vector<float> birdsong(unsigned seed, double seconds)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<float> world =
        std::vector<float>(static_cast<size_t>(std::llround(seconds * kWorldRate)), 0.0f);
    const int birds = 3 + static_cast<int>(4 * unit(random));
    for (int bird = 0; bird < birds; bird++)
    {
        // The bird's phrase: 3-8 chirps sweeping 2-7 kHz, each 30-150 ms, with a faint second
        // harmonic.
        std::vector<float> phrase;
        const int notes = 3 + static_cast<int>(6 * unit(random));
        for (int k = 0; k < notes; k++)
        {
            const double length = 0.03 + 0.12 * unit(random);
            const double from = 2000.0 + 5000.0 * unit(random), to = from * (0.6 + unit(random));
            const int samples = static_cast<int>(length * kWorldRate);
            double phase = 0.0;
            for (int i = 0; i < samples; i++)
            {
                phase += 2 * kPi * (from + (to - from) * i / samples) / kWorldRate;
                const double window = 0.5 * (1.0 - std::cos(2 * kPi * i / samples));
                phrase.push_back(static_cast<float>(window * (std::sin(phase) + 0.3 * std::sin(2 * phase))));
            }
            phrase.resize(phrase.size() + size_t((0.02 + 0.06 * unit(random)) * kWorldRate), 0.0f);
        }
        const double height = 0.05 + 0.2 * unit(random);
        for (double at = 2.0 * unit(random); at < seconds; at += 1.5 + 2.5 * unit(random))
            if (unit(random) < 0.85)
                place(world, at, phrase, height);
    }
    return world;
}

// A street musician's guitar loop: 2 s of plucked notes, repeated exactly.
inline std::vector<float> guitarLoop(unsigned seed, double seconds)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int loop = 2 * kWorldRate;
    // Plucks on the eighths of the loop, rendered over two loops and folded onto one.
    std::vector<double> twice(static_cast<size_t>(2 * loop), 0.0);
    const double pentatonic[] = {82.41, 98.0,  110.0,  123.47, 146.83, 164.81,
                                 196.0, 220.0, 246.94, 293.66, 329.63};
    const int plucks = 4 + static_cast<int>(5 * unit(random));
    for (int p = 0; p < plucks; p++)
    {
        const int start = static_cast<int>(8 * unit(random)) * (loop / 8);
        const double frequency = pentatonic[static_cast<int>(11 * unit(random)) % 11];
        // Karplus-Strong: a line of noise one period long, averaged as it circulates.
        const int period = std::max(2, static_cast<int>(std::lround(kWorldRate / frequency)));
        std::vector<double> line(static_cast<size_t>(period));
        for (double& v : line)
            v = 2.0 * unit(random) - 1.0;
        const double height = 0.5 + 0.5 * unit(random);
        for (int i = 0; i < loop + loop / 2; i++)
        {
            const size_t k = size_t(i % period), n = size_t((i + 1) % period);
            const double out = line[k];
            line[k] = 0.498 * (line[k] + line[n]);
            twice[size_t((start + i) % (2 * loop))] += height * out;
        }
    }
    std::vector<float> world =
        std::vector<float>(static_cast<size_t>(std::llround(seconds * kWorldRate)), 0.0f);
    for (size_t t = 0; t < world.size(); t++)
    {
        const size_t k = t % size_t(loop);
        world[t] = static_cast<float>(0.15 * (twice[k] + twice[k + size_t(loop)]));
    }
    return world;
}

// A voice beside one camera (loud, heard by it alone), `gainDb` over the sound's level.
inline void addTalkerBeside(std::vector<float>& sound, unsigned seed, double gainDb)
{
    std::mt19937 random(seed);
    std::vector<float> talker(sound.size(), 0.0f);
    addTalker(talker, random, 1.0, 0.0, double(sound.size()) / kWorldRate);
    const double scale = rms(sound) * std::pow(10.0, gainDb / 20.0) / std::max(rms(talker), 1e-9);
    for (size_t t = 0; t < sound.size(); t++)
        sound[t] += static_cast<float>(scale * talker[t]);
}

// A smooth random turn of the rig, as a hand-held rig turns: yaw and pitch (degrees) as sums
// of sinusoids of random frequency and phase, amplitudes falling as 1/f so that the turning
// speed has no dominant period.
struct RigMotion
{
    struct Wave
    {
        double amplitude, frequency, phase;
    };
    std::vector<Wave> yawWaves, pitchWaves;

    explicit RigMotion(unsigned seed)
    {
        std::mt19937 generator(seed);
        std::uniform_real_distribution<double> frequency(0.3, 2.5), phase(0.0, 2 * kPi);
        for (int i = 0; i < 8; i++)
        {
            const double f = frequency(generator);
            yawWaves.push_back({2.0 / f, f, phase(generator)});
        }
        for (int i = 0; i < 4; i++)
        {
            const double f = frequency(generator);
            pitchWaves.push_back({1.0 / f, f, phase(generator)});
        }
    }

    static double sum(const std::vector<Wave>& waves, double seconds)
    {
        double value = 0;
        for (const Wave& w : waves)
            value += w.amplitude * std::sin(2 * kPi * w.frequency * seconds + w.phase);
        return value;
    }
    double yaw(double seconds) const { return sum(yawWaves, seconds); }
    double pitch(double seconds) const { return sum(pitchWaves, seconds); }
};

// A full-frame fisheye of 135 degrees on the horizon.
inline PhotoParam fisheye(double yaw)
{
    PhotoParam camera;
    camera.imageType = 1;
    camera.hfov = 135.0;
    camera.yaw = yaw;
    return camera;
}

// The camera's record at a moment of the rig's motion: the rig's yaw added to the camera's,
// its pitch set, so that every camera sees the same turn about its own axes.
inline PhotoParam turned(const PhotoParam& camera, const RigMotion& motion, double seconds)
{
    PhotoParam p = camera;
    p.yaw += motion.yaw(seconds);
    p.pitch = motion.pitch(seconds);
    return p;
}

constexpr int kRigFps = 25;
constexpr int kRigWidth = 240;
constexpr int kRigHeight = 180;

// A silent 25 fps video of one camera of a turning rig whose frame f shows the motion at
// (f - delay) / fps. Empty when it could not be written.
inline std::string rigCameraVideo(const std::string& path, const PhotoParam& camera, const RigMotion& motion,
                                  int delay, int frameCount, std::string* error = nullptr)
{
    testsupport::TestVideoSpec spec;
    spec.width = kRigWidth;
    spec.height = kRigHeight;
    spec.fpsNum = kRigFps;
    spec.frameCount = frameCount;
    spec.audioCodec.clear();
    testsupport::TestVideoWriter writer;
    if (!writer.open(path, spec, error))
        return std::string();
    for (int f = 0; f < frameCount; f++)
    {
        const double seconds = double(f - delay) / kRigFps;
        if (!writer.writeFrame(
                synth::renderCamera(turned(camera, motion, seconds), kRigWidth, kRigHeight, 0.0, 1)))
            break;
    }
    if (!writer.close())
    {
        if (error)
            *error = writer.lastError();
        return std::string();
    }
    return path;
}

} // namespace syncfixtures

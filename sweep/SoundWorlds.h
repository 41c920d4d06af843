// The sounds of the sound sweep: what a rig hears (the world, one track from world time 0 at
// 48 kHz, every stretch of one seed the same sound) and what each camera's own place and
// microphone make of it (its room, a talker or wind beside it, its band, gain, hiss and
// clipping, its sample rate).
#pragma once

#include "SyncFixtures.h"

#include <random>
#include <vector>

namespace sweep
{

constexpr int kWorldRate = syncfixtures::kWorldRate;

// A world sound: `seconds` of it from world time 0 at kWorldRate, drawn from `seed`.
typedef std::vector<float> (*WorldMaker)(unsigned seed, double seconds);

// Speech and handling: voices over a stream of short damped tones (the tests' rig sound).
std::vector<float> speechWorld(unsigned seed, double seconds);
// Two voices playing notes of a scale: bars that resemble one another without repeating.
std::vector<float> musicWorld(unsigned seed, double seconds);
// Low noise bursts and tone pips, one rising chirp.
std::vector<float> pipsWorld(unsigned seed, double seconds);
// Hand claps about every second, each its own.
std::vector<float> clapsWorld(unsigned seed, double seconds);
// Gusts of wind: band noise whose loudness swells and falls over seconds.
std::vector<float> windWorld(unsigned seed, double seconds);
// The rig's sound under a steady 100 + 300 Hz hum 6 dB above it.
std::vector<float> underHumWorld(unsigned seed, double seconds);
// Three to six birds, each repeating its own phrase (a few chirps) every 1.5-4 s.
std::vector<float> birdsongWorld(unsigned seed, double seconds);
// A street musician's guitar loop: 2 s of plucked notes, repeated exactly.
std::vector<float> guitarLoopWorld(unsigned seed, double seconds);
// A crowd: a dozen talkers' syllables over the murmur of many more.
std::vector<float> crowdWorld(unsigned seed, double seconds);
// Traffic: a low rumble, vehicles passing over seconds, now and then a horn.
std::vector<float> trafficWorld(unsigned seed, double seconds);
// The sea: a wash of noise and waves breaking every 5-10 s.
std::vector<float> seaWorld(unsigned seed, double seconds);
// One or two people talking, pauses between their phrases.
std::vector<float> talkWorld(unsigned seed, double seconds);

// Claps at world times `at` in a 100 + 300 Hz hum of `hum`, the first `loudest`, each next 0.1
// lower (the tests' clap in a hum).
std::vector<float> clapsInHum(const std::vector<double>& at, double hum, double loudest, double seconds);

// The sound a room gives one camera: the direct sound, a few early reflections of its own and a
// diffuse tail falling 60 dB in `rt60` seconds, drawn from `seed`.
std::vector<float> roomResponse(unsigned seed, double rt60);
// `sound` through `response` (same rate), as long as `sound`.
std::vector<float> convolve(const std::vector<float>& sound, const std::vector<float>& response);

// Microphones and places.
void bandPass(std::vector<float>& sound, double low, double high); // second-order sections, 0: none
void addHiss(std::vector<float>& sound, double levelDb, unsigned seed);
void clip(std::vector<float>& sound, double gain, double limit);
// `sound` at kWorldRate brought to `rate` (a windowed-sinc low-pass interpolation).
std::vector<float> resample(const std::vector<float>& sound, int rate);
// A voice beside one camera (loud, heard by it alone), `gainDb` over the rig's sound.
void addTalkerBeside(std::vector<float>& sound, unsigned seed, double gainDb);
// Wind on one microphone: low rumble of its own, gusting.
void addWindBeside(std::vector<float>& sound, unsigned seed, double gainDb);
double rms(const std::vector<float>& sound);

} // namespace sweep

/*
 * Builds the synthetic sounds a rig of cameras hears, and the changes a single microphone makes to
 * them, as mono float samples at kWorldRate. A world starts from silence or a fixture sound, and
 * events, filtered noise and talkers are added onto it. Random draws made here come from an engine
 * seeded inside the function, so the order of draws is part of the result: adding, dropping or
 * moving one changes what a seed sounds like. The microphone effects take the rate to be
 * kWorldRate, so a change of rate must come after filtering and room echo.
 */
#include "SoundWorlds.h"

#include "SyncFixtures.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace sweep
{

namespace
{

constexpr double kPi = syncfixtures::kPi;

// The length is rounded to the nearest sample, not cut. `seconds` must not be negative, as the
// cast to size_t would turn it into a huge size.
std::vector<float> silence(double seconds)
{
    return std::vector<float>(static_cast<size_t>(std::llround(seconds * kWorldRate)), 0.0f);
}

// One-pole low-pass of white noise: a noise whose power falls above `cutoff`.
struct Rumble
{
    // `y` carries over from sample to sample, so each sound needs its own Rumble, called once per
    // sample in order. A steady input passes at gain 1. That lets two of them fed the same x be
    // subtracted to leave a band: below the lower cutoff both give nearly the same value and
    // cancel.
    double pole, y = 0.0;
    explicit Rumble(double cutoff) : pole(std::exp(-2 * kPi * cutoff / kWorldRate)) {}
    double next(double x) { return y = (1.0 - pole) * x + pole * y; }
};

// A smooth loudness of gusts: exp of a sum of slow sinusoids, about 1 on average.
struct Gusts
{
    double frequency[3], phase[3];
    // Takes six draws from the caller's engine, so where a Gusts is built among the other draws
    // matters. The frequencies fall in 0.05-0.5 Hz, swells of 2 to 20 s.
    explicit Gusts(std::mt19937& random)
    {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int k = 0; k < 3; k++)
        {
            frequency[k] = 0.05 + 0.45 * unit(random);
            phase[k] = 2 * kPi * unit(random);
        }
    }
    double at(double seconds) const
    {
        double sum = 0.0;
        for (int k = 0; k < 3; k++)
            sum += std::sin(2 * kPi * frequency[k] * seconds + phase[k]);
        // The sum lies within -3 to 3, so the loudness stays positive, between about 0.17 and 3.4.
        // The mean of the exp is about 1.2, which the division by 1.3 brings near 1.
        return std::exp(0.5 * sum) / 1.3;
    }
};

} // namespace

std::vector<float> speechWorld(unsigned seed, double seconds)
{
    return syncfixtures::rigSound(kWorldRate, 0.0, seconds, seed);
}

std::vector<float> musicWorld(unsigned seed, double seconds)
{
    return syncfixtures::music(seed)(kWorldRate, 0.0, seconds);
}

std::vector<float> pipsWorld(unsigned seed, double seconds)
{
    return syncfixtures::burstsAndPips(kWorldRate, 0.0, seconds, seed);
}

std::vector<float> clapsWorld(unsigned seed, double seconds)
{
    std::vector<float> world = silence(seconds);
    for (const syncfixtures::WorldClap& clap : syncfixtures::clapsAboutEverySecond(seed, seconds))
        syncfixtures::addClap(world, kWorldRate, clap.at, clap.height, clap.seed);
    return world;
}

std::vector<float> windWorld(unsigned seed, double seconds)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise;
    const Gusts gusts(random);
    Rumble low(1500.0), lower(120.0);
    std::vector<float> world = silence(seconds);
    for (size_t t = 0; t < world.size(); t++)
    {
        // One draw feeds both filters. With a draw for each, the part below 120 Hz would add up
        // instead of cancelling.
        const double x = noise(random);
        // Band noise of 120-1500 Hz, whooshing with the gusts.
        world[t] =
            static_cast<float>(0.25 * gusts.at(double(t) / kWorldRate) * (low.next(x) - lower.next(x)) * 6.0);
    }
    return world;
}

std::vector<float> underHumWorld(unsigned seed, double seconds)
{
    std::vector<float> world = syncfixtures::rigSound(kWorldRate, 0.0, seconds, seed);
    // The hum is set from the rms of the speech alone, since the argument is worked out before
    // addHum changes `world`.
    syncfixtures::addHum(world, kWorldRate, 0.0, 2.0 * rms(world));
    return world;
}

std::vector<float> birdsongWorld(unsigned seed, double seconds)
{
    return syncfixtures::birdsong(seed, seconds);
}

std::vector<float> guitarLoopWorld(unsigned seed, double seconds)
{
    return syncfixtures::guitarLoop(seed, seconds);
}

// The loudness curve is drawn first, then the noise, then the talkers, all from one engine. The
// number of syllables depends on `seconds`, so a longer crowd of the same seed is a different
// sound, not the same one continued.
std::vector<float> crowdWorld(unsigned seed, double seconds)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise;
    std::vector<float> world = silence(seconds);
    // The murmur of many: noise of a voice's band, its loudness moved by syllables of its own.
    Rumble high(3000.0), low(250.0);
    std::vector<double> loudness(world.size(), 0.3);
    // Syllables start 10-50 ms apart and last 100-300 ms, so about seven overlap at a time. Each
    // is a half sine that begins and ends near zero, so the murmur moves without clicks, and it
    // rides on a floor of 0.3 so that it never falls silent.
    for (double at = 0.0; at < seconds; at += 0.01 + 0.04 * unit(random))
    {
        const double length = 0.1 + 0.2 * unit(random), height = 0.2 * unit(random);
        const size_t first = size_t(at * kWorldRate), samples = size_t(length * kWorldRate);
        for (size_t i = 0; i < samples && first + i < world.size(); i++)
            loudness[first + i] += height * std::sin(kPi * double(i) / double(samples));
    }
    for (size_t t = 0; t < world.size(); t++)
    {
        const double x = noise(random);
        world[t] = static_cast<float>(0.12 * loudness[t] * (high.next(x) - low.next(x)));
    }
    // A dozen talkers near enough to be told apart.
    for (int talker = 0; talker < 12; talker++)
        syncfixtures::addTalker(world, random, 0.02 + 0.06 * unit(random), 0.0, seconds);
    return world;
}

std::vector<float> trafficWorld(unsigned seed, double seconds)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise;
    std::vector<float> world = silence(seconds);
    Rumble rumble(150.0);
    for (size_t t = 0; t < world.size(); t++)
        world[t] = static_cast<float>(0.3 * rumble.next(noise(random)));
    // Vehicles start before time 0 and run on past the end, so both ends of the sound have traffic
    // coming or going. The gaps are exponential with a mean of 2.5 s: a draw of 0.5 gives 0.69 /
    // 0.4, about 1.7 s. Taking 1 - unit keeps the logarithm away from zero.
    for (double passing = -3.0 + 2.0 * unit(random); passing < seconds + 3.0;
         passing += -std::log(1.0 - unit(random)) / 0.4)
    {
        const double width = 1.0 + 2.0 * unit(random), height = 0.1 + 0.3 * unit(random);
        const double engine = 30.0 + 60.0 * unit(random);
        Rumble tyres(800.0 + 1700.0 * unit(random)), under(60.0);
        // Five widths out the envelope is down to 1/26, so the vehicle is cut there. The clamp to
        // 0 also keeps a negative time from being cast to size_t.
        const double from = std::max(0.0, passing - 5 * width), to = std::min(seconds, passing + 5 * width);
        double phase = 0.0;
        for (size_t t = size_t(from * kWorldRate); t < size_t(to * kWorldRate) && t < world.size(); t++)
        {
            const double s = double(t) / kWorldRate, u = (s - passing) / width;
            // The phase is summed step by step because the pitch changes; a sine of pitch times
            // time would bend the pitch further. The atan term runs from -1 to 1, so a 60 Hz
            // engine glides from just under 63 Hz to just over 57 Hz.
            const double envelope = 1.0 / (1.0 + u * u);
            // The engine's pitch falls as it passes.
            phase += 2 * kPi * engine * (1.0 - 0.05 * std::atan(u) * 2 / kPi) / kWorldRate;
            double tone = 0.0;
            for (int h = 1; h <= 4; h++)
                tone += std::sin(h * phase) / h;
            const double x = noise(random);
            world[t] +=
                static_cast<float>(height * envelope * (3.0 * (tyres.next(x) - under.next(x)) + 0.3 * tone));
        }
        if (unit(random) < 0.15)
        {
            // A horn: 350-500 Hz, 0.2-0.6 s.
            const double horn = 350.0 + 150.0 * unit(random), length = 0.2 + 0.4 * unit(random);
            std::vector<float> event(size_t(length * kWorldRate));
            for (size_t i = 0; i < event.size(); i++)
            {
                double v = 0.0;
                for (int h = 1; h <= 5; h += 2)
                    v += std::sin(2 * kPi * h * horn * double(i) / kWorldRate) / h;
                // Fades of 400 samples at both ends keep the horn from clicking. The shortest
                // horn, 0.2 s, is far longer than the two together.
                event[i] = static_cast<float>(
                    v * std::min(1.0, std::min(double(i), double(event.size() - i)) / 400.0));
            }
            syncfixtures::place(world, passing + width * (unit(random) - 0.5), event, 0.15);
        }
    }
    return world;
}

std::vector<float> seaWorld(unsigned seed, double seconds)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise;
    std::vector<float> world = silence(seconds);
    std::vector<double> loudness(world.size(), 0.25);
    for (double at = -5.0 + 5.0 * unit(random); at < seconds; at += 5.0 + 5.0 * unit(random))
    {
        // A wave builds for 1-2 s, breaks and washes out over 2-4 s.
        const double rise = 1.0 + unit(random), fall = 2.0 + 2.0 * unit(random), height = 0.5 + unit(random);
        // `since` counts from the wave's true start even when that lies before time 0, so such a
        // wave is met part way. With at = -3, rise 1.5 and fall 2, the sound opens at exp(-0.75),
        // 0.47 of the wave's height.
        for (size_t t = size_t(std::max(0.0, at) * kWorldRate); t < world.size(); t++)
        {
            const double since = double(t) / kWorldRate - at;
            // By five falls after the peak the wave is under 1% of its height, so stopping here is
            // not heard.
            if (since > rise + 5 * fall)
                break;
            loudness[t] +=
                height * (since < rise ? std::pow(since / rise, 2) : std::exp(-(since - rise) / fall));
        }
    }
    Rumble wash(1500.0), low(40.0);
    for (size_t t = 0; t < world.size(); t++)
    {
        const double x = noise(random);
        world[t] = static_cast<float>(0.5 * loudness[t] * (wash.next(x) - low.next(x)));
    }
    return world;
}

std::vector<float> talkWorld(unsigned seed, double seconds)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<float> world = silence(seconds);
    const int talkers = 1 + (unit(random) < 0.5 ? 1 : 0);
    for (int talker = 0; talker < talkers; talker++)
        syncfixtures::addTalker(world, random, 0.3 + 0.2 * unit(random), 0.0, seconds);
    return world;
}

// There is no seed to pass: clap k takes seed 40 + k, so the same times give the same claps. Each
// is 0.1 lower than the one before; from a loudest of 0.8, three claps have heights 0.8, 0.7 and
// 0.6.
std::vector<float> clapsInHum(const std::vector<double>& at, double hum, double loudest, double seconds)
{
    std::vector<float> world = silence(seconds);
    syncfixtures::addHum(world, kWorldRate, 0.0, hum);
    for (size_t k = 0; k < at.size(); k++)
        syncfixtures::addClap(world, kWorldRate, at[k], loudest - 0.1 * double(k), 40 + unsigned(k));
    return world;
}

std::vector<float> roomResponse(unsigned seed, double rt60)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise;
    std::vector<float> response(size_t(1.2 * rt60 * kWorldRate), 0.0f);
    // The direct sound sits at sample 0 with gain 1, so the room adds echoes without delaying the
    // camera's sound, and the true offsets still hold. `rt60` must be long enough for the response
    // to have a sample.
    response[0] = 1.0f;
    // Early reflections off the walls, floor and ceiling near this camera.
    const int early = 6 + static_cast<int>(5 * unit(random));
    for (int k = 0; k < early; k++)
    {
        const size_t at = size_t((0.002 + 0.038 * unit(random)) * kWorldRate);
        if (at < response.size())
            response[at] += static_cast<float>((unit(random) < 0.5 ? -1 : 1) * (0.2 + 0.4 * unit(random)));
    }
    // The diffuse tail, from 5 ms: 60 dB down after rt60, about twice the direct sound's energy.
    const double decay = 6.91 / rt60;
    // 6.91 is ln 1000, the 60 dB fall in amplitude. The tail's energy is about level² * kWorldRate
    // / (2 * decay), which this level makes 2 against the direct sound's 1. For an rt60 of 0.7 s,
    // decay is 9.87 and level about 0.029.
    const double level = std::sqrt(2.0 * 2.0 * decay / kWorldRate);
    for (size_t t = size_t(0.005 * kWorldRate); t < response.size(); t++)
        response[t] += static_cast<float>(level * noise(random) * std::exp(-decay * double(t) / kWorldRate));
    return response;
}

std::vector<float> convolve(const std::vector<float>& sound, const std::vector<float>& response)
{
    const int n = static_cast<int>(sound.size()), m = static_cast<int>(response.size());
    if (n == 0 || m == 0)
        return sound;
    // The transform must hold at least n + m - 1 samples, or the end of the echo would wrap round
    // onto the start of the sound.
    const int size = cv::getOptimalDFTSize(n + m - 1);
    cv::Mat a = cv::Mat::zeros(1, size, CV_32F), b = cv::Mat::zeros(1, size, CV_32F);
    std::copy(sound.begin(), sound.end(), a.ptr<float>());
    std::copy(response.begin(), response.end(), b.ptr<float>());
    cv::Mat fa, fb, product, out;
    cv::dft(a, fa);
    cv::dft(b, fb);
    cv::mulSpectrums(fa, fb, product, 0);
    cv::dft(product, out, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    // Only the first n samples are kept, so the sound keeps its length and the echo ringing on
    // past its end is dropped.
    return std::vector<float>(out.ptr<float>(), out.ptr<float>() + n);
}

// Filters in place. A bound of 0 leaves that side open: 500 and 0 only cut the lows. Two passes at
// 3 dB each put the corner frequency 6 dB down. Frequencies must stay below half of kWorldRate.
void bandPass(std::vector<float>& sound, double low, double high)
{
    // Two passes of each second-order section (Butterworth Q), 24 dB per octave.
    auto section = [&](double frequency, bool highPass) {
        const double w = 2 * kPi * frequency / kWorldRate, alpha = std::sin(w) / (2 * 0.7071),
                     c = std::cos(w);
        const double b0 = highPass ? (1 + c) / 2 : (1 - c) / 2, b1 = highPass ? -(1 + c) : 1 - c, b2 = b0;
        const double a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        for (int pass = 0; pass < 2; pass++)
        {
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (float& v : sound)
            {
                const double y = (b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
                x2 = x1;
                // The input is saved before `v` is overwritten with the output, as the next
                // samples need it.
                x1 = v;
                y2 = y1;
                y1 = y;
                v = static_cast<float>(y);
            }
        }
    };
    if (low > 0.0)
        section(low, true);
    if (high > 0.0)
        section(high, false);
}

// The level is the rms of the hiss against a full scale of 1: -45 dB gives 0.0056 and -35 dB gives
// 0.0178. Each camera needs a seed of its own, or the cameras would share the same hiss and it
// would line up between them.
void addHiss(std::vector<float>& sound, double levelDb, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(std::pow(10.0, levelDb / 20.0)));
    for (float& x : sound)
        x += noise(random);
}

// With a gain of 4 and a limit of 0.4, whatever exceeds 0.1 either way is flattened.
void clip(std::vector<float>& sound, double gain, double limit)
{
    for (float& x : sound)
        x = static_cast<float>(std::clamp(gain * x, -limit, limit));
}

std::vector<float> resample(const std::vector<float>& sound, int rate)
{
    if (rate == kWorldRate)
        return sound;
    // The cutoff is in cycles per input sample, at 0.45 of the lower of the two rates, so that
    // nothing much folds back. For 22050 from 48000, step is 2.177 and cutoff 0.207, about 9.9
    // kHz.
    const double step = double(kWorldRate) / rate, cutoff = 0.45 * std::min(1.0, 1.0 / step);
    constexpr int kHalf = 32;
    std::vector<float> out(size_t(double(sound.size()) / step));
    for (size_t k = 0; k < out.size(); k++)
    {
        const double t = double(k) * step;
        const long long centre = static_cast<long long>(t);
        double sum = 0.0;
        // Output k is taken at input time k * step, so the sound is not shifted. Inputs beyond
        // either end count as silence.
        for (long long i = centre - kHalf; i <= centre + kHalf; i++)
        {
            if (i < 0 || i >= static_cast<long long>(sound.size()))
                continue;
            const double x = t - double(i);
            // x runs from -32 to just under 33, so dividing by kHalf + 1 lets the window reach
            // zero only at the edge of the sum.
            const double window = 0.5 * (1.0 + std::cos(kPi * x / (kHalf + 1)));
            const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(2 * kPi * cutoff * x) / (kPi * x);
            // At x = 0 the kernel would be 0/0, so its limit, 2 * cutoff, is used.
            sum += sound[size_t(i)] * (std::fabs(x) < 1e-9 ? 2 * cutoff : sinc) * window;
        }
        out[k] = static_cast<float>(sum);
    }
    return out;
}

void addTalkerBeside(std::vector<float>& sound, unsigned seed, double gainDb)
{
    syncfixtures::addTalkerBeside(sound, seed, gainDb);
}

void addWindBeside(std::vector<float>& sound, unsigned seed, double gainDb)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise;
    const Gusts gusts(random);
    Rumble low(150.0);
    std::vector<float> wind(sound.size());
    for (size_t t = 0; t < wind.size(); t++)
        wind[t] = static_cast<float>(gusts.at(double(t) / kWorldRate) * low.next(noise(random)));
    // The wind is scaled against the rms of the sound as it stands, hiss included, before any wind
    // is added: 6 dB makes it twice as strong, -10 dB about a third. The floor of 1e-9 avoids
    // dividing by zero when the wind is empty.
    const double scale = rms(sound) * std::pow(10.0, gainDb / 20.0) / std::max(rms(wind), 1e-9);
    for (size_t t = 0; t < sound.size(); t++)
        sound[t] += static_cast<float>(scale * wind[t]);
}

double rms(const std::vector<float>& sound)
{
    return syncfixtures::rms(sound);
}

} // namespace sweep

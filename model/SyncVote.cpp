#include "SyncVote.h"

#include "AudioVideoReader.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <iostream>
#include <limits>
#include <locale>
#include <map>
#include <sstream>

namespace
{
// The share of the samples beyond half of them that a pair must overlap at its lag to measure it
// clear of the edge of what it can measure (see voteSyncOffsets).
constexpr double EdgeMargin = 0.02;

// How alike a signal must be to itself a repeat later for the pair's curve a repeat from its
// peak to be an echo of the turn. Measured on rendered rigs carried with an even gait: 0.89-0.99
// at the stride, an uneven gait 0.5-0.9, vehicles 0.8-0.97, turns by hand up to 0.84 (their
// repeats lie far beyond a stride, the peak 3 and more standard errors above them).
constexpr double EchoRepeat = 0.8;

// The mean of a signal over the samples its video holds (`held`, all where null).
double heldMean(const float* signal, const unsigned char* held, int n)
{
    double sum = 0.0;
    int count = 0;
    for (int t = 0; t < n; t++)
        if (!held || held[t] != 0)
        {
            sum += signal[t];
            count++;
        }
    return count > 0 ? sum / count : 0.0;
}

// Fisher's z (atanh) of a correlation, negative ones taken as 0.
double fisherZ(double value)
{
    return std::atanh(std::clamp(value, 0.0, 0.999999));
}

// One standard error of Fisher's z for N independent samples, 1 / sqrt(N - 3) (at least 1 / 1
// for N up to 4): how far apart two correlations of the same signals may lie by chance alone.
double chanceMargin(double independent)
{
    return 1.0 / std::sqrt(std::max(independent - 3.0, 1.0));
}

// How many independent samples two signals hold over `overlap` samples: the overlap over the
// width of their own correlations, 1 + 2 x the sum over lags of the product of the two signals'
// autocorrelations (each about its mean over the samples its video holds), summed up to the
// first lag where that product is no longer positive. A signal that changes slowly repeats
// itself from one sample to the next, and its correlation with another at two lags differs by
// chance as much as two correlations of few samples do.
double independentSamples(const float* a, const float* b, int n, const unsigned char* heldA,
                          const unsigned char* heldB, int overlap)
{
    auto centred = [&](const float* signal, const unsigned char* held, std::vector<double>& out) {
        const double mean = heldMean(signal, held, n);
        out.assign(size_t(n), 0.0);
        for (int t = 0; t < n; t++)
            if (!held || held[t] != 0)
                out[size_t(t)] = signal[t] - mean;
    };
    std::vector<double> ca, cb;
    centred(a, heldA, ca);
    centred(b, heldB, cb);
    // The autocorrelation of a centred signal at `lag`, over the samples held at both ends (the
    // samples not held are 0).
    auto autocorrelation = [&](const std::vector<double>& c, int lag) {
        double sum = 0.0;
        for (int t = 0; t + lag < n; t++)
            sum += c[size_t(t)] * c[size_t(t + lag)];
        return sum;
    };
    const double energyA = autocorrelation(ca, 0), energyB = autocorrelation(cb, 0);
    if (!(energyA > 0.0) || !(energyB > 0.0))
        return 0.0;
    double width = 1.0;
    for (int lag = 1; lag < n / 2; lag++)
    {
        const double product = autocorrelation(ca, lag) / energyA * (autocorrelation(cb, lag) / energyB);
        if (!(product > 0.0))
            break;
        width += 2.0 * product;
    }
    return overlap / width;
}

// How far from its peak (`peak`, an index of `curve`) the lags reach, on either side without a
// gap, whose correlation lies within chance of the peak's: of the peak's sign, measured
// (`measured`), and within chanceMargin of Fisher's z of it for `independent` samples.
int chanceReach(const float* curve, int length, int peak, const unsigned char* measured, double independent)
{
    const bool positive = curve[peak] > 0.0f;
    const double least = fisherZ(std::fabs(curve[peak])) - chanceMargin(independent);
    auto alike = [&](int k) {
        return k >= 0 && k < length && (!measured || measured[k]) && (curve[k] > 0.0f) == positive &&
               fisherZ(std::fabs(curve[k])) >= least;
    };
    int low = peak, high = peak;
    while (alike(low - 1))
        low--;
    while (alike(high + 1))
        high++;
    return std::max(peak - low, high - peak);
}

// A signal's correlation with itself at each lag from 1 to `last` + 1 (index 0 holds 0), about
// its mean over the samples its video holds (`held`, all where null), over the samples held at
// both ends.
std::vector<double> selfCorrelations(const float* signal, const unsigned char* held, int n, int last)
{
    auto holds = [&](int t) { return !held || held[t] != 0; };
    const double mean = heldMean(signal, held, n);
    std::vector<double> r(size_t(last) + 2, 0.0);
    for (int lag = 1; lag <= last + 1; lag++)
    {
        double product = 0.0, first = 0.0, second = 0.0;
        for (int t = 0; t + lag < n; t++)
            if (holds(t) && holds(t + lag))
            {
                product += (signal[t] - mean) * (signal[t + lag] - mean);
                first += (signal[t] - mean) * (signal[t] - mean);
                second += (signal[t + lag] - mean) * (signal[t + lag] - mean);
            }
        r[size_t(lag)] = first > 0.0 && second > 0.0 ? product / std::sqrt(first * second) : 0.0;
    }
    return r;
}

// The lag at which a signal repeats itself most (a walking stride), from its correlations with
// itself (`r`, selfCorrelations up to `last`): the highest local maximum past the first local
// minimum, up to `last`; 0 where none.
int repeatLag(const std::vector<double>& r, int last)
{
    int lag = 2;
    while (lag <= last && !(r[size_t(lag)] <= r[size_t(lag - 1)] && r[size_t(lag)] <= r[size_t(lag + 1)]))
        lag++;
    int best = 0;
    for (; lag <= last; lag++)
        if (r[size_t(lag)] >= r[size_t(lag - 1)] && r[size_t(lag)] >= r[size_t(lag + 1)] &&
            (best == 0 || r[size_t(lag)] > r[size_t(best)]))
            best = lag;
    return best;
}
} // namespace

void crossCorrelate(const float* a, const float* b, int n, std::vector<float>& out)
{
    out.assign(n > 0 ? 2 * static_cast<size_t>(n) - 1 : 0, 0.0f);
    for (int k = 0; k < 2 * n - 1; k++)
    {
        // b's index t + n - 1 - k must stay inside 0 ... n - 1.
        const int first = std::max(0, k - (n - 1));
        const int last = std::min(n - 1, k);
        float sum = 0.0f;
        for (int t = first; t <= last; t++)
            sum += a[t] * b[t + n - 1 - k];
        out[k] = sum;
    }
}

void normaliseCorrelation(const float* a, const float* b, int n, std::vector<float>& curve,
                          const unsigned char* heldA, const unsigned char* heldB, double leastShare)
{
    if (n <= 0 || curve.size() != 2 * static_cast<size_t>(n) - 1)
        return;
    const int minOverlap = static_cast<int>(std::ceil(leastShare * n));
    if (heldA || heldB)
    {
        // Each lag's energies over the samples both videos hold there: lag by lag, as the sums.
        // The overlap that must reach half the samples is the one of held samples as well.
        auto holds = [](const unsigned char* held, int t) { return !held || held[t] != 0; };
        for (int k = 0; k < 2 * n - 1; k++)
        {
            const int first = std::max(0, k - (n - 1));
            const int last = std::min(n - 1, k);
            const int shift = n - 1 - k;
            double energyA = 0.0, energyB = 0.0;
            int overlap = 0;
            for (int t = first; t <= last; t++)
            {
                if (!holds(heldA, t) || !holds(heldB, t + shift))
                    continue;
                overlap++;
                energyA += double(a[t]) * a[t];
                energyB += double(b[t + shift]) * b[t + shift];
            }
            const double energy = energyA * energyB;
            curve[k] = overlap >= minOverlap && energy > 0.0
                           ? static_cast<float>(curve[k] / std::sqrt(energy))
                           : 0.0f;
        }
        return;
    }
    // Running energies: energyA[i] = sum of a[t]^2 for t < i.
    std::vector<double> energyA(n + 1, 0.0), energyB(n + 1, 0.0);
    for (int t = 0; t < n; t++)
    {
        energyA[t + 1] = energyA[t] + double(a[t]) * a[t];
        energyB[t + 1] = energyB[t] + double(b[t]) * b[t];
    }
    for (int k = 0; k < 2 * n - 1; k++)
    {
        // a[first ... last] meets b[first + n - 1 - k ... last + n - 1 - k].
        const int first = std::max(0, k - (n - 1));
        const int last = std::min(n - 1, k);
        const int shift = n - 1 - k;
        const double energy = (energyA[last + 1] - energyA[first]) *
                              (energyB[last + shift + 1] - energyB[first + shift]);
        curve[k] = last - first + 1 >= minOverlap && energy > 0.0
                       ? static_cast<float>(curve[k] / std::sqrt(energy))
                       : 0.0f;
    }
}

bool pickCorrelationPeak(const float* curve, int length, CorrelationPeak& peak, const unsigned char* measured)
{
    if (length < 3)
        return false;
    float total = 0.0f;
    for (int i = 0; i < length; i++)
        total += std::fabs(curve[i]);
    const float mean = total / length;

    bool found = false;
    CorrelationPeak best;
    for (int i = 1; i < length - 1; i++)
    {
        const float value = std::fabs(curve[i]);
        if (measured && !(measured[i - 1] && measured[i] && measured[i + 1]))
            continue;
        if (value >= std::fabs(curve[i - 1]) && value >= std::fabs(curve[i + 1]) && value > mean &&
            (!found || value > best.value))
        {
            best.index = i;
            best.value = value;
            found = true;
        }
    }
    if (found)
        peak = best;
    return found;
}

bool pickEnvelopePeak(const float* curve, int length, int radius, CorrelationPeak& peak,
                      const unsigned char* measured)
{
    if (radius <= 0)
        return pickCorrelationPeak(curve, length, peak, measured);
    if (length < 3)
        return false;
    std::vector<float> envelope(static_cast<size_t>(length));
    for (int k = 0; k < length; k++)
    {
        double sum = 0.0, weights = 0.0;
        for (int d = -radius; d <= radius; d++)
        {
            if (k + d < 0 || k + d >= length)
                continue;
            const double weight = radius + 1 - std::abs(d);
            sum += weight * std::fabs(curve[k + d]);
            weights += weight;
        }
        envelope[size_t(k)] = static_cast<float>(sum / weights);
    }
    CorrelationPeak broad;
    if (!pickCorrelationPeak(envelope.data(), length, broad, measured))
        return false;
    // The strongest lag of the curve itself near the envelope's peak, the first of equals.
    int best = broad.index;
    for (int k = std::max(0, broad.index - radius); k <= std::min(length - 1, broad.index + radius); k++)
        if (std::fabs(curve[k]) > std::fabs(curve[best]) && (!measured || measured[k]))
            best = k;
    peak.index = best;
    peak.value = std::fabs(curve[best]);
    return true;
}

float nextSeparatedPeak(const float* curve, int length, int peak, int separation)
{
    float next = 0.0f;
    for (int k = 1; k < length - 1; k++)
    {
        const float value = std::fabs(curve[k]);
        if (std::abs(k - peak) > separation && value > next && value >= std::fabs(curve[k - 1]) &&
            value >= std::fabs(curve[k + 1]))
            next = value;
    }
    return next;
}

void peakLobe(const float* curve, int length, int peak, int& low, int& high)
{
    low = high = peak;
    if (peak < 0 || peak >= length)
        return;
    const float top = curve[peak];
    const float half = 0.5f * std::fabs(top);
    auto inLobe = [&](int k) { return (curve[k] > 0.0f) == (top > 0.0f) && std::fabs(curve[k]) > half; };
    while (low > 0 && inLobe(low - 1))
        low--;
    while (high + 1 < length && inLobe(high + 1))
        high++;
}

float nextPeakBeyondLobe(const float* curve, int length, int peak, const unsigned char* measured)
{
    if (peak < 0 || peak >= length)
        return 0.0f;
    int low = peak, high = peak;
    peakLobe(curve, length, peak, low, high);
    float next = 0.0f;
    for (int k = 1; k + 1 < length; k++)
    {
        const float value = std::fabs(curve[k]);
        if ((k < low || k > high) && (!measured || measured[k]) && value > next &&
            value >= std::fabs(curve[k - 1]) && value >= std::fabs(curve[k + 1]))
            next = value;
    }
    return next;
}

bool clearlyAbove(float stronger, float weaker)
{
    auto z = [](float value) { return std::atanh(std::clamp(double(value), 0.0, 0.999999)); };
    return z(stronger) - z(weaker) >= 0.25;
}

bool peakStandsOut(float value, float next)
{
    // Measured on generated rigs: shared sound peaks at 0.3 and more, at least half as high
    // again as anything a frame away; hiss against hiss or against another sound at 0.01-0.03,
    // and a hum's periods within a few percent of one another.
    constexpr float kWeakest = 0.1f;
    constexpr float kMargin = 1.2f;
    return value >= kWeakest && value >= kMargin * next;
}

QMap<QString, qint64> voteSyncOffsets(QProgressDialog* dialog, std::vector<std::vector<float>>& videoSignals,
                                      int count, int n, const std::vector<std::string>& names,
                                      const std::vector<int>& startFrames, float samplesPerFrame,
                                      bool* reliable, const std::vector<std::vector<unsigned char>>* held,
                                      PeakSign sign, float minimumDetail,
                                      const std::vector<std::vector<float>>* speeds, const UnmeasuredRival& rival,
                                      int pinnedWithin)
{
    QMap<QString, qint64> result;
    bool trustworthy = true;
    auto report = [&]() {
        if (reliable)
            *reliable = trustworthy && !result.isEmpty();
        return result;
    };
    if (count < 1 || videoSignals.size() < size_t(count) || names.size() < size_t(count) ||
        startFrames.size() < size_t(count) || !(samplesPerFrame > 0.0f))
        return report();

    // A signal shorter than n would be read past its end: vote over the shortest one instead.
    // Signals of different lengths (a sound that ended early, even the first video's; frames
    // a video did not deliver) cover different stretches of time, so the vote is flagged.
    n = std::max(n, 0);
    for (int i = 0; i < count; i++)
    {
        if (videoSignals[i].size() != videoSignals[0].size())
            trustworthy = false;
        if (videoSignals[i].size() < size_t(n))
        {
            n = static_cast<int>(videoSignals[i].size());
            trustworthy = false;
        }
    }

    // The samples each video holds, n of them; a lost sample is left out of every sum as a 0.
    std::vector<std::vector<unsigned char>> masks;
    if (held)
    {
        masks.assign(count, std::vector<unsigned char>(n, 1));
        for (int i = 0; i < count && size_t(i) < held->size(); i++)
        {
            const std::vector<unsigned char>& mask = (*held)[i];
            for (int t = 0; t < n && size_t(t) < mask.size(); t++)
            {
                masks[i][t] = mask[t] != 0;
                if (!masks[i][t])
                    videoSignals[i][t] = 0.0f;
            }
        }
    }
    auto maskOf = [&](int video) { return masks.empty() ? nullptr : masks[video].data(); };
    // The turning speeds, n of each, 0 where the video holds nothing (as the signals).
    std::vector<std::vector<float>> turning;
    for (int i = 0; speeds && speeds->size() >= size_t(count) && i < count; i++)
    {
        turning.emplace_back(size_t(n), 0.0f);
        for (int t = 0; t < n && size_t(t) < (*speeds)[i].size(); t++)
            turning[i][t] = masks.empty() || masks[i][t] ? (*speeds)[i][t] : 0.0f;
    }

    for (int i = 0; i < count; i++)
    {
        float largest = -2147483648.0f;
        for (int t = 0; t < n; t++)
            largest = std::max(largest, std::fabs(videoSignals[i][t]));
        if (largest != 0.0f && n > 0)
            for (int t = 0; t < n; t++)
                videoSignals[i][t] /= largest;
    }

    if (dialog)
    {
        dialog->setValue(91);
        if (dialog->wasCanceled())
            return report();
    }

    // A sound signal of window means aliases what it cannot resolve: its correlation shakes from
    // one lag to the next, and where the signals truly align the highest of those shakes can lie
    // a lag or eight off, nearly a frame. The peak is taken where the correlation is strong over
    // a quarter of a frame either side, then at its strongest lag there. Signals of one value per
    // frame (motion) are taken lag by lag.
    const int envelopeRadius = static_cast<int>(samplesPerFrame / 4.0f);
    // How many samples both videos hold at the lag `shift` (a's sample x against b's x + shift).
    auto overlapAt = [&](int a, int b, int shift) {
        const int first = std::max(0, -shift), last = std::min(n, n - shift);
        if (masks.empty())
            return std::max(last - first, 0);
        int overlap = 0;
        for (int x = first; x < last; x++)
            overlap += masks[size_t(a)][size_t(x)] && masks[size_t(b)][size_t(x + shift)];
        return overlap;
    };
    // Whether the pair (a, b) measured the lag `shift`: both videos hold half the samples there
    // (as normaliseCorrelation counts them).
    auto measurable = [&](int a, int b, int shift) { return overlapAt(a, b, shift) >= (n + 1) / 2; };
    // The normalised correlation of two videos' series over the samples both hold.
    auto correlate = [&](const std::vector<std::vector<float>>& series, int t, int h, std::vector<float>& out) {
        crossCorrelate(series[t].data(), series[h].data(), n, out);
        normaliseCorrelation(series[t].data(), series[h].data(), n, out, maskOf(t), maskOf(h));
    };
    std::vector<float> curve, positive, speedCurve, details;
    // The widest spread of a clear peak: sqrt((1 - its correlation) / its curvature), the
    // curvature being how far the lags beside it together fall below it.
    float widestClearSpread = 0.0f;
    std::vector<unsigned char> measured;
    // The strongest positive peak of the pair's turning speeds' correlation (left in speedCurve),
    // where it lies within two lags of `index` (a lag of the curve); false where it lies elsewhere
    // or there is none.
    auto speedsPeakAt = [&](int t, int h, int index, CorrelationPeak& fastest) {
        correlate(turning, t, h, speedCurve);
        for (float& value : speedCurve)
            value = std::max(value, 0.0f);
        return pickCorrelationPeak(speedCurve.data(), static_cast<int>(speedCurve.size()), fastest, measured.data()) &&
               std::abs(fastest.index - index) <= 2;
    };
    // Whether the pair's turning speeds peak within two lags of `index`.
    auto turnsAlikeAt = [&](int t, int h, int index) {
        CorrelationPeak fastest;
        return turning.empty() || speedsPeakAt(t, h, index, fastest);
    };
    // Whether the pair's turning speeds single out `index` (a lag of the curve) where the pair's
    // signals align as well at a lag it could not measure (rival): the strongest positive peak of
    // their correlation lies within two lags of it, clearly above the next beyond its lobe and
    // above the speeds' own strongest alignment the pair could not measure. A turn that repeats
    // itself on the axis compared need not repeat on the others, which the speeds sum. Rendered
    // two-lens rigs 38-48 frames apart, read over 8-12 s, peaked at the truth a mere 0.06 above
    // (and 0.10 below) such an alignment on clearlyAbove's scale, flagged, while their speeds
    // peaked there 2.1 above their next peak and 0.48-1.3 above their own (one whose speeds
    // aligned 0.06 below their peak stays flagged); the wrong rigs of two whose speeds passed so
    // (people crossing a still rig, a slow pan) reached 30-158 lags within chance of their peak,
    // and stay unclear.
    auto speedsSingleOut = [&](int t, int h, int index) {
        CorrelationPeak fastest;
        return !turning.empty() && rival && speedsPeakAt(t, h, index, fastest) &&
               clearlyAbove(fastest.value, nextPeakBeyondLobe(speedCurve.data(), static_cast<int>(speedCurve.size()),
                                                              fastest.index, measured.data())) &&
               clearlyAbove(fastest.value, rival(turning, t, h, measured));
    };
    // Each video's signal's correlations with itself up to a third of its samples, and the lag at
    // which it repeats itself most (0 where none), for pinning peaks.
    const int repeatReach = n / 3;
    std::vector<std::vector<double>> selves(static_cast<size_t>(count));
    std::vector<int> repeats(size_t(count), 0);
    for (int i = 0; pinnedWithin > 0 && repeatReach >= 3 && i < count; i++)
    {
        selves[size_t(i)] = selfCorrelations(videoSignals[size_t(i)].data(), maskOf(i), n, repeatReach);
        repeats[size_t(i)] = repeatLag(selves[size_t(i)], repeatReach);
    }
    // Each pair's curve and the lags it measured, kept for the vote's checks: [later][earlier].
    const size_t videos = static_cast<size_t>(count);
    std::vector<std::vector<std::vector<float>>> curves(videos, std::vector<std::vector<float>>(videos));
    std::vector<std::vector<std::vector<unsigned char>>> measuredOf(videos,
                                                                    std::vector<std::vector<unsigned char>>(videos));
    // How many independent samples each pair whose peak was pinned holds at its peak, 0 for the
    // others: [later][earlier].
    std::vector<std::vector<double>> independentOf(videos, std::vector<double>(videos, 0.0));
    // The pairs whose peak stands clear of the rest of their curve but does not pin its lag.
    std::vector<std::vector<unsigned char>> unpinned(videos, std::vector<unsigned char>(videos, 0));
    videosync::PeakTable peaks;
    const bool done = videosync::pairPeaks(dialog, count, peaks, trustworthy, [&](int t, int h, CorrelationPeak& peak) {
        correlate(videoSignals, t, h, curve);
        const int length = static_cast<int>(curve.size());
        // The lags the pair measured: a peak at the edge of them, where the next lag is left
        // out, is no peak (a curve still rising there peaks beyond what was measured).
        measured.assign(curve.size(), 0);
        for (int k = 0; k < length; k++)
            measured[size_t(k)] = measurable(t, h, n - 1 - k);
        if (!pickEnvelopePeak(curve.data(), length, envelopeRadius, peak, measured.data()))
            return false;
        if (sign == PeakSign::Positive && curve[size_t(peak.index)] < 0.0f)
        {
            // The strongest peak is negative: it counts where the pair's own curve singles it
            // out, clearly above every positive peak, and the pair's turning speeds, which a
            // camera sees alike whichever way it is mounted, peak there too (a camera upside
            // down); otherwise the strongest positive peak is the alignment. Two upright cameras
            // farther apart than the range can measure correlate negatively somewhere as strongly.
            positive = curve;
            for (float& value : positive)
                value = std::max(value, 0.0f);
            CorrelationPeak up;
            if (pickEnvelopePeak(positive.data(), length, envelopeRadius, up, measured.data()) &&
                !(clearlyAbove(peak.value, up.value) && turnsAlikeAt(t, h, peak.index)))
                peak = up;
        }
        // How many of its own peak's widths the pair's range holds.
        const int at = peak.index;
        float spread = std::numeric_limits<float>::infinity();
        if (at > 0 && at + 1 < length && peak.value > 0.0f)
        {
            const float fall = 2.0f * peak.value - std::fabs(curve[size_t(at - 1)]) - std::fabs(curve[size_t(at + 1)]);
            details.push_back(n * std::sqrt(std::max(fall, 0.0f) / peak.value));
            if (fall > 0.0f)
                spread = std::sqrt(std::max(1.0f - peak.value, 0.0f) / fall);
        }
        peak.clear = clearlyAbove(peak.value, nextPeakBeyondLobe(curve.data(), length, peak.index, measured.data()));
        if (peak.clear && rival)
            peak.clear = clearlyAbove(peak.value, rival(videoSignals, t, h, measured)) ||
                         speedsSingleOut(t, h, peak.index);
        if (peak.clear && pinnedWithin > 0)
        {
            const int overlap = overlapAt(t, h, n - 1 - peak.index);
            const double independent =
                independentSamples(videoSignals[size_t(t)].data(), videoSignals[size_t(h)].data(), n, maskOf(t),
                                   maskOf(h), overlap);
            independentOf[size_t(t)][size_t(h)] = independent;
            peak.clear = chanceReach(curve.data(), length, peak.index, measured.data(), independent) <= pinnedWithin;
            unpinned[size_t(t)][size_t(h)] = unpinned[size_t(h)][size_t(t)] = !peak.clear;
            // Two signals that both repeat themselves at one lag (a stride) correlate nearly as
            // strongly at the peak's repeats: the peak is clear only where it beats the highest
            // lag within 3 places of a repeat either side by a standard error.
            for (int repeat : {repeats[size_t(t)], repeats[size_t(h)]})
            {
                if (!peak.clear || repeat <= 0 || selves[size_t(t)][size_t(repeat)] < EchoRepeat ||
                    selves[size_t(h)][size_t(repeat)] < EchoRepeat)
                    continue;
                float echo = 0.0f;
                for (int side : {-1, 1})
                    for (int k = peak.index + side * repeat - 3; k <= peak.index + side * repeat + 3; k++)
                        if (k >= 0 && k < length && measured[size_t(k)] &&
                            (curve[size_t(k)] > 0.0f) == (curve[size_t(peak.index)] > 0.0f))
                            echo = std::max(echo, std::fabs(curve[size_t(k)]));
                peak.clear = fisherZ(peak.value) - fisherZ(echo) >= chanceMargin(independent);
            }
        }
        if (peak.clear)
            widestClearSpread = std::max(widestClearSpread, spread);
        curves[size_t(t)][size_t(h)] = curve;
        measuredOf[size_t(t)][size_t(h)] = measured;
        peak.index = n - 1 - peak.index;
        return true;
    });
    if (!done)
        return report();

    // A lag counts only where both videos hold half the samples (normaliseCorrelation): a pair
    // whose voted lag lies beyond that measured nothing there.
    videosync::VoteChecks checks;
    if (minimumDetail > 0.0f)
    {
        const float detail = details.empty() ? 0.0f : *std::min_element(details.begin(), details.end());
        checks.doubtEvery = !(detail >= minimumDetail);
        // Over a short range a rig turned by hand can give every pair of a camera a sharp peak
        // at one wrong lag: its pairs then peak barely above the rest of their curves (0.55
        // against 0.51), and at 0.57-0.6 of the rig's strongest pair; the sample's pairs peak
        // at 0.88-0.99, each clear, the weakest at 0.89 of the strongest.
        float strongest = 0.0f;
        for (int a = 1; a < count; a++)
            for (int b = 0; b < a; b++)
                strongest = std::max(strongest, peaks[a][b].value);
        for (int a = 1; a < count; a++)
            for (int b = 0; b < a; b++)
                if (!peaks[a][b].clear || peaks[a][b].value < 0.75f * strongest)
                    checks.doubtEvery = true;
    }
    // The checks' lags are those of peaks[a][b], by how many samples b's content shows up later in
    // a: the shift at which a's sample x meets b's x - lag. Overlaps differ by the sign of the
    // shift wherever a video lost samples (a camera that stalled, a picture that froze or repeated
    // itself while the rig's turn paused).
    checks.measurable = [&](int a, int b, double lag) {
        return measurable(a, b, -static_cast<int>(std::lround(lag)));
    };
    checks.twoWitnesses = true;
    // A pair that singled out a lag of its own is evidence wherever the vote put its cameras; a
    // camera needs one such pair (a rig turned by hand over 30 s put a camera whose pairs peaked
    // 0.60 at the truth and at 144 frames off at 144, said reliable).
    checks.clearPeaksJudge = true;
    // A pair whose peak is not clear and whose curve peaks as high at the lag voted, beyond its
    // peak's lobe, measured two alignments alike: a rig turned by hand put pairs of a camera
    // whose turn it read weakly (0.51-0.59) at a lag 78-148 frames off, barely above the
    // alignment the other pairs agreed on.
    // The curve of the pair (a, b) holds at k the lag -(n - 1 - k) of peaks[a][b]: where it holds
    // its peak and the lag `lag`.
    auto topOf = [&](int a, int b) { return n - 1 + peaks[size_t(a)][size_t(b)].index; };
    auto placeOf = [&](double lag) { return n - 1 + static_cast<int>(std::lround(lag)); };
    // The most the pair's curve holds at `at` (inside the curve) or a lag either way, among the
    // lags it measured, in the sign of its peak at `top`; only its local maxima where `peaksOnly`.
    auto heldNear = [&](int a, int b, int top, int at, bool peaksOnly) {
        const std::vector<float>& pair = curves[size_t(a)][size_t(b)];
        const std::vector<unsigned char>& lags = measuredOf[size_t(a)][size_t(b)];
        const float sign = pair[size_t(top)] < 0.0f ? -1.0f : 1.0f;
        float there = 0.0f;
        for (int k = at - 1; k <= at + 1; k++)
            if (lags[size_t(k)] && (!peaksOnly || (sign * pair[size_t(k)] >= sign * pair[size_t(k - 1)] &&
                                                   sign * pair[size_t(k)] >= sign * pair[size_t(k + 1)])))
                there = std::max(there, sign * pair[size_t(k)]);
        return there;
    };
    checks.peakedAlikeAt = [&](int a, int b, double lag) {
        const std::vector<float>& pair = curves[size_t(a)][size_t(b)];
        const int length = static_cast<int>(pair.size());
        const int top = topOf(a, b), at = placeOf(lag);
        if (length < 3 || top <= 0 || top >= length - 1 || at <= 0 || at >= length - 1 ||
            !measuredOf[size_t(a)][size_t(b)][size_t(at)])
            return false;
        int low = top, high = top;
        peakLobe(pair.data(), length, top, low, high);
        if (at >= low && at <= high)
            return false;
        // The curve's own peak at the lag voted.
        const float there = heldNear(a, b, top, at, true);
        return there > 0.0f && !clearlyAbove(peaks[size_t(a)][size_t(b)].value, there) &&
               overlapAt(a, b, n - 1 - at) > overlapAt(a, b, n - 1 - top);
    };
    // A clear pair whose curve at the lag voted lies within a standard error of its peak, for the
    // independent samples its signals hold, tells that lag from its peak no better than chance. A
    // vehicle's steady turn with broadband vibration gives every pair's curve one hump over all the
    // lags measured, its peak one of many chance bumps on it: a rig of four read over 18 s came
    // out exact with one pair clear 171 frames from the truth, at 0.9671 against 0.9658 at the lag
    // voted (0.15 of a standard error), and was flagged. Of rendered rigs of every kind over
    // 4-18 s, every other clear pair that named a camera so lay 1.9 standard errors and more
    // below its peak at the lag voted, or could not measure it; among them 2.9 for a vehicle rig
    // of six with periodic vibration, wrong, that no other check flagged.
    checks.clearPeakAlikeAt = [&](int a, int b, double lag) {
        const double independent = independentOf[size_t(a)][size_t(b)];
        const int length = static_cast<int>(curves[size_t(a)][size_t(b)].size());
        const int top = topOf(a, b), at = placeOf(lag);
        if (!(independent > 0.0) || top < 0 || top >= length || at <= 0 || at >= length - 1)
            return false;
        // The curve at the lag voted.
        const float there = heldNear(a, b, top, at, false);
        return there > 0.0f &&
               fisherZ(peaks[size_t(a)][size_t(b)].value) - fisherZ(there) < chanceMargin(independent);
    };
    checks.unclearInDoubt = count == 2;
    checks.clearPairNeeded = true;
    // A pair whose peak is not clear measured nothing: two such pairs of a camera can agree on
    // one chance alignment and outvote the one pair that measured it (cameras started 0.5, 2 and
    // 4 s after the first, over 6 s: the last one's pairs with the first two peaked at 0.86 and
    // 0.85, not clearly above the rest of their curves, within two frames of one another and 100
    // frames from the truth its third pair found at 0.99).
    checks.unclearPairsAbstain = true;
    // A pair whose peak stands clear of the rest of its curve but does not pin its lag measured it
    // loosely, not by chance: it vouches for nothing but votes at half its strength. A rendered rig
    // of six whose turn stops 4 s in, read over 8 s: the pair of cameras 5 and 2 peaked at the
    // truth, clear of its next peak, its lobe within chance reaching 11 places; left out, camera
    // 2 rested on two pairs a frame apart, came out a frame off and the two cameras placed
    // through it two frames off. Over the rendered rigs of every kind drawn (seeds 1-8), the
    // offsets moved elsewhere only on rigs already wrong and flagged (pans, people crossing) and
    // on one within a frame, which came out exact.
    checks.unclearVoteShare = [&](int a, int b) { return unpinned[size_t(a)][size_t(b)] ? 0.5f : 0.0f; };
    // A pair farther apart than it can measure leaves its cameras to chains of two estimates or
    // more, each as far off as its peak is broad and weak: vouched for only where every clear
    // peak pins its lag within a frame (the lags beside it together fall below it by no less
    // than the pair's disagreement, 1 - its correlation). Noisy turns read exactly spread
    // 0.45-0.5 lags, the sample 0.2-0.9; rendered rigs turning smoothly 1.1-3.9 (within a frame
    // where their pairs measure every lag, but a camera 120 frames late over 8 s, measured by
    // chains alone, came out 2 frames off with both chains agreeing).
    checks.unmeasuredPairInDoubt = !(widestClearSpread <= samplesPerFrame);
    // A pair sharing barely more than half the range at its lag measures it as loosely: rendered
    // rigs whose last camera started 4-5 s after the first, read over 8-10 s, came out 2 frames
    // off with every pair agreeing where such a pair shared 0.4-1 % of the range beyond half;
    // within a frame where every pair shared 3.7 % or more beyond it (and, alike, at 0.4 %).
    checks.measuredClearOfEdge = [&](int a, int b, double lag) {
        return overlapAt(a, b, -static_cast<int>(std::lround(lag))) >= (n + 1) / 2 + EdgeMargin * n;
    };
    // A camera that lost places (frames it did not record, a picture that froze) meets the others
    // over the places it holds alone, and only they can vouch for it: two of its pairs (its one
    // pair in a rig of two) must have measured its voted lag over the places both hold, each
    // peaking clearly and within a frame of it. Rendered rigs with a camera stalled or frozen 3 s
    // (holding 63-73 % of 8-12 s) came out within a frame wherever two such pairs vouched for it
    // and no clear pair of it peaked elsewhere; where they came out wrong, fewer than two did, or a
    // clear pair peaked elsewhere. How much of the range the camera held tells neither way: three
    // quarters of it flagged every such rig, the right ones with the wrong.
    std::vector<unsigned char> lostPlaces(videos, 0);
    for (int i = 0; i < count && !masks.empty(); i++)
        lostPlaces[size_t(i)] = std::count(masks[size_t(i)].begin(), masks[size_t(i)].end(), 0) > 0;
    checks.doubted = [&](const std::vector<double>& voted) {
        std::vector<int> unvouched;
        for (int video = 0; video < count; video++)
        {
            if (!lostPlaces[size_t(video)])
                continue;
            const int witnesses =
                videosync::clearWitnesses(peaks, voted, video, -1, samplesPerFrame, checks.measurable);
            if (witnesses < std::min(2, count - 1))
                unvouched.push_back(video);
        }
        // The cameras no chain of clear pairs joins to the largest group of the rig rest on pairs
        // that singled out nothing alone: they hold only where every such pair between the groups
        // that could measure its voted lag peaks within a frame of it. Six cameras walked with an
        // even gait over 12 s formed two groups of three, each clear within, joined a stride off
        // through pairs whose peaks were not clear, one of them peaking two strides from the
        // others, said reliable; rigs shaken, walked or carried whose groups came out right had
        // every pair between them at its voted lag.
        const std::vector<int> unlinked = videosync::unlinkedCameras(peaks, voted, samplesPerFrame);
        std::vector<unsigned char> apart(videos, 0);
        for (int video : unlinked)
            apart[size_t(video)] = 1;
        int agreeing = 0;
        bool joined = true;
        for (int a = 1; a < count; a++)
            for (int b = 0; b < a; b++)
            {
                const double lag = voted[size_t(a)] - voted[size_t(b)];
                if (apart[size_t(a)] == apart[size_t(b)] || !checks.measurable(a, b, lag))
                    continue;
                if (std::fabs(peaks[size_t(a)][size_t(b)].index - lag) <= samplesPerFrame)
                    agreeing++;
                else
                    joined = false;
            }
        for (int video : joined && agreeing > 0 ? std::vector<int>() : unlinked)
            if (std::find(unvouched.begin(), unvouched.end(), video) == unvouched.end())
                unvouched.push_back(video);
        return unvouched;
    };
    bool unambiguous = true;
    const std::vector<int64_t> offsets =
        videosync::voteOnPeaks(peaks, startFrames, samplesPerFrame, unambiguous, names, checks);
    trustworthy = trustworthy && unambiguous;
    for (int i = 0; i < count; i++)
        result[QString::fromStdString(names[i])] = offsets[i];
    return report();
}

namespace videosync
{

namespace
{
std::vector<int> blamedCameras(int count, std::vector<std::pair<int, int>> off);
} // namespace

float OffsetBallot::vote(int32_t offset, float strength)
{
    const float key = static_cast<float>(offset);
    for (auto& entry : counts)
    {
        if (std::fabs(entry.first - key) < 3.0f)
        {
            entry.second += 1;
            sums[entry.first] += strength;
            members[entry.first].emplace_back(offset, strength);
            return entry.first;
        }
    }
    counts[key] = 1;
    sums[key] = strength;
    members[key] = {{offset, strength}};
    return key;
}

int32_t OffsetBallot::agreed(float key) const
{
    const auto found = members.find(key);
    if (found == members.end() || found->second.empty())
        return static_cast<int32_t>(key);
    std::vector<int32_t> offsets;
    for (const auto& member : found->second)
        offsets.push_back(member.first);
    std::sort(offsets.begin(), offsets.end());
    const size_t middle = offsets.size() / 2;
    if (offsets.size() % 2 == 1 || offsets[middle - 1] == offsets[middle])
        return offsets[middle];
    // An even number of estimates split between two middle offsets: the stronger side.
    auto strength = [&](int32_t offset) {
        float sum = 0.0f;
        for (const auto& member : found->second)
            if (member.first == offset)
                sum += member.second;
        return sum;
    };
    const int32_t lower = offsets[middle - 1], upper = offsets[middle];
    return strength(upper) > strength(lower) ? upper : lower;
}

std::vector<int64_t> voteOnPeaks(const PeakTable& peaks, const std::vector<int>& startFrames,
                                 float samplesPerFrame, bool& unambiguous, const std::vector<std::string>& names,
                                 const VoteChecks& checks)
{
    const int count = static_cast<int>(peaks.size());
    unambiguous = true;
    std::vector<int64_t> offsets(count, INT_MIN);
    if (count == 0)
        return offsets;
    offsets[0] = startFrames[0];

    std::vector<bool> doubtful(count, false);
    auto warn = [&](int video) {
        if (doubtful[video])
            return;
        doubtful[video] = true;
        unambiguous = false;
        printMayNotBeReliable(video, names);
    };

    // Each video's offset in signal samples against video 0, as voted.
    std::vector<double> voted(count, 0.0);
    std::vector<std::vector<int32_t>> candidates(count);
    // Per candidate, the later videos whose own pair with video 0 every estimate of its key rests
    // on (bit v for video v; see VoteChecks::ownPairsVoteOnce).
    std::vector<std::vector<uint64_t>> candidateThrough(count);
    auto bit = [](int video) { return video < 64 ? uint64_t(1) << video : uint64_t(0); };
    for (int j = 1; j < count; j++)
    {
        // Each estimate rests on the pair (j, other), the other video put at `base`; it joined `key`.
        struct Estimate
        {
            float key;
            float strength;
            int other;
            int32_t base;
            uint64_t through; // see candidateThrough
        };
        std::vector<Estimate> estimates;
        // Under checks.unclearPairsAbstain an estimate resting on a pair whose peak is not clear
        // is left out, unless every estimate of the video would be.
        auto fillBallot = [&](OffsetBallot& ballot, bool abstain) {
            estimates.clear();
            // The share of its strength a pair's estimate votes with: all where the pair is clear
            // or none abstains, what checks.unclearVoteShare allows an unclear one.
            auto share = [&](int a, int b) {
                if (!abstain || peaks[a][b].clear)
                    return 1.0f;
                return checks.unclearVoteShare ? std::max(checks.unclearVoteShare(a, b), 0.0f) : 0.0f;
            };
            auto counts = [&](int a, int b) { return share(a, b) > 0.0f; };
            auto cast = [&](int32_t base, int other, uint64_t through, float weight) {
                const float strength = peaks[j][other].value * weight;
                const float key = ballot.vote(base + peaks[j][other].index, strength);
                estimates.push_back({key, strength, other, base, through});
            };
            for (int l = 1; l < j; l++)
                for (size_t c = 0; c < candidates[l].size(); c++)
                    if (counts(j, l) && !(checks.ownPairsVoteOnce && (candidateThrough[l][c] & bit(j))))
                        cast(candidates[l][c], l, candidateThrough[l][c], share(j, l));
            if (counts(j, 0))
                cast(0, 0, 0, share(j, 0));
            for (int l = j + 1; l < count; l++)
                if (counts(l, 0) && counts(j, l))
                    cast(peaks[l][0].index, l, bit(l), share(j, l) * share(l, 0));
        };
        OffsetBallot ballot;
        fillBallot(ballot, checks.unclearPairsAbstain);
        if (ballot.counts.empty())
            fillBallot(ballot, false);

        // The most votes a key other than `chosen` holds against it (see
        // VoteChecks::unmeasuredOutvoteNone).
        auto outvoting = [&](float chosen) {
            std::map<float, int32_t> against;
            for (const auto& entry : ballot.counts)
                if (entry.first != chosen)
                    against[entry.first] = entry.second;
            if (checks.unmeasuredOutvoteNone && checks.measurable)
            {
                const double at = ballot.agreed(chosen);
                float strongest = 0.0f;
                for (const Estimate& estimate : estimates)
                    if (estimate.key == chosen)
                        strongest = std::max(strongest, estimate.strength);
                for (const Estimate& estimate : estimates)
                {
                    const int a = std::max(j, estimate.other), b = std::min(j, estimate.other);
                    const double lag = (j > estimate.other ? 1.0 : -1.0) * (at - estimate.base);
                    if (estimate.key != chosen && !checks.measurable(a, b, lag) &&
                        clearlyAbove(strongest, estimate.strength))
                        against[estimate.key]--;
                }
            }
            int32_t most = 0;
            for (const auto& entry : against)
                most = std::max(most, entry.second);
            return most;
        };

        int32_t maxCount = 0;
        float bestKey = 0.0f;
        for (const auto& entry : ballot.counts)
        {
            if (entry.second > maxCount)
            {
                maxCount = entry.second;
                bestKey = entry.first;
            }
        }
        int winners = 0;
        for (const auto& entry : ballot.counts)
        {
            if (entry.second == maxCount)
            {
                candidates[j].push_back(ballot.agreed(entry.first));
                uint64_t through = ~uint64_t(0);
                for (const Estimate& estimate : estimates)
                    if (estimate.key == entry.first)
                        through &= estimate.through;
                candidateThrough[j].push_back(through);
                winners++;
            }
        }

        float strongest = 0.0f;
        float chosen = 0.0f;
        for (const auto& entry : ballot.sums)
        {
            if (entry.second > strongest)
            {
                strongest = entry.second;
                chosen = entry.first;
            }
        }
        if (!(static_cast<float>(static_cast<int32_t>(bestKey)) == chosen && winners == 1))
        {
            auto found = ballot.counts.find(chosen);
            const int32_t chosenCount = found == ballot.counts.end() ? 0 : found->second;
            if (chosenCount != maxCount && chosenCount < outvoting(chosen))
                warn(j);
        }
        voted[j] = ballot.agreed(chosen);
        // Signal samples become frames before the start frame is added.
        offsets[j] = startFrames[j] + std::lround(static_cast<float>(voted[j]) / samplesPerFrame);
    }

    // The caller's own reading of where a camera lies (VoteChecks::refine), before the offsets are
    // judged.
    if (checks.refine)
    {
        checks.refine(voted);
        const double origin = voted[0];
        for (int j = 0; j < count; j++)
        {
            voted[j] -= origin;
            if (j > 0)
                offsets[j] = startFrames[j] + std::lround(static_cast<float>(voted[j]) / samplesPerFrame);
        }
    }

    // A vote can agree on offsets that some pair's own correlation contradicts (a camera whose
    // pairs all peaked apart, each estimate winning its key alone): such a result is no better
    // than a guess for the cameras of those pairs.
    for (int video : offPairCameras(peaks, voted, samplesPerFrame, checks))
        warn(video);
    for (int video = 0; checks.twoWitnesses && checks.measurable && count >= 3 && video < count; video++)
    {
        int witnesses = 0;
        for (int other = 0; other < count; other++)
            if (other != video && checks.measurable(std::max(video, other), std::min(video, other),
                                                    voted[std::max(video, other)] - voted[std::min(video, other)]))
                witnesses++;
        if (witnesses < 2)
            warn(video);
    }
    if (checks.unmeasuredPairInDoubt && checks.measurable && count >= 3)
    {
        const auto& clearOfEdge = checks.measuredClearOfEdge ? checks.measuredClearOfEdge : checks.measurable;
        // Whether `video` is pinned, apart from its pair with `apart`, by two pairs that measured
        // its voted lag clear of the edge, each peaking clearly within a frame of it.
        auto pinned = [&](int video, int apart) {
            return clearWitnesses(peaks, voted, video, apart, samplesPerFrame, clearOfEdge) >= 2;
        };
        // A pair whose two cameras are each pinned so leaves neither to a chain of estimates alone.
        // Rendered rigs of four whose clear peaks spread 1.2-2.5 lags (a camera frozen 3 s, over
        // 8-12 s; cameras up to 10 s apart, over 19 s), one pair unable to measure its lag or
        // sharing barely half the range there, came out within a frame wherever both cameras of
        // that pair were pinned by two pairs each, and were flagged; every such rig out by more
        // than a frame was flagged by the other checks.
        std::vector<std::pair<int, int>> unmeasured;
        for (int a = 1; a < count; a++)
            for (int b = 0; b < a; b++)
                if (!clearOfEdge(a, b, voted[a] - voted[b]) && !(pinned(a, b) && pinned(b, a)))
                    unmeasured.emplace_back(a, b);
        for (int video : blamedCameras(count, unmeasured))
            warn(video);
    }
    // A pair whose curve singles out no lag (a camera that hears nothing the other hears, a hum
    // alike every period) vouches for no offset of its cameras, whatever the vote made of it.
    for (int video : checks.unclearInDoubt ? unclearPairCameras(peaks, voted, checks) : std::vector<int>())
        warn(video);
    for (int video = 1; checks.doubtEvery && video < count; video++)
        warn(video);
    for (int video = 0; checks.clearPairNeeded && count >= 3 && video < count; video++)
    {
        bool singled = false;
        for (int other = 0; other < count; other++)
            singled = singled || (other != video && peaks[video][other].clear);
        if (!singled)
            warn(video);
    }
    if (checks.doubted)
        for (int video : checks.doubted(voted))
            if (video >= 0 && video < count)
                warn(video);

    int64_t base = startFrames[0];
    for (int j = 1; j < count; j++)
        base = std::min(base, offsets[j]);
    for (int64_t& offset : offsets)
        offset -= base;
    return offsets;
}

bool pairPeaks(QProgressDialog* dialog, int count, PeakTable& peaks, bool& trustworthy,
               const std::function<bool(int later, int earlier, CorrelationPeak& peak)>& peakOf)
{
    peaks.assign(count, std::vector<CorrelationPeak>(count));
    const float progressPerVideo = static_cast<float>(7.0 / count);
    for (int h = 0; h < count; h++)
    {
        if (dialog)
        {
            dialog->setValue(static_cast<int>(91.0 + static_cast<double>(h * progressPerVideo)));
            if (dialog->wasCanceled())
                return false;
        }
        for (int t = h + 1; t < count; t++)
        {
            CorrelationPeak peak;
            if (!peakOf(t, h, peak))
            {
                // No shift stands out: the pair says "in step", with no weight.
                trustworthy = false;
                peak = CorrelationPeak();
                peak.clear = false;
            }
            peaks[h][t] = peak;
            peaks[t][h] = peak;
            peaks[t][h].index = -peak.index;
        }
    }
    return true;
}

void printMayNotBeReliable(int video, const std::vector<std::string>& names)
{
    std::cout << "The " << video + 1 << " video synchronization may not be reliable...........";
    if (video >= 0 && size_t(video) < names.size())
        std::cout << " " << names[video];
    std::cout << std::endl;
}

namespace
{

// The cameras to blame for the pairs: the camera in the most, then of the pairs left the camera
// in the most, until none is left; of equals the later camera. In video order.
std::vector<int> blamedCameras(int count, std::vector<std::pair<int, int>> off)
{
    std::vector<int> blamed;
    while (!off.empty())
    {
        std::vector<int> pairs(count, 0);
        for (const auto& pair : off)
        {
            pairs[pair.first]++;
            pairs[pair.second]++;
        }
        int worst = 0;
        for (int video = 1; video < count; video++)
            if (pairs[video] >= pairs[worst])
                worst = video;
        blamed.push_back(worst);
        off.erase(std::remove_if(off.begin(), off.end(),
                                 [worst](const std::pair<int, int>& pair) {
                                     return pair.first == worst || pair.second == worst;
                                 }),
                  off.end());
    }
    std::sort(blamed.begin(), blamed.end());
    return blamed;
}

} // namespace

std::vector<int> offPairCameras(const PeakTable& peaks, const std::vector<double>& voted, float samplesPerFrame,
                                const VoteChecks& checks)
{
    const int count = static_cast<int>(std::min(peaks.size(), voted.size()));
    std::vector<std::pair<int, int>> off;
    for (int a = 1; a < count; a++)
    {
        for (int b = 0; b < a; b++)
        {
            const double lag = voted[a] - voted[b];
            if (std::fabs(peaks[a][b].index - lag) > samplesPerFrame &&
                (!checks.measurable || checks.measurable(a, b, lag) || (checks.clearPeaksJudge && peaks[a][b].clear)) &&
                (peaks[a][b].clear ? !(checks.clearPeakAlikeAt && checks.clearPeakAlikeAt(a, b, lag))
                                   : (!checks.peakedAlikeAt || !checks.peakedAlikeAt(a, b, lag)) &&
                                         (!checks.measuredNothing || !checks.measuredNothing(a, b))))
                off.emplace_back(a, b);
        }
    }
    return blamedCameras(count, off);
}

std::vector<int> unclearPairCameras(const PeakTable& peaks, const std::vector<double>& voted,
                                    const VoteChecks& checks)
{
    const int count = static_cast<int>(std::min(peaks.size(), voted.size()));
    std::vector<std::pair<int, int>> unclear;
    for (int a = 1; a < count; a++)
        for (int b = 0; b < a; b++)
            if (!peaks[a][b].clear && (!checks.measurable || checks.measurable(a, b, voted[a] - voted[b])))
                unclear.emplace_back(a, b);
    return blamedCameras(count, unclear);
}

int clearWitnesses(const PeakTable& peaks, const std::vector<double>& voted, int video, int apart,
                   float samplesPerFrame, const std::function<bool(int a, int b, double lag)>& measured)
{
    const int count = static_cast<int>(std::min(peaks.size(), voted.size()));
    int witnesses = 0;
    for (int other = 0; other < count; other++)
    {
        const int a = std::max(video, other), b = std::min(video, other);
        const double lag = voted[size_t(a)] - voted[size_t(b)];
        if (other != video && other != apart && peaks[size_t(a)][size_t(b)].clear &&
            std::fabs(peaks[size_t(a)][size_t(b)].index - lag) <= samplesPerFrame && measured(a, b, lag))
            witnesses++;
    }
    return witnesses;
}

std::vector<int> unlinkedCameras(const PeakTable& peaks, const std::vector<double>& voted,
                                 float samplesPerFrame)
{
    const int count = static_cast<int>(std::min(peaks.size(), voted.size()));
    // Each camera's group, by the earliest camera in it: a pair that joins two groups relabels the
    // whole later one, so one pass over the pairs joins every chain.
    std::vector<int> group(static_cast<size_t>(count));
    for (int video = 0; video < count; video++)
        group[size_t(video)] = video;
    for (int a = 1; a < count; a++)
        for (int b = 0; b < a; b++)
        {
            const CorrelationPeak& peak = peaks[size_t(a)][size_t(b)];
            const int first = std::min(group[size_t(a)], group[size_t(b)]);
            const int second = std::max(group[size_t(a)], group[size_t(b)]);
            if (first != second && peak.clear &&
                std::fabs(peak.index - (voted[size_t(a)] - voted[size_t(b)])) <= samplesPerFrame)
            {
                for (int& g : group)
                    if (g == second)
                        g = first;
            }
        }
    std::vector<int> size(static_cast<size_t>(count), 0);
    for (int g : group)
        size[size_t(g)]++;
    // The largest group; of equals the earliest, as a group is named by its earliest camera.
    const int kept =
        count > 0 ? static_cast<int>(std::max_element(size.begin(), size.end()) - size.begin()) : 0;
    std::vector<int> unlinked;
    for (int video = 0; video < count; video++)
        if (group[size_t(video)] != kept)
            unlinked.push_back(video);
    return unlinked;
}

VideoSet probeVideos(const QStringList& videoPaths, const QVector<qint64>& startTimes)
{
    VideoSet set;
    set.usable = !videoPaths.isEmpty() && startTimes.size() >= videoPaths.size();
    int64_t minFrames = INT_MAX;
    for (int i = 0; i < videoPaths.size(); i++)
    {
        set.paths.push_back(videoPaths[i].toStdString());
        // The rate and the frame indexes the players, the preview and the render go by: a
        // container's header can state another rate and count (an AVI remuxed from MP4 states
        // twice both), and a camera that lost frames holds fewer than its indexes run to.
        avp::AudioVideoReader3 reader;
        const bool opened = reader.open(set.paths.back(), false, -1, true, -1);
        const double fps = opened ? reader.getVideoFps() : 0.0;
        const int frames = opened ? frameIndexEnd(reader) : 0;
        long long int origin = 0;
        if (opened)
            reader.getVideoFrameGrid(origin);
        reader.close();
        set.fps.push_back(fps);
        set.origins.push_back(origin);
        if (!(fps > 0.0) || !std::isfinite(fps))
            set.usable = false;
        minFrames = std::min<int64_t>(minFrames, std::max(frames, 0));
        const qint64 start = i < startTimes.size() ? startTimes[i] : 0;
        const double startFrame = std::isfinite(fps) ? std::round(fps * double(start)) : 0.0;
        if (start < 0 || startFrame > INT_MAX)
            set.usable = false;
        set.startFrames.push_back(static_cast<int>(std::clamp(startFrame, 0.0, double(INT_MAX))));
    }
    set.minFrames = videoPaths.isEmpty() ? 0 : static_cast<int>(minFrames);
    return set;
}

int frameIndexEnd(const avp::AudioVideoReader3& reader)
{
    const int end = reader.getVideoNumFrames();
    return end > 0 ? end : std::max(reader.getVideoNumFramesEstimate(), 0);
}

void printElapsed(double milliseconds)
{
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "time is:"
         << "....." << milliseconds << "(ms)" << '\n';
    std::cout << line.str() << std::flush;
}

bool extractTimed(const std::function<bool()>& extraction)
{
    const auto begin = std::chrono::steady_clock::now();
    if (!extraction())
        return false;
    const auto end = std::chrono::steady_clock::now();
    printElapsed(std::chrono::duration<double, std::milli>(end - begin).count());
    return true;
}

void stopWithoutVote(QProgressDialog* dialog, const char* operation, const std::string& reason)
{
    std::cout << "Error in " << operation << ", " << reason << std::endl;
    finishProgress(dialog);
}

bool signalsFitForVote(const std::vector<std::vector<float>>& videoSignals, const VideoSet& videos,
                       QProgressDialog* dialog, const char* operation, const char* what)
{
    for (size_t i = 0; i < videoSignals.size(); i++)
    {
        if (videoSignals[i].size() < 2)
        {
            stopWithoutVote(dialog, operation,
                            std::string("no ") + what + " could be read from " + videos.paths[i]);
            return false;
        }
    }
    return true;
}

bool analysisFits(const VideoSet& videos, int length, int minimum, int range, QProgressDialog* dialog,
                  const char* operation, const char* what)
{
    if (!videos.usable)
    {
        stopWithoutVote(dialog, operation, "a video could not be opened, has no frame rate or no start time");
        return false;
    }
    if (length < minimum)
    {
        stopWithoutVote(dialog, operation,
                        "the videos are too short for " + std::to_string(range) + " seconds of " + what +
                            " from their start time");
        return false;
    }
    return true;
}

void printOffsets(const QMap<QString, qint64>& offsets)
{
    std::ostringstream lines;
    lines.imbue(std::locale::classic());
    for (auto it = offsets.cbegin(); it != offsets.cend(); ++it)
        lines << it.key().toStdString() << " " << it.value() << '\n';
    std::cout << lines.str() << std::flush;
}

void finishProgress(QProgressDialog* dialog)
{
    if (!dialog)
        return;
    dialog->setValue(100);
    dialog->wasCanceled();
}

} // namespace videosync

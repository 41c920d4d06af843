#include "AudioSync.h"

#include "AudioVideoReader.h"

#include <QCoreApplication>
#include <QProgressDialog>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>

namespace
{

// The vote's unit: a quarter of a millisecond. Fine enough to round a voted time to the frame
// (a frame is 33-40 ms), coarse enough that direct and indirect estimates of one offset, a few
// sound samples apart, fall within the vote's three units of one another.
constexpr double kVoteUnitsPerSecond = 4000.0;

// The sounds are compared at 8 kHz, resampled through a low-pass filter that keeps them from
// aliasing: a sample is an eighth of a millisecond, and what lies under 4 kHz (voices, steps,
// handling) sets each offset, at a sixth of the cost of 48 kHz. Beyond some 4 million samples
// per video (nine minutes) the rate is lowered further, so that each video's spectrum stays
// within some 35 MB; an hour still resolves a millisecond.
constexpr int kAnalysisRate = 8000;
constexpr int64_t kMaxSamplesPerVideo = int64_t(1) << 22;
constexpr int kMinAnalysisRate = 1000;

// Taps of the whitening filter: enough for a few dozen spectral lines (a hum's harmonics, the
// notes of music) at the analysis rate.
constexpr int kWhiteningOrder = 64;
// A pair's peak within this of the largest lag it measures (where the sounds overlap by half
// their length) may be the flank of an alignment beyond it: a held note or tone pip correlates
// with itself for as long as it lasts, and on generated rigs cameras a little farther apart than
// half the range peaked up to 0.085 s inside that bound, while no exact result rested on a peak
// nearer than 0.17 s to it (a margin of up to 0.15 s flagged none): such a peak neither vouches
// for a camera nor votes.
constexpr double kEdgeMarginSeconds = 0.1;
// The share of its strength with which such a peak, singled out by its own curve, still votes:
// enough to outweigh pairs that could not measure the camera's lag and peak by chance (a bird's
// repeated phrase: 0.15-0.16 beside a peak of 0.81 at the edge), little enough that a pair
// measuring the camera well inside its reach outweighs a flank.
constexpr float kEdgeVoteShare = 0.5f;
// A peak near the edge (kEdgeMarginSeconds) stays clear, votes in full and vouches where the two
// sounds are one sound heard by both at it: as alike on its best stretch as one sound heard twice
// (kHeardAlike) and loud and quiet together over the whole overlap at kEdgeHeardLoudness or more
// (envelopeLikeness). The flank of an alignment beyond the pair's reach meets only what lasts, a
// held tone or a hum: on generated rigs tone pips 2.5 frames beyond the reach peaked there alike at
// 0.98-1.0 but loud together at 0.82-0.90 (at a bound of 0.8 they put a camera 2 frames off, said
// reliable), while the pairs that alone placed a camera 0.02-0.07 s inside the largest lag they
// measure (claps, three claps in a hum, a talker or wind beside a camera, the sea) stood at 0.9958
// or more. Of 760 generated runs (every kind of sound of the sound corpus) 5 exact results flagged
// only for such a pair came out reliable, of 760 drawn anew 8; none came out newly wrong, nor wrong
// and said reliable.
constexpr double kEdgeHeardLoudness = 0.99;

// A camera that its pairs place only on peaks under this share of the rig's strongest pair is
// in doubt. On generated three-camera rigs, a camera farther from both others than half the range
// was placed where its pairs peaked by chance on claps or notes that only resemble one another:
// 0.10-0.22, 0.13-0.30 of the rig's strongest pair. The pairs vouching for exact results stood
// at 0.37 or more of it through loud hiss (-35 dB), 0.51 or more through -45 dB.
constexpr float kWeakVouchFraction = 0.32f;
// A camera whose own sound (a talker or wind beside it, a microphone far quieter over its own hiss)
// lowers all its pairs alike is not in doubt for their weakness: kLoweredPairs or more of its pairs
// vouch for it, each peak spread over the whole overlap (its best stretch holding under
// kHeardSpreadShare of its sum), and none of its clear pairs within reach peaks elsewhere. A chance
// placement rests on a clap or a note meeting another (one stretch holding most of the sum). On 760
// generated runs (every kind of sound of the sound corpus, 2-6 cameras, 3-30 s, hiss at -45 and -35
// dB) such cameras were vouched for at 0.16-0.32 of the rig's strongest pair by 3-5 pairs whose
// best stretch held 0.005-0.10 of their sum, and 21 exact results flagged only by them (a
// microphone 20-30 dB quieter, the quieter of six microphones, a talker or wind beside a camera)
// came out reliable; of 760 drawn anew, 21 more. None came out newly wrong, nor wrong and said
// reliable.
constexpr int kLoweredPairs = 2;

// A pair of two cameras that hear the rig's sound, each with a share of its own hiss, correlates
// at the product of their two shares; a pair vouching for a camera correlates at most at its
// share. So a pair at the lag voted peaks at least at the product of its cameras' vouching peaks
// when both hear the same sound there, however faintly. Through loud hiss (-35 dB), exact
// results peaked weakly (under 0.1) at 1.3-6.8 times that product; a camera placed by a chance
// peak beside weak pairs that agreed with it, at 0.16 and 0.60 of it.
constexpr float kWeakPairShare = 1.0f;

// How long after a sound starts (or resumes after a gap) its whitened form is left out: a
// decoder's first output after the start of a file or a seek is not yet the sound (AAC's
// start-up spreads over its first 10-20 ms), and it would sit at the same place in every
// camera whose analysis starts at its file's start.
constexpr double kOnsetSeconds = 0.04;

template <typename Sample> float sampleAt(const unsigned char* data, size_t index)
{
    Sample value;
    std::memcpy(&value, data + index * sizeof(Sample), sizeof(Sample));
    return static_cast<float>(value);
}

// Adds channel `channel` of the frame's samples first ... first + mono.size() - 1 to mono.
template <typename Sample>
void addChannel(const avp::PlainAudioVideoFrame& frame, bool planar, int channel, size_t first,
                std::vector<float>& mono)
{
    const size_t samples = mono.size();
    if (planar)
    {
        const unsigned char* plane = frame.data + static_cast<size_t>(channel) * frame.step;
        for (size_t t = 0; t < samples; t++)
            mono[t] += sampleAt<Sample>(plane, first + t);
    }
    else
    {
        const size_t channels = static_cast<size_t>(frame.numChannels);
        for (size_t t = 0; t < samples; t++)
            mono[t] += sampleAt<Sample>(frame.data, (first + t) * channels + channel);
    }
}

// The frame's samples from `first` on, channels summed in channel order in float. False for a
// frame that is not sound or of a sample type not taken.
bool monoSamples(const avp::PlainAudioVideoFrame& frame, int first, std::vector<float>& mono)
{
    if (frame.mediaType != 0 || !frame.data || frame.numChannels < 1 || frame.numSamples < 0)
        return false;
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame.sampleType);
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    if (frame.sampleType < AV_SAMPLE_FMT_U8 || frame.sampleType > AV_SAMPLE_FMT_DBLP ||
        packed > AV_SAMPLE_FMT_DBL)
        return false;
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int bytesPerSample = av_get_bytes_per_sample(format);
    if (planar && frame.numChannels > 1 &&
        frame.step < static_cast<int64_t>(frame.numSamples) * bytesPerSample)
        return false;

    first = std::clamp(first, 0, frame.numSamples);
    mono.assign(static_cast<size_t>(frame.numSamples - first), 0.0f);
    for (int c = 0; c < frame.numChannels; c++)
    {
        switch (packed)
        {
        case AV_SAMPLE_FMT_U8:
            addChannel<uint8_t>(frame, planar, c, first, mono);
            break;
        case AV_SAMPLE_FMT_S16:
            addChannel<int16_t>(frame, planar, c, first, mono);
            break;
        case AV_SAMPLE_FMT_S32:
            addChannel<int32_t>(frame, planar, c, first, mono);
            break;
        case AV_SAMPLE_FMT_FLT:
            addChannel<float>(frame, planar, c, first, mono);
            break;
        case AV_SAMPLE_FMT_DBL:
            addChannel<double>(frame, planar, c, first, mono);
            break;
        default:
            return false;
        }
    }
    return true;
}

// Mono float sound from one rate to another through libswresample (its low-pass filter keeps a
// lowered rate from aliasing); equal rates pass through untouched.
class MonoResampler
{
public:
    MonoResampler() = default;
    MonoResampler(const MonoResampler&) = delete;
    MonoResampler& operator=(const MonoResampler&) = delete;
    ~MonoResampler() { swr_free(&context); }

    bool open(int from, int to)
    {
        swr_free(&context);
        if (from <= 0 || to <= 0)
            return false;
        if (from == to)
            return true;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        return swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_FLT, to, &mono, AV_SAMPLE_FMT_FLT, from, 0,
                                   nullptr) >= 0 &&
               swr_init(context) >= 0;
    }

    // Appends the samples converted so far; `in` null flushes what the filter still holds.
    void convert(const std::vector<float>* in, std::vector<float>& out)
    {
        if (!context)
        {
            if (in)
                out.insert(out.end(), in->begin(), in->end());
            return;
        }
        const int count = in ? static_cast<int>(in->size()) : 0;
        const int room = swr_get_out_samples(context, count);
        if (room <= 0)
            return;
        const size_t before = out.size();
        out.resize(before + static_cast<size_t>(room));
        uint8_t* output = reinterpret_cast<uint8_t*>(out.data() + before);
        const uint8_t* input = in ? reinterpret_cast<const uint8_t*>(in->data()) : nullptr;
        const int converted = swr_convert(context, &output, room, in ? &input : nullptr, count);
        out.resize(before + static_cast<size_t>(std::max(converted, 0)));
    }

private:
    SwrContext* context = nullptr;
};

// The progress of reading the sounds: one step per second of sound read, counted when the
// total passes each further multiple of the sample rate; about 90 over all videos.
class ReadingProgress
{
public:
    ReadingProgress(QProgressDialog* dialog, int videos, int seconds)
        : dialog(dialog), step(static_cast<float>(90.0 / (videos * seconds)))
    {
    }

    void startVideo(int64_t sampleRate)
    {
        rate = sampleRate;
        mark = sampleRate;
    }

    // False when the dialog was cancelled.
    bool advance(int64_t total)
    {
        if (dialog && dialog->wasCanceled())
            return false;
        if (total > mark)
        {
            mark += rate;
            progress += step;
            if (dialog)
            {
                dialog->setValue(static_cast<int>(progress));
                if (dialog->wasCanceled())
                    return false;
            }
        }
        return true;
    }

private:
    QProgressDialog* dialog;
    float step;
    float progress = 0.0f;
    int64_t rate = 0;
    int64_t mark = 0;
};

// Opens the video's sound and seeks it to the video's start time (whole seconds) of the sound's
// clock; the results of both are left to the reading.
void openSoundAtStart(avp::AudioVideoReader& reader, const std::string& path, const QVector<qint64>& startTimes,
                      int video)
{
    reader.open(path, true, false, avp::PixelTypeBGR24);
    const qint64 start = video < startTimes.size() ? startTimes[video] : 0;
    reader.seek(start * 1000000LL, 0);
}

// A seek lands on a packet at or before its target; the sound decoders give the first frames
// after it only once they hold what came before (MP3's bit reservoir, AAC's overlapping
// windows), so the seek goes this far before the sound wanted.
constexpr long long int kSeekLead = 200000;

// Places a video's decoded sound frames by their stamps on the sound wanted, which starts at
// `from` (microseconds of the file's clock): a frame that starts after the sound placed so far
// (a sound that starts after its picture, or a gap the recorder left in its stamps) is preceded
// by silence, one that starts before it (the frame holding the start, or stamps that go back)
// loses what lies before. Stamps within 2 ms of the samples counted (a container's stamps in
// whole milliseconds, the rounding of a time base) do not move the sound: the frames then follow
// one another sample by sample.
class SoundPlacement
{
public:
    SoundPlacement(long long int from, int64_t rate) : from(from), rate(rate) {}

    // For a frame stamped `stamp` (microseconds; -1 unknown) of `samples` samples: the silence
    // that goes before it and the samples of it left out, both in samples.
    void place(long long int stamp, int samples, int64_t& silence, int& skip)
    {
        int64_t at = next;
        if (stamp != -1)
        {
            const int64_t stamped = std::llround((double(stamp) - double(from)) * double(rate) / 1e6);
            // The first frame is placed to the sample: it sets where every later one goes.
            if (!placed || std::llabs(stamped - next) > rate * kStampToleranceMs / 1000)
                at = stamped;
        }
        placed = true;
        silence = std::max<int64_t>(at - next, 0);
        skip = static_cast<int>(std::clamp<int64_t>(next - at, 0, std::max(samples, 0)));
        next = std::max(next, at + samples);
    }

private:
    static constexpr int64_t kStampToleranceMs = 2;
    long long int from;
    int64_t rate;
    int64_t next = 0; // where the next sample goes, counted from `from`
    bool placed = false;
};

} // namespace

bool appendAudioWindowMeans(const avp::PlainAudioVideoFrame& frame, std::vector<float>& signal)
{
    std::vector<float> mono;
    if (!monoSamples(frame, 0, mono))
        return false;
    const int window = frame.numSamples / 6;
    for (int k = 0; k < 6; k++)
    {
        float sum = 0.0f;
        for (int t = k * window; t < k * window + window; t++)
            sum += mono[t];
        signal.push_back(window > 0 ? sum / static_cast<float>(window) : 0.0f);
    }
    return true;
}

bool appendAudioSamples(const avp::PlainAudioVideoFrame& frame, std::vector<float>& sound, int skip)
{
    std::vector<float> mono;
    if (!monoSamples(frame, skip, mono))
        return false;
    sound.insert(sound.end(), mono.begin(), mono.end());
    return true;
}

bool audioSignal(const std::vector<std::string>& videoPaths, int seconds, const QVector<qint64>& startTimes,
                 QProgressDialog* dialog, std::vector<std::vector<float>>& videoSignals)
{
    avp::AudioVideoReader reader;
    const int count = static_cast<int>(videoPaths.size());
    videoSignals.assign(count, std::vector<float>());
    if (count == 0 || seconds <= 0)
        return !(dialog && dialog->wasCanceled());
    ReadingProgress progress(dialog, count, seconds);

    for (int i = 0; i < count; i++)
    {
        openSoundAtStart(reader, videoPaths[i], startTimes, i);
        const int64_t rate = reader.getAudioSampleRate();
        const int64_t target = rate * seconds;
        int64_t total = 0;
        progress.startVideo(rate);

        avp::PlainAudioVideoFrame frame;
        if (!reader.read(frame))
            continue;
        while (total < target)
        {
            if (!progress.advance(total))
                return false;
            if (frame.mediaType == 0)
            {
                appendAudioWindowMeans(frame, videoSignals[i]);
                total += std::max(frame.numSamples, 0);
            }
            if (!reader.read(frame))
                break;
        }
    }
    return true;
}

bool audioSamples(const std::vector<std::string>& videoPaths, int seconds, const std::vector<double>& startSeconds,
                  const std::vector<long long int>& origins, int maxRate, QProgressDialog* dialog,
                  std::vector<std::vector<float>>& sounds, int& rate)
{
    avp::AudioVideoReader reader;
    const int count = static_cast<int>(videoPaths.size());
    sounds.assign(count, std::vector<float>());
    rate = 0;
    if (count == 0 || seconds <= 0)
        return !(dialog && dialog->wasCanceled());
    ReadingProgress progress(dialog, count, seconds);

    for (int i = 0; i < count; i++)
    {
        const double start = i < int(startSeconds.size()) ? std::max(startSeconds[size_t(i)], 0.0) : 0.0;
        const long long int origin = i < int(origins.size()) ? origins[size_t(i)] : 0;
        const long long int from = origin + std::llround(start * 1e6);
        reader.open(videoPaths[i], true, false, avp::PixelTypeBGR24);
        // From the start the file is read as it lies; a seek that fails (a point before the
        // sound's first packet in an AVI index) reads it from there too.
        if (start > 0.0 && !reader.seek(from - kSeekLead, 0))
            reader.open(videoPaths[i], true, false, avp::PixelTypeBGR24);
        const int64_t videoRate = reader.getAudioSampleRate();
        if (i == 0)
            rate = static_cast<int>(maxRate > 0 ? std::min<int64_t>(videoRate, maxRate) : videoRate);
        MonoResampler resampler;
        if (videoRate <= 0 || rate <= 0 || !resampler.open(static_cast<int>(videoRate), rate))
            continue;
        // A resampled sound comes out a few samples shorter than its share of the input: 10 ms
        // more are read, so that every sound fills the seconds asked.
        const int64_t target = videoRate * seconds + (videoRate == rate ? 0 : videoRate / 100);
        int64_t total = 0;
        progress.startVideo(videoRate);
        SoundPlacement placement(from, videoRate);
        sounds[i].reserve(static_cast<size_t>(int64_t(rate) * seconds + 4096));

        avp::PlainAudioVideoFrame frame;
        if (!reader.read(frame))
            continue;
        std::vector<float> mono;
        while (total < target)
        {
            if (!progress.advance(total))
                return false;
            if (frame.mediaType == 0)
            {
                int64_t silence = 0;
                int skip = 0;
                placement.place(frame.timeStamp, frame.numSamples, silence, skip);
                silence = std::min(silence, target - total);
                if (monoSamples(frame, skip, mono))
                {
                    if (silence > 0)
                        mono.insert(mono.begin(), static_cast<size_t>(silence), 0.0f);
                    resampler.convert(&mono, sounds[i]);
                    total += static_cast<int64_t>(mono.size());
                }
            }
            if (!reader.read(frame))
                break;
        }
        resampler.convert(nullptr, sounds[i]);
        const size_t wanted = static_cast<size_t>(int64_t(rate) * seconds);
        if (sounds[i].size() > wanted)
            sounds[i].resize(wanted);
        sounds[i].shrink_to_fit();
    }
    return true;
}

namespace
{

// The samples whose residual is kept: none where the filter's history, `reach` samples back,
// touches the start of the sound or a stretch of silence the placement put in (a run of exact
// zeros, as a sound that starts after its picture or a gap in its stamps leaves): a sound that
// starts, stops or resumes abruptly is unpredictable there, and every camera's sound starts
// where its analysis starts. Read off the sound before it is filtered.
std::vector<unsigned char> fullHistory(const std::vector<float>& sound, size_t reach)
{
    // Runs shorter than this are a sound crossing zero, not silence.
    constexpr size_t kSilentRun = 8;
    const size_t n = sound.size();
    std::vector<unsigned char> kept(n, 1);
    for (size_t t = 0; t < n;)
    {
        size_t end = t;
        while (end < n && sound[end] == 0.0f)
            end++;
        if (end - t >= kSilentRun)
            std::fill(kept.begin() + std::ptrdiff_t(t), kept.begin() + std::ptrdiff_t(end), 0);
        t = end + 1;
    }
    // The start counts as silence just before sample 0.
    size_t sinceSilence = 0;
    for (size_t t = 0; t < n; t++)
    {
        sinceSilence = kept[t] ? sinceSilence + 1 : 0;
        kept[t] = sinceSilence > reach;
    }
    return kept;
}

} // namespace

// A white floor of a hundredth of the rig's sound power under the filter's fit: it flattens what
// stands above the floor (a hum, a held tone, the low frequencies of bursts) and leaves the
// bands that hold little more than each camera's own hiss about as they are. Whitened all the
// way down, those bands outweigh a sound that fills a few hundred hertz: clicks under 300 Hz,
// heard through hiss 35-47 dB below them, correlated at 0.04-0.33 (0.06-0.11 with a floor of a
// thousandth, 0.19-0.6 with a hundredth); over 450 generated rigs (bursts and pips, speech,
// music, claps, wind, claps and sounds in a hum; 3-10 s) floors of 0.01 and 0.03 left the same
// results exact, and the hundredth flagged the fewest of them.
constexpr double kWhiteFloor = 0.01;

void whitenTogether(std::vector<std::vector<float>>& sounds, int order, int onset)
{
    if (order < 1)
        return;
    const size_t taps = static_cast<size_t>(order) + 1;
    // The autocorrelation of the rig's sound at lags 0 ... order: every sound's own, divided by
    // its energy, summed. Each lag is one dot product of the sound with itself shifted, which
    // OpenCV sums in vector registers, block by block in double.
    std::vector<double> pooled(taps, 0.0), own(taps);
    for (const std::vector<float>& sound : sounds)
    {
        const int n = static_cast<int>(sound.size());
        for (size_t k = 0; k < taps; k++)
        {
            const int length = n - static_cast<int>(k);
            own[k] = length > 0 ? cv::Mat(1, length, CV_32F, const_cast<float*>(sound.data()) + k)
                                      .dot(cv::Mat(1, length, CV_32F, const_cast<float*>(sound.data())))
                                : 0.0;
        }
        if (own[0] > 0.0)
            for (size_t k = 0; k < taps; k++)
                pooled[k] += own[k] / own[0];
    }
    if (!(pooled[0] > 0.0))
        return;
    // Levinson-Durbin, over the autocorrelation with a white floor added (see kWhiteFloor), which
    // also keeps the system solvable for a pure tone (its spectrum is a line).
    pooled[0] *= 1.0 + kWhiteFloor;
    std::vector<double> filter(taps, 0.0), previous;
    filter[0] = 1.0;
    double error = pooled[0];
    for (size_t i = 1; i < taps; i++)
    {
        double sum = pooled[i];
        for (size_t j = 1; j < i; j++)
            sum += filter[j] * pooled[i - j];
        const double reflection = -sum / error;
        previous = filter;
        for (size_t j = 1; j < i; j++)
            filter[j] = previous[j] + reflection * previous[i - j];
        filter[i] = reflection;
        error *= 1.0 - reflection * reflection;
        if (!(error > 0.0))
            break;
    }
    // The prediction error of every sound, in place, block by block from the end (a block's
    // history lies before it, still unfiltered): tap by tap over a block that stays in the cache,
    // so that the samples are independent in the inner loop.
    constexpr size_t kBlock = 2048;
    std::vector<float> weights(taps), block(kBlock);
    for (size_t k = 0; k < taps; k++)
        weights[k] = static_cast<float>(filter[k]);
    const size_t reach = taps - 1 + static_cast<size_t>(std::max(onset, 0));
    for (std::vector<float>& sound : sounds)
    {
        const std::vector<unsigned char> kept = fullHistory(sound, reach);
        const size_t n = sound.size();
        for (size_t end = n; end > taps - 1;)
        {
            const size_t start = std::max(taps - 1, end > kBlock ? end - kBlock : 0);
            const size_t count = end - start;
            std::fill(block.begin(), block.begin() + std::ptrdiff_t(count), 0.0f);
            for (size_t k = 0; k < taps; k++)
            {
                const float weight = weights[k];
                const float* history = sound.data() + (start - k);
                float* out = block.data();
                for (size_t t = 0; t < count; t++)
                    out[t] += weight * history[t];
            }
            std::copy(block.begin(), block.begin() + std::ptrdiff_t(count), sound.begin() + std::ptrdiff_t(start));
            end = start;
        }
        for (size_t t = 0; t < n; t++)
            if (!kept[t])
                sound[t] = 0.0f;
    }
}

SpectrumCorrelator::SpectrumCorrelator(int n, int reach) : n(std::max(n, 0))
{
    // Lag s of the circular correlation holds lag s - size too, whose products exist only where
    // |s - size| < n: none for |s| <= reach once size >= n + reach.
    this->reach = this->n > 0 ? (reach < 0 ? this->n - 1 : std::min(reach, this->n - 1)) : 0;
    size = this->n > 0 ? cv::getOptimalDFTSize(this->n + this->reach) : 0;
}

void SpectrumCorrelator::add(const float* signal)
{
    cv::Mat padded = cv::Mat::zeros(1, std::max(size, 1), CV_32F);
    if (n > 0)
        std::memcpy(padded.ptr<float>(), signal, sizeof(float) * static_cast<size_t>(n));
    cv::Mat spectrum;
    cv::dft(padded, spectrum);
    spectra.push_back(spectrum);
}

void SpectrumCorrelator::correlate(int a, int b, std::vector<float>& out)
{
    out.assign(n > 0 ? 2 * static_cast<size_t>(n) - 1 : 0, 0.0f);
    if (n <= 0)
        return;
    // The inverse of B times the conjugate of A holds, at lag s (at size + s when negative),
    // the sum of a[t] * b[t + s]: crossCorrelate's value at k = n - 1 - s.
    cv::mulSpectrums(spectra[size_t(b)], spectra[size_t(a)], product, 0, true);
    cv::dft(product, inverse, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    const float* lags = inverse.ptr<float>();
    for (int k = n - 1 - reach; k <= n - 1 + reach; k++)
    {
        const int s = n - 1 - k;
        out[size_t(k)] = lags[s >= 0 ? s : size + s];
    }
}

std::vector<float> selfSimilarity(const float* sound, int m)
{
    std::vector<float> own;
    if (m <= 0)
        return own;
    SpectrumCorrelator correlator(m, m - (m + 1) / 2);
    correlator.add(sound);
    correlator.correlate(0, 0, own);
    normaliseCorrelation(sound, sound, m, own);
    return own;
}

// How much both stretches of sound must repeat themselves at a shift for the curve's peak there
// to be an echo of the alignment. On generated rigs (bursts and pips, speech, music, claps, wind,
// voices and steps, claps and sounds in a hum; 3-10 s; 690 runs) 15 exact peaks stood within 1.2
// of an echo where the sound repeated itself by 0.55-0.8; beyond their echoes they stood
// 1.22-1.95 above the next peak. Peaks off the truth stayed under 1.2 either way: 1.15-1.16
// where the pair could measure the truth, at most 1.198 where it could not. At 0.4 a pair a frame
// off the truth over 3 s took its truth for an echo (1.33) and put a camera a frame off, said
// reliable; at 0.6 two of the six exact results of bursts and pips flagged before stayed so.
constexpr float kEchoShare = 0.5f;

float nextPeakBeyondEchoes(const std::vector<float>& curve, int peak, int separation, const unsigned char* measured,
                           const std::vector<float>& ownA, const std::vector<float>& ownB)
{
    const int length = static_cast<int>(curve.size());
    if (peak < 0 || peak >= length || ownA.size() != ownB.size())
        return 0.0f;
    const int m = (static_cast<int>(ownA.size()) + 1) / 2;
    const bool positive = curve[size_t(peak)] > 0.0f;
    float next = 0.0f;
    for (int k = 1; k + 1 < length; k++)
    {
        const float value = std::fabs(curve[size_t(k)]);
        if (std::abs(k - peak) <= separation || (measured && !measured[k]) || value <= next ||
            value < std::fabs(curve[size_t(k - 1)]) || value < std::fabs(curve[size_t(k + 1)]))
            continue;
        const int own = m - 1 - (peak - k);
        if (own >= 0 && own < static_cast<int>(ownA.size()))
        {
            const float a = ownA[size_t(own)], b = ownB[size_t(own)];
            const bool alike = (a > 0.0f) == (b > 0.0f);
            const bool predicted = ((curve[size_t(k)] > 0.0f) == positive) == (a > 0.0f);
            if (alike && predicted && std::min(std::fabs(a), std::fabs(b)) >= kEchoShare)
                continue;
        }
        next = value;
    }
    return next;
}

namespace
{

// A clear peak that rests on one short stretch of the sounds (a clap of one camera meeting a clap
// of the other: one stretch of kMeetingSeconds holds kMeetingShare or more of the peak's sum) must
// find the two sounds alike there. The same sound heard by two cameras correlates within the
// stretch as far as their hiss lets it; two claps that only resemble each other, each its own
// burst of noise, correlate at what two unlike noises a few dozen samples long reach at their
// best lag, and the pair's curve, normalised over the whole overlap, can still peak there
// clearly. Such a peak singles out no lag. On 1700 generated rigs (three cameras hearing 1-5
// claps about every second or at random, one farther from both others than half the range; two
// groups of cameras farther apart than half the range hearing claps, music, speech or bursts and
// pips; a clap or three claps in a hum, speech, a sound under a hum; 3-10 s, from 0 and 2 s, hiss
// at -45 and -35 dB) 150 clear peaks lay more than a frame from the truth resting on one stretch
// (0.65 of their sum and more), alike there at 0.23-0.75 (a median of 0.41); 845 exact clear
// peaks resting on one stretch (claps, claps in a hum) stood at 0.87 or more, but for two pairs
// of one rig through the louder hiss, a clap in a hum over 3 s peaking at 0.10: 0.67 and 0.68. A
// bound of 0.7 flagged that rig; 0.65 flagged nothing exact, and 19 of the 21 runs that came out
// wrong and said reliable (on 2600 runs drawn anew, nothing exact and 27 of 28).
constexpr double kMeetingSeconds = 0.02;
constexpr double kMeetingShare = 0.6;
constexpr double kMeetingAlike = 0.65;
// Such a peak must also find the two sounds growing loud and quiet together over their whole
// overlap (envelopeLikeness): one sound heard by two cameras does, whatever their gains and hiss,
// while two claps that meet by chance leave the other claps of either sound in the overlap facing
// the other's hiss. Two groups of cameras farther apart than half the range, hearing claps about
// every second, met by chance on claps 0.62-0.85 alike, every pair between the groups on the same
// two claps, and the offset between the groups came out wrong and said reliable. On 8000 generated
// rigs (three cameras hearing claps, two groups of cameras, a clap or three claps in a hum, and
// the sounds above; 3-10 s, hiss at -45 and -35 dB) 6460 exact clear peaks resting on one stretch
// ran alike at 0.93 or more, 0.96 but where a clap lay partly in the start the whitening leaves
// out; 671 peaks more than a frame off at 0.11-1.0 (a median of 0.65), 477 of them under 0.8.
// Weak peaks found heard (kHeardAlike) are held to it too: 4008 exact ones at 0.97 or more, two
// of the three chance ones at 0.31 and 0.64. No exact result turned flagged; of seven runs wrong
// and said reliable, three were left, a meeting alone in both sounds' overlap (0.71 alike, 1.0)
// among them.
constexpr double kMeetingLoudness = 0.8;

// A peak too weak to stand out (under peakStandsOut's bound) that rests on one short stretch
// (kMeetingShare) where the two sounds are at least kHeardAlike alike, and stands kHeardMargin
// times above the curve's next peak a frame or more away, is clear: a single clap heard by every
// camera through loud hiss over a long range, each pair's overlap holding far more hiss than
// clap. On generated rigs of a clap in a hum through hiss of -35 dB such exact peaks (0.02-0.1)
// stood alike at 0.89 and more in 19 of 20, 1.0-4.3 times above their next peak. Weak peaks on
// one stretch away from the truth stood alike at 0.46 at most where the pair measures the truth;
// where it lies beyond the pair's reach, a clap or a syllable meeting its like reached 0.90 alike
// and 1.0-2.0 times its next peak, and the other pairs outvote it. Of 310 rigs of a clap in a hum
// through that hiss, 231 came out exact and flagged before and 14 now (of 150 drawn anew, 114
// and 15), and no run of claps, claps in a hum, music, speech, bursts and pips, wind or a sound
// under a hum turned wrong and reliable. A margin of 2 left 85 of the 310 flagged.
constexpr double kHeardAlike = 0.8;
constexpr float kHeardMargin = 1.3f;

// A clear peak resting on a few stretches (its best one holds kHeardSpreadShare or more of its
// sum) is held to the same likeness and loudness as one resting on one: two groups of cameras
// 3.5 s apart hearing birdsong over 3-6 s met by chance on a bird's repeated phrase, every pair
// between them resting 0.55-0.60 of its sum on one stretch, loud and quiet together at only
// 0.46-0.61, and the groups came out 87-107 frames apart, said reliable.
// A weak peak spread over a few short stretches (its best stretch holds kHeardSpreadShare or more
// of its sum, yet under kMeetingShare) is clear where that stretch is kHeardAlike alike and the
// peak stands kHeardSpreadMargin times above its next peak: a few claps heard through loud hiss,
// each pair's sum shared between them. On 602 generated rigs of three claps in a hum through hiss
// of -35 dB, 1244 exact weak peaks held 0.30-0.60 of their sum on their best stretch, alike there
// at 0.8 and more, 1.75-5.0 times above their next peak (six under 2); left unclear, they flagged
// 185 of the 545 exact results, 2 now (each a camera placed only near a pair's largest lag).
// Weak peaks off the truth as alike on a stretch holding that share (35; claps, music, speech,
// bursts and pips, a sound under a hum; both hiss levels) stood at most 1.57 times above theirs.
constexpr double kHeardSpreadShare = 0.3;
constexpr float kHeardSpreadMargin = 2.0f;
// A clear peak whose best stretch holds kLoudTogetherShare or more of its sum, yet under
// kHeardSpreadShare, is held to the loudness test alone (kMeetingLoudness): a bird's phrase met
// by chance again a few stretches on. One stretch's likeness does not tell there: in a
// reverberant room exact pairs resting 0.16-0.19 of their sum on one stretch stood only 0.48-0.65
// alike, through each camera's own reflections. On 760 generated runs (2-6 cameras, 3-30 s; every
// sound above, birdsong, a guitar loop, a crowd, traffic, the sea, a talk in reverberant rooms,
// six different microphones, a talker or wind beside a camera, two groups of cameras farther
// apart than half the range) 125 exact clear peaks held 0.15-0.30 of their sum on their best
// stretch and ran loud and quiet together at 0.96 or more; 41 off the truth held as much, at
// 0.27-0.97, 35 of them under 0.8 (birdsong heard by a camera or a group of cameras farther from
// the others than half the range: of 13 runs wrong and said reliable, 11 no longer were, and no
// run came out worse). Below 0.15, exact peaks of cameras hearing a talker or wind beside them,
// or through a microphone 20 dB quieter, ran at 0.28-0.62 (0.10-0.13 of their sum).
constexpr double kLoudTogetherShare = 0.15;
// A clear peak standing less than kLoudTogetherMargin times above the curve's next peak, wherever
// its sum rests, is held to the loudness test too (kMeetingLoudness): two cameras 3 s apart
// hearing birdsong over 4 s, beyond the 2 s their pair measures, peaked where a bird's phrase met
// its repeat, 1.66 times above the next peak and loud and quiet together at 0.58 (its best 20 ms
// holding 0.12 of its sum, as little as the exact peaks of a camera beside a talker), and came out
// 46 frames off, said reliable. On 760 generated runs (2-6 cameras, 3-30 s; every sound of the
// sound corpus) the 443 exact clear peaks running loud and quiet together under 0.8 (cameras beside
// a talker or wind, wind, six different microphones, quieter microphones, traffic, the sea) stood
// 2.49 or more times above their next peak; 17 of the 19 such peaks off the truth stood under 2.
constexpr float kLoudTogetherMargin = 2.0f;

// A weak peak standing kFaintMargin times or more above the curve's next peak a frame or more away,
// where the two sounds grow loud and quiet together over the whole overlap at kFaintLoudness or
// more (envelopeLikeness), is clear wherever its sum rests and however alike its best stretch: one
// sound heard faintly by both. Three cameras hearing claps through hiss of -35 dB over 5 s, the
// third 2.24 s from the first and farther from the second than half the range: the one pair able to
// measure its lag peaked at the truth at 0.096, 3.0 times above its next peak and loud and quiet
// together at 0.998, but only 0.72 alike on its best stretch (exact, flagged). On the 760 generated
// runs of the sound corpus and 760 drawn anew (every kind of sound, 2-6 cameras, 3-30 s), the weak
// peaks off the truth (665 and 688) stood at most 2.29 and 2.08 times above their next peak, loud
// and quiet together at 0.36 at most from 1.9 times on; those loud and quiet together at 0.9 or
// more stood at most 1.38 times above it.
constexpr float kFaintMargin = 2.0f;
constexpr double kFaintLoudness = 0.9;

// Where two sounds each repeat themselves at a shift by kLoopShare or more (normalised over the
// samples the shift overlaps, a quarter or more), a clear peak at a lag that
// shift either way from an alignment the pair cannot measure is ambiguous: a street musician's
// 2 s guitar loop, cameras farther apart than half the range, came out a loop off, said reliable.
constexpr float kLoopShare = 0.5f;
// The longest repeat looked for: a loop of music or a machine's cycle, not the bars of a song
// minutes apart; read off each sound's first twice as many seconds.
constexpr double kLongestLoopSeconds = 10.0;

// A weak peak left unclear where its best stretch finds the two sounds less than kChanceAlike
// alike measured nothing: hiss met hiss, or one clap another, by chance. Wherever it lies it is
// no evidence against the offsets voted, and names neither camera (offPairCameras,
// weakPairCameras); a camera that none of its pairs vouches for is named still. On generated
// rigs of a clap in a hum through hiss of -35 dB, pairs that hear the clap under their own hiss
// peaked by chance elsewhere (0.02-0.03), alike there at 0.12-0.31: 19 of the 48 exact results
// flagged (of 819) were flagged by nothing else. Exact results flagged by nothing but such
// peaks (claps, groups of cameras, wind) reached 0.46; three at 0.42-0.46 stay flagged. Of
// 7650 runs of claps, claps in a hum, music, speech, bursts and pips, wind and a sound under a
// hum at both hiss levels, one came out wrong and was flagged by nothing but such a peak: a
// syllable meeting its like over 3 s, alike at 0.63.
constexpr double kChanceAlike = 0.4;

// How alike the stretch of sound `a` from `start` (`stretch` samples) and the one of `b` the lag
// `lag` lays over it are (b's sample x + lag against a's x), of the sign `sign`: their correlation
// at the best shift within a sample and a half of the lag, as meetingLikeness takes it.
double stretchLikeness(const float* a, const float* b, int n, int start, int stretch, int lag, double sign)
{
    constexpr int kBeside = 4;
    double around[2 * kBeside + 1];
    for (int k = -kBeside; k <= kBeside; k++)
    {
        double sum = 0.0, energyA = 0.0, energyB = 0.0;
        for (int t = start; t < start + stretch; t++)
        {
            const int y = t + lag + k;
            if (y < 0 || y >= n)
                continue;
            sum += double(a[t]) * b[y];
            energyA += double(a[t]) * a[t];
            energyB += double(b[y]) * b[y];
        }
        around[k + kBeside] =
            energyA > 0.0 && energyB > 0.0 ? sign * sum / std::sqrt(energyA * energyB) : 0.0;
    }
    // Shifts of a twentieth of a sample over [-1.5, 1.5].
    double best = -1.0;
    for (int step = -30; step <= 30; step++)
    {
        const double shift = step / 20.0;
        double value = 0.0;
        for (int k = -kBeside; k <= kBeside; k++)
        {
            const double u = CV_PI * (shift - k);
            value += around[k + kBeside] * (std::fabs(u) < 1e-9 ? 1.0 : std::sin(u) / u);
        }
        best = std::max(best, value);
    }
    return best;
}

// How alike sounds `a` and `b` (n samples each) are where the lag `lag` (b's sample x + lag
// against a's x) meets them: of the stretches of `window` samples (made even) over the overlap,
// every half stretch one, the one that adds the most to the lag's sum (of the sign `positive`
// says), its correlation at the best shift within a sample and a half of the lag (its correlations at the
// lags about it interpolated as band-limited values: two cameras sample a sound at shifts apart
// by a fraction of a sample, and a whitened clap changes sign from one sample to the next);
// `share` becomes the part of the lag's whole sum that stretch holds, `stretchStart` (when given)
// where that stretch starts in `a`. 1 (share 0, `stretchStart` untouched) when the overlap is
// shorter than a stretch.
double meetingLikeness(const float* a, const float* b, int n, int lag, bool positive, int window,
                       double& share, int* stretchStart = nullptr)
{
    share = 0.0;
    const int from = std::max(0, -lag), to = std::min(n, n - lag);
    // One pass in half stretches: each stretch is two neighbours, the whole sum all of them.
    const int half = std::max(window / 2, 1), stretch = 2 * half;
    if (to - from < stretch)
        return 1.0;
    const double sign = positive ? 1.0 : -1.0;
    double total = 0.0, previous = 0.0, most = -HUGE_VAL;
    int start = from, x = from;
    for (int block = 0; x + half <= to; block++)
    {
        double sum = 0.0;
        for (const int end = x + half; x < end; x++)
            sum += double(a[x]) * b[x + lag];
        total += sum;
        if (block > 0 && sign * (previous + sum) > most)
        {
            most = sign * (previous + sum);
            start = x - stretch;
        }
        previous = sum;
    }
    // What is left, under half a stretch, ends the overlap: the stretch that ends with it is weighed
    // too, or a peak resting on the last samples of one sound would seem to rest on none.
    double rest = 0.0;
    for (; x < to; x++)
        rest += double(a[x]) * b[x + lag];
    total += rest;
    if (rest != 0.0)
    {
        double last = 0.0;
        for (int t = to - stretch; t < to; t++)
            last += double(a[t]) * b[t + lag];
        if (sign * last > most)
        {
            most = sign * last;
            start = to - stretch;
        }
    }
    share = sign * total > 0.0 ? most / (sign * total) : 0.0;
    if (stretchStart)
        *stretchStart = start;
    return stretchLikeness(a, b, n, start, stretch, lag, sign);
}

// How alike the loudness of sounds `a` and `b` runs where the lag `lag` (b's sample x + lag
// against a's x) lays them over one another, in stretches of `window` samples: each sound's
// energy above its floor (twice that of its quietest tenth of the stretches) is taken as a
// share of its whole excess over the overlap, and the two shares are compared stretch by
// stretch (the sum of the roots of their products, the Bhattacharyya coefficient): 1 where
// the two grow loud and quiet together, whatever each camera's gain and hiss, lower where one
// sound is loud and the other only hisses. Stretches where either sound was silenced (exact
// zeros: the start the whitening leaves out, a gap in the stamps) are left out. 1 when fewer
// than two stretches are left or a sound never rises above its floor.
double envelopeLikeness(const float* a, const float* b, int n, int lag, int window)
{
    const int from = std::max(0, -lag), to = std::min(n, n - lag);
    window = std::max(window, 1);
    std::vector<double> energyA, energyB;
    for (int x = from; x + window <= to; x += window)
    {
        double sumA = 0.0, sumB = 0.0;
        bool silenced = false;
        for (int t = x; t < x + window; t++)
        {
            sumA += double(a[t]) * a[t];
            sumB += double(b[t + lag]) * b[t + lag];
            silenced = silenced || a[t] == 0.0f || b[t + lag] == 0.0f;
        }
        if (!silenced)
        {
            energyA.push_back(sumA);
            energyB.push_back(sumB);
        }
    }
    if (energyA.size() < 2)
        return 1.0;
    const auto floorOf = [](std::vector<double> energies) {
        const auto tenth = energies.begin() + std::ptrdiff_t(energies.size() / 10);
        std::nth_element(energies.begin(), tenth, energies.end());
        return 2.0 * *tenth;
    };
    const double floorA = floorOf(energyA), floorB = floorOf(energyB);
    double both = 0.0, excessA = 0.0, excessB = 0.0;
    for (size_t k = 0; k < energyA.size(); k++)
    {
        const double loudA = std::max(energyA[k] - floorA, 0.0), loudB = std::max(energyB[k] - floorB, 0.0);
        both += std::sqrt(loudA * loudB);
        excessA += loudA;
        excessB += loudB;
    }
    return excessA > 0.0 && excessB > 0.0 ? both / std::sqrt(excessA * excessB) : 1.0;
}

// A phrase one side of a pair holds twice, a shift apart (a bird repeating its phrase), meets the
// other side's phrase at two lags that shift apart: the pair's curve peaks at both, and the phrase
// alone cannot tell which is the alignment. The alignment of one sound heard by both runs loud and
// quiet together over the whole overlap (envelopeLikeness); the echo rests on the phrase alone, the
// rest of either sound facing whatever the other holds there. Of a peak and such a next peak, the
// one that falls short of loud and quiet together more than kHeldTwiceMargin times as far as the
// other is the echo. Six cameras hearing birdsong over 4 s, a loud phrase repeated 1.86 s later:
// five pairs peaked on the echo (0.21-0.26, two of them 1.26-1.33 times above the truth), loud
// together at 0.78-0.85 where the truth ran at 0.99, while the pairs at the truth stood unclear
// beside the echo and abstained; two cameras came out 47 frames off. On 760 generated runs (every
// kind of sound of the sound corpus) the best stretch of 1959 pairs' peak or next peak was held
// twice at their shift: the next peak ran loud together where the peak fell short in 7 (those
// five, a guitar loop and a pair at the edge of its reach), the peak where the next peak fell
// short in 1400. That rig alone came out otherwise (exact and said reliable), and none of 160 runs
// drawn anew of birdsong, guitar loops and groups of cameras.
constexpr double kHeldTwiceMargin = 2.0;

// The largest local maximum of |curve| at a lag `measured` marks more than `separation` lags
// from `peak` and from `besides` (-1: none), its index in `at` (-1, and 0 returned, when there is
// none).
float rivalPeak(const std::vector<float>& curve, int peak, int besides, int separation,
                const unsigned char* measured, int& at)
{
    at = -1;
    float rival = 0.0f;
    for (int k = 1; k + 1 < static_cast<int>(curve.size()); k++)
    {
        const float value = std::fabs(curve[size_t(k)]);
        if (std::abs(k - peak) <= separation || (besides >= 0 && std::abs(k - besides) <= separation) ||
            (measured && !measured[k]) || value <= rival || value < std::fabs(curve[size_t(k - 1)]) ||
            value < std::fabs(curve[size_t(k + 1)]))
            continue;
        rival = value;
        at = k;
    }
    return rival;
}

// Whether the stretch from `start` (`stretch` samples of `a`) that the lag `lag` lays sounds `a`
// and `b` over one another on is held twice by one of them, `shift` samples apart: `a`'s part of
// it found again `shift` samples later in `a`, or `b`'s part `shift` samples earlier in `b`, as
// alike as one sound heard twice (kHeardAlike).
bool heldTwice(const float* a, const float* b, int n, int start, int stretch, int lag, int shift)
{
    const auto inside = [&](int from) { return from >= 0 && from + stretch <= n; };
    return (inside(start) && inside(start + shift) &&
            stretchLikeness(a, a, n, start, stretch, shift, 1.0) >= kHeardAlike) ||
           (inside(start + lag) && inside(start + lag - shift) &&
            stretchLikeness(b, b, n, start + lag, stretch, -shift, 1.0) >= kHeardAlike);
}

// How strongly each camera's pairs vouch for it: the highest peak of a pair of its own that is
// clear, lies within a frame of the lag the offsets voted (`voted`, against video 0) put between
// the two, and that `inReach` says may vouch (a peak clear of the edge of the pair's reach); 0
// where none does. In a rig of one, 1.
std::vector<float> vouchingPeaks(const videosync::PeakTable& peaks, const std::vector<double>& voted,
                                 double unitsPerFrame, const std::function<bool(int a, int b)>& inReach)
{
    const int count = static_cast<int>(std::min(peaks.size(), voted.size()));
    std::vector<float> vouching(size_t(count), count < 2 ? 1.0f : 0.0f);
    for (int a = 1; a < count; a++)
    {
        for (int b = 0; b < a; b++)
        {
            const CorrelationPeak& peak = peaks[size_t(a)][size_t(b)];
            const double lag = voted[size_t(a)] - voted[size_t(b)];
            if (peak.clear && std::fabs(peak.index - lag) <= unitsPerFrame && inReach(a, b))
                for (int video : {a, b})
                    vouching[size_t(video)] = std::max(vouching[size_t(video)], peak.value);
        }
    }
    return vouching;
}

// The cameras that no pair of theirs vouches for (see vouchingPeaks), or only one far weaker than
// the rig's strongest: a camera whose strongest such peak lies under kWeakVouchFraction of the
// strongest one of the rig is named too. In a rig of two, the second camera is named for the
// pair.
// A camera whose own sound (a talker or wind beside it, a microphone far quieter over its own
// hiss) lowers all its pairs alike is vouched for by a weak pair where the two sounds are as alike
// as one sound heard twice on the best stretch of its peak (`heard`, per camera the likeness of
// its best vouching pair): pairs of such cameras peaked clear at the truth at 0.14-0.29 of the
// rig's strongest, while chance placements rest on claps or notes that only resemble each other.
// So is one whose pairs its own sound lowers alike (`lowered`, see kLoweredPairs).
std::vector<int> unvouchedCameras(const std::vector<float>& vouching, const std::vector<float>& heard,
                                  const std::vector<char>& lowered)
{
    const int count = static_cast<int>(vouching.size());
    const float strongest = count > 0 ? *std::max_element(vouching.begin(), vouching.end()) : 0.0f;
    std::vector<int> unvouched;
    for (int video = count == 2 ? 1 : 0; video < count; video++)
        if (vouching[size_t(video)] == 0.0f || (vouching[size_t(video)] < kWeakVouchFraction * strongest &&
                                                !(heard[size_t(video)] >= kHeardAlike) && !lowered[size_t(video)]))
            unvouched.push_back(video);
    return unvouched;
}

// The cameras of the pairs whose peak is weak (see peakStandsOut) and not clear (see
// kHeardAlike) at a lag they could measure, chosen as unclearPairCameras chooses them: at the
// lag voted the two hear nothing alike. A weak pair that peaks within a frame of the lag voted,
// as high as the pairs vouching for its two cameras foretell (see kWeakPairShare), names
// neither: both hear the rig's sound faintly there. Nor does one peaking elsewhere that
// `checks.measuredNothing` (see kChanceAlike).
std::vector<int> weakPairCameras(const videosync::PeakTable& peaks, const std::vector<double>& voted,
                                 const std::vector<float>& vouching, double unitsPerFrame,
                                 const videosync::VoteChecks& checks)
{
    videosync::PeakTable strong = peaks;
    const int count = static_cast<int>(std::min({peaks.size(), voted.size(), vouching.size()}));
    for (int a = 0; a < count; a++)
        for (int b = 0; b < a; b++)
        {
            CorrelationPeak& peak = strong[size_t(a)][size_t(b)];
            const double lag = voted[size_t(a)] - voted[size_t(b)];
            const float foretold = vouching[size_t(a)] * vouching[size_t(b)];
            const bool off = std::fabs(peak.index - lag) > unitsPerFrame;
            const bool faint = !off && foretold > 0.0f && peak.value >= kWeakPairShare * foretold;
            const bool chance = off && checks.measuredNothing && checks.measuredNothing(a, b);
            peak.clear = peak.clear || peakStandsOut(peak.value, 0.0f) || faint || chance;
        }
    return videosync::unclearPairCameras(strong, voted, checks);
}

// A camera in a reverberant room hears the direct sound first and its own early reflections off
// the walls near it a few milliseconds to a few tens of milliseconds later. A reflection of the
// camera's own shows up in every pair of the camera at the same lag, the camera placed that much
// later; where it is as loud as the direct sound its pairs can all peak there, and the camera comes
// out placed on its reflection. After the vote, a camera kReflectionPairs or more of whose pairs
// (every pair that measured its lag, each within a frame of the lag voted and holding it,
// kVotedHeld) also peak, at one common shift that places the camera kReflectionLeast to
// kReflectionMost earlier (within kReflectionAlign), at kDirectShare or more of what they peak at
// the lag voted, with no peak of kMirrorShare of that the same shift the other way (within
// kMirrorWidth), lies on its own reflection and moves to that earlier arrival. A voice's pitch or
// any sound that repeats itself peaks alike either way; another camera's reflection moves only the
// pairs of that camera. On the 760 generated runs of the sound corpus (2-6 cameras, 3-30 s, every
// kind of sound) one camera held such a shift: six cameras hearing a talk in a reverberant room
// over 4 s, the first camera's five pairs peaking 14.9 ms earlier at 0.57-1.09 of the lag voted and
// none the other way (two cameras a frame off, said reliable); it moved onto the truth, within
// 0.1 ms. No other camera of three or more pairs held one above 0.38 (exact talks in reverberant
// rooms); with two pairs, exact cameras held one at up to 0.43 and chance peaks of wrong results
// at 0.6-0.8. Of 120 runs drawn anew (talks in reverberant rooms, speech, music) two cameras held
// one (0.71 and 0.90, 22.7 and 14.8 ms) and moved onto the truth within 0.1 ms, one of them a frame
// off and said reliable before; exact ones held 0.39 at most.
constexpr double kReflectionLeast = 0.002;
constexpr double kReflectionMost = 0.04;
constexpr double kReflectionAlign = 0.00025;
constexpr double kMirrorWidth = 0.0005;
constexpr float kDirectShare = 0.5f;
constexpr float kMirrorShare = 0.5f;
constexpr float kVotedHeld = 0.8f;
constexpr int kReflectionPairs = 3;

// A pair's normalised curve about its peak: values[i] at lag first + i (signal samples; the lags
// of crossCorrelate's curve of the pair (later video, earlier video) as index n - 1 - lag).
struct CurveAround
{
    int first = 0;
    std::vector<float> values;

    bool holds(int from, int to) const
    {
        return from >= first && to < first + static_cast<int>(values.size());
    }
    float at(int lag) const { return std::fabs(values[size_t(lag - first)]); }
    bool localMaximum(int lag) const
    {
        return lag > first && lag + 1 < first + static_cast<int>(values.size()) && at(lag) >= at(lag - 1) &&
               at(lag) > at(lag + 1);
    }
    // The most |curve| holds within `align` lags of `lag` (held there).
    float heldAbout(int lag, int align) const
    {
        float held = 0.0f;
        for (int s = lag - align; s <= lag + align; s++)
            held = std::max(held, at(s));
        return held;
    }
};

// By how many signal samples camera `video` lies later than its direct sound, placed on a
// reflection of its own (see kReflectionPairs); 0 where it does not. `voted` as voteOnPeaks gives
// it (vote units against video 0), `around[a][b]` (a > b) the curve of pair (a, b) about its peak,
// `measures` whether a pair measured a lag (signal samples of its curve) well within its reach.
int ownReflectionLag(int video, const videosync::PeakTable& peaks, const std::vector<double>& voted,
                     const std::vector<std::vector<CurveAround>>& around, double samplesPerUnit,
                     double unitsPerFrame, int rate, const std::function<bool(int lag)>& measures)
{
    const int count = static_cast<int>(voted.size());
    const int least = std::max(1, static_cast<int>(std::lround(kReflectionLeast * rate)));
    const int most = static_cast<int>(std::lround(kReflectionMost * rate));
    const int align = std::max(1, static_cast<int>(std::lround(kReflectionAlign * rate)));
    const int mirror = std::max(1, static_cast<int>(std::lround(kMirrorWidth * rate)));
    struct Pair
    {
        const CurveAround* curve;
        int voted;   // the lag voted on the pair's curve
        int earlier; // the direction on the curve that places the camera earlier
        float held;  // |curve| at the lag voted
    };
    std::vector<Pair> pairs;
    for (int other = 0; other < count; other++)
    {
        if (other == video)
            continue;
        const int later = std::max(video, other), earlier = std::min(video, other);
        const CorrelationPeak& peak = peaks[size_t(video)][size_t(other)];
        const double lag = voted[size_t(video)] - voted[size_t(other)];
        // Curve (later, earlier) at lag s holds what peaks[earlier][later] puts at s.
        const int at =
            static_cast<int>(std::lround((voted[size_t(earlier)] - voted[size_t(later)]) * samplesPerUnit));
        if (!measures(at))
            continue;
        const CurveAround& curve = around[size_t(later)][size_t(earlier)];
        if (std::fabs(peak.index - lag) > unitsPerFrame ||
            !curve.holds(at - most - 2 * mirror, at + most + 2 * mirror))
            return 0;
        const float held = curve.heldAbout(at, align);
        if (held < kVotedHeld * peak.value)
            return 0;
        pairs.push_back({&curve, at, video == earlier ? -1 : 1, held});
    }
    if (static_cast<int>(pairs.size()) < kReflectionPairs)
        return 0;
    // The strongest peak of a pair within `align` of `shift` (0 where none stands kDirectShare
    // high), and whether it stands kMirrorShare above all the curve holds that shift the other way.
    auto earlierPeak = [&](const Pair& pair, int shift, int& found) {
        float best = 0.0f;
        for (int d = shift - align; d <= shift + align; d++)
        {
            const int s = pair.voted + pair.earlier * d;
            if (d >= least && d <= most + align && pair.curve->localMaximum(s) && pair.curve->at(s) > best &&
                pair.curve->at(s) >= kDirectShare * pair.held)
            {
                best = pair.curve->at(s);
                found = d;
            }
        }
        if (best == 0.0f)
            return 0.0f;
        const int mirrored = pair.voted - pair.earlier * found;
        for (int s = mirrored - mirror; s <= mirrored + mirror; s++)
            if (pair.curve->at(s) >= kMirrorShare * best)
                return 0.0f;
        return best;
    };
    int shift = 0;
    float strongest = 0.0f;
    for (const Pair& candidate : pairs)
        for (int d = least; d <= most; d++)
        {
            const int s = candidate.voted + candidate.earlier * d;
            if (!candidate.curve->localMaximum(s) || candidate.curve->at(s) < kDirectShare * candidate.held)
                continue;
            float weakest = HUGE_VALF;
            int first = INT_MAX, last = INT_MIN, sum = 0;
            for (const Pair& pair : pairs)
            {
                int found = 0;
                const float value = earlierPeak(pair, d, found);
                if (value == 0.0f)
                {
                    weakest = 0.0f;
                    break;
                }
                weakest = std::min(weakest, value / pair.held);
                first = std::min(first, found);
                last = std::max(last, found);
                sum += found;
            }
            if (weakest > strongest && last - first <= align)
            {
                strongest = weakest;
                shift = static_cast<int>(std::lround(double(sum) / double(pairs.size())));
            }
        }
    return shift;
}

// A camera whose offset rests on one pair (a rig of two) is known only as well as that pair's
// curve singles out its peak: where the curve holds, within kNearRivalSeconds of the lag voted,
// another peak of kNearRivalShare or more of what it holds there whose lag rounds to another
// frame, the sound cannot tell the two frames apart, and the camera is in doubt. In a reverberant
// room each camera hears its own early reflections a few to a few tens of milliseconds after the
// direct sound, and a pair's curve peaks at several such lags alike: of 24 generated two-camera
// talks in reverberant rooms (RT60 0.6-0.8 s, 3-30 s), two came out a frame off and said
// reliable, the truth a rival peak at 0.93 and 0.88 of the wrong one (12 and 25 ms from it); four
// exact ones held such rivals at 0.86-0.99 (right by chance), the others at 0.75 at most. No
// two-camera run of any other kind of sound (760 generated runs of claps, hums, speech, music,
// pips, wind, birdsong, a guitar loop, crowds, traffic, the sea, a talker beside a camera, a quiet
// microphone) held one above 0.75 (music 0.67).
constexpr double kNearRivalSeconds = 0.04;
constexpr float kNearRivalShare = 0.85f;
static_assert(kNearRivalSeconds <= kReflectionMost, "the curve kept about each peak reaches that far");

// Whether the curve `curve` of a pair, voted at lag `at` (signal samples of the curve), holds a
// near rival (see kNearRivalShare) whose lag rounds to another frame than `frames` (the offset the
// lag voted puts between the pair's cameras, in frames: the curve's lag `at` + d puts it at
// frames - d / samplesPerFrame).
bool nearRivalFrame(const CurveAround& curve, int at, double frames, double samplesPerFrame, int rate)
{
    const int window = static_cast<int>(std::lround(kNearRivalSeconds * rate));
    const int align = std::max(1, static_cast<int>(std::lround(kReflectionAlign * rate)));
    if (curve.values.empty() || !curve.holds(at - window, at + window))
        return false;
    const float held = curve.heldAbout(at, align);
    for (int s = at - window; s <= at + window; s++)
        if (std::abs(s - at) > align && curve.localMaximum(s) && curve.at(s) >= kNearRivalShare * held &&
            std::lround(frames - (s - at) / samplesPerFrame) != std::lround(frames))
            return true;
    return false;
}

// The vote over the sounds: every pair correlated through the spectra and normalised over the
// samples its lags overlap, its peak in the vote's units, then the vote of the offsets. Progress,
// cancel and the reliability rule as voteSyncOffsets.
QMap<QString, qint64> voteOnSounds(QProgressDialog* dialog, std::vector<std::vector<float>>& sounds, int rate,
                                   const videosync::VideoSet& videos, bool& reliable)
{
    QMap<QString, qint64> result;
    const int count = static_cast<int>(sounds.size());
    reliable = true;

    // A sound that ended early: the pairs are correlated over the shortest one, and the vote is
    // flagged, as the sounds cover different stretches of time.
    size_t n = sounds[0].size();
    for (const std::vector<float>& sound : sounds)
    {
        if (sound.size() != sounds[0].size())
            reliable = false;
        n = std::min(n, sound.size());
    }
    // Each sound around its own mean (8-bit samples keep an offset of 128 per channel) and at a
    // largest magnitude of 1.
    for (std::vector<float>& sound : sounds)
    {
        sound.resize(n);
        double sum = 0.0;
        for (float x : sound)
            sum += x;
        const float mean = n > 0 ? static_cast<float>(sum / double(n)) : 0.0f;
        float largest = 0.0f;
        for (float& x : sound)
        {
            x -= mean;
            largest = std::max(largest, std::fabs(x));
        }
        if (largest > 0.0f)
            for (float& x : sound)
                x /= largest;
    }

    if (dialog)
    {
        dialog->setValue(91);
        if (dialog->wasCanceled())
            return result;
    }

    // The sounds whitened alike: a hum or a held tone would otherwise correlate at every one of
    // its periods nearly as well as at the true lag (each lag's overlap normalised on its own,
    // one that holds only the hum scores like the clap's), and the low frequencies most sounds
    // are made of widen each peak into lobes that stand almost as high a frame away.
    whitenTogether(sounds, kWhiteningOrder, static_cast<int>(std::lround(kOnsetSeconds * rate)));

    const int length = static_cast<int>(n);
    const int samplesPerFrame = std::max(1, static_cast<int>(std::lround(rate / videos.fps[0])));
    // The lags a pair measures: those where the sounds overlap by half their length
    // (normaliseCorrelation leaves the others at 0). A peak at the last of them, where the curve
    // may still be rising, is no peak: the alignment lies beyond what was measured.
    const int reach = length - (length + 1) / 2;
    SpectrumCorrelator correlator(length, reach);
    for (const std::vector<float>& sound : sounds)
        correlator.add(sound.data());
    std::vector<unsigned char> measured(length > 0 ? 2 * size_t(length) - 1 : 0);
    for (size_t k = 0; k < measured.size(); k++)
        measured[k] = std::abs(length - 1 - int(k)) <= reach;
    videosync::PeakTable peaks;
    std::vector<float> curve;
    // How much each sound repeats itself at each shift up to kLongestLoop (shift d at index
    // excerpt - 1 - d): its first 2 x kLongestLoop seconds at most, normalised over what each shift
    // overlaps (a quarter or more), made when a clear peak asks for it.
    const int excerpt = static_cast<int>(std::min<double>(length, 2.0 * kLongestLoopSeconds * rate));
    const int longestLoop =
        std::min(excerpt - (excerpt + 3) / 4, static_cast<int>(kLongestLoopSeconds * rate));
    std::vector<std::vector<float>> repeats(static_cast<size_t>(count));
    auto ownRepeats = [&](int video) -> const std::vector<float>& {
        std::vector<float>& own = repeats[size_t(video)];
        if (own.empty())
        {
            const float* sound = sounds[size_t(video)].data();
            SpectrumCorrelator self(excerpt, longestLoop);
            self.add(sound);
            self.correlate(0, 0, own);
            normaliseCorrelation(sound, sound, excerpt, own, nullptr, nullptr, 0.25);
        }
        return own;
    };
    // The pairs whose weak peak measured nothing (kChanceAlike).
    std::vector<std::vector<char>> chance(size_t(count), std::vector<char>(size_t(count), 0));
    // How alike the two sounds are on the best stretch of each pair's peak (meetingLikeness; 0
    // where it was not measured).
    std::vector<std::vector<float>> heardAlike(size_t(count), std::vector<float>(size_t(count), 0.0f));
    // The share of its sum that the best stretch of each pair's peak holds (meetingLikeness; 1
    // where it was not measured).
    std::vector<std::vector<float>> heardShare(size_t(count), std::vector<float>(size_t(count), 1.0f));
    // The pairs whose clear peak near the edge of their reach finds one sound heard by both
    // (kEdgeHeardLoudness).
    std::vector<std::vector<char>> heardWhole(size_t(count), std::vector<char>(size_t(count), 0));
    // Per pair, the lag (in the vote's units, as the pair's peak) of the echo through a phrase held
    // twice that is the alignment of one sound heard by both where the pair's peak is not
    // (kHeldTwiceMargin); NaN where there is none.
    std::vector<std::vector<double>> heldEcho(size_t(count),
                                              std::vector<double>(size_t(count), std::nan("")));
    const int edgeLag = reach - static_cast<int>(std::lround(kEdgeMarginSeconds * rate));
    // Each pair's curve about its peak, as far as a camera's own reflection reaches beyond a frame
    // either way (ownReflectionLag).
    std::vector<std::vector<CurveAround>> around(static_cast<size_t>(count),
                                                 std::vector<CurveAround>(static_cast<size_t>(count)));
    const int aroundReach =
        samplesPerFrame + static_cast<int>(std::lround((kReflectionMost + 2 * kMirrorWidth) * rate)) + 4;
    const bool done = videosync::pairPeaks(dialog, count, peaks, reliable, [&](int t, int h, CorrelationPeak& peak) {
        correlator.correlate(t, h, curve);
        normaliseCorrelation(sounds[t].data(), sounds[h].data(), length, curve);
        if (!pickCorrelationPeak(curve.data(), static_cast<int>(curve.size()), peak, measured.data()))
            return false;
        {
            CurveAround& kept = around[size_t(t)][size_t(h)];
            const int at = length - 1 - peak.index;
            kept.first = std::max(at - aroundReach, -reach);
            const int last = std::min(at + aroundReach, reach);
            for (int s = kept.first; s <= last; s++)
                kept.values.push_back(curve[size_t(length - 1 - s)]);
        }
        // A peak that is weak, or hardly above the curve's next peak a frame or more away, singles
        // out no lag: sounds that share nothing, or a steady hum. Where that next peak is an echo
        // of the peak (a low tone or a pip filling the overlap peaks again at its periods), the
        // peak is set against the next peak of another alignment; a hum the whitening leaves
        // correlates weakly.
        int echoAt = -1; // where that next peak lies
        float next = rivalPeak(curve, peak.index, -1, samplesPerFrame, measured.data(), echoAt);
        peak.clear = peakStandsOut(peak.value, next);
        if (!peak.clear && peakStandsOut(peak.value, 0.0f))
        {
            const int lag = length - 1 - peak.index;
            const int from = std::max(0, -lag), overlap = std::min(length, length - lag) - from;
            next = nextPeakBeyondEchoes(curve, peak.index, samplesPerFrame, measured.data(),
                                        selfSimilarity(sounds[t].data() + from, overlap),
                                        selfSimilarity(sounds[h].data() + from + lag, overlap));
            peak.clear = peakStandsOut(peak.value, next);
        }
        // A peak whose next peak is its echo through a phrase one side holds twice (kHeldTwiceMargin)
        // is judged against it by the whole overlap: where the echo is the alignment of one sound
        // heard by both and the peak is not, the peak singles out nothing and the pair measured the
        // echo's lag as well (heldEcho); where the peak is and the echo is not, the peak is set
        // against the next peak beyond its echo.
        if (peakStandsOut(peak.value, 0.0f))
        {
            const int window = static_cast<int>(std::lround(kMeetingSeconds * rate));
            const int peakLag = length - 1 - peak.index, echoLag = length - 1 - echoAt;
            // Whether the best stretch of the alignment at `lag` (curve index `at`) is held twice,
            // `shift` samples apart.
            const auto heldAt = [&](int lag, int at, int shift) {
                int start = -1;
                double share = 0.0;
                meetingLikeness(sounds[t].data(), sounds[h].data(), length, lag, curve[size_t(at)] > 0.0f,
                                window, share, &start);
                return start >= 0 && heldTwice(sounds[t].data(), sounds[h].data(), length, start,
                                               2 * std::max(window / 2, 1), lag, shift);
            };
            if (echoAt >= 0 && (heldAt(echoLag, echoAt, echoLag - peakLag) ||
                                heldAt(peakLag, peak.index, peakLag - echoLag)))
            {
                const double peakShort =
                    1.0 - envelopeLikeness(sounds[t].data(), sounds[h].data(), length, peakLag, window);
                const double echoShort =
                    1.0 - envelopeLikeness(sounds[t].data(), sounds[h].data(), length, echoLag, window);
                if (kHeldTwiceMargin * echoShort < peakShort)
                {
                    peak.clear = false;
                    const double echoUnits = std::round(double(echoLag) / rate * kVoteUnitsPerSecond);
                    heldEcho[size_t(h)][size_t(t)] = echoUnits;
                    heldEcho[size_t(t)][size_t(h)] = -echoUnits;
                }
                else if (!peak.clear && kHeldTwiceMargin * peakShort < echoShort)
                {
                    int beyond = -1;
                    next = rivalPeak(curve, peak.index, echoAt, samplesPerFrame, measured.data(), beyond);
                    peak.clear = peakStandsOut(peak.value, next);
                }
            }
        }
        // A clear peak that one short stretch of the sounds holds must find them alike there
        // (kMeetingAlike) and loud and quiet together over the overlap (kMeetingLoudness): two
        // claps that only resemble each other meet by chance; one resting on a few stretches
        // (kLoudTogetherShare), or standing only a little above its next peak (kLoudTogetherMargin),
        // must find them loud and quiet together. A weak one found as alike
        // as one sound heard twice (kHeardAlike), well above its next peak, is clear: a single
        // clap, or a few (kHeardSpreadShare), heard through loud hiss over a long range.
        const bool weak = !peakStandsOut(peak.value, 0.0f);
        if (peak.clear || weak)
        {
            double share = 0.0;
            const double alike = meetingLikeness(sounds[t].data(), sounds[h].data(), length, length - 1 - peak.index,
                                                 curve[size_t(peak.index)] > 0.0f,
                                                 static_cast<int>(std::lround(kMeetingSeconds * rate)), share);
            // Taken once, where a test asks for it.
            std::optional<double> loudTogether;
            const auto loudness = [&] {
                if (!loudTogether)
                    loudTogether = envelopeLikeness(sounds[t].data(), sounds[h].data(), length,
                                                    length - 1 - peak.index,
                                                    static_cast<int>(std::lround(kMeetingSeconds * rate)));
                return *loudTogether;
            };
            if (peak.clear && std::abs(length - 1 - peak.index) > edgeLag)
                heardWhole[size_t(t)][size_t(h)] = heardWhole[size_t(h)][size_t(t)] =
                    alike >= kHeardAlike && loudness() >= kEdgeHeardLoudness;
            if (peak.clear && ((share >= kHeardSpreadShare && alike < kMeetingAlike) ||
                               ((share >= kLoudTogetherShare || peak.value < kLoudTogetherMargin * next) &&
                                loudness() < kMeetingLoudness)))
                peak.clear = false;
            else if (weak && alike >= kHeardAlike &&
                     ((share >= kMeetingShare && peak.value >= kHeardMargin * next) ||
                      (share >= kHeardSpreadShare && peak.value >= kHeardSpreadMargin * next)) &&
                     loudness() >= kMeetingLoudness)
                peak.clear = true;
            else if (weak && peak.value >= kFaintMargin * next && loudness() >= kFaintLoudness)
                peak.clear = true;
            chance[size_t(t)][size_t(h)] = chance[size_t(h)][size_t(t)] =
                weak && !peak.clear && alike < kChanceAlike;
            heardAlike[size_t(t)][size_t(h)] = heardAlike[size_t(h)][size_t(t)] = static_cast<float>(alike);
            heardShare[size_t(t)][size_t(h)] = heardShare[size_t(h)][size_t(t)] = static_cast<float>(share);
        }
        // Where both sounds repeat at a period (a loop), the lag a period either way aligns them as
        // well; beyond what the pair measures, nothing tells the two apart (kLoopShare).
        const int lag = length - 1 - peak.index;
        if (peak.clear && reach - std::abs(lag) < longestLoop)
        {
            const std::vector<float>& ownT = ownRepeats(t);
            const std::vector<float>& ownH = ownRepeats(h);
            const int shortest = std::max(samplesPerFrame, reach - std::abs(lag) + 1);
            for (int period = shortest; period <= longestLoop && peak.clear; period++)
            {
                const float a = ownT[size_t(excerpt - 1 - period)], b = ownH[size_t(excerpt - 1 - period)];
                if (std::min(a, b) >= kLoopShare)
                    peak.clear = false;
            }
        }
        const double seconds = double(length - 1 - peak.index) / rate;
        peak.index = static_cast<int32_t>(std::lround(seconds * kVoteUnitsPerSecond));
        return true;
    });
    if (!done)
        return result;
    // A peak near the largest lag a pair measures (see kEdgeMarginSeconds) may be the flank of an
    // alignment beyond it: it singles out no lag, vouches for no camera and casts no vote where
    // other pairs do (three cameras over 5 s, the third 2.52 s from the first: that pair's flank
    // outvoted the pair of the first two, a frame off and said reliable).
    const double vouchingReach =
        double(reach) / rate * kVoteUnitsPerSecond - kEdgeMarginSeconds * kVoteUnitsPerSecond;
    // Such a peak that its own curve singles out still votes, at kEdgeVoteShare of its strength:
    // it measured a lag the pair can measure, and where no other pair of the camera measured its
    // lag, the pairs that could not would place it by chance. One on one sound heard by both
    // (kEdgeHeardLoudness) stays clear.
    std::vector<std::vector<char>> atEdge(size_t(count), std::vector<char>(size_t(count), 0));
    for (int a = 0; a < count; a++)
        for (int b = 0; b < count; b++)
        {
            CorrelationPeak& peak = peaks[size_t(a)][size_t(b)];
            if (std::fabs(peak.index) > vouchingReach && !(peak.clear && heardWhole[size_t(a)][size_t(b)]))
            {
                atEdge[size_t(a)][size_t(b)] = peak.clear;
                peak.clear = false;
            }
        }

    // A lag counts only where the sounds overlap by half their length (normaliseCorrelation): a
    // pair whose voted lag lies beyond that measured nothing there.
    videosync::VoteChecks checks;
    checks.measurable = [&](int, int, double lag) {
        const double samples = std::fabs(lag) / kVoteUnitsPerSecond * rate;
        return samples <= double(reach);
    };
    const float unitsPerFrame = static_cast<float>(kVoteUnitsPerSecond / videos.fps[0]);
    // A camera placed on its own early reflection moves to its direct sound (ownReflectionLag).
    checks.refine = [&](std::vector<double>& voted) {
        const double samplesPerUnit = rate / kVoteUnitsPerSecond;
        const int margin = static_cast<int>(std::lround((kReflectionMost + 2 * kMirrorWidth) * rate));
        const auto measures = [&](int lag) { return std::abs(lag) + margin <= reach; };
        std::vector<int> lags(size_t(count), 0);
        for (int video = 0; video < count; video++)
            lags[size_t(video)] =
                ownReflectionLag(video, peaks, voted, around, samplesPerUnit, unitsPerFrame, rate, measures);
        for (int video = 0; video < count; video++)
            voted[size_t(video)] -= lags[size_t(video)] / samplesPerUnit;
    };
    checks.unclearPairsAbstain = true;
    checks.unclearVoteShare = [&](int a, int b) {
        return atEdge[size_t(a)][size_t(b)] ? kEdgeVoteShare : 0.0f;
    };
    checks.unmeasuredOutvoteNone = true;
    checks.ownPairsVoteOnce = true;
    // A pair whose peak is strong but not clear, within a frame of the lag voted, is no evidence
    // against the vote: a tone pip or a low burst filling the overlap peaks again a period or two
    // of it away (0.76 beside 0.88, 38 ms off). A weak one still names a camera, as one that
    // peaks elsewhere does (offPairCameras): a camera farther from the others than half the
    // range was put by a chance peak of 0.16 beside two weak pairs that agreed within a frame,
    // far weaker than the pairs placing their cameras foretell (weakPairCameras); unless the
    // sounds are unlike where it peaks (kChanceAlike): hiss met hiss there.
    // A camera that no clear pair vouches for is named too, as in a rig that hears only a hum. So
    // are the cameras that no chain of such pairs joins to the largest group of the rig
    // (unlinkedCameras): the offset between two groups of cameras farther apart than half the
    // range rests on peaks that single out nothing (music that only resembles itself: pairs
    // between the groups peaked unclearly at 0.19-0.28 yet agreed within a frame, a group 37
    // frames off, said reliable). Of some 4400 exact results on generated rigs of three to five
    // cameras, every sound and both hiss levels, no clear pairs left a group apart.
    checks.unclearInDoubt = false;
    checks.measuredNothing = [&](int a, int b) { return chance[size_t(a)][size_t(b)] != 0; };
    // A pair whose peak is the echo of a phrase held twice, its other alignment at the lag voted,
    // measured that lag too (kHeldTwiceMargin).
    checks.peakedAlikeAt = [&](int a, int b, double lag) {
        return std::fabs(heldEcho[size_t(a)][size_t(b)] - lag) <= unitsPerFrame;
    };
    // The pairs that may vouch for their cameras: clear of the edge of their reach, or heard whole.
    const auto inReach = [&](int a, int b) {
        return std::fabs(peaks[size_t(a)][size_t(b)].index) <= vouchingReach || heardWhole[size_t(a)][size_t(b)];
    };
    checks.doubted = [&](const std::vector<double>& voted) {
        const std::vector<float> vouching = vouchingPeaks(peaks, voted, unitsPerFrame, inReach);
        // Per camera, the likeness of its best-alike pair that vouches for it.
        std::vector<float> heard(size_t(count), 0.0f);
        for (int a = 1; a < count; a++)
            for (int b = 0; b < a; b++)
            {
                const CorrelationPeak& peak = peaks[size_t(a)][size_t(b)];
                if (peak.clear &&
                    std::fabs(peak.index - (voted[size_t(a)] - voted[size_t(b)])) <= unitsPerFrame && inReach(a, b))
                    for (int video : {a, b})
                        heard[size_t(video)] =
                            std::max(heard[size_t(video)], heardAlike[size_t(a)][size_t(b)]);
            }
        // Per camera, whether its own sound lowers all its pairs alike (kLoweredPairs).
        std::vector<char> lowered(size_t(count), 0);
        for (int video = 0; video < count; video++)
        {
            int spread = 0;
            bool agree = true;
            for (int other = 0; other < count; other++)
            {
                const CorrelationPeak& peak = peaks[size_t(video)][size_t(other)];
                if (other == video || !peak.clear || !inReach(video, other))
                    continue;
                if (std::fabs(peak.index - (voted[size_t(video)] - voted[size_t(other)])) > unitsPerFrame)
                    agree = false;
                else if (heardShare[size_t(video)][size_t(other)] < kHeardSpreadShare)
                    spread++;
            }
            lowered[size_t(video)] = agree && spread >= kLoweredPairs;
        }
        std::vector<int> doubted = unvouchedCameras(vouching, heard, lowered);
        for (int video : videosync::unlinkedCameras(peaks, voted, unitsPerFrame))
            doubted.push_back(video);
        for (int video : weakPairCameras(peaks, voted, vouching, unitsPerFrame, checks))
            doubted.push_back(video);
        // A camera placed by one pair only, whose curve holds a near rival a frame away
        // (kNearRivalShare).
        if (count == 2)
        {
            const double samplesPerUnit = rate / kVoteUnitsPerSecond;
            const int at = static_cast<int>(std::lround((voted[0] - voted[1]) * samplesPerUnit));
            if (nearRivalFrame(around[1][0], at, (voted[1] - voted[0]) / unitsPerFrame,
                               samplesPerUnit * unitsPerFrame, rate))
                doubted.push_back(1);
        }
        return doubted;
    };
    bool unambiguous = true;
    const std::vector<int64_t> offsets =
        videosync::voteOnPeaks(peaks, videos.startFrames, unitsPerFrame, unambiguous, videos.paths, checks);
    reliable = reliable && unambiguous;
    for (int i = 0; i < count; i++)
        result[QString::fromStdString(videos.paths[size_t(i)])] = offsets[size_t(i)];
    return result;
}

} // namespace

SyncResult syncVideosByAudio(const QStringList& videoPaths, const QVector<qint64>& startTimes, int range,
                             QProgressDialog* dialog)
{
    SyncResult result;
    QCoreApplication::processEvents();
    const videosync::VideoSet videos = videosync::probeVideos(videoPaths, startTimes);
    const int count = static_cast<int>(videos.paths.size());

    // Seconds of sound, bounded by the seconds every video has left after its start frame.
    int seconds = range;
    for (int i = 0; i < count && videos.usable; i++)
    {
        const double left = (double(videos.minFrames) - videos.startFrames[i] - 1) / videos.fps[i];
        seconds = static_cast<int>(std::min<double>(seconds, std::floor(left)));
    }
    if (!videosync::analysisFits(videos, seconds, 1, range, dialog, "syncVideosByAudio", "sound"))
        return result;

    std::vector<std::vector<float>> sounds;
    int rate = 0;
    const int maxRate = static_cast<int>(
        std::max<int64_t>(std::min<int64_t>(kAnalysisRate, kMaxSamplesPerVideo / seconds), kMinAnalysisRate));
    // Each sound from the time of its video's start frame, the frame its offset counts from.
    std::vector<double> startSeconds;
    for (int i = 0; i < count; i++)
        startSeconds.push_back(videos.startFrames[size_t(i)] / videos.fps[size_t(i)]);
    if (!videosync::extractTimed([&] {
            return audioSamples(videos.paths, seconds, startSeconds, videos.origins, maxRate, dialog, sounds,
                                rate);
        }))
        return result;
    if (!videosync::signalsFitForVote(sounds, videos, dialog, "syncVideosByAudio", "sound"))
        return result;

    bool reliable = false;
    result.offsets = voteOnSounds(dialog, sounds, rate, videos, reliable);
    result.reliable = reliable && !result.offsets.isEmpty() ? 1 : 0;
    videosync::printOffsets(result.offsets);
    videosync::finishProgress(dialog);
    return result;
}

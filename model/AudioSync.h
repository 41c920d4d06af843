#pragma once

// Synchronisation of the videos of a rig by their sound: a stretch of sound of every video is
// read as one mono signal at the sound's own resolution, the signals are whitened alike, every
// pair is cross-correlated through their spectra, the pairs' offsets are voted on, and the voted
// times become frames of the first video.

#include "SyncVote.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace avp
{
struct PlainAudioVideoFrame;
}

// Offsets of the videos, in frames, from `range` seconds of sound after each video's start
// time (whole seconds). No vote runs, and the map is empty, when the range or a video is too
// short, a frame rate is unknown, or some video gives no sound; the map is empty after a cancel.
SyncResult syncVideosByAudio(const QStringList& videoPaths, const QVector<qint64>& startTimes, int range,
                             QProgressDialog* dialog = nullptr);

// Reads `seconds` seconds of sound of every video from its start time into one signal per video.
// False when the dialog was cancelled. A video whose file or sound cannot be read keeps whatever
// it delivered, possibly nothing.
bool audioSignal(const std::vector<std::string>& videoPaths, int seconds, const QVector<qint64>& startTimes,
                 QProgressDialog* dialog, std::vector<std::vector<float>>& videoSignals);

// Appends six values to the signal: the means of six equal windows of the frame's samples, all
// channels summed (not averaged), values taken as they are stored (8-bit samples keep their 128
// offset, integers are not scaled). Samples after the sixth window are not used; a frame of
// fewer than six samples gives six zeros. Sample types are FFmpeg's unsigned 8-bit to double,
// packed and planar (planes `step` bytes apart). False, and nothing appended, for a frame that is
// not sound or of another sample type.
bool appendAudioWindowMeans(const avp::PlainAudioVideoFrame& frame, std::vector<float>& signal);

// Appends the frame's samples, all channels summed as appendAudioWindowMeans sums them, one value
// per sample from sample `skip` on. False, and nothing appended, for the frames it refuses.
bool appendAudioSamples(const avp::PlainAudioVideoFrame& frame, std::vector<float>& sound, int skip = 0);

// Reads `seconds` seconds of sound of every video as one mono signal per video at one common
// rate: the first video's sample rate, at most `maxRate` (0: no bound); sounds of other rates are
// resampled to it. Each sound starts startSeconds[i] after its video's frame 0, which lies at
// origins[i] on the file's clock (microseconds, as VideoSet::origins), and every sample lies
// where the sound's stamps put it against that frame: a sound that starts after its picture
// begins with silence, a gap in its stamps (a recorder that stalled) stays a gap of silence, and
// what the stamps place before the start (the frame holding it, an encoder's priming stamped
// before the picture) is left out. `rate` becomes the common rate (0 when the first video gives
// no sound). Progress and cancel as audioSignal.
bool audioSamples(const std::vector<std::string>& videoPaths, int seconds, const std::vector<double>& startSeconds,
                  const std::vector<long long int>& origins, int maxRate, QProgressDialog* dialog,
                  std::vector<std::vector<float>>& sounds, int& rate);

// Whitens the sounds of a rig with one prediction-error filter of `order` taps fitted to all of
// them (each sound's autocorrelation normalised by its energy, so that every camera weighs
// alike, and a white floor of a hundredth of their power added): what the filter predicts from
// the samples before (a steady hum, a held tone, the low frequencies most sounds are made of)
// is taken out of every sound alike down to that floor, and what it cannot predict (a clap's
// onset, a voice's pulses, noise) is left; bands of little more than hiss stay about as they
// are. Where the
// filter's history reaches the start of a sound or a stretch of silence in it (8 or more exact
// zeros: what the placement puts before a late sound and into a gap), the sound becomes 0, and
// so for `onset` samples more after it starts or resumes: a sound that starts abruptly is
// unpredictable there in every camera alike. Sounds that are silent throughout stay so.
void whitenTogether(std::vector<std::vector<float>>& sounds, int order, int onset = 0);

// How much a stretch of m samples repeats itself at each shift: its correlation with itself,
// normalised over the samples each shift overlaps (normaliseCorrelation; shifts that overlap
// less than half are 0), shift d at index m - 1 - d.
std::vector<float> selfSimilarity(const float* sound, int m);

// The largest local maximum of |curve| more than `separation` lags from `peak` at lags `measured`
// marks (null: all), leaving out the echoes of the peak: a lag d from it (curve index peak - d)
// where both stretches of sound the peak aligns, `ownA` and `ownB` (selfSimilarity, m values on
// either side), repeat themselves by at least half, with the sign that makes the curve there
// what the repeat predicts. A pair whose sound is a low tone or a tone pip correlates at its
// periods almost as well as at the alignment itself; that is the sound, not another alignment.
// 0 when there is none.
float nextPeakBeyondEchoes(const std::vector<float>& curve, int peak, int separation, const unsigned char* measured,
                           const std::vector<float>& ownA, const std::vector<float>& ownB);

// Cross-correlation of long signals through their spectra: the curve of crossCorrelate, up to
// rounding, at a cost of n log n. Each signal's spectrum is taken once, then any pair is
// correlated from the two spectra. A caller that reads only the lags within `reach` of 0 gets
// those (the others 0) from transforms a quarter shorter at most.
class SpectrumCorrelator
{
public:
    explicit SpectrumCorrelator(int n, int reach = -1); // signals of n values; reach < 0: every lag
    // Keeps the spectrum of the next signal (n values); its index is the number added before it.
    void add(const float* signal);
    // out = crossCorrelate(signal a, signal b, n) of the signals added as a and b.
    void correlate(int a, int b, std::vector<float>& out);

private:
    int n = 0;
    int reach = 0; // largest |lag| given
    int size = 0;  // transform length: at least n + reach, so that no lag given wraps onto another
    std::vector<cv::Mat> spectra;
    cv::Mat product, inverse;
};

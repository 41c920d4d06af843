#pragma once

// Offset voting shared by the sound and the motion synchronisation: every pair of video signals
// is cross-correlated, the correlation peaks become offsets against the first video, and direct
// and indirect estimates of each video's offset are reconciled by a vote.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QProgressDialog;

namespace avp
{
class AudioVideoReader3;
}

// What both synchronisations return.
struct SyncResult
{
    // Per video path: the frames by which that video's position must be advanced to be in step
    // with the others; the smallest is 0. Empty after a cancel or when no signal could be made.
    QMap<QString, qint64> offsets;
    // 0 when the vote could not single out an offset, or the signals were unfit for a vote.
    int32_t reliable = 0;
};

struct CorrelationPeak
{
    int32_t index = 0;
    float value = 0; // absolute correlation at the peak
    // False when the pair's curve does not single this lag out: no peak at all, a weak one, or
    // one hardly above another of the curve's (a steady hum peaks alike every period).
    bool clear = true;
};

// out[k] = sum over t of a[t] * b[t + n - 1 - k], for k = 0 ... 2n - 2, summed in single
// precision in ascending t (the order is part of the result). `out` is resized to 2n - 1.
void crossCorrelate(const float* a, const float* b, int n, std::vector<float>& out);

// The strongest local maximum of |curve| that lies above the mean of |curve|, the ends
// excluded; of equal maxima the first. False when there is none (a flat curve, fewer than three
// values): `peak` is then left alone. With `measured` (nonzero for each lag the curve measured),
// a lag that was not measured, or lies beside one, is no peak.
bool pickCorrelationPeak(const float* curve, int length, CorrelationPeak& peak,
                         const unsigned char* measured = nullptr);

// The peak of a curve whose lags shake: the strongest local maximum of |curve| averaged over
// `radius` lags either side (weights falling linearly to the ends), then the lag of the
// largest |curve| within `radius` of it, the first of equals. A radius of 0 is
// pickCorrelationPeak. False when the averaged curve has no peak. `measured` as for
// pickCorrelationPeak; the lag taken is a measured one.
bool pickEnvelopePeak(const float* curve, int length, int radius, CorrelationPeak& peak,
                      const unsigned char* measured = nullptr);

// The largest local maximum of |curve| lying more than `separation` lags from `peak`, the ends
// excluded; 0 when there is none.
float nextSeparatedPeak(const float* curve, int length, int peak, int separation);

// The largest local maximum of |curve| outside the lobe of the peak at `peak`: the lags about it
// where the curve keeps the peak's sign and more than half its height. With `measured`, only
// lags it marks count. 0 when there is none.
float nextPeakBeyondLobe(const float* curve, int length, int peak, const unsigned char* measured = nullptr);

// The lobe of the peak at `peak`: the lags [low, high] about it where the curve keeps the peak's
// sign and more than half its height.
void peakLobe(const float* curve, int length, int peak, int& low, int& high);

// Whether a peak of normalised correlation `value` singles out its lag: it is not weak, and it
// stands clearly above `next`, the curve's next separated peak. Sounds that share nothing
// correlate at a few hundredths everywhere; a hum or any steady tone peaks alike every period.
bool peakStandsOut(float value, float next);

// Turns the curve of crossCorrelate(a, b, n) into normalised correlations: each lag's sum is
// divided by the root of the two signals' energies over the samples that lag overlaps, and lags
// that overlap fewer than half the samples become 0. Without this the sums of slow signals (a
// rig swinging over seconds) lean towards small lags, where more samples overlap.
// With masks (n values each, nonzero where the video holds the sample; absent: every sample
// held), the energies are summed over the samples both videos hold at that lag, and a lag where
// both hold fewer than half the samples becomes 0 too (a few dozen samples left beside a long
// loss correlate strongly with almost anything); the signals must then be 0 where their video
// holds nothing, so that the sums leave those samples out too.
// `leastShare` is the share of the samples a lag must overlap to count (half by default).
void normaliseCorrelation(const float* a, const float* b, int n, std::vector<float>& curve,
                          const unsigned char* heldA = nullptr, const unsigned char* heldB = nullptr,
                          double leastShare = 0.5);

// Votes one offset per video. Each signal is scaled in place by its largest magnitude over its
// first n values (an all-zero signal stays as it is). Peak offsets are signal samples;
// `samplesPerFrame` turns the voted ones into frames (rounded to the nearest frame) before the
// start frame is added, so the map holds frames. Returns the map from video name to offset,
// empty when the dialog was cancelled or count < 1.
//
// `reliable` (when given) becomes false when the vote printed its "may not be reliable" line
// for a video, when a signal is shorter than n (the vote then runs over the shortest length),
// when the signals differ in length, or when a pair's correlation has no peak; true otherwise.
// The vote judges a pair only at lags it measured, and names a video that, in a rig of three or
// more, fewer than two others measured (VoteChecks::twoWitnesses).
//
// `held` (when given) says, per video and sample, whether the video holds that sample (nonzero)
// or lost it (a frame the camera did not record): a lost sample enters no correlation, each pair
// being correlated and normalised over the samples both hold. Samples past the end of a video's
// mask, and every sample without masks, are held.
//
// `sign` says whether a pair's signals may align where they correlate negatively: sound may (a
// microphone wired the other way round). Signals that turn the same way on every upright camera
// align where they correlate positively, unless the pair's own curve says otherwise: a camera
// mounted upside down sees the rig's yaw reversed. `speeds` (when given, one per video, as long as
// the signals) are the videos' turning speeds, which every camera sees alike however it is
// mounted: a negative peak then counts only where the pair's speeds peak too (within two lags).
//
// A pair's peak is clear (CorrelationPeak::clear) when it lies clearly above (clearlyAbove) the
// curve's next peak beyond its lobe (nextPeakBeyondLobe). A pair whose peak is clear is evidence
// against the offsets voted wherever it lies more than a frame from them
// (VoteChecks::clearPeaksJudge); in a rig of two, a pair whose peak is not clear flags the vote.
// `rival` (when given) names for a pair an alignment it could not measure; the pair's peak is
// clear only where it lies clearly above that one too.
//
// `pinnedWithin` (when positive): a pair's peak is clear only where it pins its lag within that
// many samples: the lags beside it whose correlation lies within chance of the peak's (one
// standard error of Fisher's z for the independent samples the two signals hold over the
// overlap, the overlap over the width of their own correlations) reach no farther from it. A
// pair whose peak fails only that test still votes, at half its strength.
//
// `minimumDetail` (when positive) says that the signals may be too short to vouch for their
// offsets: how many peak widths they hold, the least over the pairs of n x sqrt(the relative
// curvature of the pair's own peak), must reach it, every pair's peak must be clear and none
// under three quarters of the strongest pair's; otherwise every video but the first is named
// once as "may not be reliable" and the vote is unreliable.
// In a rig of three or more, a pair that cannot measure its voted lag (its cameras farther apart
// than half the range) names one of its cameras, unless every clear peak pins its lag within a
// frame: the lags beside it together fall below it by no less than 1 - its correlation. A slow turn read over a few seconds
// peaks broadly, and the small differences between cameras' readings of it move such peaks by
// frames; the quick turns of a shaken rig peak a frame or two wide. Infinity doubts every range.
enum class PeakSign
{
    Magnitude, // the peak of |correlation|
    // The peak of the positive correlation, unless the strongest peak of |correlation| is
    // negative and clearly above every positive one (see clearlyAbove), and the turning speeds
    // (when given) peak there too.
    Positive
};

// Whether a peak of normalised correlation `stronger` lies clearly above one of `weaker`: their
// atanh (the scale on which the errors of correlations are alike; 0.95 and 0.993 lie as far
// apart there as 0.4 and 0.75) differ by 0.25 or more.
bool clearlyAbove(float stronger, float weaker);

// For voteSyncOffsets: the strongest alignment of the pair (later, earlier) of `series` (the
// signals voted on, or the turning speeds) that it could not measure, given the lags it measured
// (nonzero, crossCorrelate's order): a correlation the pair's peak must lie clearly above
// (clearlyAbove) to be clear, unless the speeds single out that peak above their own.
typedef std::function<float(const std::vector<std::vector<float>>& series, int later, int earlier,
                            const std::vector<unsigned char>& measured)>
    UnmeasuredRival;

QMap<QString, qint64> voteSyncOffsets(QProgressDialog* dialog, std::vector<std::vector<float>>& videoSignals,
                                      int count, int n, const std::vector<std::string>& names,
                                      const std::vector<int>& startFrames, float samplesPerFrame = 1.0f,
                                      bool* reliable = nullptr,
                                      const std::vector<std::vector<unsigned char>>* held = nullptr,
                                      PeakSign sign = PeakSign::Magnitude, float minimumDetail = 0.0f,
                                      const std::vector<std::vector<float>>* speeds = nullptr,
                                      const UnmeasuredRival& rival = {}, int pinnedWithin = 0);

namespace videosync
{

// peaks[a][b]: by how many signal samples the content of video b shows up later in video a
// (index), and how strongly (value); peaks[b][a] holds the negated index and the same value.
typedef std::vector<std::vector<CorrelationPeak>> PeakTable;

// The voting tables of one video: offsets within 3 samples of an existing key join it (the
// first such key in ascending order), and the key keeps the offset that made it.
struct OffsetBallot
{
    std::map<float, int32_t> counts;
    std::map<float, float> sums; // summed peak values; always the keys of `counts`
    // The offsets that joined each key, with their peak values, in the order they came.
    std::map<float, std::vector<std::pair<int32_t, float>>> members;

    // The key the offset joined.
    float vote(int32_t offset, float strength);
    // The offset the estimates that joined a key agree on: their median. The key alone is only
    // the first of them, and their mean moves with a single estimate a sample off (one pair with
    // a camera that lost frames). Of two middle offsets that differ, the one whose estimates are
    // the stronger, the smaller of equals. The key itself when it has no estimates.
    int32_t agreed(float key) const;
};

// What the vote checks besides the ballots.
struct VoteChecks
{
    // Whether the pair (a, b), a > b, could have measured the lag `lag` (its own peak's units:
    // by how many units b's content shows up later in a): a lag where the two share less than
    // half the analysed samples cannot be, and the pair's peak is then not judged against the
    // offsets voted. Absent: every lag could.
    std::function<bool(int a, int b, double lag)> measurable;
    // In a rig of three or more, a video fewer than two of whose pairs could measure its voted
    // lag is in doubt: its offset rests on one chain of estimates, whose errors add up where
    // each can be a frame off (motion; sound's are a fraction of a millisecond).
    bool twoWitnesses = false;
    // In a rig of three or more, a pair that could not measure its voted lag leaves the offset of
    // one camera against the other to chains of estimates through the rest, whose errors add up
    // (motion: two chains each two frames off agreed on a camera two frames off); one camera of
    // each such pair is in doubt, chosen as offPairCameras chooses them. A pair each of whose
    // cameras two other pairs pin (each clear, measured clear of the edge, peaking within a frame
    // of the lag voted) is left out.
    bool unmeasuredPairInDoubt = false;
    // Whether the pair (a, b), a > b, measured the lag `lag` clear of the edge of what it could
    // measure, for unmeasuredPairInDoubt: a pair sharing barely half the samples at its lag
    // measures it as loosely as one that could not. Absent: `measurable`.
    std::function<bool(int a, int b, double lag)> measuredClearOfEdge;
    // Every video but the first is in doubt (a range too short to vouch for any).
    bool doubtEvery = false;
    // A pair whose own peak is clear is evidence against the offsets voted wherever that peak
    // lies more than a frame from them, whether or not the pair could have measured the voted
    // lag: only a pair that singled out nothing is excused (motion, whose pairs far apart can
    // peak clearly at a wrong lag near the edge of what they measured).
    bool clearPeaksJudge = false;
    // Whether the pair (a, b), a > b, whose peak is not clear, peaked as well at the lag `lag`
    // (its own peak's units) on more of the samples: the lag lies beyond its peak's lobe, where
    // the curve rises to a peak of its own not clearly below the pair's (clearlyAbove), and
    // overlaps more samples than its peak does. Such a pair measured two alignments alike, and a
    // peak resting on fewer samples is no evidence against the offsets voted (motion: a rig
    // turned by hand put weak pairs' peaks near the edge of what they measured). Absent: none is.
    std::function<bool(int a, int b, double lag)> peakedAlikeAt;
    // Whether the pair (a, b), a > b, whose peak is clear, correlates at the lag `lag` within
    // chance of its peak (a standard error of Fisher's z for the independent samples its signals
    // hold): its peak is then no evidence against the offsets voted (motion: a steady turn, whose
    // curve is one hump over every lag measured, its peak a chance bump on it). Absent: none does.
    std::function<bool(int a, int b, double lag)> clearPeakAlikeAt;
    // Whether the pair (a, b), a > b, whose peak is not clear, measured nothing: its peak is no
    // evidence against the offsets voted, wherever it lies (sound: a weak peak where the two
    // sounds are unlike, hiss meeting hiss by chance). Absent: none did.
    std::function<bool(int a, int b)> measuredNothing;
    // Whether a pair whose peak is not clear puts its cameras in doubt (see unclearPairCameras).
    // Motion leaves it to the other pairs of a rig of three or more to vouch.
    bool unclearInDoubt = true;
    // In a rig of three or more, a video none of whose pairs is clear is in doubt: nothing
    // singles out its offset, whatever its pairs agree on (motion: a camera whose turns repeat
    // can peak alike at its lag and at one a swing away).
    bool clearPairNeeded = false;
    // Estimates that rest on a pair whose peak is not clear (it measured nothing: two such can
    // agree on the same chance alignment) take no part in the ballots, unless a video has no
    // other; such a pair still flags its cameras where it could measure the lag voted.
    bool unclearPairsAbstain = false;
    // Under unclearPairsAbstain, the share of its strength with which a pair (a, b), a > b, whose
    // peak is not clear still votes; 0 (or absent): it abstains. A pair that measured a lag near
    // the edge of what it can measure vouches for nothing, yet it measured more than pairs that
    // could not measure their camera's lag at all and agree by chance (sound: a camera 2.43 s from
    // its one neighbour in reach over 5 s, whose two other pairs peaked at 0.15 on a bird's
    // repeated phrase, came out 73 frames off when that pair abstained).
    std::function<float(int a, int b)> unclearVoteShare;
    // Under the count rule (see voteOnPeaks), an estimate resting on a pair that could not
    // measure (`measurable`) the lag the strongest key puts between its two videos, and that lies
    // clearly below (clearlyAbove) that key's strongest estimate, does not count against the key:
    // every pair of a camera farther from the others than half the range can peak weakly on one
    // chance alignment of the shared sound, and such pairs agree by number, not by evidence
    // (sound: three claps in a hum, two such pairs at 0.11 outnumbered one at 0.83).
    bool unmeasuredOutvoteNone = false;
    // An estimate of a video through a candidate offset of an earlier one does not count when that
    // candidate rests only on the video's own pair with the first video (through the pair of the
    // two): it would be that pair's estimate again, cast a second time with the strength of the
    // pair between the two (sound: a chance peak of 0.23 thus outvoted a chain through a pair of
    // 0.68 that measured the camera's lag).
    bool ownPairsVoteOnce = false;
    // Moves the offsets voted (signal samples against video 0) before they are judged and become
    // frames: the caller's own reading of where a camera lies within the lags its pairs measured
    // (sound: a camera placed on its own early reflection moves to its direct sound). The offsets
    // are then taken against video 0 again. Absent: none move.
    std::function<void(std::vector<double>& voted)> refine;
    // The videos a rule of the caller's own doubts whatever the checks above say (motion: a camera
    // that lost places, fewer than two of whose pairs measured its lag over the places it holds),
    // given each video's offset voted (signal samples against video 0). Absent: none.
    std::function<std::vector<int>(const std::vector<double>& voted)> doubted;
};

// The vote phase over a full peak table (indexes in signal samples, `samplesPerFrame` of them
// per frame): one offset per video in frames, the smallest 0. Each video's offset is the agreed
// offset of the key with the largest summed strength; the counts only decide the candidates
// (agreed offsets too) later videos build on.
// `unambiguous` becomes false, and "The <n> video synchronization may not be reliable..........."
// is printed for the video (followed by a space and its name when `names` are given; once per
// video), when for some video that key has fewer votes than the most-voted one (but see
// `checks.unmeasuredOutvoteNone`), when some pair's own peak lies more than a frame from the
// offsets voted at a lag it could measure (see offPairCameras; each camera it names), when some
// pair's peak is not clear (see
// unclearPairCameras), for a video short of witnesses under `checks.twoWitnesses`, for one camera
// of each pair that could not measure its voted lag under `checks.unmeasuredPairInDoubt`, for
// every video but the first under `checks.doubtEvery`, and for those `checks.doubted` names.
std::vector<int64_t> voteOnPeaks(const PeakTable& peaks, const std::vector<int>& startFrames,
                                 float samplesPerFrame, bool& unambiguous,
                                 const std::vector<std::string>& names = {}, const VoteChecks& checks = {});

// The pair phase of a vote: for each video h in turn the progress moves on (91 up to, not
// reaching, 98) and a cancel ends it (false); then `peakOf(t, h, peak)` gives, for every later
// video t, by how many units the content of h shows up later in t (`peak.index`) and how strongly.
// A pair without a peak (`peakOf` false) says "in step" with no weight, is not clear and clears
// `trustworthy`. Fills peaks[h][t] and peaks[t][h] (the index negated).
bool pairPeaks(QProgressDialog* dialog, int count, PeakTable& peaks, bool& trustworthy,
               const std::function<bool(int later, int earlier, CorrelationPeak& peak)>& peakOf);

// "The <n> video synchronization may not be reliable..........." for video `video` (from 0), followed
// by a space and its name when `names` holds it, on standard output.
void printMayNotBeReliable(int video, const std::vector<std::string>& names);

// The pairs whose own peak lies more than a frame (`samplesPerFrame` samples) from the offsets
// voted (`voted`, in samples against video 0), and the cameras to blame for them: the camera in
// the most such pairs, then of the pairs left the camera in the most, until none is left; of
// equals the later camera (the one whose offset is counted from the other). In video order.
// Pairs whose voted lag `checks.measurable` says they could not measure are left out, pairs
// whose peak is not clear that `checks.peakedAlikeAt` the voted lag or that
// `checks.measuredNothing`, and pairs whose peak is clear that `checks.clearPeakAlikeAt` it.
std::vector<int> offPairCameras(const PeakTable& peaks, const std::vector<double>& voted, float samplesPerFrame,
                                const VoteChecks& checks = {});

// The cameras to blame for the pairs whose peak is not clear, chosen as offPairCameras chooses
// them: a camera that hears nothing the others hear is in all its pairs; in a rig of two, the
// second camera. A pair whose voted lag (`voted`, against video 0) `checks.measurable` says it
// could not measure is left out: it had nothing to peak on.
std::vector<int> unclearPairCameras(const PeakTable& peaks, const std::vector<double>& voted,
                                    const VoteChecks& checks = {});

// The cameras that no chain of clear pairs, each peaking within a frame (`samplesPerFrame`
// samples) of the offsets voted (`voted`, against video 0), joins to the largest group of cameras
// so joined (of groups alike in size, the one holding the earliest camera). In video order.
std::vector<int> unlinkedCameras(const PeakTable& peaks, const std::vector<double>& voted,
                                 float samplesPerFrame);

// How many pairs of camera `video`, apart from its pair with `apart` (-1: none), peak clearly
// within a frame (`samplesPerFrame` samples) of the lag the offsets voted (`voted`, against video
// 0) put between their cameras, where `measured` says the pair measured that lag.
int clearWitnesses(const PeakTable& peaks, const std::vector<double>& voted, int video, int apart,
                   float samplesPerFrame, const std::function<bool(int a, int b, double lag)>& measured);

// Frame rates, frame ends and start frames of the videos to synchronise, read once through the
// reader the preview and the render use; the frame shared by the sound and the motion
// synchronisation.
struct VideoSet
{
    std::vector<std::string> paths;
    std::vector<double> fps;
    std::vector<int> startFrames; // the frame at the start time: start time x fps, rounded
    // Where each video's frame 0 lies on its file's clock (microseconds), as the players, the
    // preview and the render count frames (getVideoFrameGrid); 0 when it cannot be opened.
    std::vector<long long int> origins;
    // The earliest end of the videos' frame indexes: for each video the index after the last frame
    // it holds, so that a camera that lost frames ends where its frames end, not at its count. 0
    // when a video cannot be opened.
    int minFrames = 0;
    bool usable = false; // every video opened with a positive frame rate
};

VideoSet probeVideos(const QStringList& videoPaths, const QVector<qint64>& startTimes);

// Where an open video's frame indexes end, as the reader counts them: the index after the last
// frame it holds; for inputs whose frames are not counted (one that cannot be read through) the count their
// duration and rate suggest; 0 when unknown.
int frameIndexEnd(const avp::AudioVideoReader3& reader);

// "time is:.....<ms>(ms)" on standard output.
void printElapsed(double milliseconds);

// Runs a signal extraction; when it ran to the end (not cancelled), prints its time and
// returns true.
bool extractTimed(const std::function<bool()>& extraction);

// "Error in <operation>, <reason>" on standard output, and the progress ended: the
// synchronisation stops without a vote.
void stopWithoutVote(QProgressDialog* dialog, const char* operation, const std::string& reason);

// Stops without a vote, naming the video, when some signal has fewer than two values (nothing
// to correlate); true when all can be voted on.
bool signalsFitForVote(const std::vector<std::vector<float>>& videoSignals, const VideoSet& videos,
                       QProgressDialog* dialog, const char* operation, const char* what);

// Stops without a vote when the videos could not be probed or fewer than `minimum` units of
// the analysis fit; true when the analysis can go ahead.
bool analysisFits(const VideoSet& videos, int length, int minimum, int range, QProgressDialog* dialog,
                  const char* operation, const char* what);

// Each entry as "<path> <offset>" on standard output, in key order.
void printOffsets(const QMap<QString, qint64>& offsets);

// Final progress value 100; the map is kept either way.
void finishProgress(QProgressDialog* dialog);

} // namespace videosync

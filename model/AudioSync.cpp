#include "AudioSync.h"

#include "AudioVideoReader.h"

#include <QCoreApplication>
#include <QProgressDialog>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>

namespace
{

template <typename Sample> float sampleAt(const unsigned char* data, size_t index)
{
    Sample value;
    std::memcpy(&value, data + index * sizeof(Sample), sizeof(Sample));
    return static_cast<float>(value);
}

// Adds channel `channel` of the frame to mono[0 ... samples - 1].
template <typename Sample>
void addChannel(const avp::PlainAudioVideoFrame& frame, bool planar, int channel, std::vector<float>& mono)
{
    const size_t samples = mono.size();
    if (planar)
    {
        const unsigned char* plane = frame.data + static_cast<size_t>(channel) * frame.step;
        for (size_t t = 0; t < samples; t++)
            mono[t] += sampleAt<Sample>(plane, t);
    }
    else
    {
        const size_t channels = static_cast<size_t>(frame.numChannels);
        for (size_t t = 0; t < samples; t++)
            mono[t] += sampleAt<Sample>(frame.data, t * channels + channel);
    }
}

} // namespace

bool appendAudioWindowMeans(const avp::PlainAudioVideoFrame& frame, std::vector<float>& signal)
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

    // Channels are summed in channel order, in float.
    std::vector<float> mono(static_cast<size_t>(frame.numSamples), 0.0f);
    for (int c = 0; c < frame.numChannels; c++)
    {
        switch (packed)
        {
        case AV_SAMPLE_FMT_U8:
            addChannel<uint8_t>(frame, planar, c, mono);
            break;
        case AV_SAMPLE_FMT_S16:
            addChannel<int16_t>(frame, planar, c, mono);
            break;
        case AV_SAMPLE_FMT_S32:
            addChannel<int32_t>(frame, planar, c, mono);
            break;
        case AV_SAMPLE_FMT_FLT:
            addChannel<float>(frame, planar, c, mono);
            break;
        case AV_SAMPLE_FMT_DBL:
            addChannel<double>(frame, planar, c, mono);
            break;
        default:
            return false;
        }
    }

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

bool audioSignal(const std::vector<std::string>& videoPaths, int seconds, const QVector<qint64>& startTimes,
                 QProgressDialog* dialog, std::vector<std::vector<float>>& videoSignals)
{
    avp::AudioVideoReader reader;
    const int count = static_cast<int>(videoPaths.size());
    videoSignals.assign(count, std::vector<float>());
    if (count == 0 || seconds <= 0)
        return !(dialog && dialog->wasCanceled());
    // One progress step per second of sound read; about 90 over all videos.
    const float step = static_cast<float>(90.0 / (count * seconds));
    float progress = 0.0f;

    for (int i = 0; i < count; i++)
    {
        reader.open(videoPaths[i], true, false, avp::PixelTypeBGR24);
        const qint64 start = i < startTimes.size() ? startTimes[i] : 0;
        reader.seek(start * 1000000LL, 0);
        const int64_t rate = reader.getAudioSampleRate();
        const int64_t target = rate * seconds;
        int64_t total = 0;
        int64_t mark = rate;

        avp::PlainAudioVideoFrame frame;
        if (!reader.read(frame))
            continue;
        while (total < target)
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

    std::vector<std::vector<float>> videoSignals;
    if (!videosync::extractTimed(
            [&] { return audioSignal(videos.paths, seconds, startTimes, dialog, videoSignals); }))
        return result;
    if (!videosync::signalsFitForVote(videoSignals, videos, dialog, "syncVideosByAudio", "sound"))
        return result;

    // Signal values per frame of the first video.
    const float perSecond =
        static_cast<float>(static_cast<unsigned>(videoSignals[0].size()) / static_cast<unsigned>(seconds));
    const float perFrame = static_cast<float>(perSecond / videos.fps[0]);
    if (!(perFrame > 0.0f))
    {
        videosync::finishProgress(dialog);
        return result;
    }

    bool reliable = false;
    result.offsets = voteSyncOffsets(dialog, videoSignals, count, static_cast<int>(videoSignals[0].size()),
                                     videos.paths, videos.startFrames, perFrame, &reliable);
    result.reliable = reliable ? 1 : 0;
    videosync::printOffsets(result.offsets);
    videosync::finishProgress(dialog);
    return result;
}

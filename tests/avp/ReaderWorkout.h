#pragma once

// What the video stitcher does with an input video, done by both readers in one go: the crafted
// videos of the test data and the fuzz target go through it. Every step must end, whatever the
// input holds; what it yields is counted, not judged.

#include "AudioVideoReader.h"

#include <algorithm>
#include <initializer_list>
#include <string>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace readertest
{

struct WorkoutCounts
{
    bool opened = false;
    int frames = 0;      // read from the start to the end
    int videoFrames = 0; // of them
    int seeks = 0;       // by index that succeeded
    int framesAfterSeeks = 0;
    int estimate = 0;            // of the frame count, from the duration
    int framesIntoOwnFrames = 0; // read a second time, into frames of the reader's formats
};

// The newer reader opens with sound and video (video alone when the sound does not open, as the
// source preparation does), reads to the end, asks for the frame-count estimate, then seeks by
// index to the middle, the start, the last frame, frame 1 and two past the end, reading a few
// frames after each seek; then it reads again into frames of its own, as the render does. The
// older reader opens the sound alone, as the audio synchronisation does, seeks it and reads a few
// frames, and opens the video and seeks it.
inline WorkoutCounts workOut(const std::string& path)
{
    WorkoutCounts counts;
    avp::AudioVideoReader3 reader;
    counts.opened = reader.open(path, true, -1, true, avp::PixelTypeBGR24) ||
                    reader.open(path, false, -1, true, avp::PixelTypeBGR24);
    if (counts.opened)
    {
        avp::AudioVideoFrame frame;
        while (reader.read(frame))
        {
            counts.frames++;
            counts.videoFrames += frame.mediaType == 1;
        }
        counts.estimate = reader.getVideoNumFramesEstimate();
        const int n = counts.videoFrames;
        for (int index : {n / 2, 0, n - 1, 1, n + 1})
        {
            if (reader.seekByIndex(index))
                counts.seeks++;
            for (int k = 0; k < 3 && reader.read(frame); k++)
                counts.framesAfterSeeks++;
        }
        reader.close();
    }

    // The render's decode threads read into frames of their own, sound resampled to 16 bits and
    // pictures kept in planar 4:2:0 (converted when the decoder gives another format).
    if (reader.open(path, true, AV_SAMPLE_FMT_S16, true, avp::PixelTypeYUV420P) ||
        reader.open(path, false, -1, true, avp::PixelTypeYUV420P))
    {
        avp::AudioVideoFrame sound, picture;
        picture.create(reader.getVideoPixelType(), reader.getVideoWidth(), reader.getVideoHeight());
        if (reader.getAudioSampleRate() > 0)
            sound.create(reader.getAudioSampleType(), reader.getAudioNumChannels(), reader.getAudioChannelLayout(),
                         std::max(1, reader.getAudioNumSamples()));
        int mediaType = -1;
        while (reader.read(sound, picture, mediaType))
            counts.framesIntoOwnFrames++;
        if (reader.seekByIndex(1) && reader.read(sound, picture, mediaType))
            counts.framesIntoOwnFrames++;
        reader.close();
    }

    avp::AudioVideoReader older;
    avp::PlainAudioVideoFrame plain;
    if (older.open(path, true, false, avp::PixelTypeBGR24))
    {
        older.seek(500000, 0);
        for (int k = 0; k < 3 && older.read(plain); k++)
            counts.framesAfterSeeks++;
    }
    if (older.open(path, false, true, avp::PixelTypeBGR24))
    {
        for (long long int time : {1000000LL, 0LL})
        {
            older.seek(time, 1);
            for (int k = 0; k < 3 && older.read(plain); k++)
                counts.framesAfterSeeks++;
        }
    }
    return counts;
}

} // namespace readertest

#pragma once

// Synchronisation of the videos of a rig by their sound: a stretch of sound of every video is
// reduced to a coarse signal of window means, the signals are voted on, and the voted offsets
// become video frames.

#include "SyncVote.h"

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

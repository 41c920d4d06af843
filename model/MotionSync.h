#pragma once

// Synchronisation of the videos of a rig by its motion: all cameras turn together, so the turn
// between successive frames, seen by each camera, is one motion shifted by that camera's offset.
// Every second frame is aligned against the frame analysed before it (ORB features, a RANSAC
// homography check and an orientation-only optimisation of a two-image panorama); one of the
// three angle series of each video becomes its signal for the offset vote.

#include "ControlPoint.h"
#include "SyncVote.h"

#include <array>
#include <string>
#include <vector>

// Yaw, pitch and roll in degrees, one value per video frame.
typedef std::array<std::vector<float>, 3> MotionSeries;

// Offsets of the videos, in frames, from `range` seconds of motion after each video's start
// time (whole seconds). The videos are read for their pictures only. No vote runs, and the map
// is empty, when fewer than two frames can be analysed or some video delivers fewer than two;
// the map is empty after a cancel.
SyncResult syncVideosByMotion(const QStringList& videoPaths, const QVector<qint64>& startTimes, int range,
                              QProgressDialog* dialog);

// Reads up to `frameCount` frames of every video from its start frame (counted from the video's
// first frame, whatever time stamp the container starts at) and estimates on every even frame the turn from the frame two before; frame 0, odd frames and
// frames without an estimate hold (0, 0, 0). Each video's series end with the last frame it
// delivered. The dialog advances by `progressStep` per frame. False when it was cancelled.
bool motionSignal(const std::vector<std::string>& videoPaths, int frameCount,
                  const std::vector<int>& startFrames, QProgressDialog* dialog, float progressStep,
                  std::vector<MotionSeries>& series);

// Yaw, pitch and roll (degrees) of the current frame ("file1.jpg") against the reference frame
// ("file0.jpg"), both width x height, 135-degree full-frame fisheyes, from control points
// between them.
void twoFrameRotation(int width, int height, const CPointVector& points, float rotation[3]);

// Chooses and smooths one series per video: when the videos agree on how their motion energy
// spreads over the three axes, the axis with the most energy over all videos (yaw for six
// videos); otherwise each video's own strongest axis. False when some video has no motion at
// all (its energies stay zero and its yaw series is used).
bool motionAxisSignals(const std::vector<MotionSeries>& series, std::vector<std::vector<float>>& videoSignals,
                       int count);

// out[t] = k0 x[t-1] + k1 x[t] + k2 x[t+1]; missing neighbours at the ends count as zero.
void smooth3(const std::vector<float>& input, const float kernel[3], std::vector<float>& output);

// Normalised dot product of a and b over their own lengths; 0 when either is all zero.
float dotProduct(const std::vector<float>& a, const std::vector<float>& b);

#pragma once

// Synchronisation of the videos of a rig by its motion: all cameras turn together, so the turn
// between successive frames, seen by each camera, is one motion shifted by that camera's offset.
// Every second frame is aligned against the frame analysed before it (ORB features, a RANSAC
// homography check and an orientation-only optimisation of a two-image panorama); one of the
// three angle series of each video becomes its signal for the offset vote.

#include "ControlPoint.h"
#include "SyncVote.h"

#include <opencv2/core.hpp>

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
// first frame, whatever time stamp the container starts at), each at its place: its frame index
// less the start frame, so that a frame the camera lost leaves its place empty. It estimates on
// every even place the turn from the even place analysed before (a turn across a lost frame is
// shared evenly by the even places it spans); place 0, odd places, lost frames and frames
// without an estimate hold (0, 0, 0). Each estimate from frame 4 to the last but one becomes the median of itself and its
// two neighbours (medianOfEstimates); then each even frame's estimate is shared between it and the
// odd frame before it (spreadOverFrames). Each video's series end with the place of the last
// frame it delivered. The dialog advances by `progressStep` per frame. False when it was cancelled.
// `held` (when given) gets per video one flag per place of its series: 0 where the signal made
// from it holds no turn of its own, that is at a lost place and wherever a turn shared across one
// reaches (from four places before the shared estimates to three after them), 1 elsewhere (the
// vote leaves the places of 0 out).
// `keyFrames` (when given) gets per video the places of its pictures the decoder took as coded on
// their own (key frames and other intra pictures), ascending. `keyStepShares` (when given) gets per
// video the share of its turn estimates that keeps step with its key frames (the mean, over the
// range, of the estimates as many places after their key frame), where its key frames lie more than
// a few frames apart and the range holds four or more intervals of them; 0 elsewhere.
bool motionSignal(const std::vector<std::string>& videoPaths, int frameCount,
                  const std::vector<int>& startFrames, QProgressDialog* dialog, float progressStep,
                  std::vector<MotionSeries>& series, std::vector<std::vector<unsigned char>>* held = nullptr,
                  std::vector<std::vector<int>>* keyFrames = nullptr,
                  std::vector<float>* keyStepShares = nullptr);

// Yaw, pitch and roll (degrees) of the current frame ("file1.jpg") against the reference frame
// ("file0.jpg"), both width x height, 135-degree full-frame fisheyes, from control points
// between them.
void twoFrameRotation(int width, int height, const CPointVector& points, float rotation[3]);
// The same for a lens of `hfov` degrees across the width of its picture, width x height, the
// points counted from that picture's corner.
void twoFrameRotation(int width, int height, const CPointVector& points, float rotation[3], float hfov);

// Where the picture of the lens lies in a luma frame: for a circular fisheye, the square about
// its image circle (found by the black surround left and right of it); otherwise the whole frame.
cv::Rect lensImage(const cv::Mat& luma);

// Chooses and smooths one series per video: when the videos agree on how their motion energy
// spreads over the three axes, the axis with the most energy over all videos (yaw for six
// videos); otherwise every video's turning speed (rotationSpeed). False when some video has no
// motion at all (its energies stay zero).
// `sameWay` (when given) becomes true when every camera's signal turns the same way as the
// others' where they align: turning speeds, and yaw, which the rig's turn about the vertical
// gives every upright camera alike. A camera facing backwards sees the rig's pitch and roll
// reversed, so two signals of those axes may align where they correlate negatively.
bool motionAxisSignals(const std::vector<MotionSeries>& series, std::vector<std::vector<float>>& videoSignals,
                       int count, bool* sameWay = nullptr);

// The turning speed of a video, sqrt(yaw^2 + pitch^2 + roll^2) per frame, smoothed like an axis
// and less its mean: the one measure of the rig's motion that every camera shares, whichever
// way it faces.
void rotationSpeed(const MotionSeries& series, std::vector<float>& output);

// Replaces every estimate (even index) from index 4 up to the last but one by the median of
// itself and the estimates two before and two after. An encoder's key frame, or a frame pair
// without an estimate, disturbs one estimate at the same frame of every video; left in, such
// disturbances pull the offsets of all videos towards each other.
void medianOfEstimates(std::vector<float>& values);

// The turn from frame t - 2 to frame t (t even, from 2 on) is half frame t - 1's and half frame
// t's: a series of every second frame alone compares with another camera's only at even lags,
// so a camera late by an odd number of frames came out one frame early.
void spreadOverFrames(std::vector<float>& values);

// out[t] = k0 x[t-1] + k1 x[t] + k2 x[t+1]; missing neighbours at the ends count as zero.
void smooth3(const std::vector<float>& input, const float kernel[3], std::vector<float>& output);

// Normalised dot product of a and b over their own lengths; 0 when either is all zero.
float dotProduct(const std::vector<float>& a, const std::vector<float>& b);

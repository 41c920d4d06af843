#pragma once

// What the render hands to the whole-video task's init, worked out from the main window's state
// and the output settings dialog's answers, in the order init takes them.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class OutputConfig;

struct RenderArguments
{
    std::vector<std::string> videoPaths; // UTF-8
    std::vector<int> startFrames;        // export begin plus each video's offset
    int audioIndex = -1;                 // -1: no sound
    std::string paramFile;               // local 8-bit encoding
    std::string projectFile;             // local 8-bit encoding
    std::string logoFile;                // UTF-8, empty when the logo is off
    int logoAngle = 0;                   // degrees
    int blendType = 1;                   // multiband
    std::string outputPath;              // UTF-8
    int width = 0;
    int height = 0;
    int videoBitRate = 0; // bits per second, at most kMaxVideoBitRate
    std::string encoderName;
    std::string preset;
    int frameCount = 0;
};

// The dialog's answers that the render reads after OK.
struct RenderChoice
{
    QString outputPath;
    int width = 0;
    int height = 0;
    int bitRateKbps = 0;
    int encoderIndex = 0; // 0 X264, 1 Intel Quick Sync Video, 2 Nvidia NVENC
    int qualityIndex = 1; // 0 Low, 1 Medium, 2 High
    int audioChoice = 0;  // index in audioSourceList: 0 "No Audio", then one entry per video
};

// The task takes the bit rate in bits per second as an int: a higher rate in the dialog's kb/s is
// bounded to the largest whole number of kb/s it can hold.
constexpr int kMaxVideoBitRate = 2147483000;

// "h264" for x264 (index 0 and anything unknown), "h264_qsv" for 1, "nvenc_h264" for 2.
std::string encoderNameForIndex(int encoderIndex);
// "fast" for quality 0, "slow" for 2, "medium" otherwise.
std::string presetForQuality(int qualityIndex);

// "No Audio" followed by each video's file name without its folder.
QStringList audioSourceList(const QStringList& videoPaths);

// offsets: one synchronisation offset per video, in frames. The export range is [begin, end).
RenderArguments makeRenderArguments(const QStringList& videoPaths, const std::vector<qint64>& offsets,
                                    int exportBegin, int exportEnd, const RenderChoice& choice,
                                    const OutputConfig& config, const QString& paramFile,
                                    const QString& projectFile);

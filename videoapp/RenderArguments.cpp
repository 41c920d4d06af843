/*
 * Translates the dialog's choices and the window's state into the plain values the render task
 * takes. List positions become encoder and preset names, the audio choice becomes a video index,
 * and the export range becomes start frames and a count. Nothing is checked for existence here.
 */
#include "RenderArguments.h"

#include "OutputConfig.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

std::string encoderNameForIndex(int encoderIndex)
{
    switch (encoderIndex)
    {
    case 1:
        return "h264_qsv";
    case 2:
        return "nvenc_h264";
    default:
        return "h264";
    }
}

std::string presetForQuality(int qualityIndex)
{
    switch (qualityIndex)
    {
    case 0:
        return "fast";
    case 2:
        return "slow";
    default:
        return "medium";
    }
}

QStringList audioSourceList(const QStringList& videoPaths)
{
    // "No Audio" must stay first: makeRenderArguments subtracts 1 from the chosen position.
    QStringList list{QCoreApplication::translate("MainWindow", "No Audio")};
    for (const QString& path : videoPaths)
        list << QFileInfo(path).fileName();
    return list;
}

RenderArguments makeRenderArguments(const QStringList& videoPaths, const std::vector<qint64>& offsets,
                                    int exportBegin, int exportEnd, const RenderChoice& choice,
                                    const OutputConfig& config, const QString& paramFile,
                                    const QString& projectFile)
{
    RenderArguments arguments;
    for (int i = 0; i < videoPaths.size(); ++i)
    {
        arguments.videoPaths.push_back(videoPaths[i].toUtf8().toStdString());
        const qint64 offset = i < int(offsets.size()) ? offsets[size_t(i)] : 0;
        // With export begin 100 and offset -20, the video starts at frame 80; a video without an
        // offset starts at 100.
        arguments.startFrames.push_back(exportBegin + static_cast<int>(offset));
    }
    // Choice 0 gives -1, no sound; choice 1 gives 0, the first video.
    arguments.audioIndex = choice.audioChoice - 1;
    arguments.paramFile = QFile::encodeName(paramFile).toStdString();
    arguments.projectFile = QFile::encodeName(projectFile).toStdString();
    if (config.logoUsage)
        arguments.logoFile = config.logoFilePath.toUtf8().toStdString();
    arguments.logoAngle = config.logoFov;
    arguments.blendType = 1;
    arguments.outputPath = choice.outputPath.toUtf8().toStdString();
    arguments.width = choice.width;
    arguments.height = choice.height;
    // Multiplied as long long, since 3000000 kb/s is 3000000000 bits and overflows an int; the
    // clamp then gives 2147483000. 8000 kb/s becomes 8000000.
    arguments.videoBitRate =
        static_cast<int>(std::clamp<long long>(choice.bitRateKbps * 1000LL, 0, kMaxVideoBitRate));
    arguments.encoderName = encoderNameForIndex(choice.encoderIndex);
    arguments.preset = presetForQuality(choice.qualityIndex);
    // The end frame is exclusive: 100 to 250 renders 150 frames.
    arguments.frameCount = exportEnd - exportBegin;
    return arguments;
}

/*
 * Collects the main window's state into a ProjectFile value ready to save, and supplies two inputs
 * around it: the camera records to export and the list of synchronisation parameter files. Lists
 * shorter than the video list are filled up with defaults rather than refused.
 */
#include "ProjectRecord.h"

#include "AppPaths.h"
#include "ContourMask.h"
#include "PhotoParamFile.h"

#include <QDir>

ProjectFile makeProjectRecord(int stage, const QStringList& videos, const std::vector<qint64>& offsets,
                              const std::vector<PhotoParam>& records, const CPointVector& controlPoints,
                              const CPUPanoramaPreviewTask* previewTask)
{
    ProjectFile project;
    GlobalInfo& info = project.globalInfo;
    info.state = stage;
    info.startTime = 0;
    info.searchTime = 30;
    // front() on an empty vector is undefined, so without records the lens values come from a
    // default PhotoParam.
    const PhotoParam first = records.empty() ? PhotoParam() : records.front();
    info.imageType = first.imageType;
    info.cropMode = first.cropMode;
    info.hfov = first.hfov;
    info.vfov = first.vfov;
    info.alpha = first.alpha;
    info.beta = first.beta;
    info.gamma = first.gamma;
    info.shiftX = first.shiftX;
    info.shiftY = first.shiftY;
    info.shearX = first.shearX;
    info.shearY = first.shearY;

    for (int i = 0; i < videos.size(); ++i)
    {
        const PhotoParam record = size_t(i) < records.size() ? records[size_t(i)] : PhotoParam();
        ProjectVideo video;
        video.path = videos[i];
        video.syncFrame = size_t(i) < offsets.size() ? offsets[size_t(i)] : 0;
        video.cropLeft = record.cropX;
        // Widened before adding: x 2000000000 plus width 1000000000 would overflow 32 bits.
        // writeParamFile subtracts the edges again to regain the width.
        video.cropRight = int64_t(record.cropX) + record.cropWidth;
        video.cropTop = record.cropY;
        video.cropBottom = int64_t(record.cropY) + record.cropHeight;
        video.circleX = record.circleX;
        video.circleY = record.circleY;
        video.circleR = record.circleR;
        video.yaw = record.yaw;
        video.pitch = record.pitch;
        video.roll = record.roll;
        project.videos.push_back(video);
    }
    project.controlPoints = controlPoints;
    if (previewTask &&
        !getContourMasks(*previewTask, std::vector<int>(size_t(videos.size()), 0), project.contours))
        project.contours.clear();
    return project;
}

std::vector<PhotoParam> exportRecords(const std::string& paramFile, const std::vector<PhotoParam>& windowRecords,
                                      int videoCount)
{
    std::vector<PhotoParam> fromFile;
    // A file that does not load falls back too. One with more records than videos is returned
    // whole.
    if (!loadPhotoParamsXml(paramFile, fromFile) || int(fromFile.size()) < videoCount)
        return windowRecords;
    return fromFile;
}

QStringList syncParameterFiles()
{
    // Joined without a separator, so sphaerionFolder has to end in one.
    const QDir folder(sphaerionFolder() + "syncparameter");
    QStringList files;
    // Without the Hidden flag, QDir would leave hidden files out.
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        files << entry.absoluteFilePath();
    return files;
}

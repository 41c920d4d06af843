#pragma once

// A project: the input videos with their synchronisation offsets, crops and orientations, the lens
// shared by all cameras, the stage the work has reached, the seam masks and the control points.
// Saved as XML ("*.tqr", and project.xml before a render):
//
//   Root
//     GlobalInfo  STATE STARTTIME SEARCHTIME IMAGETYPE CROPMODE HFOV VFOV Alpha Beta Gamma
//                 ShiftX ShiftY ShearX ShearY
//     VIDEO       VIDEONAME SYNCFRAME CROPLEFT CROPRIGHT CROPTOP CROPBOTTOM YAW PITCH ROLL
//                 CircleX CircleY CircleR                                      (one per video)
//     Contours    Contour Width= Height= Begin= End= / Video ID= / Points "x y x y ..."
//     ControlPoints  CP  NO1 NO2 X1 Y1 X2 Y2 SysUser Error
//
// Values are element texts (doubles with six significant digits, classic locale); readers find
// children by name. The lens circle of each video ("CircleX" ...) is optional when read: files
// written before it was kept read as 0, the reprojection's default circle. A control point's mode
// is not stored. "Contours" is read by the preview's contour reader, not here.

#include "ContourMask.h"
#include "ControlPoint.h"

#include <QString>

#include <cstdint>
#include <vector>

class TiXmlElement;

struct ProjectVideo
{
    QString path;
    int64_t syncFrame = 0; // start offset in frames
    int64_t cropLeft = 0;  // crop edges in source pixels: right = x + width, bottom = y + height
    int64_t cropRight = 0;
    int64_t cropTop = 0;
    int64_t cropBottom = 0;
    double yaw = 0; // degrees
    double pitch = 0;
    double roll = 0;
    int32_t circleX = 0; // lens circle in source pixels; radius 0: none set
    int32_t circleY = 0;
    int32_t circleR = 0;
};

struct GlobalInfo
{
    int64_t startTime = 0;
    int64_t searchTime = 0;
    int64_t imageType = 0;
    int64_t cropMode = 0;
    int64_t state = 0; // 0 videos imported, 1 synchronised, 2 parameters computed
    double hfov = 0;
    double vfov = 0;
    double alpha = 0;
    double beta = 0;
    double gamma = 0;
    double shiftX = 0;
    double shiftY = 0;
    double shearX = 0;
    double shearY = 0;
};

class ProjectFile
{
public:
    std::vector<ProjectVideo> videos;
    CPointVector controlPoints;
    std::vector<ContourMaskGroup> contours;
    GlobalInfo globalInfo;

    // True when the file holds "Root" with at least one "VIDEO", a "GlobalInfo" and readable
    // control points, every required child present and convertible. After a failure the record
    // may hold part of the file; callers discard it.
    bool load(const QString& path);
    // Writes the whole project, replacing the file once it is complete. False when it cannot be
    // written; the previous file then stays.
    bool save(const QString& path) const;
    // One camera record per video, the lens from GlobalInfo, written as a photo-parameter file.
    // False when that file cannot be written.
    bool writeParamFile(const QString& path) const;

private:
    static bool readVideo(const TiXmlElement* element, ProjectVideo& video);
    static bool readGlobalInfo(const TiXmlElement* element, GlobalInfo& info);
    static void writeVideo(TiXmlElement& root, const ProjectVideo& video);
    static void writeGlobalInfo(TiXmlElement& root, const GlobalInfo& info);
    void writeContours(TiXmlElement& root) const;
};

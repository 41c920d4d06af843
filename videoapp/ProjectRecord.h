#pragma once

// The project record that both project saves write (the user's "*.tqr" and project.xml before
// each render), made from the main window's state.

#include "ControlPoint.h"
#include "PhotoParam.h"
#include "ProjectFile.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class CPUPanoramaPreviewTask;

// Stage, start time 0 and search time 30; lens type, crop mode and lens values from the first
// camera record. Each video keeps its own crop, lens circle and orientation from record i (the
// records are one per video; missing ones count as zero). The preview task's seam masks become
// contour groups with zero offsets, so that their ranges stay per-video frame indexes, the form a
// loaded project hands back to the task; a task that is not initialised gives none.
ProjectFile makeProjectRecord(int stage, const QStringList& videos, const std::vector<qint64>& offsets,
                              const std::vector<PhotoParam>& records, const CPointVector& controlPoints,
                              const CPUPanoramaPreviewTask* previewTask);

// The camera records for project.xml: those of the parameter file, or the window's own when the
// file holds fewer records than there are videos.
std::vector<PhotoParam> exportRecords(const std::string& paramFile, const std::vector<PhotoParam>& windowRecords,
                                      int videoCount);

// The plain files (no folders) directly inside <Documents>/Sphaerion/syncparameter/, absolute,
// in the folder listing's order.
QStringList syncParameterFiles();

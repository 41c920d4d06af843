#pragma once

// The save settings of the panorama: what the save dialog edits and the configuration tree keeps
// between runs.

#include <QDir>
#include <QStandardPaths>
#include <QString>

namespace lumivaste
{

struct SavePanoConf
{
    // The panorama file defaults to <Documents>/output/pano.jpg.
    SavePanoConf()
        : PanoFn(QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                                          "/output/pano.jpg"))
    {
    }
    virtual ~SavePanoConf() = default;
    SavePanoConf(const SavePanoConf&) = default;
    SavePanoConf& operator=(const SavePanoConf&) = default;

    QString PanoFn;          // full path of the saved panorama
    int Type = 0;            // 0 spherical, 1 cube strip
    int SaveWidth = 4000;    // pixels
    int SaveHeight = 2000;   // pixels
    int ImgExt = 0;          // 0 JPEG, 1 PNG, 2 TIFF, 3 BMP
    int Bit = 8;             // bits per channel
    int JPGCompression = 90; // JPEG quality
};

} // namespace lumivaste

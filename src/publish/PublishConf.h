#pragma once

// The settings of one virtual-tour publication with their defaults. The configuration tree keeps
// one record, stored as the element "PublishConf" of its file, and the publish command hands a
// copy to the tour driver. Angles in degrees.

#include <QString>

#include <cstdint>

class TiXmlElement;

namespace lumivaste
{

// The program's folder, with the native separator at the end.
QString applicationFolderWithSeparator();
// <Documents>/output/ with the native separator at the end: where tours and saved panoramas go
// unless the user chooses otherwise (the program's own folder is not writable).
QString outputFolderWithSeparator();

struct PublishConf
{
    PublishConf();
    // Every field back to its default.
    void setDefaults();

    // Reads the child "PublishConf" of the configuration file's root. Every field that is missing
    // or does not convert keeps its value; false when that happened to any field the element
    // stores, or when the element is missing. The view limits are stored minimum, start,
    // maximum; the QTVR field is not read back.
    bool read(const TiXmlElement* root);
    // Appends a new "PublishConf" element to `root`. An empty panorama file name becomes "pano",
    // in the record too.
    bool write(TiXmlElement* root);

    bool PublishFlash = true;
    bool PublishHtml5 = true;
    bool PublishQTVR = false; // stored only
    QString SoundFn;
    bool Sound2Flash = false;
    bool Sound2Html5 = false; // stored only
    double PanMax = 180, PanMin = -180, PanInit = 0;
    double TiltMax = 90, TiltMin = -90, TiltInit = 0;
    double FovMax = 100, FovMin = 10, FovInit = 70;
    double FileSize = 100000; // bytes of the panorama file; set by the publish command
    int32_t ViewPortWidth = 640, ViewPortHeight = 480;
    QString PublishName = "Pano";
    QString PublishDir;      // receives the tour folder
    int32_t PanoType = 1;    // 1 equirectangular, 2 cube strip
    QString PanoFileName;    // the saved panorama image
};

} // namespace lumivaste

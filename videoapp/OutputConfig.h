#pragma once

// The stitching and output choices kept from one run to the next, in
// <Documents>/Sphaerion/MarquellVideo.conf: read when the record is made, written when it is
// destroyed. The output settings dialog edits the fields directly, the render reads them. Fields
// marked "kept" are read and written back without being used.

#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;

class OutputConfig
{
public:
    OutputConfig();
    ~OutputConfig();
    OutputConfig(const OutputConfig&) = delete;
    OutputConfig& operator=(const OutputConfig&) = delete;

    // The file's path.
    static QString filePath();

    // True when the file was opened and read without an XML error. A wrong root or version
    // stops the reading with every field unchanged; unknown elements are skipped.
    bool readOutputConfig();
    // True when the whole file was written; a failed write keeps the previous file.
    bool writeOutputConfig();

    // StichParam
    bool checkFlag = false; // kept
    QString paramFilePath;  // kept
    QString ptFilePath;     // kept
    int panoWidth = 2048;
    int panoHeight = 1024;
    int mergIndex = 1;        // kept
    bool resAutoCheck = true; // kept
    bool isCuda = false;      // render on the GPU
    int resIndex = 0;         // index in the dialog's resolution list (0 .. 3)
    // SendStream, all kept except codecRate
    int streamResIndex = 0;
    bool streamResAutoCheck = true;
    bool codecRateAutoCheck = false;
    int streamWidth = 2048;
    int streamHeight = 1024;
    int codecQualify = 1;
    int codecRate = 15000; // video bit rate, kb/s
    int streamCodecFormat = 0;
    QString streamAddress = QStringLiteral("rtsp://127.0.0.1/test.sdp");
    bool isSendData = true;
    // SaveLocal
    int qualify = 1;          // 0 "Low", 1 "Medium", 2 "High"
    int codecFormat = -1;     // 0 X264, 1 Intel Quick Sync Video, 2 Nvidia NVENC; -1 not chosen yet
    int localCodecRate = 8196; // kept
    QString saveFilePath;     // output video file
    // LensParam, kept
    int lensType = 1;
    float lensFov = 180;
    // SaveLocal: the nadir logo
    bool logoUsage = false;
    QString logoFilePath;
    int logoFov = 36; // degrees the logo covers

private:
    void readStichParam(QXmlStreamReader& reader);
    void readLensParam(QXmlStreamReader& reader);
    void readSendStream(QXmlStreamReader& reader);
    void readSaveLocal(QXmlStreamReader& reader);
    void writeStichParam(QXmlStreamWriter& writer) const;
    void writeLensParam(QXmlStreamWriter& writer) const;
    void writeSendStream(QXmlStreamWriter& writer) const;
    void writeSaveLocal(QXmlStreamWriter& writer) const;
};

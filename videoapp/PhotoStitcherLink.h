#pragma once

// The video stitcher's side of the exchange with the photo stitcher "Lumivaste" (the blocks and
// their layout are in ExchangeBlocks.h):
//
//   saveCurrentFrames    the current frame of every video as a JPEG file under
//                        <Documents>/Sphaerion/shared/, one distinct file per video
//   openSharedService    listen on "VRSharedService" and start "Lumivaste -shared" from the
//                        program's folder
//   on connection        fill "VRSharedMemory1" with the frame paths, the camera records and the
//                        control points, then write "SendData"
//   on "SendData"        read "VRSharedMemory2", check it, update the window's camera records in
//                        place and its control points, write param.xml, emit paramsApplied(changed)
//   endSession           the work the photo stitcher edits is gone: its connection is closed, so
//                        nothing it sends afterwards reaches the work that replaced it
//
// The window lends its work (videos, current frames, camera records, control points, param.xml
// path) and keeps it alive while the link exists. Camera records are updated element by element
// in the same vector: the video players hold pointers into it.

#include "ControlPoint.h"
#include "PhotoParam.h"

#include <opencv2/core.hpp>

#include <QObject>
#include <QProcess>
#include <QSharedMemory>
#include <QStringList>

#include <vector>

class QLocalServer;
class QLocalSocket;
class QWidget;

class PhotoStitcherLink : public QObject
{
    Q_OBJECT

public:
    struct Work
    {
        const QStringList* videos = nullptr;
        const std::vector<cv::Mat>* frames = nullptr; // 8-bit BGR, one per video (may be fewer)
        std::vector<PhotoParam>* params = nullptr;
        CPointVector* points = nullptr;
        const QByteArray* paramFile = nullptr; // param.xml, local 8-bit encoding
    };

    // `window` is the parent of the link and of its message boxes.
    PhotoStitcherLink(const Work& work, QWidget* window);
    // Stops listening and ends a photo stitcher still running (at most about 3 s).
    ~PhotoStitcherLink() override;

    // Empties (or makes) the shared folder and writes the frame of each video that has one.
    // Returns the number of files written.
    int saveCurrentFrames();

    // Listens (once) and starts the photo stitcher unless it already runs; the connection it makes
    // gets the frame block. False when the server cannot listen or the program is missing (then
    // the "Error!" box was shown).
    bool openSharedService();

    // The work the photo stitcher was given is being replaced: closes every connection (so that
    // what a photo stitcher still open sends afterwards reaches nothing; it tells its user) and
    // drops a send still pending. The photo stitcher itself stays open until its user closes it.
    void endSession();

    // <Documents>/Sphaerion/shared/ and the frame file of each video in it: the video's base name
    // (up to its first dot) with ".jpg", and "_1", "_2"... before it for repeated base names.
    static QString sharedFolder();
    QStringList framePaths() const;

    // The photo stitcher beside this program: <program folder>/Lumivaste, unless set otherwise.
    static QString defaultProgramPath();
    QString programPath() const { return m_program; }
    void setProgramPath(const QString& path) { m_program = path; }

    bool isPhotoStitcherRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 photoStitcherPid() const { return m_process.processId(); }

signals:
    void photoStitcherStarted();
    void photoStitcherFinished(int exitCode, QProcess::ExitStatus exitStatus);
    // The frame block was made and announced.
    void frameBlockSent(int bytes);
    // The records that came back are in the window's vectors and in param.xml: time to reload the
    // preview and show the current position again. `changed` is false when they equal, record for
    // record and point for point, what the window held.
    void paramsApplied(bool changed);
    // A block that came back was refused; nothing changed.
    void paramsRefused(const QString& reason);

private slots:
    void NewConnectionSlot();
    void ProcessSharedParamSlot();

private:
    void refuse(const QString& reason);

    Work m_work;
    QWidget* m_window;
    QString m_program;
    QProcess m_process;
    QLocalServer* m_server = nullptr;
    QSharedMemory m_outgoing;
    QSharedMemory m_incoming;
    bool m_sendPending = false;
};

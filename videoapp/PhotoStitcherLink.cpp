/*
 * Hands the window's work to a separate photo stitching program and takes the edited records back.
 * The local socket only signals that something is ready; the data itself travels in two shared
 * memory blocks, one for each direction. Opening the service arms a single send, which the next
 * connection uses up, and incoming socket data triggers a read of the returned block. That block
 * is checked in full before the window's vectors are touched. The outgoing block carries only the
 * paths of the images, so the frames have to be saved before the service is opened.
 */
#include "PhotoStitcherLink.h"

#include "AppPaths.h"
#include "AppSettings.h"
#include "ExchangeBlocks.h"
#include "ImageHelpers.h"
#include "IpcNames.h"
#include "Log.h"
#include "PhotoParamFile.h"

#include <opencv2/imgcodecs.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>

#include <cstdarg>

namespace
{

// Where the maker can be reached when the photo stitcher is missing; a setting so that a
// distributor can put its own address.
const QString supportAddressKey = QStringLiteral("General/SupportAddress");
const QString defaultSupportAddress = QStringLiteral("support@marquell.com");

// Wraps logPrintf, which takes a va_list, so that the calls below can pass plain arguments.
void logLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    logPrintf(format, args);
    va_end(args);
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    // The box is made without standard buttons so that the label of its only button goes through
    // this program's own translations.
    box.addButton(QObject::tr("OK"), QMessageBox::AcceptRole);
    box.exec();
}

} // namespace

PhotoStitcherLink::PhotoStitcherLink(const Work& work, QWidget* window)
    : QObject(window), m_work(work), m_window(window), m_program(defaultProgramPath()), m_process(this)
{
    // Queued connections and signal spies can carry the exit status only once its type is
    // registered.
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    // The child's output goes where ours goes instead of piling up unread.
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The child reads end of file at once instead of waiting for input that never comes.
    m_process.setStandardInputFile(QProcess::nullDevice());
    connect(&m_process, &QProcess::started, this, &PhotoStitcherLink::photoStitcherStarted);
    connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &PhotoStitcherLink::photoStitcherFinished);
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failed start is logged here, because finished is not emitted for it. A crash also
        // raises an error, but it reaches the window through photoStitcherFinished.
        if (error == QProcess::FailedToStart)
            logLine("Warning in PhotoStitcherLink::openSharedService, %s could not be started: %s",
                    qPrintable(programPath()), qPrintable(m_process.errorString()));
    });
}

PhotoStitcherLink::~PhotoStitcherLink()
{
    // The window is going away: nothing it connected may run any more.
    m_process.disconnect(this);
    // Waiting for the process below can still deliver its signals. The disconnect cuts them off
    // from this object, and blocking stops this object's own signals to the window.
    blockSignals(true);
    if (m_server)
        m_server->close();
    if (m_process.state() != QProcess::NotRunning)
    {
        m_process.terminate();
        // The program is first asked to close and gets 1.5 s for it. Only then is it killed, with
        // up to 1 s more to wait for its end, so the wait is 2.5 s at most.
        if (!m_process.waitForFinished(1500))
        {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
}

QString PhotoStitcherLink::sharedFolder()
{
    // Joined without a separator, so sphaerionFolder has to end with one.
    return QDir::toNativeSeparators(sphaerionFolder() + QStringLiteral("shared"));
}

QString PhotoStitcherLink::defaultProgramPath()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/Lumivaste"));
}

// The result depends only on the list of videos and its order. saveCurrentFrames and
// NewConnectionSlot each call it, and the paths sent match the files written as long as that list
// has not changed in between.
QStringList PhotoStitcherLink::framePaths() const
{
    // Two videos with one base name (a/cam.mp4, b/cam.mp4) get files of their own: the photo
    // stitcher makes one image per distinct path and then refuses the count.
    const QString folder = sharedFolder() + QDir::separator();
    QStringList paths;
    QSet<QString> used;
    for (const QString& video : *m_work.videos)
    {
        const QString base = QFileInfo(video).baseName();
        QString name = QStringLiteral("%1.jpg").arg(base);
        // Counts up until the name is free, which also covers a video whose own name looks like a
        // numbered one: cam, cam and cam_1 give cam.jpg, cam_1.jpg and cam_1_1.jpg.
        for (int i = 1; used.contains(name); ++i)
            name = QStringLiteral("%1_%2.jpg").arg(base).arg(i);
        used.insert(name);
        paths << folder + name;
    }
    return paths;
}

int PhotoStitcherLink::saveCurrentFrames()
{
    const QString folder = sharedFolder();
    // Old images are cleared first, so frames of an earlier set of videos do not linger beside the
    // new ones.
    if (QFileInfo(folder).isDir())
        imagehelpers::removeDir(folder, false);
    else
        QDir().mkpath(folder);

    const QStringList paths = framePaths();
    const std::vector<cv::Mat>& frames = *m_work.frames;
    int written = 0;
    // Path i, frame i and video i belong together. The loop ends at the shorter list, since there
    // may be fewer frames than videos.
    for (int i = 0; i < paths.size() && i < static_cast<int>(frames.size()); ++i)
    {
        // Skipped without shifting the index: with three videos and an empty second frame, files
        // one and three are written under their own names and the result is 2.
        if (frames[i].empty())
            continue;
        bool ok = false;
        // imwrite can report failure by returning false or by throwing, for instance when it has
        // no encoder for the file type. Both end in the log line below, and the remaining frames
        // are still tried.
        try
        {
            ok = cv::imwrite(paths[i].toLocal8Bit().constData(), frames[i]);
        }
        catch (const cv::Exception& e)
        {
            logLine("Error in PhotoStitcherLink::saveCurrentFrames, %s", e.what());
        }
        if (ok)
            ++written;
        else
            logLine("Error in PhotoStitcherLink::saveCurrentFrames, could not write %s", qPrintable(paths[i]));
    }
    return written;
}

bool PhotoStitcherLink::openSharedService()
{
    if (!m_server)
    {
        m_server = new QLocalServer(this);
        // Only this user's programs may connect: whoever connects is sent the work and may send
        // records back.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &PhotoStitcherLink::NewConnectionSlot);
    }
    // Listening comes before the program is started, so the server is already there when the
    // program tries to connect. Later calls find it listening and skip this step.
    if (!m_server->isListening())
    {
        QString reason;
        if (!ipc::listenServer(*m_server, exchange::serviceName, &reason))
        {
            logLine("Error in PhotoStitcherLink::openSharedService, cannot listen on %s: %s",
                    qPrintable(ipc::userName(exchange::serviceName)), qPrintable(reason));
            return false;
        }
    }

    const QString program = m_program;
    if (!QFileInfo(program).isFile())
    {
        const QString address = appSettings()->value(supportAddressKey, defaultSupportAddress).toString();
        // Built from source, the photo stitcher is a target of its own: say which program is
        // missing and how to make it.
        showBox(m_window, QMessageBox::Information, tr("Error!"),
                tr("Software is not complete,please contact us : ") + address + QStringLiteral("\n\n") +
                    tr("The photo stitcher %1 is missing. Build it beside Sphaerion with:\n"
                       "cmake --build --preset release --target Lumivaste")
                        .arg(QDir::toNativeSeparators(program)));
        return false;
    }

    // Set before the start so that the first connection finds it. If the program is already
    // running, nothing is started and the send waits for the next connection it makes.
    m_sendPending = true;
    if (m_process.state() == QProcess::NotRunning)
    {
        m_process.setProgram(program);
        m_process.setArguments({QStringLiteral("-shared")});
        m_process.start(QIODevice::ReadWrite);
    }
    return true;
}

void PhotoStitcherLink::endSession()
{
    m_sendPending = false;
    if (!m_server)
        return;
    // The blocks keep their layout, and no message but "SendData" exists: the end of the
    // connection is what tells the photo stitcher that its parameters are no longer taken.
    int closed = 0;
    // The server is the parent of the sockets it hands out, so its children are all the
    // connections, including those not yet taken by NewConnectionSlot. The server itself goes on
    // listening.
    for (QLocalSocket* socket : m_server->findChildren<QLocalSocket*>())
    {
        // Cut off before the abort, so data already received cannot reach ProcessSharedParamSlot
        // any more.
        socket->disconnect(this);
        // Has to be checked before abort, which leaves the socket unconnected.
        if (socket->state() != QLocalSocket::UnconnectedState)
            ++closed;
        socket->abort();
        socket->deleteLater();
    }
    if (closed > 0)
        logLine("Info in PhotoStitcherLink::endSession, the work was replaced: %d connection(s) of the photo "
                "stitcher closed, its parameters are no longer taken",
                closed);
}

void PhotoStitcherLink::NewConnectionSlot()
{
    QLocalSocket* socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    // Zero means no limit on the read buffer.
    socket->setReadBufferSize(0);
    connect(socket, &QLocalSocket::readyRead, this, &PhotoStitcherLink::ProcessSharedParamSlot);
    // The exchange ends when the photo stitcher closes its end: the socket goes with it.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A connection that comes without a request from openSharedService gets no block, but its
    // messages are still handled.
    if (!m_sendPending)
        return;
    // One request gives one send. It is used up even if the block cannot be made below;
    // openSharedService has to be called again to arm another.
    m_sendPending = false;

    exchange::BlockContent content;
    content.imagePaths = framePaths();
    content.params = *m_work.params;
    content.points = *m_work.points;
    const QByteArray bytes = exchange::writeFrameBlock(content);
    QString reason;
    // The block has to be complete before the message goes out, because the receiver may read it
    // at once. m_outgoing is a member, so the shared memory stays attached after this slot
    // returns.
    if (!exchange::publishBlock(m_outgoing, exchange::frameBlockName, bytes, &reason))
    {
        logLine("Error in PhotoStitcherLink::NewConnectionSlot, cannot make the shared block %s: %s",
                qPrintable(ipc::userName(exchange::frameBlockName)), qPrintable(reason));
        return;
    }
    socket->write(exchange::message);
    socket->flush();
    logLine("Info in PhotoStitcherLink::NewConnectionSlot, sent %d images, %d camera records and %d control "
            "points (%d bytes)",
            content.imagePaths.size(), static_cast<int>(content.params.size()),
            static_cast<int>(content.points.size()), bytes.size());
    emit frameBlockSent(bytes.size());
}

void PhotoStitcherLink::ProcessSharedParamSlot()
{
    // The arrival is the message; what arrived is dropped so that nothing piles up.
    if (auto* socket = qobject_cast<QLocalSocket*>(sender()))
        socket->readAll();

    QByteArray bytes;
    QString reason;
    if (!exchange::fetchBlock(m_incoming, exchange::paramBlockName, bytes, &reason))
    {
        logLine("Warning in PhotoStitcherLink::ProcessSharedParamSlot, no block %s to read: %s",
                qPrintable(ipc::userName(exchange::paramBlockName)), qPrintable(reason));
        return;
    }
    exchange::BlockContent content;
    // Decoded into a local copy. Everything that can refuse the block comes before the first write
    // to the window's work, so a refusal leaves that work as it was.
    if (!exchange::readParamBlock(bytes, content, &reason))
        return refuse(reason);

    std::vector<PhotoParam>& params = *m_work.params;
    const int videos = m_work.videos->size();
    // Records are matched to videos by position, so the counts have to agree: 5 records for 6
    // videos are refused.
    if (static_cast<int>(content.params.size()) != videos)
        return refuse(QString("%1 camera records for %2 videos").arg(content.params.size()).arg(videos));
    // The window's own vector is checked as well, since the copy below runs over its size and must
    // neither resize it nor read past the received records.
    if (params.size() != content.params.size())
        return refuse(QString("%1 camera records for the %2 the window holds").arg(content.params.size()).arg(params.size()));

    // Control points that refer to videos outside the list are dropped and logged; they do not
    // cause the whole block to be refused.
    for (const QString& line : exchange::dropPointsOutside(content.points, videos))
        logLine("Warning in PhotoStitcherLink::ProcessSharedParamSlot, %s", qPrintable(line));

    // Compared as the exchange writes them: every field, bit for bit.
    exchange::BlockContent held;
    held.params = params;
    held.points = *m_work.points;
    // Has to be worked out before the copy below, after which both sides would be equal. The
    // dropped points are already gone from the received side.
    const bool changed = exchange::writeParamBlock(held) != exchange::writeParamBlock(content);

    for (size_t i = 0; i < params.size(); ++i)
        params[i] = content.params[i];
    *m_work.points = std::move(content.points);
    // Written even when nothing changed, so the file matches the records in memory after an
    // exchange that was applied.
    savePhotoParams(m_work.paramFile->toStdString(), params);
    logLine("Info in PhotoStitcherLink::ProcessSharedParamSlot, applied %d camera records and %d control points%s",
            static_cast<int>(params.size()), static_cast<int>(m_work.points->size()),
            changed ? "" : " (unchanged)");
    // Emitted last, so a receiver already finds the new records in the window's vectors.
    emit paramsApplied(changed);
}

void PhotoStitcherLink::refuse(const QString& reason)
{
    logLine("Warning in PhotoStitcherLink::ProcessSharedParamSlot, parameters refused: %s", qPrintable(reason));
    // The signal goes out before the box, which blocks until the user closes it.
    emit paramsRefused(reason);
    showBox(m_window, QMessageBox::Warning, tr("Warning"),
            tr("The parameters sent back by the photo stitcher were not applied: %1").arg(reason));
}

// Stands in for the photo stitcher in the exchange tests; built as "Lumivaste" beside the test
// programs, where the video stitcher looks for it. Started with "-shared" like the real one, it
// connects to the video stitcher's server through the same helper and, for each "SendData":
//   - writes the frame block's bytes to $SPH_PEER_DIR/block1.bin;
//   - answers with a parameter block chosen by $SPH_PEER_REPLY:
//       none      no answer
//       echo      the records and points received
//       yaw30     the records received, every yaw + 30 degrees, and the points edited
//                 (standin::editedPoints)
//       image7    the records received, the points edited, plus one naming image 7
//       m0        no records, the points received
//       m3        the first three records
//       huge      the record count 2^31 - 1 before the received records
//       cut100    the first 100 bytes of an echo, in a block of 100 bytes
//       file:P    the bytes of file P
// With $SPH_PEER_ANSWER=ontrigger it answers the last block received only when the file
// $SPH_PEER_DIR/send appears (as a user's "Sync Parameter" later on), noting "not connected" instead
// when its connection was closed by then.
// It writes "started <pid>" to $SPH_PEER_DIR/events when it starts, "answered" after answering,
// and exits $SPH_PEER_EXIT_MS milliseconds after answering, or else as $SPH_PEER_ENDING says:
//       (unset)   when the video stitcher disconnects or ends it with SIGTERM
//       stays     like the real photo stitcher, only when ended: on SIGTERM it writes
//                 "terminated", finishes for 300 ms, writes "ended" and exits
//       stubborn  not even on SIGTERM (it writes "SIGTERM ignored"): only SIGKILL ends it
// and at the latest after two minutes. It detaches its blocks before it exits, so that it leaves
// no segment behind (unless killed).

#include "ExchangeBlocks.h"
#include "IpcNames.h"
#include "StandInEdits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSharedMemory>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace
{

QString peerDir;
volatile std::sig_atomic_t terminated = 0;

void onTerminate(int)
{
    terminated = 1;
}

void note(const QByteArray& line)
{
    QFile file(peerDir + "/events");
    if (file.open(QIODevice::Append))
        file.write(line + "\n");
}

QByteArray answerTo(const QByteArray& frameBlock, const QByteArray& mode)
{
    if (mode.startsWith("file:"))
    {
        QFile file(QString::fromLocal8Bit(mode.mid(5)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    exchange::BlockContent content;
    QString error;
    if (!exchange::readFrameBlock(frameBlock, content, &error))
    {
        note("unreadable frame block: " + error.toUtf8());
        return QByteArray();
    }
    content.imagePaths.clear();
    if (mode == "yaw30")
    {
        for (PhotoParam& param : content.params)
            param.yaw += 30;
        content.points = standin::editedPoints(content.points);
    }
    else if (mode == "image7")
    {
        content.points = standin::editedPoints(content.points);
        ControlPoint point;
        point.firstImage = 0;
        point.secondImage = 7;
        point.x1 = point.y1 = point.x2 = point.y2 = 10;
        content.points.push_back(point);
    }
    else if (mode == "m0")
        content.params.clear();
    else if (mode == "m3")
        content.params.resize(std::min<size_t>(3, content.params.size()));
    QByteArray bytes = exchange::writeParamBlock(content);
    if (mode == "huge")
        bytes.replace(0, 4, QByteArray::fromHex("7fffffff"));
    else if (mode == "cut100")
        bytes.truncate(100);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) != "-shared")
    {
        std::fprintf(stderr, "usage: Lumivaste -shared\n");
        return 2;
    }
    peerDir = qEnvironmentVariable("SPH_PEER_DIR", QDir::tempPath());
    const QByteArray mode = qgetenv("SPH_PEER_REPLY");
    const int exitMs = qEnvironmentVariableIsSet("SPH_PEER_EXIT_MS") ? qEnvironmentVariableIntValue("SPH_PEER_EXIT_MS") : -1;
    note("started " + QByteArray::number(QCoreApplication::applicationPid()));
    std::printf("fake photo stitcher %lld started\n", static_cast<long long>(QCoreApplication::applicationPid()));
    std::fflush(stdout);

    const bool onTrigger = qgetenv("SPH_PEER_ANSWER") == "ontrigger";
    QLocalSocket socket;
    QSharedMemory frameBlock;
    QSharedMemory paramBlock;
    QByteArray received;
    auto answer = [&] {
        if (mode.isEmpty() || mode == "none")
            return;
        if (socket.state() != QLocalSocket::ConnectedState)
        {
            note("not connected");
            return;
        }
        QString reason;
        const QByteArray reply = answerTo(received, mode);
        if (reply.isEmpty() || !exchange::publishBlock(paramBlock, exchange::paramBlockName, reply, &reason))
        {
            note("no answer: " + reason.toUtf8());
            return;
        }
        socket.write(exchange::message);
        socket.flush();
        note(socket.state() == QLocalSocket::ConnectedState ? "answered " + QByteArray::number(reply.size())
                                                             : QByteArray("not connected at the write"));
        if (exitMs >= 0)
            QTimer::singleShot(exitMs, &app, &QCoreApplication::quit);
    };
    QObject::connect(&socket, &QLocalSocket::readyRead, [&] {
        socket.readAll();
        QString reason;
        if (!exchange::fetchBlock(frameBlock, exchange::frameBlockName, received, &reason))
        {
            note("no frame block: " + reason.toUtf8());
            return;
        }
        QFile dump(peerDir + "/block1.bin");
        if (dump.open(QIODevice::WriteOnly))
            dump.write(received);
        dump.close();
        note("received " + QByteArray::number(received.size()));
        if (!onTrigger)
            answer();
    });
    QTimer trigger;
    QObject::connect(&trigger, &QTimer::timeout, [&] {
        if (!QFile::exists(peerDir + "/send"))
            return;
        QFile::remove(peerDir + "/send");
        if (received.isEmpty())
            note("nothing received to answer");
        else
            answer();
    });
    if (onTrigger)
        trigger.start(20);
    const QByteArray ending = qgetenv("SPH_PEER_ENDING");
    if (ending.isEmpty())
        QObject::connect(&socket, &QLocalSocket::disconnected, &app, &QCoreApplication::quit);
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onTerminate);
    QTimer terminationCheck;
    QObject::connect(&terminationCheck, &QTimer::timeout, [&app, &ending, &terminationCheck] {
        if (!terminated)
            return;
        terminated = 0;
        if (ending == "stubborn")
        {
            note("SIGTERM ignored");
            return;
        }
        terminationCheck.stop();
        if (ending == "stays")
        {
            note("terminated");
            QTimer::singleShot(300, &app, [&app] {
                note("ended");
                app.quit();
            });
            return;
        }
        app.quit();
    });
    terminationCheck.start(20);
    socket.connectToServer(ipc::userName(exchange::serviceName));
    if (!socket.waitForConnected(10000))
    {
        note("not connected: " + socket.errorString().toUtf8());
        return 1;
    }
    note("connected");
    return app.exec();
}

/*
 * Settles in the constructor which role a process gets: primary, admitted secondary, or a start
 * that passes its project path on and exits. The shared block records the roles and is read and
 * written under the memory lock, while the local server carries the paths. A knock runs from
 * notifyPrimary in the later process to slotConnectionEstablished and knockReceived in the
 * primary, which emits showUp. The organisation and application names must be set before
 * construction, because the key is built from them there.
 */
#include "SingleApplication.h"

#include "IpcNames.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QRegularExpression>
#include <QSharedMemory>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace
{

// A knock carries at most one path; anything longer is not a knock of ours.
constexpr int kMaxKnockBytes = 64 * 1024;
// A knocking process writes its path and closes at once; one that does neither is dropped.
constexpr int kKnockTimeoutMs = 2000;

struct InstanceBlock
{
    quint8 primary;
    quint8 secondaries;
};

} // namespace

QString SingleApplication::instanceKey(const QString& organisation, const QString& application)
{
    QString name = organisation + application;
    name.remove(QRegularExpression(QStringLiteral("[^\\w\\-. ]")));
    return name;
}

QString SingleApplication::projectArgument(const QStringList& arguments)
{
    if (arguments.size() < 2)
        return QString();
    // The complete suffix starts at the first dot of the file name: "tour.tqr" gives "tqr" and
    // passes, "tour.v2.tqr" gives "v2.tqr" and does not.
    const QFileInfo info(arguments.at(1));
    if (info.completeSuffix().compare(QLatin1String("tqr"), Qt::CaseInsensitive) != 0)
        return QString();
    // Resolved here, because a relative path would mean another file to a primary with a different
    // working directory.
    return info.absoluteFilePath();
}

SingleApplication::SingleApplication(int& argc, char** argv, quint8 allowedSecondaries)
    : QApplication(argc, argv)
{
    for (int i = 0; i < argc; ++i)
        if (qstrcmp(argv[i], "--secondary") == 0)
            secondary = true;
    key = instanceKey(organizationName(), applicationName());
    memory = new QSharedMemory();

    // createBlock first removes a block whose holders all ended without detaching.
    if (ipc::createBlock(*memory, key, sizeof(InstanceBlock)))
    {
        startServer(true);
        return;
    }
    if (ipc::attachBlock(*memory, key))
    {
        memory->lock();
        auto* block = static_cast<InstanceBlock*>(memory->data());
        // Secondaries keep the block alive after their primary has ended, so a new start can take
        // the free role; passing false preserves their count.
        if (block->primary == 0)
        {
            // startServer takes this lock itself, so it has to be released first.
            memory->unlock();
            startServer(false);
            return;
        }
        if (secondary && block->secondaries < allowedSecondaries)
        {
            block->secondaries++;
            notifyPrimary();
            memory->unlock();
            return;
        }
        memory->unlock();
    }
    notifyPrimary();
    delete memory;
    memory = nullptr;
    // _exit does not flush the stdio buffers, so pending output would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    // Nothing of this process is worth tearing down: no window, no file, no thread of ours.
    ::_exit(0);
}

SingleApplication::~SingleApplication()
{
    releaseInstance();
}

void SingleApplication::startServer(bool freshBlock)
{
    server = new QLocalServer(this);
    if (!ipc::listenServer(*server, key))
        std::fprintf(stderr, "Warning in SingleApplication::startServer, could not listen: %s\n",
                     qPrintable(server->errorString()));
    connect(server, &QLocalServer::newConnection, this, &SingleApplication::slotConnectionEstablished);

    memory->lock();
    auto* block = static_cast<InstanceBlock*>(memory->data());
    block->primary = 1;
    if (freshBlock)
        block->secondaries = 0;
    memory->unlock();
    primary = true;
}

void SingleApplication::notifyPrimary()
{
    QLocalSocket socket;
    socket.connectToServer(ipc::userName(key), QIODevice::ReadWrite);
    if (!socket.waitForConnected(100))
        return;
    const QString project = projectArgument(arguments());
    if (!project.isEmpty())
    {
        // No event loop runs yet during construction, so the write has to be waited for here.
        socket.write(project.toUtf8());
        socket.waitForBytesWritten(1000);
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
}

void SingleApplication::slotConnectionEstablished()
{
    while (QLocalSocket* socket = server->nextPendingConnection())
    {
        // The path arrives after the connection; the knock is complete when the other side
        // closes, or is taken as it stands after the time-out.
        QPointer<QLocalSocket> guarded(socket);
        // The disconnect and the timer both end in finish, and closing the socket in knockReceived
        // can emit disconnected again. The shared flag, set before that call, lets one of them
        // through.
        auto done = std::make_shared<bool>(false);
        auto finish = [this, guarded, done]() {
            if (*done || !guarded)
                return;
            *done = true;
            knockReceived(guarded);
        };
        connect(socket, &QLocalSocket::disconnected, this, finish);
        connect(socket, &QLocalSocket::readyRead, this, [guarded]() {
            if (guarded && guarded->bytesAvailable() > kMaxKnockBytes)
                guarded->abort();
        });
        QTimer::singleShot(kKnockTimeoutMs, this, finish);
        // A peer that closed before the connections above were made emits no further disconnected,
        // so its knock is finished at once.
        if (socket->state() != QLocalSocket::ConnectedState)
            finish();
    }
}

void SingleApplication::knockReceived(QLocalSocket* socket)
{
    const QByteArray data = socket->readAll();
    socket->close();
    // Deletion is deferred because this can run inside a signal of the same socket.
    socket->deleteLater();
    QString path = data.size() <= kMaxKnockBytes ? QString::fromUtf8(data) : QString();
    // Only an absolute project path is a request to open; anything else just raises the window.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isAbsolute() ||
        info.completeSuffix().compare(QLatin1String("tqr"), Qt::CaseInsensitive) != 0)
        path.clear();
    emit showUp(path);
}

void SingleApplication::releaseInstance()
{
    if (!memory)
        return;
    if (memory->isAttached())
    {
        memory->lock();
        auto* block = static_cast<InstanceBlock*>(memory->data());
        // The server closes before the role is given up, so the next primary does not find the old
        // one still listening.
        if (primary)
        {
            if (server)
                server->close();
            block->primary = 0;
        }
        else if (block->secondaries > 0)
        {
            // The test above keeps the unsigned byte from wrapping from 0 to 255.
            block->secondaries--;
        }
        memory->unlock();
    }
    delete memory;
    memory = nullptr;
}

#include "IpcNames.h"

#include <QLocalServer>
#include <QSharedMemory>

#include <unistd.h>

namespace ipc
{

QString userName(const QString& name)
{
    return name + QLatin1Char('-') + QString::number(static_cast<qulonglong>(getuid()));
}

bool createBlock(QSharedMemory& block, const QString& name, int size, QString* reason)
{
    if (block.isAttached())
        block.detach();
    const QString key = userName(name);
    {
        // Detaching the last attachment removes the segment: this clears one whose holder was
        // killed, and leaves one that a living process holds.
        QSharedMemory leftover(key);
        if (leftover.attach())
            leftover.detach();
    }
    block.setKey(key);
    if (block.create(size, QSharedMemory::ReadWrite))
        return true;
    if (block.error() == QSharedMemory::AlreadyExists)
    {
        // The system key comes from the inode of a key file in QDir::tempPath(). When that file was
        // new (a cleaned temporary folder), the clean-up above could not reach a segment that a
        // killed holder left under a reused inode; the failed creation has made the file, so it
        // can now.
        QSharedMemory leftover(key);
        if (leftover.attach())
            leftover.detach();
        if (block.create(size, QSharedMemory::ReadWrite))
            return true;
    }
    if (reason)
        *reason = block.errorString();
    return false;
}

bool attachBlock(QSharedMemory& block, const QString& name, QString* reason)
{
    if (block.isAttached())
        block.detach();
    block.setKey(userName(name));
    if (block.attach(QSharedMemory::ReadWrite))
        return true;
    if (reason)
        *reason = block.errorString();
    return false;
}

bool listenServer(QLocalServer& server, const QString& name, QString* reason)
{
    const QString fullName = userName(name);
    QLocalServer::removeServer(fullName);
    if (server.listen(fullName))
        return true;
    if (reason)
        *reason = server.errorString();
    return false;
}

} // namespace ipc

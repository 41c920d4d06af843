#include "IpcNames.h"

#include <QLocalServer>
#include <QSharedMemory>

#include <memory>

#include <unistd.h>

namespace ipc
{

QString userName(const QString& name)
{
    return name + QLatin1Char('-') + QString::number(static_cast<qulonglong>(getuid()));
}

namespace
{

// Points `block` at the segment of userName(name). Without locking, the block gets the native key
// that QSharedMemory derives from the key (its key file in QDir::tempPath()): the same segment,
// without the semaphore.
void pointAt(QSharedMemory& block, const QString& name, Locking locking)
{
    const QString key = userName(name);
    if (locking == Locking::Semaphore)
    {
        block.setKey(key);
        return;
    }
    QSharedMemory keyed(key);
    block.setNativeKey(keyed.nativeKey());
}

// Detaching the last attachment removes the segment: this clears one whose holder was killed, and
// leaves one that a living process holds.
void clearLeftover(const QString& name, Locking locking)
{
    QSharedMemory leftover;
    pointAt(leftover, name, locking);
    if (leftover.attach())
        leftover.detach();
}

} // namespace

bool createBlock(QSharedMemory& block, const QString& name, int size, QString* reason, Locking locking)
{
    if (block.isAttached())
        block.detach();
    // Without locking, each attempt creates through an object of its own and `block` attaches to
    // the segment made: a native-keyed QSharedMemory that has created a segment leaves its unused
    // semaphore in an error state that fails every later creation or attachment through it.
    std::unique_ptr<QSharedMemory> creator;
    QSharedMemory* maker = &block;
    const auto create = [&]() {
        if (locking == Locking::None)
        {
            creator = std::make_unique<QSharedMemory>();
            maker = creator.get();
        }
        pointAt(*maker, name, locking);
        return maker->create(size, QSharedMemory::ReadWrite);
    };
    clearLeftover(name, locking);
    bool created = create();
    if (!created && maker->error() == QSharedMemory::AlreadyExists)
    {
        // The system key comes from the inode of a key file in QDir::tempPath(). When that file was
        // new (a cleaned temporary folder), the clean-up above could not reach a segment that a
        // killed holder left under a reused inode; the failed creation has made the file, so it
        // can now.
        clearLeftover(name, locking);
        created = create();
    }
    if (!created)
    {
        if (reason)
            *reason = maker->errorString();
        return false;
    }
    return locking == Locking::Semaphore || attachBlock(block, name, reason, locking);
}

bool attachBlock(QSharedMemory& block, const QString& name, QString* reason, Locking locking)
{
    if (block.isAttached())
        block.detach();
    pointAt(block, name, locking);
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

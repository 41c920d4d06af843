#pragma once

// Names of the shared-memory blocks and local servers through which the programs meet: the
// single-instance block and server, the exchange between the video and the photo stitcher.
//
// Qt keys System V segments and local sockets by files in QDir::tempPath(), which every user of
// the machine shares; the user id in each name keeps one user's programs from meeting another's.
// A segment survives a killed holder, and a socket file survives a killed server: the helpers
// below clear such leftovers before they create their own.

#include <QString>

class QLocalServer;
class QSharedMemory;

namespace ipc
{

// The name as this user's programs use it: "<name>-<user id>", e.g. "VRSharedService-1000".
QString userName(const QString& name);

// How a block is reached. With Locking::Semaphore QSharedMemory guards its creation, attachment,
// detachment and lock() with a system semaphore of the key, and waits for it without a time
// limit: a process that stops while it holds that semaphore stalls every other one. With
// Locking::None the block is the same segment, reached through its key file directly, and nothing
// waits for another process; lock() is then not available, so the processes must order their
// access otherwise (the exchange announces a block only once it is written).
enum class Locking
{
    Semaphore,
    None
};

// Points `block` at userName(name) (detaching it first when attached) and creates it with `size`
// bytes, read-write. A segment left behind by a process that ended without detaching is removed
// first; a segment some process still holds makes the creation fail. On failure `reason` gets
// Qt's error text.
bool createBlock(QSharedMemory& block, const QString& name, int size, QString* reason = nullptr,
                 Locking locking = Locking::Semaphore);

// Points `block` at userName(name) and attaches it read-write.
bool attachBlock(QSharedMemory& block, const QString& name, QString* reason = nullptr,
                 Locking locking = Locking::Semaphore);

// Listens on userName(name), removing the socket file of a server that is gone first. Only the
// process that owns the name (the single instance, the exchange of the running window) calls it.
// On failure `reason` gets Qt's error text.
bool listenServer(QLocalServer& server, const QString& name, QString* reason = nullptr);

} // namespace ipc

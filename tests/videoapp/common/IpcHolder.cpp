// Holds the shared-memory block and the local server named by its arguments, with the block
// locked, prints "ready" and waits to be killed.

#include "IpcNames.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QSharedMemory>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: ipc_holder <block name> <server name>\n");
        return 2;
    }
    QSharedMemory block;
    QLocalServer server;
    QString reason;
    if (!ipc::createBlock(block, argv[1], 2, &reason) || !block.lock() ||
        !ipc::listenServer(server, argv[2], &reason))
    {
        std::fprintf(stderr, "ipc_holder: %s\n", qPrintable(reason));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    QThread::sleep(120);
    return 0;
}

#include "ExchangeBlocks.h"
#include "IpcNames.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSharedMemory>

#include <chrono>
#include <csignal>
#include <future>
#include <unistd.h>

namespace
{

QCoreApplication& application()
{
    testenv::testEnvironment();
    static int argc = 1;
    static char name[] = "test_videoapp_common";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                 : new QCoreApplication(argc, argv);
    return *app;
}

} // namespace

TEST(IpcNames, EveryNameCarriesTheUserId)
{
    EXPECT_EQ(ipc::userName("VRSharedService"), QString("VRSharedService-%1").arg(getuid()));
    EXPECT_EQ(ipc::userName("Zent Sphaerion Software Pro"),
              QString("Zent Sphaerion Software Pro-%1").arg(getuid()));
}

TEST(IpcNames, ABlockAProcessStillHoldsIsNotTakenOver)
{
    application();
    QSharedMemory first;
    ASSERT_TRUE(ipc::createBlock(first, "VRSharedMemory1", 64));
    static_cast<char*>(first.data())[0] = 42;

    QSharedMemory second;
    QString reason;
    EXPECT_FALSE(ipc::createBlock(second, "VRSharedMemory1", 64, &reason));
    EXPECT_FALSE(reason.isEmpty());

    QSharedMemory reader;
    ASSERT_TRUE(ipc::attachBlock(reader, "VRSharedMemory1"));
    EXPECT_EQ(static_cast<const char*>(reader.constData())[0], 42);

    // Creating it again from its holder replaces the holder's own attachment.
    EXPECT_FALSE(ipc::createBlock(first, "VRSharedMemory1", 32)); // `reader` still holds it
    reader.detach();
    EXPECT_TRUE(ipc::createBlock(first, "VRSharedMemory1", 32));
    EXPECT_EQ(first.size(), 32);
}

TEST(IpcNames, AKilledHoldersBlockLockAndServerAreTakenOver)
{
    application();
    const QString blockName = "SphHeldBlock";
    const QString serverName = "SphHeldService";

    QProcess holder;
    holder.start(SPH_IPC_HOLDER, {blockName, serverName});
    ASSERT_TRUE(holder.waitForStarted(10000));
    ASSERT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "ready");
    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    ASSERT_TRUE(holder.waitForFinished(10000));

    // What the holder left: a segment and a socket file that Qt alone does not get past.
    const QString blockKey = ipc::userName(blockName);
    QSharedMemory plain(blockKey);
    EXPECT_FALSE(plain.create(2));
    EXPECT_EQ(plain.error(), QSharedMemory::AlreadyExists);
    EXPECT_TRUE(QFile::exists(QDir::tempPath() + "/" + ipc::userName(serverName)));
    QLocalServer plainServer;
    EXPECT_FALSE(plainServer.listen(ipc::userName(serverName)));

    QSharedMemory block;
    QString reason;
    ASSERT_TRUE(ipc::createBlock(block, blockName, 2, &reason)) << reason.toStdString();
    ASSERT_TRUE(block.lock()); // the killed holder's lock was given back
    ASSERT_TRUE(block.unlock());

    QLocalServer server;
    ASSERT_TRUE(ipc::listenServer(server, serverName, &reason)) << reason.toStdString();
    QLocalSocket socket;
    socket.connectToServer(ipc::userName(serverName));
    EXPECT_TRUE(socket.waitForConnected(5000));
    EXPECT_TRUE(server.waitForNewConnection(5000));
}

// A peer that stops while it holds its block's lock (under a debugger, suspended from its
// terminal, starved on a loaded machine) stalls neither program: the exchange's fetch and publish
// take no lock of the other process, so they end at once instead of waiting for it.
TEST(IpcNames, APeerStoppedWithItsBlockLockedStallsNeitherFetchNorPublish)
{
    application();
    QProcess holder;
    holder.start(SPH_IPC_HOLDER, {exchange::paramBlockName, "SphStoppedPeer"});
    ASSERT_TRUE(holder.waitForStarted(10000));
    ASSERT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "ready");

    struct Outcome
    {
        bool fetched = false, published = true;
        QByteArray bytes;
        QString reason;
    };
    auto calls = std::async(std::launch::async, [] {
        Outcome outcome;
        QSharedMemory reader, writer;
        outcome.fetched = exchange::fetchBlock(reader, exchange::paramBlockName, outcome.bytes);
        // The peer still holds its block: a new one cannot be made, and that is said at once.
        outcome.published = exchange::publishBlock(writer, exchange::paramBlockName, "abc", &outcome.reason);
        return outcome;
    });
    const bool ended = calls.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // The holder goes either way, so that calls that wait for its lock end too.
    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    ASSERT_TRUE(holder.waitForFinished(10000));
    ASSERT_TRUE(ended) << "the exchange waited for the lock of a stopped peer";
    const Outcome outcome = calls.get();
    EXPECT_TRUE(outcome.fetched);
    EXPECT_EQ(outcome.bytes.size(), 2);
    EXPECT_FALSE(outcome.published);
    EXPECT_FALSE(outcome.reason.isEmpty());
}

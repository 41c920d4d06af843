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

#include <csignal>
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

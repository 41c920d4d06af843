/*
 * Checks where the program's working folders lie and that they can be made, using the test
 * environment's Documents path on the real disk. The first test needs that path to be absent and
 * leaves it filled; the second clears it and puts a plain file in its place to force a failure.
 */
#include "WorkingFolders.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace
{

TEST(WorkingFoldersTest, MadeUnderTheProgramsFolderInDocuments)
{
    const QString documents = QString::fromStdString(testenv::testEnvironment().documents);
    ASSERT_FALSE(QFileInfo::exists(documents));

    EXPECT_EQ(lumivaste::programFolder(), documents + "/Lumivaste/");
    EXPECT_EQ(lumivaste::workingFolder(), documents + "/Lumivaste/temp/");
    EXPECT_EQ(lumivaste::cacheFolder(), documents + "/Lumivaste/temp/cache/");
    EXPECT_EQ(lumivaste::panoFolder(), documents + "/Lumivaste/temp/pano/");
    EXPECT_EQ(lumivaste::rawFolder(), documents + "/Lumivaste/temp/raw/");

    // Without a Documents folder yet, and beside a user's own "temp" there later.
    ASSERT_TRUE(lumivaste::makeWorkingFolders());
    for (const QString& folder : {lumivaste::cacheFolder(), lumivaste::panoFolder(), lumivaste::rawFolder()})
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();

    // This "temp" sits directly in Documents, not under Lumivaste, so a second call must leave its
    // contents alone.
    ASSERT_TRUE(QDir(documents).mkdir("temp"));
    QFile own(documents + "/temp/notes.txt");
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("mine");
    own.close();
    ASSERT_TRUE(lumivaste::makeWorkingFolders());
    EXPECT_TRUE(QFileInfo::exists(documents + "/temp/notes.txt"));
}

TEST(WorkingFoldersTest, ADocumentsFolderThatCannotBeMade)
{
    const QString documents = QString::fromStdString(testenv::testEnvironment().documents);
    QDir(documents).removeRecursively();
    // A file holding the folder's name stops any folder from being made there, whatever rights the
    // user has.
    QFile blocker(documents);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(lumivaste::makeWorkingFolders());
    QFile::remove(documents);
}

} // namespace

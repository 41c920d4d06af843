#pragma once

// The update check. `AutoUpdate` holds where updates come from and writes a downloaded installer
// into the temporary folder; `UpdateDlg` shows the newest version it announces, offers the
// download when that version is newer than the program's, follows the download and closes itself
// accepted when it has ended. The program starts no request of its own (Debian's packages update
// it); whatever fetches the version and the installer reports through AutoUpdate's slots and
// signals, in the GUI thread.

#include <QDialog>
#include <QObject>
#include <QString>

#include <memory>

class QFile;
class QLabel;
class QProgressBar;
class QPushButton;

namespace lumivaste
{

class AutoUpdate : public QObject
{
    Q_OBJECT

public:
    explicit AutoUpdate(QObject* parent = nullptr);
    // Closes the download file; the file stays on disk.
    ~AutoUpdate() override;

    // Opens <temporary folder>/fileName for writing and reading, emptied. The name comes partly
    // from the server, so only one plain file name is taken: false, and no file, for an empty
    // name, ".", "..", or a name holding "/" or NUL.
    bool download(const QString& fileName);

    // The download file, open after a successful download(); null before.
    QFile* file() const { return downloadFile.get(); }
    QString filePath() const { return downloadPath; }
    // Set by whoever starts the download request; fileRequestFinished answers only to it.
    void setRequestId(int id) { requestId = id; }
    QString updateServer() const { return server; }
    QString installerPrefix() const { return prefix; }

signals:
    void newVersion(QString version);
    void updateDataReadProgress(int done, int total);
    void fileDownloadEnd(QString fileName);
    void fileDownloadError();

private slots:
    void checkDataReadProgress(int done, int total);
    void fileDataReadProgress(int done, int total);
    void fileRequestFinished(int id, bool error);

private:
    QString downloadPath;
    std::unique_ptr<QFile> downloadFile;
    int requestId = -1;
    QString server;
    QString prefix;
};

class UpdateDlg : public QDialog
{
    Q_OBJECT

public:
    // The program's own version, a date.
    static constexpr const char* kCurrentVersion = "20130304";

    explicit UpdateDlg(QWidget* parent = nullptr);
    ~UpdateDlg() override;

    AutoUpdate* autoUpdate() const { return updater.get(); }
    QString installerName() const { return installer; }
    QString downloadedFile() const { return downloaded; }

private slots:
    void newVersion(QString string);
    void update();
    void updateDataReadProgress(int done, int total);
    void updateDownloadEnd(QString fileName);
    void updateDownloadError();

private:
    std::unique_ptr<AutoUpdate> updater;
    QString installer;
    QString downloaded;
    QLabel* statusLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* progressLabel = nullptr;
    QPushButton* updateButton = nullptr;
    QPushButton* closeButton = nullptr;
};

} // namespace lumivaste

#pragma once

// The video stitcher's application object: only one instance runs per user. A later start knocks
// at the running one, handing it the absolute path of a ".tqr" project named on its command line
// (if any), and ends with exit code 0 before any window exists.
//
// The instance meets the others through a 2-byte shared-memory block and a local server, both
// named after the organisation and application names (characters other than letters, digits,
// "_", "-", "." and blanks dropped) and the user id: byte 0 is 1 while a primary runs, byte 1
// counts the admitted secondary instances.

#include <QApplication>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QSharedMemory;

class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    // "--secondary" among the arguments asks to run beside the primary, granted while fewer
    // than `allowedSecondaries` secondaries run. A refused start knocks and ends the process.
    SingleApplication(int& argc, char** argv, quint8 allowedSecondaries = 0);
    ~SingleApplication() override;

    // The key the block and the server are named after (before the user id is added).
    static QString instanceKey(const QString& organisation, const QString& application);
    // The first argument after the program when its complete suffix is "tqr" (any case), as an
    // absolute path; empty otherwise.
    static QString projectArgument(const QStringList& arguments);

    bool isPrimary() const { return primary; }

signals:
    // A later start knocked; `projectPath` is the project it was asked to open, or empty.
    void showUp(const QString& projectPath);

private slots:
    void slotConnectionEstablished();

private:
    void startServer(bool freshBlock);
    void notifyPrimary();
    void releaseInstance();
    void knockReceived(QLocalSocket* socket);

    QSharedMemory* memory = nullptr;
    QLocalServer* server = nullptr;
    QString key;
    bool primary = false;
    bool secondary = false;
};

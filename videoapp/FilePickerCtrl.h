#pragma once

// A path field with a browse button: the output settings pick the output video (save mode) and
// the logo image (open mode) with it. Paths can also be typed or dropped.

#include <QString>
#include <QWidget>

class QDragEnterEvent;
class QDropEvent;
class QHBoxLayout;
class QLineEdit;
class QPushButton;

class QFilePickerCtrl : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString m_strPath READ filePath WRITE setFilePath)

public:
    explicit QFilePickerCtrl(QWidget* parent = nullptr);

    QString filePath() const { return m_strPath; }
    // Shows the path without emitting filePathChanged.
    void setFilePath(const QString& path);

    // Set by the owner after construction. Both flags false: save-file mode.
    QString m_strFilter = QStringLiteral("video Files(*.mp4 *.MP4)");
    bool m_bOpenFile = true;
    bool m_bDirectory = false;

signals:
    // The user changed the path (browse, typing, drop).
    void filePathChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void Browse();
    void editingFinished();
    void textModifyed(const QString& text);

private:
    QHBoxLayout* layout = nullptr;
    QLineEdit* lineEdit = nullptr;
    QPushButton* browseButton = nullptr;
    QString m_strPath;
};

// A name chosen in a save dialog without a suffix gets the first suffix of the dialog's filter
// ("out" with "video Files(*.mp4)" becomes "out.mp4"): the Linux dialogs add none, and the
// output's container is chosen by it. Names with a suffix, and filters without one, stay.
QString withFilterSuffix(const QString& path, const QString& filter);

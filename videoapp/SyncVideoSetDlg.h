#pragma once

// The "Video Synchronization" dialog: one row per input video with its start offset as a time in
// milliseconds and as a frame number, typed by the user or computed from the videos' sound or
// motion over a chosen stretch (a start time and a search range). OK hands the offsets, in frames,
// to the main window through applySync.

#include <QDialog>
#include <QItemDelegate>
#include <QStringList>
#include <QTime>

#include <vector>

class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QProgressDialog;
class QPushButton;
class QSpacerItem;
class QTableWidget;
class QTimeEdit;
class QVBoxLayout;
struct SyncResult;

// The table's editor: a spin box over ±24 hours of milliseconds.
class SpinBoxDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    using QItemDelegate::QItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
};

class SyncVideoSetDlg : public QDialog
{
    Q_OBJECT

public:
    explicit SyncVideoSetDlg(QWidget* parent = nullptr);

    // Start time and search range in seconds, the first video's frame rate, the shortest video's
    // duration in milliseconds, the videos and their current offsets in frames.
    void SetVideos(int startSeconds, int rangeSeconds, double fps, int shortestMs, const QStringList& paths,
                   const std::vector<qint64>& currentOffsets);

    // Read by the main window after the dialog was accepted.
    int startTime() const { return startSeconds; }
    int searchRange() const { return rangeSeconds; }
    const std::vector<qint64>& offsets() const { return frameOffsets; }

    // For tests and owners that look inside.
    QTableWidget* table() const { return tableWidget; }
    QPushButton* audioButton() const { return soundButton; }
    QPushButton* motionButton() const { return videoButton; }
    QTimeEdit* startTimeEdit() const { return startEdit; }
    QTimeEdit* rangeTimeEdit() const { return rangeEdit; }
    QPushButton* okButton() const { return pushButtonOK; }
    QPushButton* cancelButton() const { return pushButtonCancel; }
    QPushButton* resetButton() const { return pushButtonReset; }

signals:
    void applySync(std::vector<qint64> offsets);
    void playStop();

public slots:
    void onOKAction();
    void resetAction();
    void applyResult();
    void cellValueChanged(int row, int column);
    void onSoundSync();
    void onVideoSync();
    void StartTimeChanged(QTime time);
    void rangeTimeChanged(QTime time);

private:
    enum class Signal
    {
        Sound,
        Motion
    };

    void buildInterface();
    void connectTable(bool on);
    // A stretch the shortest video cannot give is refused with a message; the sound also needs
    // a range of at least a second.
    bool rangeFits(Signal signal);
    void synchronise(Signal signal);
    void applyOffsets(const SyncResult& result);
    void warn(const QString& text);
    void setCell(int row, int column, qint64 value);
    qint64 cell(int row, int column) const;
    // A search range cut to what the shortest video holds after the start time.
    int fittingRange(int seconds) const;

    QVBoxLayout* mainLayout = nullptr;
    QHBoxLayout* topLayout = nullptr;
    QGridLayout* rangeGrid = nullptr;
    QLabel* startLabel = nullptr;
    QTimeEdit* startEdit = nullptr;
    QLabel* rangeLabel = nullptr;
    QTimeEdit* rangeEdit = nullptr;
    QPushButton* soundButton = nullptr;
    QPushButton* videoButton = nullptr;
    QTableWidget* tableWidget = nullptr;
    QHBoxLayout* bottomLayout = nullptr;
    QSpacerItem* bottomSpacer = nullptr;
    QPushButton* pushButtonOK = nullptr;
    QPushButton* pushButtonCancel = nullptr;
    QPushButton* pushButtonApply = nullptr;
    QPushButton* pushButtonReset = nullptr;

    int startSeconds = 0;
    int rangeSeconds = 30;
    int totalSeconds = 0;
    double frameRate = 1;
    QStringList videoPaths;
    std::vector<qint64> frameOffsets;
};

Q_DECLARE_METATYPE(std::vector<qint64>)

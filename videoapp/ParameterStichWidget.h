#pragma once

// The stitching parameter files with their dates, to pick one or to ask for one to be deleted.
// The main window keeps one, filled with the files of <Documents>/Sphaerion/syncparameter/ after
// each project save, and does not show it yet.

#include <QAbstractTableModel>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVector>

class FocusItemDelegate;
class QLabel;
class QPushButton;
class QTableView;

class ParameterModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit ParameterModel(const QStringList& files = {}, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Column 0 the file name, 1 its creation time, 2 its last modification time.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QStringList getFileList() const { return files; }

signals:
    void RowChange(int row);

private:
    QStringList files;
};

class ParameterStichWidget : public QDialog
{
    Q_OBJECT

public:
    explicit ParameterStichWidget(QWidget* parent = nullptr);
    ~ParameterStichWidget() override;

    // Replaces the model by one holding `files`.
    void setFileList(const QStringList& files);
    // The path chosen with OK; empty until then.
    QString selectedFile() const { return selected; }

signals:
    void delParameterConf(int index);

public slots:
    void parameterModelChanged(QVector<QString> files);
    void delParameterConf();
    void itemClicked(const QModelIndex& index);
    void cancelAction();
    void doneAction();

private:
    QString selected;
    QTableView* view = nullptr;
    ParameterModel* model = nullptr;
    FocusItemDelegate* delegate = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QLabel* heading = nullptr;
};

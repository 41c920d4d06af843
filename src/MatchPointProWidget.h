#pragma once

// The match-point page of the Setting dock: the control points of the pair the control-point
// editor shows (both positions and the error of each), a delete button for the chosen one, and
// the report of the last optimisation.

#include "CPointVector.h"

#include <QAbstractTableModel>
#include <QScrollArea>

#include <memory>
#include <set>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableView;
class QTextEdit;
class QVBoxLayout;
class FocusItemDelegate;

// Rows: the points in the editor's display order; columns: left x, left y, right x, right y, error.
class VTControlPointModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    std::vector<ControlPoint> points;

signals:
    void RowChange(int row);
};

class MatchPointProWidget : public QScrollArea
{
    Q_OBJECT
public:
    explicit MatchPointProWidget(QWidget* parent = nullptr);
    ~MatchPointProWidget() override;

    // Writes the report of an optimisation: its connected image groups and the error statistics
    // of its control points, with a verdict on the mean error.
    void showOptimizerResult(const std::vector<std::set<unsigned>>& groups, double maxError, double minError,
                             double meanError);

signals:
    void delSingleMatchPoint(int index);

public slots:
    void MatchPointChanged(lumivaste::CPointVector points);
    void delMatchPoint();
    void itemClicked(const QModelIndex& index);

protected:
    void changeEvent(QEvent* event) override;

private:
    QVBoxLayout* pMatchPanelLayout;
    QHBoxLayout* pMatchPointListLayOut;
    QLabel* pMatchPointListLabel;
    QPushButton* pDeleteButton;
    QTableView* pMatchPoint;
    QLabel* pMatchPointInfoLabel;
    QTextEdit* pMatchPointInfo;
    std::unique_ptr<FocusItemDelegate> delegate;
    std::unique_ptr<VTControlPointModel> model;

    void retranslate();
};

// The report text of an optimisation, as the page shows it.
QString optimizerReport(const std::vector<std::set<unsigned>>& groups, double maxError, double minError, double meanError);

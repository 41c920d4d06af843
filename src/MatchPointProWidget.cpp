/*
 * Shows a pair's control points in a table, passes on requests to delete one, and prints the
 * optimiser's report below. Points arrive through MatchPointChanged, which puts a freshly filled
 * model under the table in place of the old one. A click on the table enables the delete button;
 * pressing it emits the current row and disables the button again. The page doesn't remove the
 * point itself, so the list stays as it is until a new set of points is handed in.
 */
#include "MatchPointProWidget.h"

#include "DarkStyles.h"
#include "FocusItemDelegate.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace
{

const QString tableStyle = QString(darkstyle::scrollBars) +
    "QTableView{color:white;background:rgb(110,110,110);"
    "selection-background-color:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #DADBDE,stop:1 #ACAEA1);"
    "alternate-background-color:red;}"
    "QTableView::item:selected,QTableView::item:hover{color:rgba(110,110,110,255);"
    "background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #FAFBFE,stop:1 #DCDEF1);}"
    "QHeaderView{background:rgba(110,110,110,255);}"
    "QHeaderView::section,QTableCornerButton::section{padding:1px;color:white;border:none;"
    "border-bottom:1px solid gray;border-right:1px solid rgb(160,160,160);"
    "background:qlineargradient(spread:reflect,x1:0,y1:0,x2:0,y2:1,"
    "stop:0 rgba(155,155,155,255),stop:1 rgba(110,110,110,255));}"
    "QHeaderView::section:vertical{background:rgba(110,110,110,255);}";

// The palette is taken by value, so the caller's copy stays untouched and the changed one has to
// be set back on the widget. Disabled text gets its own grey so that it differs from the white of
// the other two states.
QPalette titlePalette(QPalette palette, QPalette::ColorRole role)
{
    palette.setColor(QPalette::Active, role, Qt::white);
    palette.setColor(QPalette::Inactive, role, Qt::white);
    palette.setColor(QPalette::Disabled, role, QColor(118, 116, 108));
    return palette;
}

} // namespace

int VTControlPointModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children. Qt asks for the rows under a valid parent too, and a count other
    // than 0 there would make the table look like a tree.
    return parent.isValid() ? 0 : static_cast<int>(points.size());
}

int VTControlPointModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant VTControlPointModel::data(const QModelIndex& index, int role) const
{
    // Only the row is checked here, because it indexes the vector; an unknown column falls through
    // to the empty value in the inner switch.
    if (!index.isValid() || index.row() >= static_cast<int>(points.size()))
        return QVariant();
    const ControlPoint& point = points[static_cast<size_t>(index.row())];
    switch (role)
    {
    // The three roles share one value, so the tooltip gives the same number as the cell.
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        switch (index.column())
        {
        case 0:
            return point.x1;
        case 1:
            return point.y1;
        case 2:
            return point.x2;
        case 3:
            return point.y2;
        case 4:
            return point.error;
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        if (index.column() == 0)
            return QIcon(":/ToolBar/spherical.png");
        return QVariant();
    case Qt::TextAlignmentRole:
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

QVariant VTControlPointModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 5)
    {
        // QT_TR_NOOP only marks the names for the translation tools. The lookup happens in tr() on
        // each call, so the headers follow the language in use. The section test above keeps the
        // index inside this array; row headers and other roles go to the base class.
        static const char* const names[] = {QT_TR_NOOP("left x"), QT_TR_NOOP("left y"), QT_TR_NOOP("right x"),
                                            QT_TR_NOOP("right y"), QT_TR_NOOP("error")};
        return tr(names[section]);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags VTControlPointModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    // A drag can start only from the first column, the one that also carries the icon.
    if (index.column() == 0)
        result |= Qt::ItemIsDragEnabled;
    return result;
}

MatchPointProWidget::MatchPointProWidget(QWidget* parent)
    : QScrollArea(parent)
    , delegate(new FocusItemDelegate)
{
    // Queued signal connections need the type registered under this name before they can carry a
    // CPointVector.
    qRegisterMetaType<lumivaste::CPointVector>("lumivaste::CPointVector");

    pMatchPanelLayout = new QVBoxLayout;
    pMatchPanelLayout->setObjectName("pMatchPanelLayout");
    pMatchPanelLayout->setContentsMargins(10, 10, 10, 10);

    pMatchPointListLayOut = new QHBoxLayout;
    pMatchPointListLayOut->setObjectName("pMatchPointListLayOut");
    pMatchPointListLabel = new QLabel;
    pMatchPointListLabel->setObjectName("pMatchPointListLabel");
    pMatchPointListLabel->setPalette(titlePalette(pMatchPointListLabel->palette(), QPalette::WindowText));
    pDeleteButton = new QPushButton;
    pDeleteButton->setObjectName("pDeleteButton");
    pDeleteButton->setMaximumSize(20, 20);
    pDeleteButton->setFlat(true);
    pDeleteButton->setIcon(QIcon(":/ToolBar/trash.png"));
    pDeleteButton->setEnabled(false);
    pMatchPointListLayOut->addWidget(pMatchPointListLabel);
    pMatchPointListLayOut->addWidget(pDeleteButton);
    pMatchPanelLayout->addLayout(pMatchPointListLayOut);

    pMatchPoint = new QTableView;
    pMatchPoint->setObjectName("pMatchPoint");
    // The view doesn't take ownership of the delegate, so the unique_ptr member has to keep it
    // alive.
    pMatchPoint->setItemDelegate(delegate.get());
    pMatchPoint->setStyleSheet(tableStyle);
    model.reset(new VTControlPointModel);
    pMatchPoint->setModel(model.get());
    pMatchPanelLayout->addWidget(pMatchPoint);

    pMatchPointInfoLabel = new QLabel;
    pMatchPointInfoLabel->setObjectName("pMatchPointInfoLabel");
    pMatchPointInfoLabel->setPalette(titlePalette(pMatchPointInfoLabel->palette(), QPalette::WindowText));
    pMatchPanelLayout->addWidget(pMatchPointInfoLabel);

    pMatchPointInfo = new QTextEdit;
    pMatchPointInfo->setObjectName("pMatchPointInfo");
    pMatchPointInfo->setMaximumHeight(200);
    pMatchPointInfo->setPalette(titlePalette(pMatchPointInfo->palette(), QPalette::Text));
    pMatchPanelLayout->addWidget(pMatchPointInfo);

    // The widgets were made without a parent; installing the layout makes them children of this
    // page, which then deletes them.
    setLayout(pMatchPanelLayout);
    retranslate();

    connect(pDeleteButton, &QPushButton::clicked, this, &MatchPointProWidget::delMatchPoint);
    connect(pMatchPoint, &QTableView::clicked, this, &MatchPointProWidget::itemClicked);
}

MatchPointProWidget::~MatchPointProWidget()
{
    // The table goes with the widget's children, after the model; detach it first.
    QItemSelectionModel* selection = pMatchPoint->selectionModel();
    pMatchPoint->setModel(nullptr);
    // setModel gives the view a new selection model and leaves the old one undeleted. The pointer
    // is fetched before the switch, since afterwards selectionModel() no longer returns the old
    // object.
    delete selection;
}

void MatchPointProWidget::retranslate()
{
    pMatchPointListLabel->setText(tr("Match Points List"));
    pMatchPointInfoLabel->setText(tr("Match Info"));
}

void MatchPointProWidget::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QScrollArea::changeEvent(event);
}

void MatchPointProWidget::MatchPointChanged(lumivaste::CPointVector points)
{
    // The new model is filled before the view sees it, so no row insertion signals are needed.
    auto next = std::make_unique<VTControlPointModel>();
    next->points.reserve(points.size());
    // Row i shows the second half of entry i, so the row number emitted on deletion is also the
    // position in the vector received here.
    for (const auto& entry : points)
        next->points.push_back(entry.second);
    QItemSelectionModel* selection = pMatchPoint->selectionModel();
    pMatchPoint->setModel(next.get());
    delete selection;
    // This assignment destroys the previous model, so it must come after the view has moved to the
    // new one.
    model = std::move(next);
}

void MatchPointProWidget::delMatchPoint()
{
    // The row is read from the view's current index, and row() is -1 when there is none. Disabling
    // the button afterwards means each deletion needs a fresh click in the table.
    emit delSingleMatchPoint(pMatchPoint->currentIndex().row());
    pDeleteButton->setEnabled(false);
}

void MatchPointProWidget::itemClicked(const QModelIndex&)
{
    pDeleteButton->setEnabled(true);
}

// Builds the text line by line: the group count, one line per group, the statistics and a verdict.
// Groups {0,1} and {2} give "Component 0 : 0 1" and "Component 1 : 2", with image numbers
// ascending because a set is sorted. A mean error of 5 reads as very good, 20 as acceptable and 60
// as poor.
QString optimizerReport(const std::vector<std::set<unsigned>>& groups, double maxError, double minError, double meanError)
{
    QString text = QString::asprintf("The num of connecting component is %d\n", static_cast<int>(groups.size()));
    int j = 0;
    for (const std::set<unsigned>& group : groups)
    {
        text += QString::asprintf("Component %d :", j++);
        for (unsigned image : group)
            text += QString::asprintf(" %u", image);
        text += "\n";
    }
    text += QString::asprintf("Optimizer result: max error  %f ;min error  %f ; mean of error  %f \n", maxError,
                              minError, meanError);
    if (meanError > 50)
        text += "The optimizer is poor.May be there are exist incorrect match point\n";
    else if (meanError > 10 && meanError < 50)
        text += "The optimizer is acceptable\n";
    else if (meanError < 10)
        text += "The optimizer is very good\n";
    return text;
}

void MatchPointProWidget::showOptimizerResult(const std::vector<std::set<unsigned>>& groups, double maxError,
                                              double minError, double meanError)
{
    pMatchPointInfo->clear();
    QFont font = pMatchPointInfo->font();
    font.setPointSize(12);
    font.setWeight(12);
    pMatchPointInfo->setFont(font);
    pMatchPointInfo->setPlainText(optimizerReport(groups, maxError, minError, meanError));
    // Alignment belongs to the text blocks, so it is applied after the text has created them.
    // Merging changes only the alignment and keeps the blocks' other settings.
    QTextCursor cursor(pMatchPointInfo->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignCenter);
    cursor.mergeBlockFormat(centred);
}

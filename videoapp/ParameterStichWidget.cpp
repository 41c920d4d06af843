/*
 * Lists parameter files in a three-column table inside a dialog where one can be chosen or named
 * for deletion. The model holds only the paths and reads names and dates from the file system when
 * the view asks for them. A row number is the link between the table and the path list: OK turns
 * the current row into a path, while the delete button only emits the row and leaves the deletion
 * to whoever receives the signal. A new list comes in as a whole new model, not as a change to the
 * old one.
 */
#include "ParameterStichWidget.h"

#include "FocusItemDelegate.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace
{

const char* const kScrollBarStyle =
    "QScrollBar:vertical{width:9px;background:rgba(95,95,95,255);margin:0px;}"
    "QScrollBar:horizontal{height:9px;background:rgba(95,95,95,255);margin:0px;}"
    "QScrollBar::handle{background:rgb(155,155,155);border-radius:3px;}"
    "QScrollBar::handle:hover{background:rgb(200,200,200);}"
    "QScrollBar::add-line,QScrollBar::sub-line{width:0px;height:0px;}";

} // namespace

ParameterModel::ParameterModel(const QStringList& files, QObject* parent)
    : QAbstractTableModel(parent)
    , files(files)
{
}

int ParameterModel::rowCount(const QModelIndex&) const
{
    // The parent is ignored: the table is flat, and data refuses rows past the end of the list.
    return files.size();
}

int ParameterModel::columnCount(const QModelIndex&) const
{
    return 3;
}

QVariant ParameterModel::data(const QModelIndex& index, int role) const
{
    // Indexes made by another model are turned away, for instance one kept from before setFileList
    // replaced the model.
    if (!index.isValid() || index.model() != this || index.row() >= files.size())
        return {};
    switch (role)
    {
    case Qt::DisplayRole:
    case Qt::EditRole:
    // The tool tip repeats the cell text, so a name or date cut off by a narrow column can still
    // be read in full.
    case Qt::ToolTipRole: {
        // Built anew on each call, so the dates are not stored in the model. A file that has
        // vanished still shows its name, but its dates are empty.
        const QFileInfo info(files[index.row()]);
        switch (index.column())
        {
        case 0:
            return info.fileName();
        case 1:
            // Not every file system records a creation time; the date is then invalid and the cell
            // stays empty.
            return info.birthTime().toString(Qt::TextDate);
        case 2:
            return info.lastModified().toString(Qt::TextDate);
        default:
            return {};
        }
    }
    case Qt::TextAlignmentRole:
        if (index.column() <= 2)
            return int(Qt::AlignCenter);
        return {};
    default:
        return {};
    }
}

QVariant ParameterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The vertical header falls through to the base class, which numbers the rows from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section)
    {
    case 0:
        return tr("Name");
    case 1:
        return tr("Created Date");
    case 2:
        return tr("Last Modified");
    default:
        return {};
    }
}

Qt::ItemFlags ParameterModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags base = QAbstractTableModel::flags(index);
    // Only the name cell can start a drag; the date cells keep the base flags.
    return index.column() == 0 ? base | Qt::ItemIsDragEnabled : base;
}

ParameterStichWidget::ParameterStichWidget(QWidget* parent)
    : QDialog(parent)
{
    setStyleSheet("background:rgb(110,110,110);border-color: rgb(110, 110, 110)");
    setWindowTitle(tr("Stitch Parameter Management"));
    setFixedSize(322, 400);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* headingRow = new QHBoxLayout;
    heading = new QLabel(tr("Parameter File List"), this);
    heading->setStyleSheet("QLabel{color:rgb(255,255,255);}QLabel:!enabled{color:rgb(118,116,108);}");
    headingRow->addWidget(heading);
    deleteButton = new QPushButton(this);
    deleteButton->setFlat(true);
    deleteButton->setMaximumSize(20, 20);
    deleteButton->setIcon(QIcon(":/ToolBar/trash.png"));
    // Stays disabled until a click on a row gives the delete request something to refer to.
    deleteButton->setEnabled(false);
    headingRow->addWidget(deleteButton);
    layout->addLayout(headingRow);

    view = new QTableView(this);
    delegate = new FocusItemDelegate(this);
    view->setItemDelegate(delegate);
    model = new ParameterModel({}, this);
    view->setModel(model);
    view->setStyleSheet(kScrollBarStyle);
    layout->addWidget(view);

    auto* buttonRow = new QHBoxLayout;
    okButton = new QPushButton(tr("OK"), this);
    cancelButton = new QPushButton(tr("Cancel"), this);
    for (QPushButton* button : {okButton, cancelButton})
    {
        button->setFixedWidth(75);
        button->setStyleSheet("color:rgb(255,255,255);");
        buttonRow->addWidget(button);
    }
    layout->addLayout(buttonRow);

    // QOverload<> picks the slot without arguments; the signal of the same name takes an int, so
    // the bare name would be ambiguous.
    connect(deleteButton, &QPushButton::clicked, this, QOverload<>::of(&ParameterStichWidget::delParameterConf));
    connect(view, &QTableView::clicked, this, &ParameterStichWidget::itemClicked);
    // Connected to pressed, not clicked: the dialog closes as the mouse button goes down, without
    // waiting for its release.
    connect(okButton, &QPushButton::pressed, this, &ParameterStichWidget::doneAction);
    connect(cancelButton, &QPushButton::pressed, this, &ParameterStichWidget::cancelAction);
}

ParameterStichWidget::~ParameterStichWidget() = default;

void ParameterStichWidget::setFileList(const QStringList& files)
{
    ParameterModel* previous = model;
    model = new ParameterModel(files, this);
    // The view moves to the new model before the old one is deleted, so it never points at a
    // destroyed model. It also gets a fresh selection model, so no row is current until the user
    // picks one.
    view->setModel(model);
    delete previous;
}

void ParameterStichWidget::parameterModelChanged(QVector<QString>) {}

void ParameterStichWidget::delParameterConf()
{
    // The row counts within the list last given to setFileList. The table itself does not change
    // here; it needs a new list once the file is gone.
    emit delParameterConf(view->currentIndex().row());
    deleteButton->setEnabled(false);
}

void ParameterStichWidget::itemClicked(const QModelIndex&)
{
    deleteButton->setEnabled(true);
}

void ParameterStichWidget::cancelAction()
{
    // 0 is QDialog::Rejected. A path chosen by an earlier OK is left as it was.
    done(0);
}

void ParameterStichWidget::doneAction()
{
    const QModelIndex current = view->currentIndex();
    // With no current row the dialog still closes as accepted and the selected path keeps its
    // former value, so the result code alone does not tell that a file was picked now.
    if (model->rowCount() > 0 && current.isValid())
        selected = model->getFileList().value(current.row());
    done(1);
}

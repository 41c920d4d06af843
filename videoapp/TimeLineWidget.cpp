/*
 * Lays out two views of one track list, a header cell and a track area, with a tool strip and two
 * scroll bars around them. Both cells get this widget as owner and read its tracks, so the list
 * has its first entry before they are made and is freed after them. What the user does in the
 * track area leaves through signals passed straight on. What the program does comes in through the
 * methods, which change the shared data first and then redraw or announce it.
 */
#include "TimeLineWidget.h"

#include "TimeLineCell.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QScrollBar>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TimeLineWidget::TimeLineWidget(QWidget* parent)
    : QWidget(parent)
{
    // Made first, so that it gets index 0 and the cells find a track from the start.
    m_tracks.append(new TimeLineTrack(tr("Export range")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter);

    // Must exist before createToolBar runs, which connects its buttons to this cell.
    m_trackArea = new TimeLineCell(this, 1);

    auto* left = new QWidget;
    left->setFixedWidth(200);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    leftLayout->setAlignment(Qt::AlignTop);
    leftLayout->addWidget(createToolBar());
    m_header = new TimeLineCell(this, 0);
    leftLayout->addWidget(m_header);

    auto* right = new QWidget;
    right->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    rightLayout->setAlignment(Qt::AlignTop);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(m_trackArea, 0, 0);
    // The header's vertical bar stands at the right edge of the track area, away from the cell
    // that made it; the layout makes both bars children of the right pane.
    grid->addWidget(m_header->scrollBar(), 0, 1);
    grid->addWidget(m_trackArea->scrollBar(), 1, 0);
    rightLayout->addLayout(grid);

    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);

    connect(m_trackArea, &TimeLineCell::positionChanged, this, &TimeLineWidget::positionChanged);
    connect(m_trackArea, &TimeLineCell::TimeRangeChanged, this, &TimeLineWidget::TimeRangeChanged);
}

TimeLineWidget::~TimeLineWidget()
{
    // The cells read the tracks while they are destroyed with the widget's children.
    delete m_trackArea;
    delete m_header;
    // Tracks are not QObjects and have no parent to free them, so the list does it, once no cell
    // can read them.
    qDeleteAll(m_tracks);
}

// Returns the strip without a parent; the layout it is added to takes it over.
QWidget* TimeLineWidget::createToolBar()
{
    auto* strip = new QWidget;
    strip->setFixedHeight(30);
    strip->setStyleSheet("background-color: rgb(75, 75, 75);");
    auto* layout = new QHBoxLayout(strip);
    layout->setAlignment(Qt::AlignLeft);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(10);
    auto* toolBar = new QToolBar(strip);
    toolBar->setStyleSheet("QToolBar {spacing: 5px;}");
    layout->addWidget(toolBar);

    auto makeButton = [toolBar]() {
        auto* button = new QToolButton(toolBar);
        button->setFixedSize(20, 20);
        button->setStyleSheet("QToolButton{border-style: flat;}");
        toolBar->addWidget(button);
        return button;
    };

    QToolButton* mode = makeButton();
    mode->setObjectName("pModeBtn");
    // A click flips the button before SwitchMode runs. The way back uses setChecked, which does
    // not emit clicked, so a mode change from the cell cannot switch the mode again.
    mode->setCheckable(true);
    QIcon modeIcon;
    modeIcon.addFile(":/Resources/ToolBar/icon_time.png", QSize(50, 50), QIcon::Normal, QIcon::Off);
    modeIcon.addFile(":/Resources/ToolBar/icon_frame.png", QSize(50, 50), QIcon::Normal, QIcon::On);
    mode->setIcon(modeIcon);
    mode->setToolTip(tr("Frame/Time Mode"));
    connect(mode, &QToolButton::clicked, m_trackArea, &TimeLineCell::SwitchMode);
    // A zoom past the finest time display goes on in frames: the button shows it.
    connect(m_trackArea, &TimeLineCell::modeChanged, mode, &QToolButton::setChecked);

    QToolButton* zoomIn = makeButton();
    zoomIn->setObjectName("pZoomInBtn");
    zoomIn->setIcon(QIcon(":/Resources/ToolBar/icon_zoomin.png"));
    zoomIn->setToolTip("Zoom In");
    connect(zoomIn, &QToolButton::clicked, m_trackArea, &TimeLineCell::ZoomOutSlot);

    QToolButton* zoomOut = makeButton();
    zoomOut->setObjectName("pZoomOutBtn");
    zoomOut->setIcon(QIcon(":/Resources/ToolBar/icon_zoomout.png"));
    zoomOut->setToolTip("Zoom Out");
    connect(zoomOut, &QToolButton::clicked, m_trackArea, &TimeLineCell::ZoomInSlot);
    return strip;
}

TimeLineTrack* TimeLineWidget::GetTrack(int index) const
{
    return index >= 0 && index < m_tracks.size() ? m_tracks[index] : nullptr;
}

TimeLineTrack* TimeLineWidget::AddTrack(const QString& name)
{
    auto* track = new TimeLineTrack(name);
    m_tracks.append(track);
    // The size hints depend on the number of tracks, so the surrounding layout has to ask for them
    // again.
    updateGeometry();
    m_header->redraw();
    m_trackArea->redraw();
    return track;
}

// An index past the last track clears nothing. The header is not redrawn, as the names stay.
void TimeLineWidget::ClearTrack(int index)
{
    if (index < 0)
    {
        for (TimeLineTrack* track : m_tracks)
            track->clear();
    }
    else if (TimeLineTrack* track = GetTrack(index))
    {
        track->clear();
    }
    m_trackArea->redraw();
}

void TimeLineWidget::SetTotalFrames(int totalFrames, double fps)
{
    if (totalFrames == m_trackArea->totalFrames())
        return;
    m_trackArea->setTotalFrames(totalFrames, fps);
    // Comes after the new length and rate are stored, since the cell leaves this step to its
    // caller.
    m_trackArea->updateScrollRange();
}

void TimeLineWidget::SetPosition(int position)
{
    m_trackArea->setPosition(position);
    // Reads the position back instead of passing on the argument, and emits even when the playhead
    // has not moved.
    emit playheadMoved(m_trackArea->position());
}

void TimeLineWidget::ModifiedSlot()
{
    if (m_tracks.size() < 2)
        return;
    const int position = m_trackArea->position();
    m_tracks[1]->AddRange(position, position + 1);
    m_trackArea->redraw();
    // The range was not made by the mouse, so the signal is sent from here: with the playhead at
    // 120, listeners get track 1, 120 and 121.
    emit TimeRangeChanged(1, position, position + 1);
}

QSize TimeLineWidget::sizeHint() const
{
    // A width of -1 states no preference. One track gives max(2, 6) = 6 rows and 48 + 180 = 228
    // pixels; eight tracks give 9 rows and 318.
    return QSize(-1, 48 + 30 * std::max(m_tracks.size() + 1, 6));
}

QSize TimeLineWidget::minimumSizeHint() const
{
    // Here the rows are capped: one track needs 48 + 60 = 108 pixels, and from four tracks on it
    // stays at 198.
    return QSize(-1, 48 + 30 * std::min(m_tracks.size() + 1, 5));
}

TimeLineDock::TimeLineDock(const QString& title, QWidget* parent, Qt::WindowFlags flags)
    : QDockWidget(title, parent, flags)
{
    setStyleSheet("QDockWidget{background:rgb(68,68,68);}QDockWidget::handle{ background:rgb(80,80,80);}");
    // An empty widget takes the place of the title bar; without it the dock would draw its own.
    setTitleBarWidget(new QWidget(this));
    setAllowedAreas(Qt::BottomDockWidgetArea);
    setFeatures(QDockWidget::NoDockWidgetFeatures);
}

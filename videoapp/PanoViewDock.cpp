/*
 * Builds the preview pane and keeps its tool buttons in step with the current mode. The mode has
 * no variable of its own: it lies in the checked buttons, in which view is hidden, and in the
 * flags for custom masks and a running photo stitcher. Frames come in through setPanoImage, are
 * kept, and go to the view the switch button selects. Button presses run handlers that enable or
 * disable the other tools and emit signals for the work itself. Buttons start disabled, so
 * resetTools(true) is what normally opens the pane for use.
 */
#include "PanoViewDock.h"

#include "AdjustmentView.h"
#include "PanoInteractiveCanvas.h"
#include "SutureEditorScene.h"

#include <QGraphicsView>
#include <QHBoxLayout>
#include <QIcon>
#include <QMessageBox>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{

// A radius of 20px on the 40 by 40 button made in toolButton gives a full circle, so change the
// two sizes together.
const char* const ButtonStyle =
    "QToolButton{background-color:rgb(60,135,200);color: rgb(255,255,255);   border-radius: 20px;  "
    "border: 0px groove rgb(110,110,110);border-style: flat;}"
    "QToolButton:hover{background-color:rgba(160,160,160,75);}"
    "QToolButton:checked{background-color:rgb(60,135,200);}"
    "QToolButton:disabled{background-color:rgb(128,128,128);}";

QToolButton* toolButton(QWidget* parent, const QIcon& icon, const QString& toolTip, bool checkable)
{
    auto* button = new QToolButton(parent);
    button->setFixedSize(40, 40);
    button->setIconSize(QSize(50, 50));
    button->setStyleSheet(ButtonStyle);
    button->setIcon(icon);
    button->setToolTip(toolTip);
    button->setCheckable(checkable);
    button->setEnabled(false);
    return button;
}

// For buttons with a single picture; the play button builds its icon with two and uses the
// overload above.
QToolButton* toolButton(QWidget* parent, const char* iconPath, const QString& toolTip, bool checkable)
{
    return toolButton(parent, QIcon(QString::fromLatin1(iconPath)), toolTip, checkable);
}

} // namespace

PanoViewDock::PanoViewDock(QWidget* parent)
    : QWidget(parent)
{
    setStyleSheet("background:rgb(50,50,50)");

    m_flatView = new AdjustmentView(this);
    m_sutureScene = new SutureEditorScene;
    m_canvas = new panoInteractiveCanvas(this);
    m_canvas->setCursor(Qt::CrossCursor);
    m_canvas->setFixedSize(1024, 512);
    m_canvas->setView(0, 0, 90);
    m_canvas->imageExtent = {-90, 90, 0, 360, 40, 140};
    m_canvas->hide();
    m_sutureScene->view()->hide();

    QIcon playIcon;
    // Qt picks the Off or On picture from the checked state, so setChecked alone swaps play for
    // pause.
    playIcon.addFile(":/Resources/ToolBar/prePlay.png", QSize(), QIcon::Normal, QIcon::Off);
    playIcon.addFile(":/Resources/ToolBar/prePause.png", QSize(), QIcon::Normal, QIcon::On);
    m_playButton = toolButton(this, playIcon, tr("Panorama Video Preview"), true);
    m_switchButton = toolButton(this, ":/Resources/ToolBar/eye.png", tr("Flat/Immersion Viewer Switching"), true);
    m_orientationButton = toolButton(this, ":/Resources/ToolBar/update.png", tr("Edit Viewing Orientation"), true);
    m_syncButton =
        toolButton(this, ":/Resources/ToolBar/manual_adjust.png", tr("Manually Edit Synchronization"), false);
    m_paramButton = toolButton(this, ":/Resources/ToolBar/param_adjust.png", tr("Edit Stitching Parameter"), false);
    m_maskButton = toolButton(this, ":/Resources/ToolBar/suture_adjust.png", tr("Edit Blend Mask"), true);
    m_eraseButton = toolButton(this, ":/Resources/ToolBar/edit_suture.png", tr("Erase Blend Mask"), true);
    m_applyButton = toolButton(this, ":/Resources/ToolBar/apply.png", tr("Apply"), false);
    // Seam mask editing is not offered: nothing shows this button.
    m_maskButton->hide();
    // Shown again by EditSuture and ModifiedSlot. A hidden button takes no room in the row.
    m_eraseButton->hide();
    m_applyButton->hide();

    m_toolLayout = new QHBoxLayout;
    m_toolLayout->setContentsMargins(10, 10, 0, 0);
    // This expanding spacer and the one at the end share the free width and so keep the buttons
    // centred.
    m_toolLayout->addItem(new QSpacerItem(0, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
    for (QToolButton* button : {m_playButton, m_switchButton, m_orientationButton, m_syncButton, m_paramButton,
                                m_maskButton, m_eraseButton})
        m_toolLayout->addWidget(button);
    m_toolLayout->addItem(new QSpacerItem(5, 10, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_toolLayout->addWidget(m_applyButton);
    m_toolLayout->addItem(new QSpacerItem(0, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));

    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->addLayout(m_toolLayout);
    // The three views share one column. Hidden ones take no room, so the shown view has the place
    // to itself.
    mainLayout->addWidget(m_flatView, 0, Qt::AlignCenter);
    mainLayout->addWidget(m_canvas, 0, Qt::AlignCenter);
    // Adding the scene's view to this layout makes it a child of the dock.
    mainLayout->addWidget(m_sutureScene->view(), 0, Qt::AlignCenter);

    // The handlers hang on clicked and not on toggled: setChecked from code emits only toggled.
    // This lets setPlayState, resetTools and updateParam change buttons without setting off the
    // handlers.
    connect(m_playButton, &QToolButton::clicked, this, &PanoViewDock::playPauseAction);
    connect(m_switchButton, &QToolButton::clicked, this, &PanoViewDock::SwitchViewAction);
    connect(m_orientationButton, &QToolButton::clicked, this, &PanoViewDock::updateParam);
    connect(m_paramButton, &QToolButton::clicked, this, &PanoViewDock::EditParamter);
    connect(m_maskButton, &QToolButton::clicked, this, &PanoViewDock::EditSuture);
    connect(m_sutureScene, &SutureEditorScene::SwitchEditStatus, this, &PanoViewDock::SwitchEditStatusSlot);
    connect(m_sutureScene, &SutureEditorScene::Modified, this, &PanoViewDock::ModifiedSlot);
    connect(m_eraseButton, &QToolButton::clicked, m_sutureScene, &SutureEditorScene::SwitchEditStatusSlot);
    connect(m_applyButton, &QToolButton::clicked, this, &PanoViewDock::ApplyChangeSlot);
    // The apply button reaches the scene in two steps: ApplyChangeSlot first decides which mode is
    // being applied and emits ApplyChange only for masks.
    connect(this, &PanoViewDock::ApplyChange, m_sutureScene, &SutureEditorScene::ApplyChangeSlot);
}

PanoViewDock::~PanoViewDock()
{
    // The scene's view is the dock's child and goes with it; the scene itself has no parent.
    delete m_sutureScene;
}

void PanoViewDock::setPanoImage(const QImage& frame)
{
    // A deep copy, so the caller may reuse or free its pixel buffer after the call.
    m_currentFrame = frame.copy();
    if (m_currentFrame.isNull())
        return;
    // Only the view in use gets the frame. The other is brought up to date by SwitchViewAction
    // when the user changes over.
    if (!m_switchButton->isChecked())
    {
        m_flatView->clearRotation();
        m_flatView->setImage(m_currentFrame);
    }
    else
    {
        m_canvas->setImage(m_currentFrame, 0);
    }
}

// Starting only checks the button; the tools are left as they are and nothing is emitted. Stopping
// emits the signal even if playback was already stopped, so a slot directly connected to
// PlaySphaerion must not answer false with setPlayState(false), or the two would call each other
// without end.
void PanoViewDock::setPlayState(bool playing)
{
    m_playButton->setChecked(playing);
    if (playing)
        return;
    m_orientationButton->setEnabled(true);
    m_syncButton->setEnabled(true);
    m_maskButton->setEnabled(true);
    m_paramButton->setEnabled(!m_bParamEditing);
    emit PlaySphaerion(false);
}

// Changing the buttons here does not run their click handlers, so the views and the editing state
// are set by hand and UpdateParamter is not emitted. The play button's checked state, the kept
// frame and the custom mask flag stay as they are.
void PanoViewDock::resetTools(bool enable)
{
    for (QToolButton* button : {m_playButton, m_switchButton, m_syncButton, m_maskButton})
        button->setEnabled(enable);
    m_orientationButton->setEnabled(enable);
    m_orientationButton->setChecked(false);
    m_maskButton->setChecked(false);
    // While the photo stitcher runs the button stays disabled even for enable true; finished()
    // gives it back.
    m_paramButton->setEnabled(enable && !m_bParamEditing);
    m_eraseButton->hide();
    m_eraseButton->setEnabled(false);
    m_eraseButton->setChecked(false);
    m_applyButton->setEnabled(false);
    m_applyButton->hide();
    // Frames follow the switch: left checked, every later frame would go to the hidden canvas
    // and the preview would look frozen.
    m_switchButton->setChecked(false);
    m_sutureScene->view()->hide();
    m_flatView->show();
    m_canvas->hide();
    m_flatView->setEditing(false);
}

// Locks the editing tools while the preview plays and frees them on pause. The switch between flat
// and immersive view stays usable during playback.
void PanoViewDock::playPauseAction(bool bChecked)
{
    m_orientationButton->setEnabled(!bChecked);
    m_syncButton->setEnabled(!bChecked);
    m_maskButton->setEnabled(!bChecked);
    m_paramButton->setEnabled(!bChecked && !m_bParamEditing);
    emit PlaySphaerion(bChecked);
}

void PanoViewDock::SwitchViewAction(bool bChecked)
{
    // Frames that came while a view was hidden went to the other one, so both get the kept frame
    // before they change places. With no frame yet only the visibility changes.
    if (!m_currentFrame.isNull())
    {
        m_flatView->clearRotation();
        m_flatView->setImage(m_currentFrame);
        m_canvas->setImage(m_currentFrame, 0);
    }
    m_canvas->setVisible(bChecked);
    m_flatView->setVisible(!bChecked);
}

// Only asks. Clearing the masks and resetting m_bCustomMask is left to the caller, as updateParam
// does.
bool PanoViewDock::confirmMaskLoss()
{
    if (!m_bCustomMask)
        return true;
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, tr("Warnning"),
        tr("Perform one of the following actions will cause the loss of custom masks! Do you want to "
           "continue?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    return answer == QMessageBox::Yes;
}

// Checked starts orientation editing in the flat view and locks the other tools; unchecked ends
// it, frees them and emits UpdateParamter.
void PanoViewDock::updateParam(bool bChecked)
{
    if (m_bCustomMask && bChecked)
    {
        // With the user's consent the masks go at once and the flag is cleared, so that ending the
        // edit later passes the test at the bottom and emits UpdateParamter.
        if (confirmMaskLoss())
        {
            m_sutureScene->ClearAllMasks();
            m_bCustomMask = false;
        }
        else
        {
            // A refusal is handled as if the button had not been pressed: the rest runs with false
            // and leaves the tools enabled.
            m_orientationButton->setChecked(false);
            bChecked = false;
        }
    }
    m_playButton->setEnabled(!bChecked);
    m_switchButton->setEnabled(!bChecked);
    // The flat view is shown below, so the switch has to be off for new frames to reach it.
    m_switchButton->setChecked(false);
    m_syncButton->setEnabled(!bChecked);
    m_paramButton->setEnabled(!bChecked && !m_bParamEditing);
    m_maskButton->setEnabled(!bChecked);

    m_eraseButton->hide();
    m_eraseButton->setEnabled(false);
    m_eraseButton->setChecked(false);
    m_sutureScene->view()->hide();
    m_flatView->show();
    m_flatView->setEditing(bChecked);
    m_canvas->hide();

    // After a refusal m_bCustomMask is still true, so nothing is emitted and the masks are kept.
    // An ordinary end of editing has the flag false and does emit.
    if (!bChecked && !m_bCustomMask)
        emit UpdateParamter();
}

// Enters or leaves mask editing. Leaving does not touch m_bCustomMask, which only ApplyChangeSlot
// sets in this class.
void PanoViewDock::EditSuture(bool bChecked)
{
    m_playButton->setEnabled(!bChecked);
    m_switchButton->setEnabled(!bChecked);
    m_orientationButton->setEnabled(!bChecked);
    m_syncButton->setEnabled(!bChecked);
    m_paramButton->setEnabled(!bChecked && !m_bParamEditing);
    m_eraseButton->setVisible(bChecked);
    // Erasing stays disabled until the scene reports a status other than 0 through
    // SwitchEditStatusSlot.
    m_eraseButton->setEnabled(false);
    m_eraseButton->setChecked(false);
    // One of the two views at a time, so that apply knows which mode it ends.
    m_sutureScene->view()->setVisible(bChecked);
    m_flatView->setVisible(!bChecked);
    if (bChecked)
        m_sutureScene->LoadImages();
}

void PanoViewDock::SwitchEditStatusSlot(int nStatus)
{
    m_eraseButton->setEnabled(nStatus != 0);
}

// The apply button appears only once the scene reports a change; ApplyChangeSlot hides it again.
void PanoViewDock::ModifiedSlot()
{
    m_applyButton->show();
    m_applyButton->setEnabled(true);
}

void PanoViewDock::ApplyChangeSlot()
{
    // isHidden() tells whether the view itself was hidden, whatever the state of its window.
    // isVisible() would also be false while the dock is not on screen, and the mode would be
    // missed.
    if (!m_flatView->isHidden())
    {
        emit UpdateParamter();
    }
    else if (!m_sutureScene->view()->isHidden())
    {
        m_eraseButton->setChecked(false);
        // Set before the signal, so slots called directly by ApplyChange already find the flag
        // true.
        m_bCustomMask = true;
        emit ApplyChange();
    }
    m_applyButton->setEnabled(false);
    m_applyButton->hide();
}

// The flag, and not just the disabled button, is needed because the other handlers enable the
// button again and test the flag when they do.
void PanoViewDock::started()
{
    m_bParamEditing = true;
    m_paramButton->setEnabled(false);
}

// Exit code and status are ignored, so a crash gives the button back too. A process that cannot
// start emits neither started nor finished, so the flag is not left set.
void PanoViewDock::finished(int, QProcess::ExitStatus)
{
    m_bParamEditing = false;
    m_paramButton->setEnabled(true);
}

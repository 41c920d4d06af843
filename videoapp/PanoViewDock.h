#pragma once

// The preview pane of the video stitcher: the stitched frame flat (with orientation editing) or
// immersive in the OpenGL canvas, under a row of round tool buttons (play, flat/immersive switch,
// orientation, frame alignment, parameters, seam mask tools, apply). It decides nothing about
// stitching: it enables its tools by what the user is doing and turns presses into signals the
// main window connects. GUI thread only.

#include <QImage>
#include <QProcess>
#include <QWidget>

class AdjustmentView;
class QHBoxLayout;
class QToolButton;
class SutureEditorScene;
class panoInteractiveCanvas;

class PanoViewDock : public QWidget
{
    Q_OBJECT

public:
    explicit PanoViewDock(QWidget* parent = nullptr);
    ~PanoViewDock() override;

    // Keeps the frame and shows it in the view the switch selects; a null frame is only kept.
    void setPanoImage(const QImage& frame);
    // Checks the play button without a click; stopping also gives the tools back and emits
    // PlaySphaerion(false).
    void setPlayState(bool playing);
    // The common reset after import, seek, stitch and project load: the tools enabled or not,
    // every mode left, the flat view shown.
    void resetTools(bool enable);
    // Asks whether the custom seam masks may be lost by what the user does next; true when
    // there are none, or the user agreed.
    bool confirmMaskLoss();

    // Read and wired by the main window (the flat view's rotation, the frame alignment button,
    // the seam editor's task); m_bCustomMask is also set by it after loading masks.
    AdjustmentView* m_flatView;
    QToolButton* m_playButton;
    QToolButton* m_switchButton;
    QToolButton* m_orientationButton;
    QHBoxLayout* m_toolLayout;
    QToolButton* m_syncButton;
    QToolButton* m_paramButton;
    QToolButton* m_maskButton;
    QToolButton* m_eraseButton;
    QToolButton* m_applyButton;
    SutureEditorScene* m_sutureScene;
    panoInteractiveCanvas* m_canvas;
    // Custom seam masks are in force: changing the orientation would lose them.
    bool m_bCustomMask = false;
    // The photo stitcher runs: the parameter button stays disabled.
    bool m_bParamEditing = false;
    QImage m_currentFrame;

signals:
    void PlaySphaerion(bool bPlay);
    void UpdateParamter();
    void EditParamter();
    void ApplyChange();

protected slots:
    void playPauseAction(bool bChecked);
    void SwitchViewAction(bool bChecked);
    void updateParam(bool bChecked);
    void EditSuture(bool bChecked);
    void ModifiedSlot();
    void ApplyChangeSlot();
    void SwitchEditStatusSlot(int nStatus);
    // The photo stitcher process started and finished.
    void started();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
};

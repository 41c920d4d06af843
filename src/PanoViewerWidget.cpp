/*
 * Keeps a flat and an immersive view in the same grid cell and shows one at a time. The flat view
 * is handed its picture through setImage, while the canvas takes the document's picture at each
 * switch, turned by the flat view's angles where the panorama type calls for it. The eye button
 * starts disabled, so a click has no effect until setSwitchEnabled allows it.
 */
#include "PanoViewerWidget.h"

#include "PanoInteractiveCanvas.h"
#include "PhotoAdjustmentView.h"
#include "ProjectDocument.h"

#include <QGridLayout>
#include <QPushButton>
#include <QTimer>

namespace lumivaste
{

PanoViewerWidget::PanoViewerWidget(QWidget* parent)
    : QWidget(parent)
    , timer(new QTimer())
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setStyleSheet("border-color: rgb(68, 68, 68);background:rgb(68,68,68)");
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    adjustmentView = new AdjustmentView(this);
    panoCanvasView = new panoInteractiveCanvas(this, nullptr);
    panoCanvasView->setCursor(Qt::CrossCursor);
    // Hidden to match the initial flat = true; switchPanoViewer keeps the flag and both
    // visibilities in step.
    panoCanvasView->hide();
    layout->addWidget(adjustmentView, 0, 0);
    layout->addWidget(panoCanvasView, 0, 0);

    // Outside the layout: it floats over the views' top-left corner.
    pEyeButton = new QPushButton(this);
    pEyeButton->setIcon(QIcon(":/ToolBar/eye.png"));
    pEyeButton->setToolTip("Flat/Immersion Viewer Switching");
    pEyeButton->setFixedSize(32, 32);
    pEyeButton->setIconSize(QSize(24, 24));
    pEyeButton->setCursor(Qt::PointingHandCursor);
    pEyeButton->setEnabled(false);
    pEyeButton->setStyleSheet("QPushButton{background:rgb(140,140,140);color:rgb(110,110,110);border-radius:4px;"
                              "border:0px groove rgb(140,140,140);border-style:outset;}");
    pEyeButton->raise();
    connect(pEyeButton, &QPushButton::clicked, this, &PanoViewerWidget::switchPanoViewer);
    connect(timer, &QTimer::timeout, this, &PanoViewerWidget::OnTimer);
}

PanoViewerWidget::~PanoViewerWidget()
{
    // The canvas still exists here: child widgets are destroyed by the base destructor, after this
    // body. The timer has no parent and must be deleted by hand.
    panoCanvasView->deleteTextures();
    delete timer;
}

void PanoViewerWidget::setImage(QImage* image)
{
    adjustmentView->setImage(image ? *image : QImage());
}

void PanoViewerWidget::setSwitchEnabled(bool enabled)
{
    pEyeButton->setEnabled(enabled);
}

void PanoViewerWidget::switchPanoViewer()
{
    flat = !flat;
    adjustmentView->setVisible(flat);
    panoCanvasView->setVisible(!flat);
    // The button overlaps both views as their sibling, so it has to stay on top of the stack to be
    // seen and clicked.
    pEyeButton->raise();
    if (flat)
        return;
    const std::shared_ptr<TyxData>& document = projectDocument();
    if (!document || !document->resultPano)
        return;
    QImage* picture = document->resultPano->image();
    if (!picture || picture->isNull())
        return;
    // The canvas shows the sphere as the flat view turned it, as saving and "Sync Parameter" do.
    double yaw = 0, pitch = 0, roll = 0;
    adjustmentView->getRotation(&yaw, &pitch, &roll);
    // Only type 1 is turned. Other types and zero angles pass the picture on as it is, which
    // spares a resampling at full size.
    const int type = document->resultPano->panoType();
    if (type == 1 && (yaw != 0 || pitch != 0 || roll != 0))
        panoCanvasView->setImage(adjustmentView->turnedImage(*picture), type);
    else
        panoCanvasView->setImage(*picture, type);
}

void PanoViewerWidget::OnTimer()
{
}

} // namespace lumivaste

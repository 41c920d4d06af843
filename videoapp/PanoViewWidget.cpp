/*
 * Shows one frame with a logo laid over it, either flat beside a size slider or in an interactive
 * canvas. The frame and the logo are kept as members, so a move of the slider can compose the
 * picture again without the caller. New preview data and slider moves both end in render, which
 * gives the same finished image to both views; switching views therefore only swaps which pane is
 * hidden. The signals have to be connected before the first preview data arrives, because a
 * changed slider value is what triggers that first render.
 */
#include "PanoViewWidget.h"

#include "AdjustmentView.h"
#include "ImageHelpers.h"
#include "PanoInteractiveCanvas.h"

#include <opencv2/imgcodecs.hpp>

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace
{

const char* const kButtonStyle =
    "QPushButton{background-color:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 rgb(100,100,100), stop: 0.4 "
    "rgb(90,90,90), stop: 1.0 rgb(80,80,80));\t\t\t\t\t\t   \t\t   \t\tcolor: rgb(255,255,255);   border-radius: "
    "4px;  border: 0px groove rgb(110,110,110);\t\t\t\t\t\t\t\t\t\tborder-style: outset;padding:4px "
    "4px;}QPushButton:hover{background-color:rgb(110,110,110); color:rgb(255,255,255);}QPushButton:pressed{"
    "background-color:rgb(110,110,110); border-style: outset; }QPushButton:!enabled{background-color:lightGray;}";

} // namespace

PanoViewWidget::PanoViewWidget(const QImage* frame, const QString& logoPath, int logoSize, QWidget* parent)
    : QDialog(parent)
{
    setMinimumSize(800, 600);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);

    flatPane = new QWidget(this);
    auto* flatLayout = new QHBoxLayout(flatPane);
    flatView = new AdjustmentView(flatPane);
    flatLayout->addWidget(flatView);
    auto* sliderLayout = new QVBoxLayout;
    percentLabel = new QLabel(flatPane);
    percentLabel->setFixedWidth(24);
    sliderLayout->addWidget(percentLabel);
    slider = new QSlider(Qt::Vertical, flatPane);
    slider->setRange(0, 100);
    slider->setTickInterval(10);
    slider->setPageStep(10);
    slider->setSingleStep(1);
    sliderLayout->addWidget(slider);
    flatLayout->addLayout(sliderLayout);
    layout->addWidget(flatPane);

    canvas = new panoInteractiveCanvas(this);
    canvas->setCursor(Qt::CrossCursor);
    canvas->hide();
    layout->addWidget(canvas);

    auto* buttons = new QDialogButtonBox(this);
    for (QDialogButtonBox::StandardButton which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel})
    {
        QPushButton* button = buttons->addButton(which);
        button->setMinimumSize(60, 30);
        button->setStyleSheet(kButtonStyle);
    }
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);

    // Outside the layouts: it floats over the top-left corner of whichever view is shown.
    eyeButton = new QPushButton(this);
    // Created after the two panes, the button is stacked above them, since Qt puts later siblings
    // on top.
    eyeButton->setIcon(QIcon(":/Resources/ToolBar/eye1.png"));
    eyeButton->setIconSize(QSize(24, 24));
    eyeButton->setToolTip(tr("Flat/Immersion Viewer Switching"));
    eyeButton->setFixedSize(32, 32);
    eyeButton->setCursor(Qt::PointingHandCursor);

    connect(slider, &QSlider::valueChanged, this, &PanoViewWidget::valueChanged);
    connect(eyeButton, &QPushButton::clicked, this, &PanoViewWidget::SwitchPanoViewer);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Comes last: it uses the slider, the label and both views, and relies on the valueChanged
    // connection above.
    setPreviewData(frame, logoPath, logoSize);
}

PanoViewWidget::~PanoViewWidget()
{
    // The canvas is a child widget, so it still exists here; the base class destructor deletes it
    // only after this body has run.
    canvas->deleteTextures();
}

void PanoViewWidget::setPreviewData(const QImage* newFrame, const QString& logoPath, int newLogoSize)
{
    if (newFrame)
        frame = newFrame->copy();
    if (!logoPath.isEmpty() && QFileInfo(logoPath).isFile())
    {
        // IMREAD_UNCHANGED keeps an alpha channel if the file has one. A file that cannot be
        // decoded gives an empty matrix, and the earlier logo then stays in use.
        const cv::Mat read = cv::imread(QFile::encodeName(logoPath).toStdString(), cv::IMREAD_UNCHANGED);
        if (!read.empty())
            logo = read;
    }
    logoSize = newLogoSize;
    // A changed slider value renders through valueChanged and rounds logoSize to whole percent.
    const int percent = logoSize * 100 / 180;
    // Integer division drops the fraction: 100 degrees give 10000 / 180 = 55, and valueChanged
    // then turns 55 back into 99 degrees.
    if (slider->value() != percent)
    {
        slider->setValue(percent);
        return;
    }
    // An unchanged slider emits no signal, so the label and the picture are refreshed here. In
    // this path logoSize keeps the exact degrees passed in, for example 100 when the slider
    // already stands at 55.
    percentLabel->setText(QString("%1%").arg(slider->value()));
    render();
}

void PanoViewWidget::valueChanged(int value)
{
    percentLabel->setText(QString("%1%").arg(value));
    // Percent of 180 degrees, rounded down: 50 gives 90, and 99 gives 178.
    logoSize = value * 180 / 100;
    render();
}

void PanoViewWidget::SwitchPanoViewer()
{
    // isHidden, not isVisible: the switch also holds while the dialog itself is not shown.
    flatPane->setHidden(!flatPane->isHidden());
    // Reads the state just set, so exactly one of the two panes is hidden. The constructor hides
    // the canvas, which makes the flat view the first one shown.
    canvas->setHidden(!flatPane->isHidden());
}

void PanoViewWidget::render()
{
    if (frame.isNull())
        return;
    // Set up again on each render, since the logo, its size and the frame dimensions may all have
    // changed. If this or a later step fails, both views keep the picture they had.
    if (!logoFilter.init(logo, logoSize, frame.width(), frame.height()))
        return;
    // The RGB888 copy converts to a matrix of its own, so the kept frame stays clean.
    cv::Mat picture = imagehelpers::qImageToMat(frame.convertToFormat(QImage::Format_RGB888));
    if (!logoFilter.addLogo(picture))
        return;
    const QImage withLogo = imagehelpers::matToQImage(picture);
    if (withLogo.isNull())
        return;
    flatView->setImage(withLogo);
    canvas->setImage(withLogo, 0);
}

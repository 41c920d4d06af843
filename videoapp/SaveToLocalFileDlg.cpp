/*
 * Shows the output settings before a render and collects the answers. buildControls fills the
 * widgets from the OutputConfig, connectControls then attaches the slots, and from there on each
 * slot copies its change into the dialog's members, the config or both. Edits thus reach the
 * config as they are made, not on OK. accept checks the bit rate and the output folder before it
 * lets the dialog close, after which renderChoice hands over the members.
 */
#include "SaveToLocalFileDlg.h"

#include "AppSettings.h"
#include "AudioVideoGlobal.h"
#include "CudaDeviceCheck.h"
#include "FilePickerCtrl.h"
#include "OutputConfig.h"
#include "PanoViewWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegExpValidator>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

namespace
{

// Encoder types of the media layer's probe.
constexpr int kNvencEncoder = 3;
constexpr int kQuickSyncEncoder = 4;

struct Resolution
{
    int width, height;
};
// In the order of the entries in resolutionList, which index this table: entry 2, "4K", is 4096 x
// 2048. A new size needs a row here and an entry there at the same position.
constexpr Resolution kResolutions[] = {{2048, 1024}, {3072, 1536}, {4096, 2048}, {6144, 3072}};

// Set on the container of the groups and again on OK and Cancel, which lie outside that container
// and would not inherit it. The last rule finds those two by their object names.
const char* const kControlsStyle =
    "QGroupBox{color:rgb(126,126,126);}"
    "QLabel,QCheckBox,QLineEdit,QComboBox,QSpinBox{color:rgb(255,255,255);}"
    "QLabel:!enabled{color:rgb(118,116,108);}"
    "QCheckBox:!enabled,QLineEdit:!enabled,QComboBox:!enabled,QSpinBox:!enabled{color:rgb(126,126,126);}"
    "QPushButton{background-color:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 rgb(100,100,100), "
    "stop: 0.4 rgb(90,90,90), stop: 1.0 rgb(80,80,80));color: rgb(255,255,255);border-radius: 4px;"
    "padding:4px;}"
    "QPushButton:hover,QPushButton:pressed{background-color:rgb(110,110,110);}"
    "QPushButton:!enabled{background-color:lightGray;}"
    "QPushButton#okButton,QPushButton#cancelButton{padding:8px 12px;}";

// Blocks until the user closes the box, so the calling slot goes on only afterwards. The box
// starts without buttons because OK is added by hand to give it a minimum width.
void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.addButton(QMessageBox::Ok)->setMinimumWidth(60);
    box.exec();
}

} // namespace

// Inside the initialisers, config and audioSources name the parameters, so the order of the
// members does not matter. The members width and height are the output size and hide QWidget's
// functions of the same names. The first video is the preselected sound source when there is one,
// otherwise "No Audio". The slots go on using config, so it has to outlive the dialog.
saveToLocalFileDlg::saveToLocalFileDlg(OutputConfig* config, const QStringList& audioSources,
                                       const QImage* previewImage, QWidget* parent)
    : QDialog(parent)
    , width(config->panoWidth)
    , height(config->panoHeight)
    , bitRate(config->codecRate)
    , useGpu(config->isCuda)
    , qualityIndex(config->qualify)
    , audioIndex(audioSources.size() > 1 ? 1 : 0)
    , config(config)
    , outputPath(config->saveFilePath)
    , audioSources(audioSources)
    , previewImage(previewImage)
{
    setStyleSheet("background:rgb(68, 68, 68)");
    // Built before connected, so that setting the first values runs no slot. In the other order,
    // filling in the stored values could, for example, overwrite the config's size from the
    // resolution table.
    buildControls();
    connectControls();
}

saveToLocalFileDlg::~saveToLocalFileDlg() = default;

// Reads the members, not the widgets, so each slot must keep its member up to date. The indexes
// are list positions, which makeRenderArguments turns into names.
RenderChoice saveToLocalFileDlg::renderChoice() const
{
    RenderChoice choice;
    choice.outputPath = outputPath;
    choice.width = width;
    choice.height = height;
    choice.bitRateKbps = bitRate;
    choice.encoderIndex = encoderIndex;
    choice.qualityIndex = qualityIndex;
    choice.audioChoice = audioIndex;
    return choice;
}

bool saveToLocalFileDlg::openFolderWhenDone() const
{
    // No slot follows this box, so its state comes straight from the widget; the dialog must still
    // exist when this is called.
    return explorerCheckBox->isChecked();
}

// Creates the widgets from top to bottom and sets their first values from the config. Most are
// made without a parent: they get one, and with it an owner, when their layout belongs to a
// widget. For the nested rows and the size grid that happens when the inner layout is added to the
// outer one.
void saveToLocalFileDlg::buildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* controls = new QWidget(this);
    controls->setStyleSheet(kControlsStyle);
    auto* controlsLayout = new QVBoxLayout(controls);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(controls);

    // Adds a titled box to the column and returns it, so that the caller can install a layout on
    // it at once. The flag decides whether the box may take up spare height.
    auto group = [&](const QString& title, bool growsVertically) {
        auto* box = new QGroupBox(title, controls);
        box->setSizePolicy(QSizePolicy::Expanding, growsVertically ? QSizePolicy::Preferred : QSizePolicy::Fixed);
        controlsLayout->addWidget(box);
        return box;
    };
    // Lets a label be named and added in one expression. It returns a plain QWidget pointer, so
    // widgets needed later by their own type are named separately.
    auto named = [](QWidget* widget, const char* name) {
        widget->setObjectName(name);
        return widget;
    };

    // Output
    auto* outputLayout = new QHBoxLayout(group(tr("Output"), false));
    outputPicker = new QFilePickerCtrl;
    outputPicker->setObjectName("pSaveParaLineEdit");
    outputPicker->m_bOpenFile = false;
    outputPicker->m_bDirectory = false;
    outputPicker->setFilePath(outputPath);
    outputLayout->addWidget(outputPicker);

    // Size: chosen only through the list; the fields show it.
    auto* sizeLayout = new QHBoxLayout(group(tr("Size"), false));
    sizeLayout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    sizeLayout->addWidget(named(new QLabel(tr("Resolution")), "pResolutionLabel"));
    resolutionList = new QComboBox;
    resolutionList->setObjectName("pResolutionCombox");
    resolutionList->addItems({"2K", "3K", "4K", "6K"});
    resolutionList->setCurrentIndex(config->resIndex);
    sizeLayout->addWidget(resolutionList);
    auto* sizeGrid = new QGridLayout;
    auto sizeCell = [&](QWidget* widget, int row, int column) {
        widget->setFixedWidth(80);
        widget->setEnabled(false);
        sizeGrid->addWidget(widget, row, column, Qt::AlignCenter);
    };
    auto* widthLabel = new QLabel(tr("Width"));
    widthLabel->setObjectName("nPanoWidthLabel");
    widthLabel->setAlignment(Qt::AlignCenter);
    sizeCell(widthLabel, 0, 0);
    auto* heightLabel = new QLabel(tr("Height"));
    heightLabel->setObjectName("nPanoHeightLabel");
    heightLabel->setAlignment(Qt::AlignCenter);
    sizeCell(heightLabel, 1, 0);
    widthField = new QLineEdit(QString::number(config->panoWidth));
    widthField->setObjectName("pPanoWidthLineEdit");
    widthField->setAlignment(Qt::AlignCenter);
    sizeCell(widthField, 0, 1);
    heightField = new QLineEdit(QString::number(config->panoHeight));
    heightField->setObjectName("pPanoHeightLineEdit");
    heightField->setAlignment(Qt::AlignCenter);
    sizeCell(heightField, 1, 1);
    sizeLayout->addLayout(sizeGrid);

    // Video
    auto* videoLayout = new QVBoxLayout(group(tr("Video"), true));
    auto* encoderRow = new QHBoxLayout;
    encoderRow->addWidget(named(new QLabel(tr("Video Encode:")), "nCodecFormatLabel"));
    encoderList = new QComboBox;
    encoderList->setObjectName("pCodecFormatComboBox");
    encoderList->addItems({"X264", tr("Intel Quick Sync Video"), tr("Nvidia NVENC")});
    // -1 stands for no choice made yet: Quick Sync if the probe finds it, otherwise X264. The
    // result is stored in the config, so the next dialog does not decide again.
    if (config->codecFormat == -1)
        config->codecFormat = avp::isEncoderSupported(kQuickSyncEncoder) ? 1 : 0;
    encoderList->setCurrentIndex(config->codecFormat);
    // Set by hand, because the slot that normally keeps encoderIndex in step is not connected yet.
    encoderIndex = config->codecFormat;
    encoderRow->addWidget(encoderList);
    infoButton = new QPushButton(tr("info"));
    encoderRow->addWidget(infoButton);
    videoLayout->addLayout(encoderRow);
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(named(new QLabel(tr("Video bitrate:")), "nCodecLabel"));
    bitRateField = new QLineEdit(QString::number(config->codecRate));
    bitRateField->setObjectName("pCodecLineEdit");
    // Keeps out signs, letters and blanks. An empty field and numbers too large for an int still
    // get through to codecRateChanging, which turns them into 0.
    bitRateField->setValidator(new QRegExpValidator(QRegExp("[0-9]+$"), bitRateField));
    rateRow->addWidget(bitRateField);
    rateRow->addWidget(named(new QLabel("kb/s"), "nKBSLabel"));
    rateRow->addItem(new QSpacerItem(20, 20));
    rateRow->addWidget(named(new QLabel(tr("Quality:")), "nCodecQualifyLabel"));
    qualityList = new QComboBox;
    qualityList->setObjectName("pCodecQualifyCombox");
    qualityList->addItems({tr("Low"), tr("Medium"), tr("High")});
    qualityList->setCurrentIndex(config->qualify);
    rateRow->addWidget(qualityList);
    videoLayout->addLayout(rateRow);

    // Audio
    auto* audioLayout = new QHBoxLayout(group(tr("Audio"), false));
    audioLayout->addWidget(named(new QLabel(tr("Audio Source:")), "pAudioLabel"));
    audioList = new QComboBox;
    audioList->setObjectName("pInputAudioParamCombox");
    audioList->setMinimumWidth(300);
    audioList->addItems(audioSources);
    audioList->setCurrentIndex(audioIndex);
    audioLayout->addWidget(audioList);

    // Logo
    auto* logoLayout = new QHBoxLayout(group(tr("Logo"), false));
    logoCheckBox = new QCheckBox;
    logoCheckBox->setChecked(config->logoUsage);
    logoLayout->addWidget(logoCheckBox);
    logoPicker = new QFilePickerCtrl;
    logoPicker->setObjectName("pLogoFilePickerCtrl");
    logoPicker->m_bOpenFile = true;
    logoPicker->m_strFilter = tr("Images (*.jpeg *.jpg *.png)");
    logoPicker->setFilePath(config->logoFilePath);
    logoLayout->addWidget(logoPicker);
    logoLayout->addWidget(new QLabel(tr("Percent:")));
    percentBox = new QSpinBox;
    percentBox->setRange(0, 100);
    percentBox->setSingleStep(1);
    percentBox->setSuffix("%");
    // The angle is kept in degrees and shown as a share of 180: 90 gives 50%, and 50 gives 27%,
    // since the integer division drops the fraction. No slot is connected yet, so the config keeps
    // its angle.
    percentBox->setValue(config->logoFov * 100 / 180);
    logoLayout->addWidget(percentBox);
    previewButton = new QPushButton(tr("Preview"));
    logoLayout->addWidget(previewButton);
    // The casts give the braces one element type; the three pointer types differ, so the list
    // could not be deduced without them.
    for (QWidget* widget : {static_cast<QWidget*>(logoPicker), static_cast<QWidget*>(percentBox),
                            static_cast<QWidget*>(previewButton)})
        widget->setEnabled(config->logoUsage);

    // Other
    auto* otherLayout = new QVBoxLayout(group(tr("Other"), false));
    gpuCheckBox = new QCheckBox(tr("GPU(Only Navida)"));
    gpuCheckBox->setObjectName("pCudaSpeedCheckBox");
    // The device check decides the first state of the box, replacing the value the constructor
    // took from the config.
    useGpu = checkCudaDevice();
    config->isCuda = useGpu;
    gpuCheckBox->setChecked(useGpu);
    otherLayout->addWidget(gpuCheckBox);
    explorerCheckBox = new QCheckBox(tr("When the rendering is complete open directory."));
    explorerCheckBox->setObjectName("ExplorerCheckBox");
    // Ticked when the setting has not been stored.
    explorerCheckBox->setChecked(appSettings()->value(settingskeys::explorer, true).toBool());
    otherLayout->addWidget(explorerCheckBox);

    // OK and Cancel
    layout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(60);
    buttonRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Sets the style on the button itself, as the row hangs on the dialog's own layout and not
    // inside the controls container.
    auto button = [&](const QString& text, const char* name) {
        auto* pushButton = new QPushButton(text);
        pushButton->setObjectName(name);
        pushButton->setMinimumSize(100, 30);
        QFont font = pushButton->font();
        font.setPixelSize(16);
        pushButton->setFont(font);
        pushButton->setStyleSheet(kControlsStyle);
        buttonRow->addWidget(pushButton);
        return pushButton;
    };
    QPushButton* ok = button(tr("OK"), "okButton");
    QPushButton* cancel = button(tr("Cancel"), "cancelButton");
    buttonRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(buttonRow);
    // OK goes to this class's accept with its checks, while Cancel closes at once and undoes
    // nothing in the config.
    connect(ok, &QPushButton::clicked, this, &saveToLocalFileDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Must run after buildControls, since it needs the widgets and would otherwise react to their
// first values.
void saveToLocalFileDlg::connectControls()
{
    // currentIndexChanged has more than one signature in Qt 5, so the int one is picked by name;
    // the same goes for the spin box's valueChanged.
    connect(resolutionList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &saveToLocalFileDlg::pResolutionIndexChanged);
    connect(bitRateField, &QLineEdit::textChanged, this, &saveToLocalFileDlg::codecRateChanging);
    // clicked is sent for user actions and not for setChecked, so checkCuda can untick the box
    // without calling itself.
    connect(gpuCheckBox, &QCheckBox::clicked, this, &saveToLocalFileDlg::checkCuda);
    connect(infoButton, &QPushButton::clicked, this, &saveToLocalFileDlg::onHelp);
    connect(qualityList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &saveToLocalFileDlg::pCodecQualifyIndexChanged);
    connect(encoderList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &saveToLocalFileDlg::pCodecFormatIndexChanged);
    connect(outputPicker, &QFilePickerCtrl::filePathChanged, this, &saveToLocalFileDlg::pSavFilePathSlot);
    connect(audioList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &saveToLocalFileDlg::audioParamIndexChanged);
    connect(logoCheckBox, &QCheckBox::clicked, this, &saveToLocalFileDlg::LogoUsageCheck);
    connect(logoPicker, &QFilePickerCtrl::filePathChanged, this, &saveToLocalFileDlg::LogoFilePathSlot);
    connect(percentBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &saveToLocalFileDlg::LogoFovChanged);
    connect(previewButton, &QPushButton::clicked, this, &saveToLocalFileDlg::OnPreview);
}

void saveToLocalFileDlg::pResolutionIndexChanged(int index)
{
    config->resIndex = index;
    // Guards the table read: an index outside it, such as -1 for no selection, leaves the size as
    // it was.
    if (index < 0 || index >= int(std::size(kResolutions)))
        return;
    width = kResolutions[index].width;
    height = kResolutions[index].height;
    // The fields are disabled for the user, so this is where their text changes.
    widthField->setText(QString::number(width));
    heightField->setText(QString::number(height));
    config->panoWidth = width;
    config->panoHeight = height;
}

void saveToLocalFileDlg::codecRateChanging(const QString& text)
{
    bool ok = false;
    // Fails on empty text and on values beyond an int, such as 99999999999. The rate then becomes
    // 0, which accept refuses, so a half-typed number needs no message here.
    bitRate = text.toInt(&ok, 10);
    if (!ok)
        bitRate = 0;
    config->codecRate = bitRate;
}

void saveToLocalFileDlg::cudaStateChanged(int state)
{
    useGpu = state == Qt::Checked;
    config->isCuda = useGpu;
}

// Unticking takes effect without a test. Ticking runs the device check again and sets the box to
// its answer, so on failure the tick disappears before the message is shown.
void saveToLocalFileDlg::checkCuda(bool checked)
{
    if (!checked)
    {
        useGpu = false;
        config->isCuda = false;
        return;
    }
    std::string reason;
    useGpu = checkCudaDevice(&reason);
    config->isCuda = useGpu;
    gpuCheckBox->setChecked(useGpu);
    if (!useGpu)
    {
        // The check's own words say why (no driver, an old driver or card, too little memory).
        QString text = tr("Sorry, Cuda is not supported by this computer!");
        if (!reason.empty())
            text += "\n" + QString::fromStdString(reason);
        showBox(this, QMessageBox::NoIcon, tr("About Us"), text);
    }
}

void saveToLocalFileDlg::onHelp()
{
    const QString text =
        tr("X264: Software encoder, and it generates the best quality compressed video among the listed video "
           "encoders. This encoder may render CPU under heavy workload and cost much more time to encode a video "
           "frame than the other two encoders.\n\n"
           "Intel Quick Sync Video: Intel processor has a hardware accelerated video encoder accompanying its "
           "integrated graphics card. This encoder generates competent quality compressed video. Moreover, "
           "hardware encoding does not utilize CPU, so that CPU is freed to execute other tasks. Notice that you "
           "need to do some setup to enable this encoder if your computer has a discrete graphic card(from NVIDIA "
           "or AMD) installed :\n"
           "    Step 1, enter BIOS setup mode after you boot your computer, activate the option that enables your "
           "computer to simultaneously work with integrated and discrete graphics cards.Such setup varies from a "
           "main board vendor to another. Please refer to main board user manual. For example, for Gigabyte main "
           "board, you should choose [IGFX] in [Init Display First] in the [Peripheral] Tab in BIOS setup.\n"
           "    Step 2, plug your monitor's DVI/VGA/HDMI cable to the corresponding port on your main board "
           "interface, which ensures that Intel's integrated graphics card is in use and hardware accelerated "
           "encoder is activated.\n\n"
           "NVENC: NVIDIA's hardware video encoding solution, make sure you have an NVIDIA's graphics card "
           "installed.");
    // Built here and not through showBox, because the layout has to be changed before the box
    // runs. SetFixedSize makes the box follow the size of its long text and keeps the user from
    // resizing it.
    QMessageBox box(QMessageBox::Information, tr("Information"), text);
    box.addButton(QMessageBox::Ok)->setMinimumWidth(60);
    box.layout()->setSizeConstraint(QLayout::SetFixedSize);
    box.exec();
}

void saveToLocalFileDlg::pCodecQualifyIndexChanged(int index)
{
    // The list's order Low, Medium, High gives 0, 1, 2, the numbers presetForQuality expects.
    qualityIndex = index;
    config->qualify = index;
}

// Takes a hardware encoder only if the probe finds it, otherwise warns and falls back to X264.
// Choosing entry 2 without NVENC ends with encoderIndex and codecFormat at 0 and the list showing
// X264. The list positions 1 and 2 are not the probe's type numbers, so the two must not be mixed.
void saveToLocalFileDlg::pCodecFormatIndexChanged(int index)
{
    encoderIndex = index;
    if (index == 1 && !avp::isEncoderSupported(kQuickSyncEncoder))
    {
        showBox(this, QMessageBox::Warning, tr("Warning"),
                tr("Sorry, Intel Quick Sync Video is not supported by this computer!"));
        encoderIndex = 0;
    }
    else if (index == 2 && !avp::isEncoderSupported(kNvencEncoder))
    {
        showBox(this, QMessageBox::Warning, tr("Warning"), tr("Sorry, Nvidia NVENC is not supported by this computer!"));
        encoderIndex = 0;
    }
    config->codecFormat = encoderIndex;
    // Setting the list back would send currentIndexChanged and run this slot a second time; the
    // blocker stops the signal until the function returns.
    const QSignalBlocker blocker(encoderList);
    encoderList->setCurrentIndex(encoderIndex);
}

// Both copies must change together: accept checks the folder of the config's path, while
// renderChoice returns outputPath.
void saveToLocalFileDlg::pSavFilePathSlot()
{
    outputPath = outputPicker->filePath();
    config->saveFilePath = outputPath;
}

void saveToLocalFileDlg::audioParamIndexChanged(int index)
{
    // Kept in the dialog alone and not in the config, because the position depends on the videos
    // given to this dialog.
    audioIndex = index;
}

void saveToLocalFileDlg::LogoUsageCheck(bool checked)
{
    // Switching the logo off keeps its path and angle in the config; makeRenderArguments leaves
    // the file out when logoUsage is false.
    config->logoUsage = checked;
    logoPicker->setEnabled(checked);
    percentBox->setEnabled(checked);
    previewButton->setEnabled(checked);
}

void saveToLocalFileDlg::LogoFilePathSlot()
{
    config->logoFilePath = logoPicker->filePath();
}

void saveToLocalFileDlg::LogoFovChanged(int percent)
{
    // Back from percent to degrees, rounded down: 50 gives 90, 100 gives 180 and 33 gives 59.
    // Multiplying first matters, as 50 / 100 would be 0 in integers.
    config->logoFov = percent * 180 / 100;
}

void saveToLocalFileDlg::OnPreview()
{
    // Without an existing logo file the button does nothing and shows no message.
    if (config->logoFilePath.isEmpty() || !QFileInfo(config->logoFilePath).isFile())
        return;
    // The preview dialog is made at the first use with this dialog as parent, so Qt deletes it
    // along with this one. Later calls reuse it and must hand it the current logo path and angle.
    if (!previewDialog)
        previewDialog = new PanoViewWidget(previewImage, logoPicker->filePath(), config->logoFov, this);
    else
        previewDialog->setPreviewData(previewImage, logoPicker->filePath(), config->logoFov);
    // exec waits for the user; closing the preview in any way but accepting leaves the angle as it
    // was.
    if (previewDialog->exec() != QDialog::Accepted)
        return;
    config->logoFov = previewDialog->logoSize;
    percentBox->setValue(config->logoFov * 100 / 180);
}

// Overrides QDialog's accept: returning without calling the base keeps the dialog open, with the
// focus on the field to correct. The bit rate is checked first, so one message appears at a time.
void saveToLocalFileDlg::accept()
{
    if (bitRate <= 0)
    {
        showBox(this, QMessageBox::Warning, tr("Warning"), tr("Must be greater than 0!"));
        bitRateField->setFocus();
        return;
    }
    // The folder has to exist, the file need not: "D:/out/pano.mp4" is checked as "D:/out". With
    // no path the folder stays empty and is refused like a missing one.
    const QString folder =
        config->saveFilePath.isEmpty() ? QString() : QFileInfo(config->saveFilePath).absolutePath();
    if (folder.isEmpty() || !QDir(folder).exists())
    {
        showBox(this, QMessageBox::Warning, tr("warn"), tr("The directory does not exist!"));
        outputPicker->setFocus();
        return;
    }
    // The base call closes the dialog with the result Accepted, and the caller can then read
    // renderChoice.
    QDialog::accept();
}

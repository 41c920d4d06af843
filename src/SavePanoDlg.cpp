/*
 * Lets the user choose type, height, format, folder and name for saving a panorama, on
 * fixed-position widgets wired to slots. The slots copy what is entered into plain members, and
 * getSaveParams reads those members, not the widgets. Two heights are remembered side by side,
 * sphereHeight and faceSize, so that switching the type can offer the matching one. An edited
 * height passes through capped and followHeight, which also derives the width. The settings handed
 * in are copied, so the caller has to fetch the changed copy after getSaveParams has filled it.
 */
#include "SavePanoDlg.h"

#include "ProjectDocument.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

namespace lumivaste
{

namespace
{

// As the width follows the height, these caps limit an edited size to 40000 x 20000 for a sphere
// and 72000 x 12000 for a cube strip.
constexpr int kSphereHeightCap = 20000;
constexpr int kCubeFaceCap = 12000;

struct ImageFormat
{
    const char* entry;
    const char* extension;
};
// The position in this table is at once the combo box index, the format number handed to the
// caller and the value stored in ImgExt, so the order must agree with the numbers listed there.
constexpr ImageFormat kFormats[] = {{"JPEG Image Format (*.jpeg;*.jpg)", ".jpg"},
                                    {"Portable Network Graphics (*.png)", ".png"},
                                    {"Tiff Image Format (*.tiff;*.tif)", ".tiff"},
                                    {"Windows Bitmap (*.bmp)", ".bmp"}};

int heightNumber(const QString& text)
{
    // Empty text, letters and numbers too large for an int make toInt fail and count as 0. A text
    // of -5 parses and stays negative, so capped later turns it into the cap.
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// A negative height counts as above the cap.
int capped(int h, int cap)
{
    return h >= 0 && h <= cap ? h : cap;
}

// Sphere height of a cube face and the reverse.
int sphereOfFace(double face, double ratio)
{
    // Adding 0.5 before the cut to int rounds to the nearest pixel. At ratio 1.667 a face of 1200
    // gives 2000.4, hence 2000; faceOfSphere turns 2000 into 1199.76, hence 1200.
    return int(face * ratio + 0.5);
}
int faceOfSphere(double sphere, double ratio)
{
    return int(sphere / ratio + 0.5);
}

} // namespace

QString SavePanoDlg::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/output";
}

SavePanoDlg::SavePanoDlg(SavePanoConf* conf, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , saveConf(*conf)
{
    // The widgets must exist first: the lines below fill them and connect their signals.
    buildWidgets();

    type = saveConf.Type;
    typeList->setCurrentIndex(type); // the cube type has no entry: nothing is selected then
    folder = defaultFolder();
    nameBox->setText(fileName);
    folderBox->setText(folder);
    // Entry 0 agrees with the starting members, format 0 and extension .jpg; no slot sets them
    // here because the signals are connected last.
    formatList->setCurrentIndex(0);

    const std::shared_ptr<TyxData>& document = projectDocument();
    // Without a document or an opened result panorama, the size comes from the settings and the
    // height stays editable.
    const PanoImage* pano = document ? document->resultPano.get() : nullptr;
    opened = pano && pano->isOpened();

    width = saveConf.SaveWidth;
    height = saveConf.SaveHeight;
    widthBox->setText(QString::number(width));
    heightBox->setText(QString::number(height));
    if (opened)
    {
        // The panorama uses 2 for a cube strip where the dialog uses 1; any other value is treated
        // as a sphere. getSaveParams translates back.
        type = pano->panoType() == 2 ? 1 : 0;
        typeList->setCurrentIndex(type);
        const double h = double(pano->height());
        if (type == 1)
        {
            faceSize = int(h);
            sphereHeight = sphereOfFace(h, 1.667);
        }
        else
        {
            sphereHeight = int(h);
            faceSize = faceOfSphere(h, 1.667);
        }
        width = int(pano->width());
        height = int(pano->height());
        widthBox->setText(QString::number(width));
        heightBox->setText(QString::number(height));
        widthBox->setEnabled(false);
        heightBox->setEnabled(false);
    }
    else if (saveConf.Type == 1)
    {
        faceSize = saveConf.SaveHeight;
        sphereHeight = sphereOfFace(saveConf.SaveHeight, 1.667);
    }
    else
    {
        sphereHeight = saveConf.SaveHeight;
        faceSize = faceOfSphere(saveConf.SaveHeight, 1.667);
    }

    // Connected only after the boxes are filled, so that the starting values do not run the slots.
    // Otherwise heightChanging would replace the stored width by a multiple of the height.
    connect(typeList, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SavePanoDlg::panoTypeIndexChanged);
    connect(formatList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SavePanoDlg::ImageFormatIndexChanged);
    connect(folderButton, &QPushButton::pressed, this, &SavePanoDlg::dirSelected);
    connect(heightBox, &QLineEdit::editingFinished, this, &SavePanoDlg::heigtValue);
    connect(heightBox, &QLineEdit::textChanged, this, &SavePanoDlg::heightChanging);
    connect(nameBox, &QLineEdit::editingFinished, this, &SavePanoDlg::FileNameValue);
    connect(folderBox, &QLineEdit::editingFinished, this, &SavePanoDlg::filePathChanged);
    connect(okButton, &QPushButton::pressed, this, &SavePanoDlg::doneAction);
    connect(cancelButton, &QPushButton::pressed, this, &SavePanoDlg::cancelAction);
}

void SavePanoDlg::buildWidgets()
{
    setWindowTitle(tr("Save Panorama"));
    setFixedSize(511, 300);
    setStyleSheet("background-color: rgb(110, 110, 110 , 250);");
    const QString buttonStyle = "QPushButton{color:rgb(255,255,255);}QPushButton:!enabled{color:rgb(118,116,108);}";

    auto place = [](QWidget* widget, const char* name, int x, int y, int w, int h) {
        widget->setObjectName(name);
        widget->setGeometry(x, y, w, h);
    };
    auto* panoGroup = new QGroupBox(tr("Panorama Parameter"), this);
    place(panoGroup, "panoGroupBox", 10, 10, 491, 71);
    place(new QLabel(tr("Panorama Type"), panoGroup), "m_panoTypeLabel", 10, 30, 81, 20);
    typeList = new QComboBox(panoGroup);
    // The entry's index 0 equals type 0, because panoTypeIndexChanged takes the index over as the
    // type.
    typeList->addItem(tr("Spherical"));
    place(typeList, "panoTypeComBox", 100, 30, 111, 20);
    place(new QLabel(tr("Width"), panoGroup), "m_panoWidthLabel", 240, 30, 30, 20);
    widthBox = new QLineEdit(panoGroup);
    // The width is always derived from the height, so this box only displays it.
    widthBox->setEnabled(false);
    place(widthBox, "mWidthValue", 280, 30, 71, 20);
    place(new QLabel(tr("Height"), panoGroup), "m_panoHeightLabel", 365, 30, 40, 20);
    heightBox = new QLineEdit(panoGroup);
    place(heightBox, "mHeightValue", 410, 30, 71, 20);

    auto* formatGroup = new QGroupBox(tr("Panorama Image Format"), this);
    place(formatGroup, "panoImageFormatGr", 10, 90, 491, 131);
    place(new QLabel(tr("File Name"), formatGroup), "m_panoFileNameLabel", 15, 40, 61, 20);
    nameBox = new QLineEdit(formatGroup);
    place(nameBox, "mFileNameValue", 80, 40, 111, 20);
    place(new QLabel(tr("Image Format"), formatGroup), "m_ImageFormatLabel", 220, 40, 75, 20);
    formatList = new QComboBox(formatGroup);
    for (const ImageFormat& f : kFormats)
        formatList->addItem(tr(f.entry));
    place(formatList, "pImageFormatCombox", 300, 40, 181, 20);
    place(new QLabel(tr("File Path"), formatGroup), "m_panoFilePath", 15, 90, 61, 20);
    folderBox = new QLineEdit(formatGroup);
    place(folderBox, "mFilePathValue", 80, 90, 311, 20);
    folderButton = new QPushButton(formatGroup);
    folderButton->setFlat(true);
    folderButton->setIcon(QIcon(":/ToolBar/open.png"));
    place(folderButton, "mDirSelect", 400, 90, 20, 20);

    okButton = new QPushButton(tr("OK"), this);
    place(okButton, "okButton", 330, 260, 75, 23);
    cancelButton = new QPushButton(tr("CANCEL"), this);
    place(cancelButton, "cancelButton", 420, 260, 75, 23);
    for (QPushButton* button : {okButton, cancelButton})
        button->setStyleSheet(buttonStyle);
}

// Relies on type being set already: a sphere height of 2000 gives a width of 4000, a cube face of
// 1200 gives 7200.
void SavePanoDlg::followHeight(int g)
{
    if (type == 0)
    {
        widthBox->setText(QString::number(2 * g));
        width = 2 * g;
    }
    else
    {
        widthBox->setText(QString::number(6 * g));
        width = 6 * g;
    }
    height = g;
}

// Runs on each change of the text, so half-typed numbers arrive too; no minimum is applied, since
// 2 may be on its way to 2000. The other type's height is updated alongside: 2000 for a sphere
// sets faceSize to 1200.
void SavePanoDlg::heightChanging(QString text)
{
    const int h = heightNumber(text);
    if (type == 0)
    {
        faceSize = faceOfSphere(h, 1.6666666);
        sphereHeight = h;
        followHeight(capped(h, kSphereHeightCap));
    }
    else if (type == 1)
    {
        sphereHeight = sphereOfFace(h, 1.6666666);
        faceSize = h;
        followHeight(capped(h, kCubeFaceCap));
    }
}

void SavePanoDlg::heigtValue()
{
    if (type != 0 && type != 1)
        return;
    // The minimum applies only once editing has ended: an empty box or 5 counts as 1000, which
    // makes a sphere 2000 wide. A negative number skips this step and ends at the cap.
    int h = heightNumber(heightBox->text());
    if (h >= 0 && h < 20)
        h = 1000;
    followHeight(capped(h, type == 0 ? kSphereHeightCap : kCubeFaceCap));
}

// Offers the height remembered for the new type: after a sphere of 2000, the cube strip starts
// with a face of 1200 and a width of 7200. With index -1, nothing selected, height edits are
// ignored until a type is chosen.
void SavePanoDlg::panoTypeIndexChanged(int index)
{
    type = index;
    if (index != 0 && index != 1)
        return;
    const int h = index == 0 ? sphereHeight : faceSize;
    widthBox->setText(QString::number(index == 0 ? 2 * h : 6 * h));
    heightBox->setEnabled(!opened);
    widthBox->setEnabled(false);
    heightBox->setText(QString::number(h));
    heightChanging(heightBox->text()); // also when the text was already there
}

void SavePanoDlg::ImageFormatIndexChanged(int index)
{
    // Number and extension change together so that the saved path matches the format; an index
    // outside the table keeps the last extension.
    format = index;
    if (index >= 0 && index < int(std::size(kFormats)))
        extension = kFormats[index].extension;
}

void SavePanoDlg::dirSelected()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, windowTitle(), folderBox->text(), QFileDialog::ShowDirsOnly);
    // A cancelled folder choice comes back as an empty string and must not wipe the current
    // folder.
    if (chosen.isEmpty())
        return;
    // Stored directly, because setText does not emit editingFinished and so filePathChanged will
    // not run.
    folder = chosen;
    folderBox->setText(folder);
}

void SavePanoDlg::FileNameValue()
{
    fileName = nameBox->text();
}

void SavePanoDlg::filePathChanged()
{
    folder = folderBox->text();
}

void SavePanoDlg::cancelAction()
{
    done(QDialog::Rejected);
}

// Only ends exec() with acceptance; the choices stay in the members until getSaveParams collects
// them.
void SavePanoDlg::doneAction()
{
    done(QDialog::Accepted);
}

// Call this before getSavePanoConf, which otherwise returns the settings as they came in. The
// extension is appended to the name as typed, so pano becomes pano.jpg for JPEG.
void SavePanoDlg::getSaveParams(QString* path, int* panoType, int* outWidth, int* outHeight, int* quality,
                                int* outFormat)
{
    *path = folder + QDir::separator() + fileName + extension;
    *panoType = type == 1 ? 2 : 1;
    *outWidth = width;
    *outHeight = height;
    *quality = 100;
    *outFormat = format;
    // Returning here keeps the size of an opened picture out of the save settings.
    if (opened)
        return;
    saveConf.SaveWidth = width;
    saveConf.SaveHeight = height;
    saveConf.Type = type;
    saveConf.PanoFn = *path;
    saveConf.ImgExt = format;
    saveConf.JPGCompression = 100;
    saveConf.Bit = 8;
}

} // namespace lumivaste

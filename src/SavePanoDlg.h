#pragma once

// How the current panorama is written to a file: type, size, image format, folder and name. The
// size follows the height alone: the width is twice it for a sphere and six times it (one cube
// face) for a cube strip, and the height is capped. A panorama opened from a file keeps its own
// size. Made on the stack by the save command, run with exec(), read after acceptance.

#include "SavePanoConf.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace lumivaste
{

class SavePanoDlg : public QDialog
{
    Q_OBJECT

public:
    // Works on a copy of `conf`.
    explicit SavePanoDlg(SavePanoConf* conf, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // panoType 1 sphere, 2 cube strip; quality is always 100. Unless the panorama was opened from
    // a file, the dialog's save settings take these choices.
    void getSaveParams(QString* path, int* panoType, int* width, int* height, int* quality, int* format);
    SavePanoConf getSavePanoConf() const { return saveConf; }

    // The folder the dialog starts in: <Documents>/output.
    static QString defaultFolder();

public slots:
    void panoTypeIndexChanged(int index);
    void ImageFormatIndexChanged(int index);
    void dirSelected();
    void heigtValue();
    void heightChanging(QString text);
    void FileNameValue();
    void filePathChanged();
    void cancelAction();
    void doneAction();

private:
    void buildWidgets();
    // Width and height from a height g already capped.
    void followHeight(int g);

    int width = 4000;
    int height = 2000;
    QString fileName = QStringLiteral("pano");
    QString folder;
    int type = 0;
    int format = 0;
    QString extension = QStringLiteral(".jpg");
    bool opened = false;
    SavePanoConf saveConf;
    int sphereHeight = 2000;
    int faceSize = 1200;

    QComboBox* typeList = nullptr;
    QLineEdit* widthBox = nullptr;
    QLineEdit* heightBox = nullptr;
    QLineEdit* nameBox = nullptr;
    QComboBox* formatList = nullptr;
    QLineEdit* folderBox = nullptr;
    QPushButton* folderButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
};

} // namespace lumivaste

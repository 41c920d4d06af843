#pragma once

// The modal "Publish Panorama" dialog: which tours to write (Flash, HTML5), the tour's name and
// the folder that receives it. The rest of the record passes through unchanged, except the
// viewing limits and the viewer size, which every accepted publication sets to fixed values.

#include "PublishConf.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumivaste
{

class PublishDlg : public QDialog
{
    Q_OBJECT

public:
    explicit PublishDlg(QWidget* parent = nullptr);

    void setPublishConf(const PublishConf& publishConf);
    PublishConf getPublishConf();

    QCheckBox* flashBox() const { return pFlash; }
    QCheckBox* html5Box() const { return pHtml5; }
    QLineEdit* nameEdit() const { return mFileNameValue; }
    QLineEdit* pathEdit() const { return mFilePathValue; }
    QPushButton* folderButton() const { return mDirSelect; }
    QPushButton* okButton() const { return pOk; }
    QPushButton* cancelButton() const { return pCancel; }

public slots:
    void dirSelected();
    void FileNameValue();
    void filePathChanged();
    void cancelAction();
    void doneAction();
    void flashCheck(int state);
    void html5Check(int state);

private:
    QGroupBox* pPublishTypeGroupBox;
    QCheckBox* pFlash;
    QCheckBox* pHtml5;
    QGroupBox* pOutParaGroupBox;
    QLineEdit* mFileNameValue;
    QLabel* m_panoFileNameLabel;
    QLineEdit* mFilePathValue;
    QLabel* m_panoFilePath;
    QPushButton* mDirSelect;
    QPushButton* pOk;
    QPushButton* pCancel;

    QString fileName = "pano";
    QString filePath;
    bool flash = true;
    bool html5 = true;
    PublishConf conf;
};

} // namespace lumivaste

#pragma once

// The output settings the render asks for: output file, panorama size, encoder, bit rate and
// quality, sound source, nadir logo, GPU and whether the output folder opens afterwards. Every
// change goes straight into the main window's OutputConfig (also when the dialog is then
// cancelled); the render reads the dialog's own copies after OK.

#include "RenderArguments.h"

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>

class OutputConfig;
class PanoViewWidget;
class QCheckBox;
class QComboBox;
class QFilePickerCtrl;
class QLineEdit;
class QPushButton;
class QSpinBox;

class saveToLocalFileDlg : public QDialog
{
    Q_OBJECT

public:
    // audioSources: "No Audio" followed by one entry per video. previewImage: the frame the logo
    // preview shows; both the config and the image stay the caller's.
    saveToLocalFileDlg(OutputConfig* config, const QStringList& audioSources, const QImage* previewImage,
                       QWidget* parent = nullptr);
    ~saveToLocalFileDlg() override;

    QString getSaveFilePath() const { return outputPath; }
    // The answers the render reads after OK.
    RenderChoice renderChoice() const;
    bool openFolderWhenDone() const;

    int width = 0;
    int height = 0;
    int bitRate = 0; // kb/s
    bool useGpu = false;
    int encoderIndex = 0; // 0 X264, 1 Intel Quick Sync Video, 2 Nvidia NVENC
    int qualityIndex = 1; // 0 Low, 1 Medium, 2 High
    int audioIndex = 0;

public slots:
    void accept() override;

private slots:
    void pResolutionIndexChanged(int index);
    void codecRateChanging(const QString& text);
    void cudaStateChanged(int state);
    void checkCuda(bool checked);
    void onHelp();
    void pCodecQualifyIndexChanged(int index);
    void pCodecFormatIndexChanged(int index);
    void pSavFilePathSlot();
    void audioParamIndexChanged(int index);
    void LogoUsageCheck(bool checked);
    void LogoFilePathSlot();
    void LogoFovChanged(int percent);
    void OnPreview();

private:
    void buildControls();
    void connectControls();

    OutputConfig* config;
    PanoViewWidget* previewDialog = nullptr;
    QString outputPath;
    QStringList audioSources;
    const QImage* previewImage;

    QFilePickerCtrl* outputPicker = nullptr;
    QComboBox* resolutionList = nullptr;
    QLineEdit* widthField = nullptr;
    QLineEdit* heightField = nullptr;
    QComboBox* encoderList = nullptr;
    QPushButton* infoButton = nullptr;
    QLineEdit* bitRateField = nullptr;
    QComboBox* qualityList = nullptr;
    QComboBox* audioList = nullptr;
    QCheckBox* logoCheckBox = nullptr;
    QFilePickerCtrl* logoPicker = nullptr;
    QSpinBox* percentBox = nullptr;
    QPushButton* previewButton = nullptr;
    QCheckBox* gpuCheckBox = nullptr;
    QCheckBox* explorerCheckBox = nullptr;
};

#pragma once

// Asks which kind of lens took a photo, when lens detection cannot tell it, and gives the lens
// type with the usual angles of that kind.

#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;

namespace lumivaste
{

class ImageTypeDlg : public QDialog
{
    Q_OBJECT

public:
    explicit ImageTypeDlg(QWidget* parent);

    // Read after exec() returned QDialog::Accepted.
    void getImageType(int* lensType, double* hfov, double* vfov) const;

private slots:
    void OKClicked();
    void normalClicked(bool checked);
    void fullframeClicked(bool checked);
    void drumClicked(bool checked);
    void circleClicked(bool checked);

private:
    int lensType = 1;
    double firstAngle = 88.0;
    double secondAngle = 135.0;
};

} // namespace lumivaste

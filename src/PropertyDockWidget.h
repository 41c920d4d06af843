#pragma once

// The "Setting" dock on the right of the photo stitcher's window. It shows one settings page for
// the central page that is current: the lens page for "Source Image", the match-point page for
// "Match Points"; for "Panorama Image" it holds the panorama page and hides.

#include <QDockWidget>
#include <QScrollArea>

class MatchPointProWidget;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace lumivaste
{

class LensProWidget;

// The page of the panorama: its type and size fields, which nothing reads.
class PanoramaProWidget : public QScrollArea
{
    Q_OBJECT

public:
    explicit PanoramaProWidget(QWidget* parent = nullptr);

    QComboBox* typeChoice() const { return pPanoTypeCombox; }
    QLineEdit* widthField() const { return pWidthValue; }
    QLineEdit* heightField() const { return pHeightValue; }

private:
    QGroupBox* pPreviewPanoGroup;
    QLabel* pPanoTypeLabel;
    QComboBox* pPanoTypeCombox;
    QLabel* pWidthLabel;
    QLineEdit* pWidthValue;
    QLabel* pHeightLabel;
    QLineEdit* pHeightValue;
};

class PropertyDockWidget : public QDockWidget
{
    Q_OBJECT

public:
    PropertyDockWidget(const QString& title, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~PropertyDockWidget() override;

    // 0 the lens page, 1 the match-point page, 2 the panorama page with the dock hidden; another
    // index keeps the page and shows the dock.
    void setPage(int index);

    LensProWidget* lensPage() const { return lensProWidget; }
    MatchPointProWidget* matchPointPage() const { return matchPointProWidget; }
    PanoramaProWidget* panoramaPage() const { return panoramaProWidget; }

private:
    LensProWidget* lensProWidget;
    MatchPointProWidget* matchPointProWidget;
    PanoramaProWidget* panoramaProWidget;

    void showPage(QWidget* page);
};

} // namespace lumivaste

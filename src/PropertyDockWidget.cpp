/*
 * Creates the three pages once in the constructor and afterwards only swaps which of them the dock
 * holds. setPage() chooses the page and whether the dock is visible, and showPage() does the swap.
 * The dock becomes a page's parent when that page is first set, so the destructor has to cope with
 * pages that have a parent and pages that have none.
 */
#include "PropertyDockWidget.h"

#include "BlueTitleBar.h"
#include "LensProWidget.h"
#include "MatchPointProWidget.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace lumivaste
{

namespace
{

// White text, grey when disabled, on `role`.
void whiteText(QWidget* widget, QPalette::ColorRole role)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Active, role, Qt::white);
    palette.setColor(QPalette::Inactive, role, Qt::white);
    palette.setColor(QPalette::Disabled, role, QColor(118, 116, 108));
    widget->setPalette(palette);
}

// Returns the widget under its own type, so the result of `new` can go straight into a typed
// member. The geometry is relative to the widget's parent, here the group box for the fields.
template <typename Widget> Widget* placed(Widget* widget, const char* objectName, const QRect& geometry,
                                          QPalette::ColorRole role)
{
    widget->setObjectName(objectName);
    widget->setGeometry(geometry);
    whiteText(widget, role);
    return widget;
}

} // namespace

PanoramaProWidget::PanoramaProWidget(QWidget* parent)
    : QScrollArea(parent)
{
    setStyleSheet("background:rgb(110,110,110)");
    pPreviewPanoGroup = placed(new QGroupBox("Preview Panorama Setting", this), "pPreviewPanoGroup",
                               {10, 10, 281, 131}, QPalette::WindowText);
    pPanoTypeLabel = placed(new QLabel("Panorama Type", pPreviewPanoGroup), "pPanoTypeLabel", {2, 30, 90, 24},
                            QPalette::WindowText);
    pPanoTypeCombox = placed(new QComboBox(pPreviewPanoGroup), "pPanoTypeCombox", {100, 30, 101, 24},
                             QPalette::Text);
    pPanoTypeCombox->addItem("Spherical");
    pWidthLabel = placed(new QLabel("Width", pPreviewPanoGroup), "pWidthLabel", {2, 80, 41, 24}, QPalette::WindowText);
    pWidthValue = placed(new QLineEdit(pPreviewPanoGroup), "pWidthValue", {45, 80, 70, 24}, QPalette::Text);
    pHeightLabel = placed(new QLabel("Height", pPreviewPanoGroup), "pHeightLabel", {150, 80, 41, 24},
                          QPalette::WindowText);
    pHeightValue = placed(new QLineEdit(pPreviewPanoGroup), "pHeightValue", {200, 80, 70, 24}, QPalette::Text);
}

PropertyDockWidget::PropertyDockWidget(const QString& title, QWidget* parent, Qt::WindowFlags flags)
    : QDockWidget(title, parent, flags)
    , lensProWidget(new LensProWidget(this))
    , matchPointProWidget(new MatchPointProWidget())
    , panoramaProWidget(new PanoramaProWidget())
{
    setMinimumSize(300, 300);
    setStyleSheet("background:rgb(110,110,110)");
    setTitleBarWidget(new BlueTitleBar(this));
    setAllowedAreas(Qt::RightDockWidgetArea);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    // The lens page is the first one held, which matches index 0 of setPage().
    setWidget(lensProWidget);
}

PropertyDockWidget::~PropertyDockWidget()
{
    // The pages that were never shown have no parent; the others are the dock's children and go
    // with it either way.
    delete matchPointProWidget;
    // Deleting a page that is a child takes it off the dock's list of children, so the base class
    // does not delete it a second time.
    delete panoramaProWidget;
}

void PropertyDockWidget::setPage(int index)
{
    switch (index)
    {
    case 0:
        showPage(lensProWidget);
        break;
    case 1:
        showPage(matchPointProWidget);
        break;
    case 2:
        showPage(panoramaProWidget);
        // Returns before the show() below, which would bring the dock back.
        hide();
        return;
    default:
        break;
    }
    show();
}

void PropertyDockWidget::showPage(QWidget* page)
{
    // Setting the page that is already held would take it out of the dock's layout and put it back
    // for nothing.
    if (widget() != page)
        setWidget(page);
}

} // namespace lumivaste

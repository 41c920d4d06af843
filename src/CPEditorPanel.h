#pragma once

// The page "Match Points": two photos of the project side by side, each in a zoomable view above
// a row of numbered tabs (one per photo), with the control points joining them. A point is made
// with one click on each photo, moved by dragging its marker and deleted with a key; every change
// goes straight into the project document and is followed by a rebuild and MatchPointChanged.

#include "CPointVector.h"

#include <QFrame>
#include <QPointF>
#include <QString>

#include <set>

class QShowEvent;
class QTabWidget;
class ViewBase;

class CPEditorPanel : public QFrame
{
    Q_OBJECT
public:
    explicit CPEditorPanel(QWidget* parent = nullptr);

    // A tab on both sides whose page shows `name`, titled with its index.
    void addImagePage(const QString& name);
    // Removes the tab showing `name` on both sides; false when the left side has no tab left.
    bool removeImagePage(const QString& name);
    void clear();
    void showFirstPair();
    void updatePoints();
    void setLeftImage(int index);
    void setRightImage(int index);

    int leftImage() const { return leftImageIndex; }
    int rightImage() const { return rightImageIndex; }
    ViewBase* leftView() const { return pLeftView; }
    ViewBase* rightView() const { return pRightView; }
    QTabWidget* leftTabs() const { return pLeftTabs; }
    QTabWidget* rightTabs() const { return pRightTabs; }
    const lumivaste::CPointVector& shownPoints() const { return currentPoints; }

signals:
    void MatchPointChanged(lumivaste::CPointVector points);

public slots:
    void showEvent(QShowEvent* event) override;
    void leftTabItemChanged(int index);
    void rightTabItemChanged(int index);
    void leftImgItemClickEvent(QPointF& point);
    void rightImgItemClickEvent(QPointF& point);
    void leftPointMovingEvent(QPointF& point, int localNr);
    void rightPointMovingEvent(QPointF& point, int localNr);
    void leftPointDelEvent(int localNr);
    void rightPointDelEvent(int localNr);

private:
    QTabWidget* pLeftTabs;
    QTabWidget* pRightTabs;
    ViewBase* pLeftView;
    ViewBase* pRightView;
    int leftImageIndex = -1;
    int rightImageIndex = -1;
    // 0: no point pending; 1: its left position is known; 2: its right position is known.
    int clickState = 0;
    QPointF pendingLeft{-1, -1};
    QPointF pendingRight{-1, -1};
    lumivaste::CPointVector currentPoints;
    std::set<int> reversedPoints;

    bool showImage(ViewBase* view, QTabWidget* tabs, int& shown, int index);
    void createControlPoint();
    void movePoint(const QPointF& point, int localNr, bool left);
};

// Removes the first tab whose page reads `name`, then titles the rest 0, 1, 2 ...; false when no
// tab is left.
bool RemovePage(QTabWidget* tabs, const QString& name);

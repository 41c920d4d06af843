#pragma once

// A layout that places its items in rows, left to right, wrapping to a new row once an item would
// start past the right edge (the last item of a row may stick out). The video dock lays out one
// thumbnail per input video with it.

#include <QLayout>
#include <QList>
#include <QStyle>

class FlowLayout : public QLayout
{
public:
    // A margin or spacing of -1 asks the style (or the parent layout) for it.
    explicit FlowLayout(int margin = -1, int hSpacing = -1, int vSpacing = -1);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    int horizontalSpacing() const;
    int verticalSpacing() const;

private:
    // Places the items in `rect` (or only measures, with testOnly) and returns the height they need.
    int doLayout(const QRect& rect, bool testOnly) const;
    int smartSpacing(QStyle::PixelMetric metric) const;
    QSize largestMinimumSize() const;
    // The width of whole items that fills the dock holding the layout's widget; 0 when the widget
    // has no parent.
    int roundedWidth(const QSize& largest) const;

    QList<QLayoutItem*> items;
    int hSpace;
    int vSpace;
};

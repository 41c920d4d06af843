#pragma once

// The painted title bar of the photo stitcher's docks: a grey band with a close picture at its
// right end. A press on the 16 rightmost pixels closes the dock; any other press is left to the
// dock, which moves or floats as usual. Its parent must be a QDockWidget.

#include <QPixmap>
#include <QWidget>

class QDockWidget;

class BlueTitleBar : public QWidget
{
    Q_OBJECT
public:
    explicit BlueTitleBar(QDockWidget* parent);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override { return minimumSizeHint(); }

public slots:
    void updateMask();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPixmap leftPm;
    QPixmap centerPm;
    QPixmap rightPm;

    QDockWidget* dock() const;
    bool verticalBar() const;
};

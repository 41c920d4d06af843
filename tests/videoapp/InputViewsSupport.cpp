/*
 * Reads a frame's barcode index, giving -1 for a null image, and keeps the event loop running for
 * a set time.
 */
#include "InputViewsSupport.h"

#include "ImageHelpers.h"

#include <QEventLoop>

namespace inputviews
{

int barcodeOf(const QImage& frame)
{
    if (frame.isNull())
        return -1;
    return testsupport::readBarcode(imagehelpers::qImageToMat(frame.convertToFormat(QImage::Format_RGB888)));
}

void processEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace inputviews

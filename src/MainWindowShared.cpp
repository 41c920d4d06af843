// The exchange with the video stitcher when started with "-shared": the frames, camera records
// and control points arrive in the block "VRSharedMemory1", the edited records and points go back
// in "VRSharedMemory2"; "SendData" on the local connection announces a filled block.
//
// What arrives is checked whole before the project changes: a block that cannot be attached or
// read, one without frames or with a point naming a camera beyond the frames gives a Warning and
// keeps the project as it was.

#include "MainWindow.h"

#include "CPEditorPanel.h"
#include "CameraOrder.h"
#include "ExchangeBlocks.h"
#include "IpcNames.h"
#include "LensProWidget.h"
#include "Pano.h"
#include "PanoViewerWidget.h"
#include "PhotoAdjustmentView.h"
#include "ProjectDocument.h"
#include "PropertyDockWidget.h"

#include <QDebug>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>

namespace lumivaste
{

namespace
{

// Set on the local socket once a connection it had was closed.
const char* const closedProperty = "closedByPeer";

// Why a frame block cannot be taken, or empty when it can.
QString frameBlockFault(const exchange::BlockContent& content)
{
    if (content.imagePaths.isEmpty())
        return QObject::tr("it holds no frames");
    const int n = content.imagePaths.size();
    for (const ControlPoint& point : content.points)
        if (point.firstImage < 0 || point.firstImage >= n || point.secondImage < 0 || point.secondImage >= n)
            return QObject::tr("a control point names camera %1 of %2")
                .arg(point.firstImage < 0 || point.firstImage >= n ? point.firstImage : point.secondImage)
                .arg(n);
    return QString();
}

} // namespace

void MainWindow::initSharedMode()
{
    if (!parser.isSet("shared"))
        return;
    if (!socket)
    {
        socket = new QLocalSocket(this);
        connect(socket, &QLocalSocket::readyRead, this, &MainWindow::readAnnouncements);
        // The video stitcher closes the connection when the work it sent is replaced there (or
        // when it ends): the parameters edited here belong to nothing it holds any more. Kept on
        // the socket, which also tells this while the window's destruction deletes it.
        connect(socket, &QLocalSocket::disconnected, socket, [s = socket] { s->setProperty(closedProperty, true); });
    }
    socket->connectToServer(ipc::userName(exchange::serviceName), QIODevice::ReadWrite);
}

MainWindow::LongStep::LongStep(MainWindow& owner) : window(owner)
{
    ++window.longSteps;
}

MainWindow::LongStep::~LongStep()
{
    // The blocks held meanwhile are read from the event loop, once the step's caller is done
    // with what the step used.
    if (--window.longSteps == 0 && !window.heldBlocks.empty())
        QTimer::singleShot(0, &window, [w = &window] { w->processHeldBlocks(); });
}

void MainWindow::readAnnouncements()
{
    // Each complete "SendData" announces one block.
    announcementBytes += socket->readAll().size();
    const qint64 announced = announcementBytes / exchange::message.size();
    announcementBytes %= exchange::message.size();
    for (qint64 i = 0; i < announced; ++i)
        ProcessSharedParamSlot();
}

void MainWindow::ProcessSharedParamSlot()
{
    HeldBlock block;
    if (!exchange::fetchBlock(sharedMemory1, exchange::frameBlockName, block.bytes, &block.fault))
        block.bytes.clear();
    heldBlocks.push_back(std::move(block));
    processHeldBlocks();
}

void MainWindow::processHeldBlocks()
{
    // A read replaces the project and the current stitch, and runs its stitch in a progress form
    // that processes events: nothing is read while a read or another long step is under way.
    if (readingBlock || longSteps > 0)
        return;
    readingBlock = true;
    while (!heldBlocks.empty())
    {
        const HeldBlock block = std::move(heldBlocks.front());
        heldBlocks.pop_front();
        readFrameBlock(block);
    }
    readingBlock = false;
}

void MainWindow::readFrameBlock(const HeldBlock& block)
{
    QString fault = block.fault;
    exchange::BlockContent content;
    if (!fault.isEmpty() || !exchange::readFrameBlock(block.bytes, content, &fault))
        content = exchange::BlockContent();
    else
        fault = frameBlockFault(content);
    if (!fault.isEmpty())
    {
        qWarning().noquote() << "The frame block of the video stitcher is refused:" << fault;
        message(tr("Warning"), tr("The frames from the video stitcher cannot be used: %1. The project is kept.")
                                   .arg(fault));
        return;
    }

    const QStringList& paths = content.imagePaths;
    const int m = static_cast<int>(content.params.size());
    loadImages(paths, false);
    const std::shared_ptr<TyxData> document = projectDocument();
    if (!document)
        return;
    const QStringList documentPaths = document->imagePaths();
    const std::vector<int> imageOfCamera = imageNumbersOfCameras(paths, documentPaths);
    for (int camera = 0; camera < paths.size(); ++camera)
        if (OriginalImage* image = document->image(paths[camera]))
            cameraOfImage.emplace(image, camera); // the first camera of a repeated path keeps it

    document->controlPoints = renumbered(content.points, imageOfCamera);
    document->imagesChanged = false;
    for (int i = 0; i < paths.size() && i < m; ++i)
    {
        const QImage* picture = document->imageData(paths[i]);
        if (!picture)
            continue;
        const PhotoParam& record = content.params[static_cast<size_t>(i)];
        LensCircleRecord circle;
        circle.imageWidth = picture->width();
        circle.imageHeight = picture->height();
        document->setLens(paths[i], record.hfov, record.vfov, record.imageType, circle,
                          QPoint(record.circleX, record.circleY), record.circleR);
    }
    if (m > 0)
    {
        const PhotoParam& first = content.params.front();
        pDockWidget->lensPage()->setLensParams(QPoint(first.circleX, first.circleY),
                                               static_cast<float>(first.circleR), static_cast<float>(first.hfov),
                                               first.imageType);
    }
    pCPEditor->updatePoints();

    // Every photo must get exactly one record: as many records as photos, and the first m
    // cameras' frames being the m photos.
    std::vector<int> recordTo(imageOfCamera.begin(), imageOfCamera.begin() + std::min<int>(m, paths.size()));
    if (m != documentPaths.size() || static_cast<int>(recordTo.size()) != m || !isPermutation(recordTo))
    {
        message(tr("Warning"), "The image num is not consist with parameter file.Please check it again! ");
        return;
    }
    const std::vector<PhotoParam> records = reordered(content.params, recordTo);
    runStitch(new ParamStitchPano(document, this), &records);
}

bool MainWindow::editedFrameSet(std::vector<PhotoParam>& records, std::vector<ControlPoint>& points)
{
    const std::shared_ptr<TyxData> document = projectDocument();
    if (!pPreViewPano || !document || pPreViewPano->getRecords().empty())
    {
        message(tr("Warning"), tr("There are no stitching parameters to send yet: stitch the frames first."));
        return false;
    }
    records = pPreViewPano->getRecords();
    double yaw = 0, pitch = 0, roll = 0;
    pPanoViewer->flatView()->getRotation(&yaw, &pitch, &roll);
    rotatePhotoParams(records, yaw, pitch, roll);

    // Back into camera order: the records by the cameras of the photos the stitch rendered, the
    // points by the cameras of the photos they now name.
    if (renderedCameras.size() == records.size() && isPermutation(renderedCameras))
        records = reordered(records, renderedCameras);
    std::vector<int> cameraOfNumber;
    for (const QString& path : document->imagePaths())
    {
        const auto found = cameraOfImage.find(document->image(path));
        cameraOfNumber.push_back(found == cameraOfImage.end() ? -1 : found->second);
    }
    const bool noCameras =
        std::all_of(cameraOfNumber.begin(), cameraOfNumber.end(), [](int camera) { return camera < 0; });
    if (noCameras)
        for (size_t i = 0; i < cameraOfNumber.size(); ++i)
            cameraOfNumber[i] = static_cast<int>(i);
    points = renumbered(document->getControlPoints(), cameraOfNumber);
    return true;
}

void MainWindow::SyncParamSlot()
{
    if (!socket || socket->state() != QLocalSocket::ConnectedState)
    {
        if (socket && socket->property(closedProperty).toBool())
            return tellSessionEnded();
        message(tr("Warning"), tr("There is no video stitcher to send the parameters to: the photo stitcher was "
                                  "not started from it (\"Edit Stitching Parameter\"), or it has gone."));
        return;
    }
    exchange::BlockContent content;
    if (!editedFrameSet(content.params, content.points))
        return;
    QString reason;
    if (!exchange::publishBlock(sharedMemory2, exchange::paramBlockName, exchange::writeParamBlock(content),
                                &reason))
    {
        qWarning().noquote() << "The parameter block cannot be made:" << reason;
        message(tr("Warning"), tr("The parameters cannot be sent to the video stitcher: %1").arg(reason));
        return;
    }
    socket->write(exchange::message);
    socket->flush();
    // A connection the video stitcher closed a moment ago fails only at this write.
    if (socket->state() != QLocalSocket::ConnectedState)
        return tellSessionEnded();
    message(tr("Information"), "Synchronization is successful! ");
}

void MainWindow::tellSessionEnded()
{
    qWarning().noquote() << "The video stitcher has closed the exchange: the parameters were not sent";
    message(tr("Warning"),
            tr("The video stitcher no longer takes these parameters: the work they were made for is no longer "
               "open there, or the video stitcher has ended. Nothing was sent.\nTo edit its current work, close "
               "this window and use \"Edit Stitching Parameter\" in the video stitcher again."));
}

} // namespace lumivaste

#include "PublishConf.h"

#include <QCoreApplication>
#include <QDir>

namespace lumivaste
{

QString applicationFolderWithSeparator()
{
    const QString folder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir::toNativeSeparators(folder) + QDir::separator();
}

PublishConf::PublishConf()
    : PublishDir(applicationFolderWithSeparator() + "output" + QDir::separator())
    , PanoFileName(applicationFolderWithSeparator() + "tyx_tmp_pano.jpg")
{
}

} // namespace lumivaste

#pragma once

// One virtual-tour publication: the tour folder <PublishDir>/<name>/ with the Flash tour in
// "Flash" and the HTML5 tour in "Html5", moving the caller's progress dialog from 10 to 100.
// The viewer files are not made here: they are copied from a resources folder (by default
// "resources" beside the program) when present.

#include "PublishConf.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstddef>

class QProgressDialog;

namespace lumivaste
{

// The scene file of the Flash tour is scrambled as its viewer expects: each 20-byte block that
// at least one byte follows is permuted through ScenePermutation (input byte k of a block goes to
// position ScenePermutation[k]), then every byte j is combined with SceneKey[j mod 20].
extern const std::array<int, 20> ScenePermutation;
extern const std::array<unsigned char, 20> SceneKey;

class CPubTour
{
public:
    CPubTour(const PublishConf& conf, QProgressDialog* progress, const QString& resourcesDir = QString());

    // Runs the publication and names the requested tours that were not written ("Flash",
    // "HTML5"); an empty list when all were.
    QStringList publish();

    bool publishFlash();
    bool writeSceneXml();
    // False when the file cannot be read or written back.
    static bool scrambleSceneFile(const QString& path);
    static void scrambleBytes(const unsigned char* in, unsigned char* out, size_t length);
    bool publishHtml5();

    QString tourFolder() const { return tourDir; }

private:
    void setProgress(int value);

    PublishConf conf;
    QString resources;
    QString tourDir;
    QString flashDir;
    QString html5Dir;
    QProgressDialog* progress;
};

} // namespace lumivaste

/*
 * Builds a small set of fisheye test videos with known frame delays, plus the project file that
 * lists them. makeSample is the entry point: it has missing videos rendered into a shared store
 * under a folder lock, copies them to the requested folder and then writes the project. Each video
 * frame comes from FrameRenderer, which turns a camera's cached rays by rigTurn and looks them up
 * in one still panorama. Every output is written under a temporary name and renamed when finished,
 * so an existing file counts as complete and is kept.
 */
#include "SampleRig.h"

#include "ProjectFile.h"
#include "SyntheticRig.h"
#include "TestVideo.h"

#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace samplerig
{

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr int kSceneWidth = 2048;
constexpr int kSampleRate = 48000;
// The hand-held turn of the sync fixtures, made three times as wide so that a video two frames
// out of step shows it.
constexpr double kTurnScale = 3.0;
// Fixed seeds make every process produce the same motion and the same clicks, so videos rendered
// by different runs fit together.
constexpr unsigned kMotionSeed = 7;
constexpr unsigned kClickSeed = 11;

// Columns wrap round, because the panorama's left and right edges meet, while rows are clamped at
// the poles. With 2048 columns, x = -0.5 gives x0 = -1 and fx = 0.5, an even blend of columns 2047
// and 0.
cv::Vec3d bilinear(const cv::Mat& image, double x, double y)
{
    const int w = image.cols, h = image.rows;
    y = std::min(std::max(y, 0.0), h - 1.0);
    // Holding y0 to h - 2 keeps row y0 + 1 inside the image; at y = h - 1, fy becomes 1 and the
    // last row gets all the weight.
    const int x0 = static_cast<int>(std::floor(x)), y0 = std::min(static_cast<int>(std::floor(y)), h - 2);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) {
        // In C++ the remainder of a negative number is not positive, hence the second addition and
        // modulo.
        xx = ((xx % w) + w) % w;
        const cv::Vec3b& p = image.at<cv::Vec3b>(yy, xx);
        return cv::Vec3d(p[0], p[1], p[2]);
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// Decides whether cached rays can be reused; records that differ only in fields not compared here
// share one cache entry.
bool sameCamera(const PhotoParam& a, const PhotoParam& b)
{
    return a.imageType == b.imageType && a.hfov == b.hfov && a.yaw == b.yaw && a.pitch == b.pitch &&
           a.roll == b.roll;
}

std::string videoPath(const std::string& directory, size_t camera)
{
    return directory + "/sample_" + std::to_string(camera) + ".mp4";
}

bool writeProject(const std::vector<std::string>& videos, const std::string& path)
{
    ProjectFile project;
    project.globalInfo.state = 0;
    project.globalInfo.imageType = 1;
    project.globalInfo.hfov = 88;
    project.globalInfo.vfov = 135;
    for (const std::string& video : videos)
    {
        ProjectVideo entry;
        entry.path = QFileInfo(QString::fromStdString(video)).absoluteFilePath();
        entry.cropRight = kSide;
        entry.cropBottom = kSide;
        project.videos.push_back(entry);
    }
    return project.save(QString::fromStdString(path));
}

} // namespace

std::vector<PhotoParam> cameras()
{
    std::vector<PhotoParam> rig;
    // Yaws come out as 0, 90, 180 and -90; the last is the same direction as 270.
    for (int i = 0; i < 4; ++i)
        rig.push_back(synth::cameraParam(1, kFieldOfView, i == 2 ? 180.0 : (i == 3 ? -90.0 : 90.0 * i), 0, 0));
    return rig;
}

// The product acts on column vectors, so pitch is applied first and yaw second. Both angles are
// scaled in degrees and then converted to radians.
cv::Matx33d rigTurn(double seconds)
{
    static const syncfixtures::RigMotion motion(kMotionSeed);
    const double yaw = kTurnScale * motion.yaw(seconds) * kPi / 180;
    const double pitch = kTurnScale * motion.pitch(seconds) * kPi / 180;
    // Positive yaw turns forward to the right, positive pitch up (the renderer's conventions).
    const cv::Matx33d turnYaw(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw));
    const cv::Matx33d turnPitch(1, 0, 0, 0, std::cos(pitch), std::sin(pitch), 0, -std::sin(pitch), std::cos(pitch));
    return turnYaw * turnPitch;
}

FrameRenderer::FrameRenderer() : scene(synth::renderEquirect(kSceneWidth, kSceneWidth / 2, 0.0, 1)) {}

// The first call for a camera computes its rays, and later calls only turn and sample them. The
// call may grow the cache, so calls on one renderer must not overlap.
cv::Mat FrameRenderer::render(const PhotoParam& camera, double seconds)
{
    size_t slot = 0;
    while (slot < cachedFor.size() && !sameCamera(cachedFor[slot], camera))
        ++slot;
    if (slot == cachedFor.size())
    {
        // A zero vector marks a pixel for which cameraRay gives no direction; the loop below skips
        // it and it stays black.
        cv::Mat rays(kSide, kSide, CV_64FC3, cv::Scalar::all(0));
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
            {
                cv::Vec3d dir;
                if (synth::cameraRay(camera, kSide, kSide, x, y, dir))
                    rays.at<cv::Vec3d>(y, x) = dir;
            }
        // Both vectors grow together, since one slot number indexes the two.
        rayCache.push_back(rays);
        cachedFor.push_back(camera);
    }
    // Take this reference only after the push_back above, which may reallocate the vector.
    const cv::Mat& rays = rayCache[slot];
    const cv::Matx33d turn = rigTurn(seconds);
    cv::Mat frame(kSide, kSide, CV_8UC3, cv::Scalar::all(0));
    // Workers share the rays and the scene read-only and write separate rows, so they need no
    // locking.
    cv::parallel_for_(cv::Range(0, kSide), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < kSide; ++x)
            {
                const cv::Vec3d& ray = rays.at<cv::Vec3d>(y, x);
                if (ray == cv::Vec3d())
                    continue;
                double col = 0, row = 0;
                synth::panoPosition(turn * ray, scene.cols, scene.rows, col, row);
                const cv::Vec3d c = bilinear(scene, col, row);
                frame.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                                      cv::saturate_cast<uchar>(c[2]));
            }
    });
    return frame;
}

namespace
{

// An exclusive lock on a file of a folder, held while it lives, so that processes making the same
// videos at once wait for the first one instead of each rendering them.
class FolderLock
{
public:
    explicit FolderLock(const std::string& directory)
        : fd(::open((directory + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR)
                ;
    }
    ~FolderLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd;
};

// Renders the sample's videos into `directory` (an absolute path) where they are missing.
bool renderVideos(const std::string& directory, void (*progress)(int video), std::string& error)
{
    // Taken before the existence checks below, so a process that had to wait finds the finished
    // videos and skips them.
    FolderLock lock(directory);
    const std::vector<PhotoParam> rig = cameras();
    const std::vector<float> clicks = syncfixtures::randomClicks(kSampleRate, double(kFrames) / kFps, kClickSeed);
    std::unique_ptr<FrameRenderer> renderer;
    for (size_t i = 0; i < rig.size(); ++i)
    {
        const std::string path = videoPath(directory, i);
        if (std::filesystem::exists(path))
            continue;
        // Created on first need, because its constructor renders the whole panorama, which is
        // wasted when every video exists.
        if (!renderer)
            renderer = std::make_unique<FrameRenderer>();
        const int delay = kSampleDelays[i];
        testsupport::TestVideoSpec spec;
        spec.width = kSide;
        spec.height = kSide;
        spec.fpsNum = kFps;
        spec.frameCount = kFrames;
        spec.gop = 25;
        spec.sampleRate = kSampleRate;
        spec.audioChannels = 2;
        // A delay of 7 frames at 25 fps is 0.28 s, or 13440 samples of silence. As many samples
        // are dropped from the end of the clicks, so the track keeps its length of 240000.
        const size_t silence = static_cast<size_t>(std::lround(double(delay) / kFps * kSampleRate));
        spec.audio.assign(silence, 0.0f);
        spec.audio.insert(spec.audio.end(), clicks.begin(), clicks.end() - std::min(silence, clicks.size()));

        // The process id keeps processes from sharing a temporary file, and staying in the same
        // folder lets rename put the result in place in one step.
        const std::string part = path + ".part" + std::to_string(::getpid()) + ".mp4";
        testsupport::TestVideoWriter writer;
        if (!writer.open(part, spec, &error))
            return false;
        for (int f = 0; f < kFrames; ++f)
            if (!writer.writeFrame(renderer->render(rig[i], double(f - delay) / kFps)))
            {
                error = writer.lastError();
                std::remove(part.c_str());
                return false;
            }
        if (!writer.close() || std::rename(part.c_str(), path.c_str()) != 0)
        {
            error = "could not finish " + path;
            std::remove(part.c_str());
            return false;
        }
        if (progress)
            progress(static_cast<int>(i));
    }
    return true;
}

// Copies `from` to `to` (appearing at once) unless `to` is there.
bool copyOnce(const std::string& from, const std::string& to, std::string& error)
{
    std::error_code failed;
    if (std::filesystem::exists(to, failed))
        return true;
    const std::string part = to + ".part" + std::to_string(::getpid()) + ".mp4";
    // Overwriting is allowed so that a leftover temporary file of the same name does not block the
    // copy.
    if (!std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing, failed) ||
        std::rename(part.c_str(), to.c_str()) != 0)
    {
        error = "could not copy " + from + " to " + to;
        std::filesystem::remove(part, failed);
        return false;
    }
    return true;
}

} // namespace

// Failure is reported through `error`, which callers must check, as `videos` may already hold
// paths by then. Failing to create `directory` itself throws instead.
Sample makeSample(const std::string& directory, void (*progress)(int video))
{
    Sample sample;
    std::filesystem::create_directories(directory);
    const std::string absolute = std::filesystem::absolute(directory).lexically_normal().string();
    // The videos are rendered once per build tree, in its sample store, and copied from there,
    // so that the many test programs (each in a folder of its own) render them once between them.
    std::string rendered = std::filesystem::path(SPH_SAMPLE_STORE).lexically_normal().string();
    std::error_code failed;
    std::filesystem::create_directories(rendered, failed);
    // Without a usable store the videos are rendered straight into the target folder, and the copy
    // step below is skipped.
    if (failed)
        rendered = absolute;
    if (!renderVideos(rendered, progress, sample.error))
        return sample;
    for (size_t i = 0; i < cameras().size(); ++i)
    {
        sample.videos.push_back(videoPath(absolute, i));
        if (rendered != absolute && !copyOnce(videoPath(rendered, i), sample.videos.back(), sample.error))
            return sample;
    }
    sample.project = absolute + "/sample.tqr";
    // An existing project is left untouched, even when videos were rendered or copied again.
    if (!std::filesystem::exists(sample.project))
    {
        const std::string part = sample.project + ".part" + std::to_string(::getpid());
        if (!writeProject(sample.videos, part) || std::rename(part.c_str(), sample.project.c_str()) != 0)
        {
            sample.error = "could not write " + sample.project;
            sample.project.clear();
        }
    }
    return sample;
}

} // namespace samplerig

/*
 * Supplies the heap-memory steps that the shared whole-video task template is built on: fetching
 * pooled BGR24 frames, reading into them, and stitching one set of them into a panorama. Audio and
 * panoramas travel as the same item type, a plain frame. The stitching works on matrix views of
 * the frames' own pixels, so no image is copied on the way in or out.
 */
#include "CPUPanoramaLocalDiskTask.h"

#include "CPUPanoramaRender.h"
#include "LogoFilter.h"
#include "PanoramaLocalDiskTaskImpl.h"

namespace
{

// A CV_8UC3 view of a BGR24 frame's pixels; empty for a frame without pixels.
cv::Mat viewOf(const avp::AudioVideoFrame& frame)
{
    if (!frame.data[0])
        return cv::Mat();
    // The row step is passed on because pooled rows may be padded beyond width * 3 bytes. The view
    // does not own the pixels, so the frame must outlive it.
    return cv::Mat(frame.height, frame.width, CV_8UC3, frame.data[0], frame.steps[0]);
}

// Frames in heap memory: BGR24 sources and panoramas, stitched in place in pooled frames.
struct CpuFramePath : FramePathParts<CPUPanoramaRender, LogoFilter, FrameMemoryPool, FrameMemoryPool>
{
    static constexpr const char* ImplName = "CPUPanoramaLocalDiskTask::Impl";
    static constexpr const char* AddLogoFailed = "add logo fail";
    static const int SourcePixelType = avp::PixelTypeBGR24;
    static const bool OutputPoolBeforeRender = true;

    typedef std::vector<avp::AudioVideoFrame> FrameSet;
    typedef avp::AudioVideoFrame Item;
    struct ProcBuffers
    {
        std::vector<cv::Mat> images;
    };

    bool initSourcePool(const cv::Size& size) { return srcPool.initVideo(size.width, size.height); }
    bool initOutputPool(const std::string&, const cv::Size& size) { return dstPool.initVideo(size.width, size.height); }
    int writerPixelType(const std::string&) const { return avp::PixelTypeBGR24; }
    void clearRender() { render.clear(); }

    FrameSet newFrameSet(int numVideos) const { return FrameSet(numVideos); }
    bool readVideo(avp::AudioVideoReader3& reader, avp::AudioVideoFrame& audio, FrameSet& frames, int i,
                   int& mediaType)
    {
        // The reader is handed an audio and a video target at once, so slot i gets its pooled
        // frame before every read.
        srcPool.get(frames[i]);
        return reader.read(audio, frames[i], mediaType);
    }
    long long int timeStampOf(const FrameSet& frames, int i) const { return frames[i].timeStamp; }
    int frameIndexOf(const FrameSet& frames, int i) const { return frames[i].frameIndex; }
    static void shareFrame(const FrameSet& from, FrameSet& to, int i) { to[i] = from[i]; }
    static void forgetTimeStamp(FrameSet& frames, int i) { frames[i].timeStamp = -1; }
    static Item audioItem(const avp::AudioVideoFrame& audio) { return audio; }
    static avp::AudioVideoFrame& frameOf(Item& item) { return item; }
    static const avp::AudioVideoFrame& frameOf(const Item& item) { return item; }

    ProcResult process(ProcBuffers& buffers, const FrameSet& frames, Item& panorama)
    {
        // The vector lives in the caller's buffers, so its storage is reused from one panorama to
        // the next. images[i] shows frames[i], which keeps the video order for the renderer.
        buffers.images.resize(frames.size());
        for (size_t i = 0; i < frames.size(); i++)
            buffers.images[i] = viewOf(frames[i]);
        dstPool.get(panorama);
        // Renders into the pooled frame's buffer; without one (allocation failed) the frame
        // stays empty and the writer refuses it.
        cv::Mat panoramaImage = viewOf(panorama);
        if (!render.render(buffers.images, panoramaImage))
            return ProcResult::RenderFailed;
        // The logo goes on after stitching, straight into the panorama's pixels; without a filter
        // the step is skipped. The separate results let the caller tell which step failed.
        if (logoFilter && !logoFilter->addLogo(panoramaImage))
            return ProcResult::LogoFailed;
        return ProcResult::Done;
    }

};

} // namespace

struct CPUPanoramaLocalDiskTask::Impl : public PanoramaLocalDiskTaskImpl<CpuFramePath>
{
};

CPUPanoramaLocalDiskTask::CPUPanoramaLocalDiskTask() : ForwardingPanoramaLocalDiskTask(std::make_unique<Impl>()) {}

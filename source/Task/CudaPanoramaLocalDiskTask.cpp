/*
 * Supplies the GPU steps with which PanoramaLocalDiskTaskImpl is instantiated. readVideo decodes
 * each source frame into a page-locked buffer and notes its time stamp and index in a frame set.
 * process stitches such a set on the device, blends the optional logo, converts the panorama to
 * the encoder's planes and downloads them into a pooled output frame. The two pools must be
 * initialised first, because they also record the source size and the pixel type that these steps
 * depend on.
 */
#include "CudaPanoramaLocalDiskTask.h"

#include "CudaColorConvert.h"
#include "CudaLogoFilter.h"
#include "CudaPanoramaRender2.h"
#include "PanoramaLocalDiskTaskImpl.h"
#include "PinnedFramePool.h"

int getCudaTaskOutputPixelType(const std::string& encoderName)
{
    // Decided on the name the task opens, so that an unknown name gets x264's own input format.
    return getTaskEncoderName(encoderName) == "h264" ? avp::PixelTypeYUV420P : avp::PixelTypeNV12;
}

namespace
{

// Frames in page-locked memory: BGR0 sources decoded into pooled buffers, output frames in the
// encoder's format downloaded from the device's conversion.
struct CudaFramePath : FramePathParts<CudaPanoramaRender2, CudaLogoFilter, PinnedFramePool, PinnedVideoFramePool>
{
    static constexpr const char* ImplName = "CudaPanoramaLocalDiskTask::Impl";
    static constexpr const char* AddLogoFailed = "add logo failed";
    static const int SourcePixelType = avp::PixelTypeBGR0;
    static const bool OutputPoolBeforeRender = false;

    typedef PinnedFrameSet FrameSet;
    typedef PinnedVideoFrame Item;
    // The device matrices of the proc thread, allocated by its first frame.
    struct ProcBuffers
    {
        std::vector<cv::Mat> images;
        zcuda::GpuMat panorama, y, u, v;
    };

    bool initSourcePool(const cv::Size& size)
    {
        // Kept because readVideo describes every pooled buffer to the decoder with this size.
        srcSize = size;
        // This pool takes rows before columns, while the output pool below takes width before
        // height.
        return srcPool.init(size.height, size.width);
    }
    bool initOutputPool(const std::string& encoder, const cv::Size& size)
    {
        // The same value formats the pooled frames and selects the conversion in process, so
        // planes and conversion always agree.
        pixelType = getCudaTaskOutputPixelType(encoder);
        return dstPool.init(pixelType, size.width, size.height);
    }
    int writerPixelType(const std::string& encoder) const { return getCudaTaskOutputPixelType(encoder); }
    void clearRender() { render.release(); }

    FrameSet newFrameSet(int numVideos) const
    {
        FrameSet set;
        set.images.resize(numVideos);
        // Until a video frame has been read into a slot, -1 marks its stamp and index as unknown.
        set.timeStamps.assign(numVideos, -1);
        set.frameIndexes.assign(numVideos, -1);
        return set;
    }
    // Decodes straight into a pooled page-locked buffer.
    bool readVideo(avp::AudioVideoReader3& reader, avp::AudioVideoFrame& audio, FrameSet& set, int i,
                   int& mediaType)
    {
        zcuda::HostMem& buffer = set.images[i];
        // Thrown rather than returned, since false already stands for a read that delivered
        // nothing.
        if (!srcPool.get(buffer))
            throw std::runtime_error("could not get a page-locked source buffer");
        // BGR0 is a packed format, so only the first plane is used. The buffer's own step is
        // passed along because its rows may be longer than width times 4 bytes.
        unsigned char* planes[4] = {buffer.data, nullptr, nullptr, nullptr};
        const int steps[4] = {static_cast<int>(buffer.step), 0, 0, 0};
        avp::AudioVideoFrame frame(planes, steps, avp::PixelTypeBGR0, srcSize.width, srcSize.height, -1, -1);
        if (!reader.read(audio, frame, mediaType))
            return false;
        // A read may deliver sound in audio instead of a picture. The slot then keeps its previous
        // stamp and index, and the caller tells the two cases apart by mediaType.
        if (mediaType == avp::MediaVideo)
        {
            set.timeStamps[i] = frame.timeStamp;
            set.frameIndexes[i] = frame.frameIndex;
        }
        return true;
    }
    long long int timeStampOf(const FrameSet& set, int i) const { return set.timeStamps[i]; }
    int frameIndexOf(const FrameSet& set, int i) const { return set.frameIndexes[i]; }
    static void shareFrame(const FrameSet& from, FrameSet& to, int i)
    {
        // Picture, stamp and index are taken over together, so that the slot in the other set
        // describes one and the same source frame.
        to.images[i] = from.images[i];
        to.timeStamps[i] = from.timeStamps[i];
        to.frameIndexes[i] = from.frameIndexes[i];
    }
    // Only the stamp is dropped; the picture and its frame index stay usable.
    // OutputFrameClock::place reads -1 as an unknown stamp and gives the panorama the next place.
    static void forgetTimeStamp(FrameSet& set, int i) { set.timeStamps[i] = -1; }
    static Item audioItem(const avp::AudioVideoFrame& audio) { return PinnedVideoFrame(audio); }
    static avp::AudioVideoFrame& frameOf(Item& item) { return item.frame; }
    static const avp::AudioVideoFrame& frameOf(const Item& item) { return item.frame; }

    // GPU errors of the logo blend, the conversion and the downloads raise cv::Exception.
    ProcResult process(ProcBuffers& buffers, const FrameSet& set, Item& output)
    {
        // The matrices are only headers over the page-locked buffers, so the set has to stay alive
        // while render reads them.
        buffers.images.resize(set.images.size());
        for (size_t i = 0; i < set.images.size(); i++)
            buffers.images[i] = set.images[i].createMatHeader();
        if (!render.render(buffers.images, buffers.panorama, std::vector<std::vector<unsigned char>>()))
            return ProcResult::RenderFailed;
        // No filter means that no logo was asked for, which is not a failure.
        if (logoFilter && !logoFilter->addLogo(buffers.panorama))
            return ProcResult::LogoFailed;
        // An output frame is taken only after stitching and logo have succeeded, so a failure
        // there does not occupy one.
        if (!dstPool.get(output))
            return ProcResult::NoOutputFrame;
        zcuda::Stream& stream = zcuda::Stream::Null();
        cv::Mat planes[3];
        for (int i = 0; i < 3; i++)
            planes[i] = output.planes[i].createMatHeader();
        // The headers have the planes' sizes, so the downloads land in the page-locked planes.
        if (pixelType == avp::PixelTypeYUV420P)
        {
            // Chroma is halved both ways: a 2000 x 1000 panorama gives a 2000 x 1000 Y plane and U
            // and V planes of 1000 x 500 each.
            cvtBGR32ToYUV420P(buffers.panorama, buffers.y, buffers.u, buffers.v, stream);
            buffers.y.download(planes[0]);
            buffers.u.download(planes[1]);
            buffers.v.download(planes[2]);
        }
        else
        {
            // NV12 interleaves U and V in one plane, so buffers.u receives both and buffers.v and
            // planes[2] are not used. For 2000 x 1000 that plane has 500 rows of 2000 bytes.
            cvtBGR32ToNV12(buffers.panorama, buffers.y, buffers.u, stream);
            buffers.y.download(planes[0]);
            buffers.u.download(planes[1]);
        }
        return ProcResult::Done;
    }

    cv::Size srcSize;
    int pixelType = avp::PixelTypeYUV420P;
};

} // namespace

// A derived struct rather than an alias, because the header declares Impl as a nested struct and
// an alias could not complete that declaration.
struct CudaPanoramaLocalDiskTask::Impl : public PanoramaLocalDiskTaskImpl<CudaFramePath>
{
};

CudaPanoramaLocalDiskTask::CudaPanoramaLocalDiskTask() : ForwardingPanoramaLocalDiskTask(std::make_unique<Impl>())
{
}

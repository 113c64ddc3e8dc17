/*
 * Encodes pixel buffers to H.264 and muxes them into a temporary file beside the target, which
 * takes the target's name at the very end. create() builds the whole FFmpeg chain or returns
 * nothing; then append() converts and sends one frame, drain() moves encoded packets to the muxer,
 * and finish() flushes, closes, syncs and renames. The calls share one State, whose destructor
 * releases the chain and deletes the temporary file unless finish() succeeded. Write errors met in
 * drain() are kept there and end the movie.
 */
#include "core/MovieWriter.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace bh {
namespace {

std::string avError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

MovieWriter::Error writeError(const char* what, int code) {
    return {what, avError(code) + " (code " + std::to_string(code) + ")"};
}

// "/a/m.mp4" gives "/a", "/m.mp4" gives "/" and a bare "m.mp4" gives ".". The temporary file thus
// lands in the target's own folder, where rename() can replace the target in one step.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Null means not made yet, so a half-built State can be destroyed at any step of create(). The
// stream belongs to format and is not freed on its own.
struct MovieWriter::State {
    std::string target;
    std::string temp;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool done = false;
    std::optional<MovieWriter::Error> failure;  // a failed write; the file is lost from then on

    ~State() {
        // avformat_free_context() does not close the output, so pb has to be closed first. After
        // finish() has closed it, pb is null and this is skipped.
        if (format && format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
        avcodec_free_context(&codec);
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (!done && !temp.empty()) ::unlink(temp.c_str());
    }
};

MovieWriter::MovieWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because deleting the State needs its full type, which the header only declares.
MovieWriter::~MovieWriter() = default;

std::unique_ptr<MovieWriter> MovieWriter::create(const std::string& path, const Settings& settings, Stage& failed,
                                                 std::string& error) {
    // The log level is process-wide, so one call serves every writer.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });

    auto s = std::make_unique<State>();
    s->target = path;
    // Once create() returns this null, s goes out of scope, and its destructor undoes the steps
    // taken so far.
    auto fail = [&](Stage stage, std::string why) -> std::unique_ptr<MovieWriter> {
        failed = stage;
        error = std::move(why);
        return nullptr;
    };

    // A path ending in "/" has an empty last part and is refused as well.
    if (path.empty() || nameOf(path).empty()) return fail(Stage::Writer, "no file name");
    std::string tmpl = folderOf(path) + "/." + nameOf(path) + ".XXXXXX";
    // mkostemp() writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) return fail(Stage::Writer, "cannot create a file beside " + path);
    ::close(fd);
    s->temp = buf.data();
    int rc = avformat_alloc_output_context2(&s->format, nullptr, "mp4", nullptr);
    if (rc < 0 || !s->format) return fail(Stage::Writer, avError(rc));
    // The "file:" prefix names the protocol outright, so no part of the path is read as a URL
    // scheme.
    rc = avio_open(&s->format->pb, ("file:" + s->temp).c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return fail(Stage::Writer, avError(rc));

    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!encoder) return fail(Stage::Input, "no H.264 encoder");
    // The rate becomes the denominator of the time base below, so zero must stop here.
    if (settings.framesPerSecond <= 0) return fail(Stage::Input, "frame rate must be positive");
    s->codec = avcodec_alloc_context3(encoder);
    if (!s->codec) return fail(Stage::Input, "out of memory");
    // 4:2:0 needs even sizes; other sizes keep full chroma.
    const bool even = settings.width % 2 == 0 && settings.height % 2 == 0;
    const AVPixelFormat pixels = even ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
    s->codec->width = settings.width;
    s->codec->height = settings.height;
    s->codec->pix_fmt = pixels;
    // One tick is one frame: at 30 fps, frame index 90 is shown at 3 seconds.
    s->codec->time_base = AVRational{1, settings.framesPerSecond};
    s->codec->framerate = AVRational{settings.framesPerSecond, 1};
    s->codec->bit_rate = settings.bitRate;
    s->codec->max_b_frames = 0;  // frames leave the encoder in the order they came
    // Such a container keeps the codec headers once in the file header. The flag must be set
    // before the encoder is opened.
    if (s->format->oformat->flags & AVFMT_GLOBALHEADER) s->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    // For a zero or negative size the scaler stays null, and the check below reports it like a
    // size the scaler refuses.
    if (settings.width > 0 && settings.height > 0)
        s->scaler = sws_getContext(settings.width, settings.height, AV_PIX_FMT_0RGB, settings.width, settings.height,
                                   pixels, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s->scaler) return fail(Stage::Adaptor, "no pixel converter for this size");
    s->frame = av_frame_alloc();
    s->packet = av_packet_alloc();
    if (!s->frame || !s->packet) return fail(Stage::Adaptor, "out of memory");
    s->frame->format = pixels;
    s->frame->width = settings.width;
    s->frame->height = settings.height;
    // Allocates by the format and size set just above, so those come first.
    rc = av_frame_get_buffer(s->frame, 0);
    if (rc < 0) return fail(Stage::Adaptor, avError(rc));

    rc = avcodec_open2(s->codec, encoder, nullptr);
    if (rc < 0) return fail(Stage::AddInput, avError(rc));
    s->stream = avformat_new_stream(s->format, nullptr);
    if (!s->stream) return fail(Stage::AddInput, "out of memory");
    // Must follow avcodec_open2(), which fills in the codec headers copied here.
    rc = avcodec_parameters_from_context(s->stream->codecpar, s->codec);
    if (rc < 0) return fail(Stage::AddInput, avError(rc));
    s->stream->time_base = s->codec->time_base;
    s->stream->avg_frame_rate = s->codec->framerate;
    rc = avformat_write_header(s->format, nullptr);
    if (rc < 0) return fail(Stage::AddInput, avError(rc));
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(s)));
}

// A stored write failure is reported before anything else, then a finished movie. Errors found in
// this method itself are returned but not stored, so a later frame may still succeed.
MovieWriter::Append MovieWriter::append(const PixelBuffer& buffer, std::int64_t frameIndex, Error& error) {
    State& s = *state_;
    if (s.failure) {
        error = *s.failure;
        return Append::Failed;
    }
    if (s.done) {
        error = {"the movie is finished", "no frame can be added after the end"};
        return Append::Failed;
    }
    // The scaler steps through the source by bytesPerRow, so the data must hold that many bytes
    // for each row: 480 rows of 2560 bytes need 1228800.
    if (buffer.width != s.codec->width || buffer.height != s.codec->height ||
        buffer.data.size() < buffer.bytesPerRow * static_cast<std::size_t>(buffer.height)) {
        error = {"the frame cannot be added",
                 "pixel buffer " + std::to_string(buffer.width) + "x" + std::to_string(buffer.height) +
                     " does not match the frame size " + std::to_string(s.codec->width) + "x" +
                     std::to_string(s.codec->height)};
        return Append::Failed;
    }
    // The encoder may still hold a reference to the picture sent before. This gives the frame
    // fresh memory in that case, so scaling does not overwrite it.
    int rc = av_frame_make_writable(s.frame);
    if (rc < 0) {
        error = writeError("the frame cannot be added", rc);
        return Append::Failed;
    }
    const std::uint8_t* planes[1] = {buffer.data.data()};
    const int strides[1] = {static_cast<int>(buffer.bytesPerRow)};
    sws_scale(s.scaler, planes, strides, 0, buffer.height, s.frame->data, s.frame->linesize);
    s.frame->pts = frameIndex;
    rc = avcodec_send_frame(s.codec, s.frame);
    // The encoder did not take the frame, so the same buffer and index must be passed again after
    // drain().
    if (rc == AVERROR(EAGAIN)) return Append::NotReady;
    if (rc < 0) {
        error = writeError("the frame cannot be encoded", rc);
        return Append::Failed;
    }
    return drain(error) ? Append::Done : Append::Failed;
}

bool MovieWriter::drain(Error& error) {
    State& s = *state_;
    if (s.failure) {
        error = *s.failure;
        return false;
    }
    for (;;) {
        int rc = avcodec_receive_packet(s.codec, s.packet);
        // EAGAIN means the encoder wants more frames, EOF that it is flushed and empty. Both end
        // the loop normally.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) {
            error = writeError("the frame cannot be encoded", rc);
            s.failure = error;
            return false;
        }
        // avformat_write_header() may change the stream's time base. With 1/30 in the codec and
        // 1/15360 in the stream, pts 2 becomes 1024.
        av_packet_rescale_ts(s.packet, s.codec->time_base, s.stream->time_base);
        s.packet->stream_index = s.stream->index;
        // Takes over the packet's data and leaves the packet blank, so it can be reused without an
        // unref.
        rc = av_interleaved_write_frame(s.format, s.packet);
        if (rc < 0) {
            error = writeError("the movie cannot be written", rc);
            s.failure = error;
            return false;
        }
    }
}

bool MovieWriter::finish(Error& error) {
    State& s = *state_;
    if (s.done) return true;
    // A null frame starts the flush; EOF means that had already happened and is accepted.
    int rc = avcodec_send_frame(s.codec, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) {
        error = writeError("the movie cannot be completed", rc);
        return false;
    }
    // The packets still held by the encoder must be in the file before the trailer. A stored
    // failure also stops here.
    if (!drain(error)) return false;
    rc = av_write_trailer(s.format);
    if (rc < 0) {
        error = writeError("the movie cannot be completed", rc);
        return false;
    }
    // Closing writes out buffered bytes, so a full disk may show up only now.
    rc = avio_closep(&s.format->pb);
    if (rc < 0) {
        error = writeError("the movie cannot be completed", rc);
        return false;
    }
    // The data is synced before the rename, so that a crash does not leave the target's name on an
    // incomplete file.
    int fd = ::open(s.temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        error = {"the movie cannot be completed", "cannot sync the movie file"};
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    if (::rename(s.temp.c_str(), s.target.c_str()) != 0) {
        error = {"the movie cannot be completed", "cannot rename the movie into place"};
        return false;
    }
    // Set only after the rename; until then the destructor deletes the temporary file.
    s.done = true;
    return true;
}

}  // namespace bh

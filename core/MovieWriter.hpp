#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/ImageUtils.hpp"

namespace bh {

// An H.264 track in an MPEG-4 file, written through FFmpeg (libx264). The movie is written
// beside the target and renamed over it by finish(), so a failed write never leaves a partial
// movie under the target's name.
class MovieWriter {
public:
    // Which step of setting up failed.
    enum class Stage { Writer, Input, Adaptor, AddInput };
    enum class Append { Done, NotReady, Failed };

    // Why a write failed: what failed, and the library's reason with its code.
    struct Error {
        std::string description;
        std::string details;
    };

    struct Settings {
        int width = 0;
        int height = 0;
        int framesPerSecond = 0;
        std::int64_t bitRate = 262144;
    };

    // None on failure, with the failed step and the library's reason.
    static std::unique_ptr<MovieWriter> create(const std::string& path, const Settings& settings, Stage& failed,
                                               std::string& error);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // The frame shown from frameIndex / fps seconds on. NotReady when the encoder wants its output
    // taken first (drain() then try again). After a failed write every append fails with it.
    Append append(const PixelBuffer& buffer, std::int64_t frameIndex, Error& error);
    // Moves finished packets into the file.
    bool drain(Error& error);
    // Flushes the encoder, completes the file, syncs it and renames it into place.
    bool finish(Error& error);

private:
    struct State;
    explicit MovieWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace bh

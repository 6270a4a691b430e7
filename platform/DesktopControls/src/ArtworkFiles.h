#pragma once
// The now-playing artwork as files the desktop can read: one image at a time, in a directory of
// this instance under the user's runtime directory, which the session empties when it ends.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Dispatch/ConfinementChecker.h"
#include "platform/MediaPlayer/MPNowPlayingInfoCenter.h"

namespace platform::mpris {

// Used on one thread (the publisher's): the first call names it.
class ArtworkFiles {
public:
    explicit ArtworkFiles(std::string applicationName) : applicationName_(std::move(applicationName)) {}

    // Finds the runtime directory and removes what instances that died without cleaning up left there.
    void open();
    // A new image replaces the file; the same artwork again changes nothing.
    void update(const std::shared_ptr<MPMediaItemArtwork>& artwork);
    // The file's URI, or empty when there is no image.
    const std::string& url() const {
        onOwner_.check();
        return url_;
    }
    // Removes this instance's directory.
    void removeAll();

private:
    const std::string applicationName_;
    const ConfinementChecker onOwner_;
    std::shared_ptr<MPMediaItemArtwork> artwork_;
    std::filesystem::path runtimeDirectory_;
    std::string directory_, url_;
    std::filesystem::path file_;
    unsigned written_ = 0;
};

}  // namespace platform::mpris

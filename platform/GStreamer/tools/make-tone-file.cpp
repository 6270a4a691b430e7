// Writes a short tagged tone: the package's sample tracks are made with it at build time.
// usage: make-tone-file OUT FORMAT SECONDS FREQUENCY TITLE ARTIST ALBUM [artwork]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/GStreamer/testing/MediaFiles.h"

int main(int argc, char* argv[]) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s OUT ogg|opus|flac|mp3|wav|matroska SECONDS FREQUENCY TITLE ARTIST ALBUM [artwork]\n", argv[0]);
        return 2;
    }
    platform::ToneFile file;
    const std::string format = argv[2];
    using F = platform::ToneFile::Format;
    file.format = format == "flac" ? F::flac : format == "mp3" ? F::mp3 : format == "wav" ? F::wav
                  : format == "matroska" ? F::matroska : format == "opus" ? F::opus : F::ogg;
    file.seconds = std::atof(argv[3]);
    file.frequency = std::atof(argv[4]);
    file.title = argv[5];
    file.artist = argv[6];
    file.album = argv[7];
    file.artwork = argc > 8 && std::string(argv[8]) == "artwork";
    if (auto failure = platform::writeToneFile(argv[1], file)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], failure->c_str());
        return 1;
    }
    return 0;
}

/*
 * Shared helpers for the GStreamer backend tests. Environment variables, the locale and an
 * optional HTTP library are applied during static initialisation, before any fixture runs
 * gst_init. RecordingListener turns stream callbacks into text lines under one mutex, and
 * waitForOneOf blocks on a condition variable until a matching line appears. Signal, the loopback
 * server handlers and ClosedPort let a test control the network: when a stream breaks off, when a
 * title arrives, or when a connection is refused.
 */
#include "platform/GStreamer/testing/GStreamerTestSupport.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>

namespace platform::testing {
namespace {

// Runs while the test program is loading, so that every variable, the locale and the HTTP library
// are in place before GStreamer starts.
[[maybe_unused]] const bool environmentApplied = [] {
    if (const char* pairs = std::getenv(kEnvironmentVariable)) {
        std::istringstream list(pairs);
        for (std::string pair; std::getline(list, pair, ',');) {
            const auto equals = pair.find('=');
            // Each pair is split at its first '=', so "A=1,B=x=y" sets A to "1" and B to "x=y".
            // Pairs without '=' are ignored, and existing values are overwritten.
            if (equals != std::string::npos) ::setenv(pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str(), 1);
        }
    }
    std::setlocale(LC_ALL, "");
    if (const char* library = std::getenv(kHttpLibraryVariable); library && *library) {
        // RTLD_GLOBAL makes the library's symbols visible to plugins loaded later. A library that
        // fails to load stops the run, so that no test runs against a different library.
        if (!::dlopen(library, RTLD_NOW | RTLD_GLOBAL)) {
            std::fprintf(stderr, "%s: cannot load %s: %s\n", kHttpLibraryVariable, library, ::dlerror());
            std::abort();
        }
    }
    return true;
}();

}  // namespace

TempDir::TempDir() {
    std::random_device random;
    // The process id plus a random number keeps the directories of concurrent test processes and
    // fixtures apart.
    dir_ = std::filesystem::temp_directory_path() / ("wl-gst-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Removal errors are swallowed into the error code, so the destructor never throws.
    std::filesystem::remove_all(dir_, ignored);
}

std::string TempDir::tone(const std::string& name, const ToneFile& file) const {
    const auto p = path(name);
    auto failure = writeToneFile(p, file);
    // A failed write is recorded as a test failure, but the path is still returned and the test
    // goes on.
    EXPECT_FALSE(failure) << name << ": " << failure.value_or("");
    return p;
}

void RecordingListener::mediaStreamInspected(MediaInspection inspection) {
    std::lock_guard lock(mutex_);
    inspection_ = std::move(inspection);
}

std::optional<MediaInspection> RecordingListener::inspection() const {
    std::lock_guard lock(mutex_);
    return inspection_;
}

// The fields are set inside their own scope because add takes the same non-recursive mutex.
// duration_ is -1 for a non-numeric time, and seekable_ is true when at least one seekable range
// is reported.
void RecordingListener::mediaStreamReady(CMTime duration, std::vector<CMTimeRange>, std::vector<CMTimeRange> seekable) {
    {
        std::lock_guard lock(mutex_);
        duration_ = duration.isNumeric() ? duration.seconds() : -1;
        live_ = duration.isIndefinite();
        seekable_ = !seekable.empty();
    }
    add("ready");
}

void RecordingListener::mediaStreamDurationChanged(CMTime duration, std::vector<CMTimeRange>, std::vector<CMTimeRange>) {
    std::lock_guard lock(mutex_);
    // Adds no line and does not notify, so waiters are not woken by a new length.
    duration_ = duration.isNumeric() ? duration.seconds() : -1;
}

void RecordingListener::mediaStreamFailed(std::shared_ptr<NSError> error) {
    add("failed " + error->domain() + " " + std::to_string(error->code()));
}

void RecordingListener::mediaStreamLikelyToKeepUpChanged(bool likely) { add(likely ? "likely 1" : "likely 0"); }

void RecordingListener::mediaStreamStalled() { add("stalled"); }

void RecordingListener::mediaStreamTimedMetadata(std::vector<std::shared_ptr<AVTimedMetadataGroup>> groups) {
    // Example line: "metadata title=Song artist=?" style pairs, using "?" for an item without an
    // identifier and "" for one without a string value.
    std::string line = "metadata";
    for (const auto& group : groups)
        for (const auto& item : group->items()) line += " " + item->identifier().value_or("?") + "=" + item->stringValue().value_or("");
    {
        std::lock_guard lock(mutex_);
        groups_.insert(groups_.end(), groups.begin(), groups.end());
    }
    add(line);
}

void RecordingListener::mediaStreamReachedEnd() { add("end"); }

void RecordingListener::mediaStreamFailedToPlayToEnd(std::shared_ptr<NSError> error) {
    add("broke " + error->domain() + " " + std::to_string(error->code()));
}

void RecordingListener::add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    // Every waiter is woken; each one re-scans all lines for its own prefixes.
    changed_.notify_all();
}

std::vector<std::string> RecordingListener::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool RecordingListener::waitFor(const std::string& prefix, std::chrono::milliseconds bound) {
    return waitForOneOf({prefix}, bound);
}

bool RecordingListener::waitForOneOf(const std::vector<std::string>& prefixes, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // The predicate scans every line recorded so far, so a line added before the call also counts.
    // An empty prefix matches as soon as any line exists. On timeout the predicate's last result
    // is returned.
    return changed_.wait_for(lock, bound, [&] {
        for (const auto& line : lines_)
            for (const auto& prefix : prefixes)
                if (line.rfind(prefix, 0) == 0) return true;
        return false;
    });
}

double RecordingListener::duration() const {
    std::lock_guard lock(mutex_);
    return duration_;
}

bool RecordingListener::live() const {
    std::lock_guard lock(mutex_);
    return live_;
}

bool RecordingListener::seekable() const {
    std::lock_guard lock(mutex_);
    return seekable_;
}

std::vector<std::shared_ptr<AVTimedMetadataGroup>> RecordingListener::groups() const {
    std::lock_guard lock(mutex_);
    return groups_;
}

void Signal::raise() {
    std::lock_guard lock(mutex_);
    // raised_ is never reset, so every wait after a raise returns true at once.
    raised_ = true;
    cv_.notify_all();
}

bool Signal::wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return raised_; });
}

namespace {

// An ICY metadata block: its length in 16-byte units, then the padded text.
std::string icyBlock(const std::string& text) {
    std::string padded = text;
    // The text is padded with NULs up to a multiple of 16, and the leading byte gives that size in
    // units of 16. For example, 20 bytes become 32 with a length byte of 2, and empty text gives
    // only a 0 byte.
    padded.resize((text.size() + 15) / 16 * 16, '\0');
    return std::string(1, static_cast<char>(padded.size() / 16)) + padded;
}

}  // namespace

LocalHTTPServer::Handler icyRadio(std::string audio, std::vector<std::string> titles, std::size_t interval) {
    return [audio = std::move(audio), titles = std::move(titles), interval](const std::string& request,
                                                                          const LocalHTTPServer::Send& send) {
        // A client that does not send "Icy-MetaData: 1" gets a 400 response and no audio.
        if (LocalHTTPServer::headerValue(request, "Icy-MetaData") != "1") {
            send("HTTP/1.0 400 Bad Request\r\n\r\n");
            return;
        }
        send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Loopback Radio\r\nicy-metaint: " +
             std::to_string(interval) + "\r\n\r\n");
        // Only whole intervals are sent; audio beyond the last full interval is dropped.
        const std::size_t blocks = audio.size() / interval;
        for (std::size_t i = 0; i < blocks; ++i) {
            if (!send(audio.substr(i * interval, interval))) return;
            // A single 0 byte is an empty metadata block, which leaves the current title
            // unchanged.
            std::string meta(1, '\0');
            for (std::size_t t = 0; t < titles.size(); ++t)
                if (i == t * blocks / titles.size()) meta = icyBlock("StreamTitle='" + titles[t] + "';");
            if (!send(meta)) return;
        }
    };
}

LocalHTTPServer::Handler fileServer(std::string body, std::string contentType) {
    LocalHTTPServer::FileOptions options;
    options.contentType = std::move(contentType);
    return LocalHTTPServer::fileHandler(std::move(body), std::move(options));
}

LocalHTTPServer::Handler breakingFileServer(std::string body, std::size_t sent, Signal& close) {
    // close is captured by reference, so the Signal must outlive every connection that this
    // handler serves.
    return [body = std::move(body), sent, &close](const std::string& request, const LocalHTTPServer::Send& send) {
        const std::size_t from = LocalHTTPServer::rangeStart(request, body.size());
        const std::string size = std::to_string(body.size());
        // A request starting past byte 0 gets 206 with the range from there to the end. Either
        // way, Content-Length promises everything from `from` onwards.
        std::string head = from > 0 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                          std::to_string(body.size() - 1) + "/" + size + "\r\n"
                                    : std::string("HTTP/1.1 200 OK\r\n");
        head += "Content-Type: audio/mpeg\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(body.size() - from) +
                "\r\nConnection: close\r\n\r\n";
        if (!send(head)) return;
        // Only bytes before `sent` are sent. With a 1000-byte body and sent = 400, a request from
        // 100 gets bytes 100 to 399, and one from 600 gets none.
        if (from < sent && !send(body.substr(from, sent - from))) return;
        // The connection is held until close is raised or kBound passes.
        close.wait();
    };
}

ClosedPort::ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0, so bind takes a free port on the loopback address; getsockname then
    // reads back which port it was.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

std::string ClosedPort::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

ToneFile untaggedTone(ToneFile::Format format, double seconds) {
    ToneFile file;
    file.format = format;
    file.seconds = seconds;
    return file;
}

// GStreamer is initialised for every test fixture, after the static initialisation above has set
// up the environment.
GStreamerTest::GStreamerTest() { gst_init(nullptr, nullptr); }

std::shared_ptr<GStreamerBackend> GStreamerTest::backendWithSink(const char* sink) {
    ::setenv(kAudioSinkEnvironmentVariable, sink, 1);
    return GStreamerBackend::create();
}

MediaInspection GStreamerTest::inspect(const std::shared_ptr<GStreamerBackend>& backend, const URL& url) {
    std::promise<MediaInspection> result;
    // The completion captures result by reference, which is why a timeout below aborts instead of
    // returning.
    backend->inspect(url, {}, [&](MediaInspection inspection) { result.set_value(std::move(inspection)); });
    auto future = result.get_future();
    if (future.wait_for(kBound) != std::future_status::ready) {
        ADD_FAILURE() << "inspection did not finish";
        std::abort();
    }
    return future.get();
}

GStreamerTest::Opened GStreamerTest::open(const std::shared_ptr<GStreamerBackend>& backend, const URL& url,
                                          const Dictionary& options) {
    auto listener = std::make_shared<RecordingListener>();
    auto stream = backend->open(url, options, listener);
    return {std::move(listener), std::move(stream)};
}

std::string GStreamerTest::useRuntimeDirectory() {
    const auto runtime = dir.path("runtime");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return runtime;
}

}  // namespace platform::testing

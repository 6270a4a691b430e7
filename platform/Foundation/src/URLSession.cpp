/*
 * Runs a data task for one URL on the global dispatch queue: file URLs are read from disk, http
 * and https go through libcurl, and any other scheme fails as unsupported. Every path ends in
 * finish, which takes the completion under the mutex, so only the first call reports. It turns the
 * outcome into a cancellation if cancel was requested, marks the task completed and posts the
 * completion to the shared callback queue. The state moves from suspended to running on resume, to
 * canceling on cancel, and to completed in finish; the cancelled_ flag is what run and the curl
 * progress callback poll.
 */
#include "platform/Foundation/URLSession.h"

#include <filesystem>
#include <fstream>

#include "CurlLibrary.h"
#include "platform/Dispatch/Dispatch.h"

namespace platform {

namespace {

// Every failure carries the task's own URL string, never the target of a redirect, because each
// caller passes url_.
std::shared_ptr<NSError> urlError(long code, const URL& url) {
    return NSError::create(NSURLErrorDomain, code, Dictionary{{"NSErrorFailingURLStringKey", url.absoluteString()}});
}

// Completions run one at a time, in the order the transfers finished.
const std::shared_ptr<DispatchQueue>& callbackQueue() {
    // A function-local static is created once, on first use, and its initialisation is
    // thread-safe, so concurrent first finishes share one queue.
    static const auto queue = DispatchQueue::create("NSURLSession.delegateQueue");
    return queue;
}

// Codes not listed, CURLE_OK included, map to NSURLErrorUnknown; runHTTP calls this only for
// failed transfers, after it has handled the too-long cases itself.
long errorCodeFor(CURLcode code) {
    switch (code) {
        case CURLE_ABORTED_BY_CALLBACK: return NSURLErrorCancelled;
        case CURLE_OPERATION_TIMEDOUT: return NSURLErrorTimedOut;
        case CURLE_COULDNT_RESOLVE_HOST: return NSURLErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT: return NSURLErrorCannotConnectToHost;
        case CURLE_UNSUPPORTED_PROTOCOL: return NSURLErrorUnsupportedURL;
        case CURLE_TOO_MANY_REDIRECTS: return NSURLErrorHTTPTooManyRedirects;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING: return NSURLErrorNetworkConnectionLost;
        default: return NSURLErrorUnknown;
    }
}

// tooLong records that appendBody refused a chunk. libcurl then reports a write error, which
// runHTTP must not mistake for an unknown failure.
struct Body {
    Data bytes;
    bool tooLong = false;
};

size_t appendBody(char* bytes, size_t size, size_t count, void* userData) {
    auto* body = static_cast<Body*>(userData);
    const size_t length = size * count;
    // Subtracting rather than adding cannot overflow, because only chunks that fit are ever
    // appended. With a limit of 10 and 8 bytes stored, a 3-byte chunk gives 3 > 2 and is refused.
    if (length > NSURLSessionDataTask::kMaximumBodyBytes - body->bytes.size()) {
        body->tooLong = true;
        return 0;  // ends the transfer
    }
    body->bytes.insert(body->bytes.end(), bytes, bytes + length);
    return length;
}

// A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; finish reports the
// cancellation in any case, since the flag is set.
int checkCancelled(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(userData)->load() ? 1 : 0;
}

}  // namespace

std::shared_ptr<NSURLSession> NSURLSession::sharedSession() {
    static const auto session = std::make_shared<NSURLSession>();
    return session;
}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithURL(const URL& url, DataTaskCompletionHandler completion) {
    // No transfer starts until resume is called.
    return std::shared_ptr<NSURLSessionDataTask>(new NSURLSessionDataTask(url, std::move(completion)));
}

NSURLSessionDataTask::State NSURLSessionDataTask::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Only a suspended task starts, so a second resume, or a resume after cancel, does nothing. The
// captured shared pointer keeps the task alive until run returns, even if the caller drops it.
void NSURLSessionDataTask::resume() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::suspended) return;
        state_ = State::running;
    }
    // The transfer blocks its worker; the pool grows so that it starves no other queue, and the
    // queue's accounting keeps tests settling until the completion has run.
    DispatchQueue::global()->async([self = std::static_pointer_cast<NSURLSessionDataTask>(shared_from_this())] { self->run(); });
}

// After completion this is a no-op. A running task only sets the flag and the state here; its
// transfer notices the flag and ends.
void NSURLSessionDataTask::cancel() {
    std::lock_guard lock(mutex_);
    if (state_ == State::completed) return;
    cancelled_.store(true);
    if (state_ == State::suspended) {
        // Never started: it still ends, with the cancellation.
        state_ = State::canceling;
        // finish sees the flag and reports NSURLErrorCancelled, because resume will no longer
        // start a task that is not suspended.
        callbackQueue()->async([self = std::static_pointer_cast<NSURLSessionDataTask>(shared_from_this())] { self->finish(std::nullopt, nullptr, nullptr); });
        return;
    }
    state_ = State::canceling;
}

void NSURLSessionDataTask::run() {
    // A worker thread has nobody to hand an exception to: every failure ends the task.
    try {
        // Catches a cancel that arrived between resume and this worker starting.
        if (cancelled_.load()) return finish(std::nullopt, nullptr, nullptr);
        if (url_.isFileURL()) return runFile();
        if (url_.scheme() != "http" && url_.scheme() != "https") {
            return finish(std::nullopt, nullptr, urlError(NSURLErrorUnsupportedURL, url_));
        }
        runHTTP();
    } catch (const std::exception&) {
        // If finish already ran before the throw, this second call returns early and reports
        // nothing more.
        finish(std::nullopt, nullptr, urlError(NSURLErrorUnknown, url_));
    }
}

void NSURLSessionDataTask::runFile() {
    const std::string path = url_.path();
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A failed status query is reported like a missing file. Below, sockets, FIFOs and devices
    // count as unreadable.
    if (error || !std::filesystem::exists(status)) return finish(std::nullopt, nullptr, urlError(NSURLErrorFileDoesNotExist, url_));
    if (std::filesystem::is_directory(status)) return finish(std::nullopt, nullptr, urlError(NSURLErrorFileIsDirectory, url_));
    if (!std::filesystem::is_regular_file(status)) {
        return finish(std::nullopt, nullptr, urlError(NSURLErrorNoPermissionsToReadFile, url_));
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) return finish(std::nullopt, nullptr, urlError(NSURLErrorNoPermissionsToReadFile, url_));
    // Read to the end or past the limit, whatever the size said: the file may be growing.
    Data body;
    char chunk[64 * 1024];
    // The final short read fails but leaves gcount > 0, so that chunk is still kept. A 100 KiB
    // file reads 64 KiB, then 36 KiB, and the loop stops.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        const auto length = static_cast<std::size_t>(file.gcount());
        if (length > kMaximumBodyBytes - body.size()) {
            return finish(std::nullopt, nullptr, urlError(NSURLErrorDataLengthExceedsMaximum, url_));
        }
        body.insert(body.end(), chunk, chunk + length);
    }
    // eof and fail are expected at the end; only bad() marks a real I/O error.
    if (file.bad()) return finish(std::nullopt, nullptr, urlError(NSURLErrorUnknown, url_));
    // Status 0: a file has no HTTP status.
    finish(std::move(body), NSURLResponse::create(url_, 0), nullptr);
}

void NSURLSessionDataTask::runHTTP() {
    const curl::Library* lib = curl::library();
    CURL* curl = lib ? lib->easyInit() : nullptr;
    // A library that cannot be loaded, or a handle that cannot be made, is reported as an unknown
    // error.
    if (!curl) return finish(std::nullopt, nullptr, urlError(NSURLErrorUnknown, url_));
    Body body;
    lib->easySetopt(curl, CURLOPT_URL, url_.absoluteString().c_str());
    // Keeps libcurl from using signals for its time-outs, which are unsafe on worker threads.
    lib->easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed as the platform does, but never off the web (file:, ftp:, ...).
    lib->easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib->easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib->easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // A seventeenth redirect fails with CURLE_TOO_MANY_REDIRECTS, reported as
    // NSURLErrorHTTPTooManyRedirects.
    lib->easySetopt(curl, CURLOPT_MAXREDIRS, 16L);
    // The platform's default request time-out: 60 seconds without progress.
    lib->easySetopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
    // Under 1 byte per second for 60 seconds aborts with CURLE_OPERATION_TIMEDOUT, reported as
    // NSURLErrorTimedOut.
    lib->easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib->easySetopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // A body announced as too long is refused before it comes; one that only turns out so, when it does.
    lib->easySetopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaximumBodyBytes));
    lib->easySetopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    // body lives on this stack frame, and libcurl uses it only inside easyPerform.
    lib->easySetopt(curl, CURLOPT_WRITEDATA, &body);
    lib->easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib->easySetopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
    lib->easySetopt(curl, CURLOPT_XFERINFODATA, &cancelled_);
    const CURLcode result = lib->easyPerform(curl);
    long status = 0;
    // Read before cleanup frees the handle; it stays 0 if no response arrived.
    lib->easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    lib->easyCleanup(curl);
    // Checked before the generic mapping, which would otherwise report the refused write as
    // unknown.
    if (body.tooLong || result == CURLE_FILESIZE_EXCEEDED) {
        return finish(std::nullopt, nullptr, urlError(NSURLErrorDataLengthExceedsMaximum, url_));
    }
    if (result != CURLE_OK) return finish(std::nullopt, nullptr, urlError(errorCodeFor(result), url_));
    // Any HTTP status, 404 or 500 included, is a success here, with the status kept in the
    // response.
    finish(std::move(body.bytes), NSURLResponse::create(url_, status), nullptr);
}

// The completion runs outside the lock on the callback queue, so it may call state() or cancel()
// on this task without deadlocking.
void NSURLSessionDataTask::finish(std::optional<Data> data, std::shared_ptr<NSURLResponse> response,
                                  std::shared_ptr<NSError> error) {
    DataTaskCompletionHandler completion;
    {
        std::lock_guard lock(mutex_);
        if (!completion_) return;
        completion = std::move(completion_);
        completion_ = nullptr;
        // A cancel that came before the completion was handed on wins, even over a finished transfer.
        if (cancelled_.load()) {
            data.reset();
            response.reset();
            error = urlError(NSURLErrorCancelled, url_);
        }
        state_ = State::completed;
    }
    callbackQueue()->async([completion = std::move(completion), data = std::move(data), response = std::move(response),
                            error = std::move(error)]() mutable {
        completion(std::move(data), std::move(response), std::move(error));
    });
}

}  // namespace platform

#pragma once
// Data tasks of a URL session: the whole body of one URL, delivered to a completion handler on the
// session's callback queue (a background thread). http(s) goes through libcurl; file URLs are read
// from disk. Task work counts as platform activity, so tests settle until completions have run.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSObject.h"
#include "platform/Foundation/URL.h"
#include "platform/Foundation/Value.h"

namespace platform {


class NSURLResponse : public NSObject {
public:
    static std::shared_ptr<NSURLResponse> create(URL url, long statusCode) {
        return std::shared_ptr<NSURLResponse>(new NSURLResponse(std::move(url), statusCode));
    }
    const URL& url() const { return url_; }
    // The HTTP status; 0 for file URLs.
    long statusCode() const { return statusCode_; }

private:
    NSURLResponse(URL url, long statusCode) : url_(std::move(url)), statusCode_(statusCode) {}
    const URL url_;
    const long statusCode_;
};

// As on the platform, an HTTP error status is not an error: the body arrives with the response.
// Failures (cancellation included) give no data and an NSURLErrorDomain error.
using DataTaskCompletionHandler = std::function<void(std::optional<Data> data, std::shared_ptr<NSURLResponse> response,
                                                     std::shared_ptr<NSError> error)>;

class NSURLSessionDataTask : public NSObject {
public:
    enum class State { suspended, running, canceling, completed };

    // The whole body is held in memory: a larger one (an endless stream, a huge file) fails the task
    // with NSURLErrorDataLengthExceedsMaximum. Only regular files are read; a directory fails with
    // NSURLErrorFileIsDirectory, a device or a pipe with NSURLErrorNoPermissionsToReadFile.
    static constexpr std::size_t kMaximumBodyBytes = 20 * 1024 * 1024;

    // Starts the transfer; later calls do nothing.
    void resume();
    // A task that has not completed ends with NSURLErrorCancelled; its completion still runs once.
    void cancel();
    State state() const;
    const URL& originalRequestURL() const { return url_; }

private:
    friend class NSURLSession;
    NSURLSessionDataTask(URL url, DataTaskCompletionHandler completion) : url_(std::move(url)), completion_(std::move(completion)) {}
    void run();
    void runFile();
    void runHTTP();
    void finish(std::optional<Data> data, std::shared_ptr<NSURLResponse> response, std::shared_ptr<NSError> error);

    const URL url_;
    DataTaskCompletionHandler completion_;  // taken by finish(), under mutex_
    mutable std::mutex mutex_;
    State state_ = State::suspended;
    std::atomic<bool> cancelled_{false};
};

class NSURLSession {
public:
    // The process's shared session.
    static std::shared_ptr<NSURLSession> sharedSession();

    // A suspended task; resume() starts it.
    std::shared_ptr<NSURLSessionDataTask> dataTaskWithURL(const URL& url, DataTaskCompletionHandler completion);
};

}  // namespace platform

/*
 * Exercises data tasks from the shared session against a local HTTP server and temporary files.
 * makeTask builds a task whose completion handler fulfils a promise, and load resumes the task and
 * blocks on the matching future. Cases cover HTTP bodies with their status, file URLs, failure
 * codes, the body size limit, cancellation before and during a request, and redirects. Failures
 * are expected to arrive with no data and an NSError in NSURLErrorDomain.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/Foundation/URLSession.h"
#include "platform/Testing/LocalHTTPServer.h"

using namespace platform;

namespace {

// What one completion handler hands back; the tests expect data to be absent whenever error is
// set.
struct Result {
    std::optional<Data> data;
    std::shared_ptr<NSURLResponse> response;
    std::shared_ptr<NSError> error;
};

// Runs a task to its completion; waiting on the completion itself, never on time.
Result load(const std::shared_ptr<NSURLSessionDataTask>& task, std::future<Result>& done) {
    task->resume();
    return done.get();
}

// The promise is held by shared_ptr because the handler lives in the task; set_value may run only
// once, so each task must complete exactly once.
std::pair<std::shared_ptr<NSURLSessionDataTask>, std::future<Result>> makeTask(const std::string& text) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    auto url = URL::URLWithString(text);
    EXPECT_TRUE(url.has_value()) << text;
    auto task = NSURLSession::sharedSession()->dataTaskWithURL(
        *url, [promise](std::optional<Data> data, std::shared_ptr<NSURLResponse> response, std::shared_ptr<NSError> error) {
            promise->set_value({std::move(data), std::move(response), std::move(error)});
        });
    return {task, std::move(future)};
}

Data bytes(const std::string& text) { return Data(text.begin(), text.end()); }

TEST(URLSession, DeliversHttpBodiesWithTheirStatus) {
    platform::testing::LocalHTTPServer server;
    // A path with no configured response is expected to answer 404 with "not found", which the
    // second case relies on.
    server.respond("/body", {200, "hello"});
    const std::vector<std::tuple<std::string, long, std::string>> cases{
        {"/body", 200, "hello"},
        // An error status is a response, not a failure.
        {"/absent", 404, "not found"},
    };
    for (const auto& [path, status, body] : cases) {
        auto [task, done] = makeTask(server.url(path));
        auto result = load(task, done);
        EXPECT_EQ(result.error, nullptr) << path;
        ASSERT_TRUE(result.data.has_value()) << path;
        EXPECT_EQ(*result.data, bytes(body));
        ASSERT_NE(result.response, nullptr);
        EXPECT_EQ(result.response->statusCode(), status);
        // By now the handler has run, because load returned only after it, so the state must
        // already read completed.
        EXPECT_EQ(task->state(), NSURLSessionDataTask::State::completed);
    }
}

TEST(URLSession, ReadsFileURLs) {
    // The process id keeps parallel runs apart, and the space in the name forces the URL to carry
    // %20, which the task must decode back to the file path.
    auto path = std::filesystem::temp_directory_path() / ("urlsession " + std::to_string(::getpid()) + ".bin");
    // Six bytes including a zero byte, so a body cut at the first zero would fail the comparison.
    std::ofstream(path, std::ios::binary) << std::string("\0\1file", 6);
    auto [task, done] = makeTask("file://" + std::string(path.string()).replace(path.string().find(' '), 1, "%20"));
    auto result = load(task, done);
    // Removed before the checks, so a failing assertion leaves no file behind.
    std::filesystem::remove(path);
    EXPECT_EQ(result.error, nullptr);
    ASSERT_TRUE(result.data.has_value());
    EXPECT_EQ(*result.data, bytes(std::string("\0\1file", 6)));
}

TEST(URLSession, FailuresGiveNoDataAndAnError) {
    // A port that was open a moment ago and is closed now refuses connections.
    std::string closedPort;
    {
        platform::testing::LocalHTTPServer server;
        closedPort = server.url("/x");
    }
    // Each URL is paired with the NSURLError code expected: a missing file, directories, a device
    // file, a scheme the session does not handle, and a refused connection.
    const std::vector<std::pair<std::string, long>> cases{
        {"file:///no/such/file", NSURLErrorFileDoesNotExist},
        // Only regular files hold a body: a directory once threw on the worker, a device never ended.
        {"file:///tmp", NSURLErrorFileIsDirectory},
        {"file:///", NSURLErrorFileIsDirectory},
        {"file:///dev/zero", NSURLErrorNoPermissionsToReadFile},
        {"ftp://127.0.0.1/x", NSURLErrorUnsupportedURL},
        {closedPort, NSURLErrorCannotConnectToHost},
    };
    for (const auto& [url, code] : cases) {
        auto [task, done] = makeTask(url);
        auto result = load(task, done);
        EXPECT_FALSE(result.data.has_value()) << url;
        ASSERT_NE(result.error, nullptr) << url;
        EXPECT_EQ(result.error->domain(), NSURLErrorDomain);
        EXPECT_EQ(result.error->code(), code) << url;
    }
}

// Exactly kMaximumBodyBytes is still delivered in full, while one byte more fails, for HTTP bodies
// and files alike.
TEST(URLSession, BodiesOverTheLimitFailInsteadOfFillingMemory) {
    const std::size_t limit = NSURLSessionDataTask::kMaximumBodyBytes;
    platform::testing::LocalHTTPServer server;
    server.respond("/limit", {200, std::string(limit, 'x')});
    server.respond("/over", {200, std::string(limit + 1, 'x')});
    auto path = std::filesystem::temp_directory_path() / ("urlsession-huge-" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary).close();
    // Extends the empty file to limit + 1 bytes without the test writing them, so the file case
    // reaches the size check cheaply.
    std::filesystem::resize_file(path, limit + 1);
    const std::vector<std::pair<std::string, long>> cases{
        {server.url("/limit"), 0},
        {server.url("/over"), NSURLErrorDataLengthExceedsMaximum},
        {"file://" + path.string(), NSURLErrorDataLengthExceedsMaximum},
    };
    for (const auto& [url, code] : cases) {
        auto [task, done] = makeTask(url);
        auto result = load(task, done);
        // A code of 0 marks the one case expected to succeed.
        if (code == 0) {
            ASSERT_TRUE(result.data.has_value()) << url;
            EXPECT_EQ(result.data->size(), limit);
        } else {
            EXPECT_FALSE(result.data.has_value()) << url;
            ASSERT_NE(result.error, nullptr) << url;
            EXPECT_EQ(result.error->code(), code) << url;
        }
    }
    std::filesystem::remove(path);
}

TEST(URLSession, ACancelledTaskCompletesOnceWithTheCancellation) {
    platform::testing::LocalHTTPServer server;
    server.respond("/slow", {200, "late"});
    // hold keeps /slow from answering until release, so the cancel below lands while the request
    // is still in flight.
    server.hold("/slow");
    {
        // Cancelled while the server holds the answer back.
        auto [task, done] = makeTask(server.url("/slow"));
        task->resume();
        task->cancel();
        // Blocks on the completion, so the cancellation itself must complete the task, with
        // NSURLErrorCancelled and no data.
        auto result = done.get();
        EXPECT_FALSE(result.data.has_value());
        ASSERT_NE(result.error, nullptr);
        EXPECT_EQ(result.error->code(), NSURLErrorCancelled);
        task->cancel();  // a second cancel changes nothing
    }
    {
        // Cancelled before it started: it never starts, and still completes.
        auto [task, done] = makeTask(server.url("/body"));
        task->cancel();
        // A resume after cancel must send nothing: the server sees no request for /body.
        task->resume();
        EXPECT_EQ(done.get().error->code(), NSURLErrorCancelled);
        EXPECT_EQ(server.requestCount("/body"), 0);
    }
    server.release("/slow");
}

TEST(URLSession, FollowsRedirectsOnTheWebButNeverToLocalFiles) {
    platform::testing::LocalHTTPServer server;
    server.respond("/moved", {301, "", server.url("/body")});
    server.respond("/body", {200, "arrived"});
    // The 301 to another path on the same server is followed and yields the final body; the 302 to
    // a file URL must be refused with NSURLErrorUnsupportedURL and no data.
    server.respond("/to-file", {302, "", "file:///etc/passwd"});
    {
        auto [task, done] = makeTask(server.url("/moved"));
        auto result = load(task, done);
        ASSERT_TRUE(result.data.has_value());
        EXPECT_EQ(*result.data, bytes("arrived"));
    }
    {
        auto [task, done] = makeTask(server.url("/to-file"));
        auto result = load(task, done);
        EXPECT_FALSE(result.data.has_value());
        ASSERT_NE(result.error, nullptr);
        EXPECT_EQ(result.error->code(), NSURLErrorUnsupportedURL);
    }
}

}  // namespace

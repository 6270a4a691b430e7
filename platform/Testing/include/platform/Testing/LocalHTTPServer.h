#pragma once
// The tests' HTTP server on 127.0.0.1: fixed responses by path, files served the ways real servers
// serve them (with or without ranges, chunked without a length, only to requests that carry given
// headers), paths whose answer is held back until the test releases them, or a handler of the
// test's own for everything. Each connection is served on a thread of its own: a player may hold
// one connection open while it opens another. Header-only, so that libraries below
// platform_testing can use it in their tests. A server that cannot listen throws.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform::testing {

class LocalHTTPServer {
public:
    // Writes bytes to the client; false once it went away (or the server is stopping).
    using Send = std::function<bool(const std::string&)>;
    // Gets the request text (request line and headers) and writes the whole reply.
    using Handler = std::function<void(const std::string& request, const Send& send)>;

    struct Response {
        Response(int status = 200, std::string body = {}, std::string location = {})
            : status(status), body(std::move(body)), location(std::move(location)) {}
        int status;
        std::string body;
        std::string location;  // sent as a Location header when not empty
    };

    // How serveFile answers.
    struct FileOptions {
        std::string contentType = "application/octet-stream";
        // Answers "Range: bytes=N-" with the part asked for; without, sends the whole file with
        // 200 whatever the request asks, as many simple servers do, and says nothing of ranges.
        bool ranges = true;
        // Chunked transfer without a Content-Length, so the client learns the size at the end.
        bool chunked = false;
        // Header fields ("Name", "value") every request must carry; one without them gets 403.
        std::vector<std::pair<std::string, std::string>> requiredHeaders;
    };

    // Answers 404 until respond() or serveFile() gives a path an answer.
    LocalHTTPServer() { listen(); }
    // Every request goes to the handler.
    explicit LocalHTTPServer(Handler handler) : fallback_(std::move(handler)) { listen(); }

    ~LocalHTTPServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            held_.clear();
        }
        released_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        std::vector<std::thread> connections;
        {
            std::lock_guard lock(mutex_);
            connections.swap(connections_);
        }
        for (auto& connection : connections) connection.join();
    }

    LocalHTTPServer(const LocalHTTPServer&) = delete;
    LocalHTTPServer& operator=(const LocalHTTPServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void respond(const std::string& path, Response response) {
        route(path, [response = std::move(response)](const std::string&, const Send& send) {
            send("HTTP/1.0 " + std::to_string(response.status) + " X\r\nContent-Length: " +
                 std::to_string(response.body.size()) + "\r\nConnection: close\r\n" +
                 (response.location.empty() ? "" : "Location: " + response.location + "\r\n") + "\r\n" + response.body);
        });
    }
    void serveFile(const std::string& path, std::string body, FileOptions options) {
        route(path, fileHandler(std::move(body), std::move(options)));
    }
    void serveFile(const std::string& path, std::string body) { serveFile(path, std::move(body), FileOptions()); }
    void route(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(handler);
    }

    // Requests for the path wait until release(path).
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release(const std::string& path) {
        {
            std::lock_guard lock(mutex_);
            held_.erase(path);
        }
        released_.notify_all();
    }
    int requestCount(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto found = counts_.find(path);
        return found == counts_.end() ? 0 : found->second;
    }
    // Every request received so far (request line and headers), in order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // The value of a request's header field, matched without regard to case; empty when absent.
    static std::string headerValue(const std::string& request, const std::string& name) {
        const std::string lower = lowercase(request);
        const std::string key = "\r\n" + lowercase(name) + ":";
        const auto at = lower.find(key);
        if (at == std::string::npos) return {};
        auto from = at + key.size();
        while (from < request.size() && request[from] == ' ') ++from;
        return request.substr(from, request.find("\r\n", from) - from);
    }

    // The first byte a "Range: bytes=N-" request asks for, at most `size`; 0 without one.
    static std::size_t rangeStart(const std::string& request, std::size_t size) {
        const std::string range = headerValue(request, "Range");
        if (range.rfind("bytes=", 0) != 0) return 0;
        return std::min<std::size_t>(std::strtoull(range.c_str() + 6, nullptr, 10), size);
    }

    // A file as a web server answers for it (see FileOptions).
    static Handler fileHandler(std::string body, FileOptions options) {
        return [body = std::move(body), options = std::move(options)](const std::string& request, const Send& send) {
            for (const auto& [name, value] : options.requiredHeaders) {
                if (headerValue(request, name) != value) {
                    send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    return;
                }
            }
            const std::size_t from = options.ranges ? rangeStart(request, body.size()) : 0;
            std::string head = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
            head += "Content-Type: " + options.contentType + "\r\nConnection: close\r\n";
            if (options.ranges) head += "Accept-Ranges: bytes\r\n";
            if (from > 0)
                head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                        std::to_string(body.size()) + "\r\n";
            if (options.chunked) {
                if (!send(head + "Transfer-Encoding: chunked\r\n\r\n")) return;
                constexpr std::size_t kChunk = 16 * 1024;
                for (std::size_t at = from; at < body.size(); at += kChunk) {
                    const std::string part = body.substr(at, kChunk);
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                    if (!send(size + part + "\r\n")) return;
                }
                send("0\r\n\r\n");
                return;
            }
            if (send(head + "Content-Length: " + std::to_string(body.size() - from) + "\r\n\r\n")) send(body.substr(from));
        };
    }

private:
    static std::string lowercase(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    }

    void listen() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("LocalHTTPServer: socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener_);
            throw std::runtime_error("LocalHTTPServer: bind/listen failed");
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    void acceptLoop() {
        for (;;) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(client);
                return;
            }
            connections_.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            auto n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        auto start = request.find(' ');
        auto end = start == std::string::npos ? start : request.find(' ', start + 1);
        std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
        Handler handler;
        {
            std::unique_lock lock(mutex_);
            ++counts_[path];
            requests_.push_back(request);
            released_.wait(lock, [&] { return stopping_ || !held_.count(path); });
            if (auto found = routes_.find(path); found != routes_.end()) handler = found->second;
            else handler = fallback_;
        }
        const Send send = [this, client](const std::string& bytes) {
            std::size_t sent = 0;
            while (sent < bytes.size() && !stopping_) {
                const auto n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return false;
                sent += static_cast<std::size_t>(n);
            }
            return sent == bytes.size();
        };
        if (handler) handler(request, send);
        else send("HTTP/1.0 404 X\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
        ::close(client);
    }

    const Handler fallback_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::atomic<bool> stopping_{false};
    std::map<std::string, Handler> routes_;
    std::map<std::string, int> counts_;
    std::vector<std::string> requests_;
    std::set<std::string> held_;
    std::vector<std::thread> connections_;
};

}  // namespace platform::testing

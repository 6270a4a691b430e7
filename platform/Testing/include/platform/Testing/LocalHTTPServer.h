#pragma once
// A tiny HTTP/1.0 server on 127.0.0.1 for tests of downloads: fixed responses by path, and paths
// whose answer is held back until the test releases them. Header-only, so that libraries below
// platform_testing can use it in their tests. Each connection is served on a thread of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

class LocalHTTPServer {
public:
    struct Response {
        Response(int status = 200, std::string body = {}, std::string location = {})
            : status(status), body(std::move(body)), location(std::move(location)) {}
        int status;
        std::string body;
        std::string location;  // sent as a Location header when not empty
    };

    LocalHTTPServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listener_ < 0) throw std::runtime_error("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
            ::close(listener_);
            throw std::runtime_error("bind/listen");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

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

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void respond(const std::string& path, Response response) {
        std::lock_guard lock(mutex_);
        responses_[path] = std::move(response);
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

private:
    void acceptLoop() {
        for (;;) {
            int client = ::accept(listener_, nullptr, nullptr);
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
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            auto n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        auto start = request.find(' ');
        auto end = start == std::string::npos ? start : request.find(' ', start + 1);
        std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
        Response response{404, "not found"};
        {
            std::unique_lock lock(mutex_);
            ++counts_[path];
            released_.wait(lock, [&] { return stopping_ || !held_.count(path); });
            if (auto found = responses_.find(path); found != responses_.end()) response = found->second;
        }
        std::string text = "HTTP/1.0 " + std::to_string(response.status) + " X\r\nContent-Length: " +
                           std::to_string(response.body.size()) + "\r\nConnection: close\r\n" +
                           (response.location.empty() ? "" : "Location: " + response.location + "\r\n") + "\r\n" +
                           response.body;
        std::size_t sent = 0;
        while (sent < text.size()) {
            auto n = ::send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(client);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::map<std::string, Response> responses_;
    std::map<std::string, int> counts_;
    std::set<std::string> held_;
    std::vector<std::thread> connections_;
};

}  // namespace platform::testing

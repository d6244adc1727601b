/*
 * Runs a one-thread HTTP responder on the loopback interface. The constructor binds to port 0 so
 * the kernel picks a free port, reads it back and starts serve on its own thread. serve accepts
 * connections one at a time up to the limit and parses each request with readRequest, appending it
 * to seen_ under mu_. It then either replies with the fixed status, headers and body and closes,
 * or keeps the socket in held_ when silent. The destructor shuts the listening socket down to wake
 * accept, joins the thread, then closes the held sockets.
 */
#pragma once
// A tiny HTTP server on 127.0.0.1 (a free port) for the network actions'
// tests: it records every request and answers each with the scripted
// response, or holds the connection without a word ("silent") until it is
// destroyed. It serves a bounded number of connections and never reaches
// beyond the loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

// A loopback port that was bound and released: nothing listens there, so a
// request to it is refused.
inline int unusedLoopbackPort() {
    // Binding with port zero lets the kernel choose a port; the socket is closed without listen,
    // so nothing accepts on it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class LoopbackServer {
public:
    struct Seen {
        std::string method, path, head, body;  // head: the request line and headers as sent
    };

    explicit LoopbackServer(int status = 200, std::string body = "", int maxConnections = 8)
        : status_(status), body_(std::move(body)), max_(maxConnections) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        // stop_ is set before shutdown, so serve, woken when its blocked accept fails, ends its
        // loop. held_ is read only after join, when serve can no longer touch it.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        for (int c : held_) ::close(c);
        ::close(fd_);
    }

    // silent_ is atomic because the test thread sets it while serve reads it; a change applies
    // from the next accepted connection.
    void setSilent(bool silent) { silent_ = silent; }
    void setExtraHeaders(std::string lines) { extra_ = std::move(lines); }  // each ending in \r\n
    std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }
    std::vector<Seen> seen() {
        std::lock_guard lk(mu_);
        return seen_;
    }

private:
    void serve() {
        // Each accepted connection counts against max_, whether answered or held; after max_ of
        // them serve returns and no further requests are read.
        for (int n = 0; n < max_ && !stop_; ++n) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            Seen s = readRequest(c);
            {
                std::lock_guard lk(mu_);
                seen_.push_back(s);
            }
            if (silent_) {
                held_.push_back(c);
                continue;
            }
            // Content-Length and Connection: close tell the client where the body ends and that
            // the socket carries no second reply.
            const std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\n" + extra_ +
                                      "Content-Length: " + std::to_string(body_.size()) +
                                      "\r\nConnection: close\r\n\r\n" + body_;
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    static Seen readRequest(int c) {
        std::string data;
        char buf[4096];
        std::size_t headEnd = std::string::npos;
        // Reads until the blank line ending the headers, stopping at 1 MiB or when the peer
        // closes; a request whose head never completes yields an empty Seen.
        while (headEnd == std::string::npos && data.size() < (1u << 20)) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            headEnd = data.find("\r\n\r\n");
        }
        Seen s;
        if (headEnd == std::string::npos) return s;
        s.head = data.substr(0, headEnd);
        std::size_t length = 0;
        std::string lowerHead = s.head;
        for (auto& ch : lowerHead) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Matching after "\r\n" finds the header only at a line start, case-insensitively through
        // the lowered copy. 17 is the length of that pattern, and stoul skips the spaces after it:
        // "Content-Length: 42" gives 42.
        if (auto p = lowerHead.find("\r\ncontent-length:"); p != std::string::npos)
            length = std::stoul(lowerHead.substr(p + 17));
        // Bytes already received past the head start the body; more are read until the declared
        // length, 1 MiB, or the peer closes.
        s.body = data.substr(headEnd + 4);
        while (s.body.size() < length && s.body.size() < (1u << 20)) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            s.body.append(buf, static_cast<std::size_t>(n));
        }
        // The method is the text before the first space, and the path lies between the first and
        // second spaces: "GET /a?b HTTP/1.1" gives GET and /a?b.
        const auto sp1 = s.head.find(' '), sp2 = s.head.find(' ', sp1 + 1);
        s.method = s.head.substr(0, sp1);
        s.path = s.head.substr(sp1 + 1, sp2 - sp1 - 1);
        return s;
    }

    int fd_ = -1, port_ = 0;
    int status_;
    std::string body_, extra_;
    int max_;
    std::atomic<bool> stop_{false}, silent_{false};
    std::thread thread_;
    std::vector<int> held_;
    std::mutex mu_;
    std::vector<Seen> seen_;
};

}  // namespace orv::test

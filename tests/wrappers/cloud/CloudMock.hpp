/*
 * Runs an httplib server on its own thread and sends GET, POST, PUT, PATCH and DELETE requests to
 * one function, which copies the request into a list, looks up an answer by exact method and path,
 * and writes it out. Tests fill two tables from their own thread: one-shot answers, used up first,
 * and standing handlers. A request that matches neither gets a 404 and is still recorded. One
 * mutex guards the tables and the list, because server threads and the test use them at the same
 * time.
 */
#pragma once
// A loopback HTTP server standing in for a cloud service in tests: it records every request and
// answers from a script. Answers may be faults: any status (401, 409, 429 with Retry-After,
// 500...), a delay, or a connection dropped after the headers.
#include <httplib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bhtest {

struct MockRequest {
    std::string method;
    std::string path;
    std::string query;  // raw, after "?"
    std::map<std::string, std::string> params;  // decoded query
    std::multimap<std::string, std::string> headers;
    std::string body;
    // multipart/form-data parts: name -> (file name, content)
    std::map<std::string, std::pair<std::string, std::string>> parts;

    // Names are compared without regard to case, as HTTP requires. An absent header and an empty
    // one both give an empty string; hasHeader tells them apart.
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
        return {};
    }
    bool hasHeader(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
        return false;
    }
    std::string param(const std::string& name) const {
        const auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
};

// Status, headers and delayMs also apply to a dropped or chunked answer. With both drop and
// chunked set, drop wins, and body and contentType go unused.
struct MockAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    int delayMs = 0;
    bool drop = false;  // headers promise a body that never comes: the connection is cut
    bool chunked = false;  // no length announced

    static MockAnswer json(std::string body, int status = 200) {
        MockAnswer a;
        a.status = status;
        a.body = std::move(body);
        return a;
    }
    static MockAnswer redirect(const std::string& to, int status = 302) {
        MockAnswer a;
        a.status = status;
        a.contentType = "text/plain";
        a.headers.emplace_back("Location", to);
        return a;
    }
    static MockAnswer tooMany(int retryAfter) {
        MockAnswer a = json(R"({"error":"too_many_requests"})", 429);
        a.headers.emplace_back("Retry-After", std::to_string(retryAfter));
        return a;
    }
    static MockAnswer dropped() {
        MockAnswer a;
        a.drop = true;
        return a;
    }
};

class CloudMock {
public:
    using Handler = std::function<MockAnswer(const MockRequest&)>;

    explicit CloudMock(const std::string& host = "127.0.0.1") : host_(host) {
        auto route = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
        server_.Get(".*", route);
        server_.Post(".*", route);
        server_.Put(".*", route);
        server_.Patch(".*", route);
        server_.Delete(".*", route);
        // 64u << 20 is 67108864 bytes, 64 MiB. httplib refuses a longer body before serve() is
        // called, so such a request is not recorded.
        server_.set_payload_max_length(64u << 20);
        // Bound before the thread starts, so the free port the system chose is known and base() is
        // right once the constructor returns.
        port_ = server_.bind_to_any_port(host_.c_str());
        // The wait that follows matters to the destructor too: httplib's stop() does nothing on a
        // server not yet running, and join() would then hang.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CloudMock() {
        // Stopping and joining come before any member is destroyed, so serve() cannot meet a mutex
        // or table that is already gone.
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    CloudMock(const CloudMock&) = delete;
    CloudMock& operator=(const CloudMock&) = delete;

    std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }
    int port() const { return port_; }

    // The answer to every request of (method, path) from now on.
    void on(const std::string& method, const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_[method + " " + path] = std::move(handler);
    }
    void on(const std::string& method, const std::string& path, MockAnswer answer) {
        // The other overload takes the lock; holding it here as well would deadlock, as std::mutex
        // is not recursive.
        on(method, path, [answer](const MockRequest&) { return answer; });
    }
    // One-shot answers, taken in order before the handler of the route.
    void once(const std::string& method, const std::string& path, MockAnswer answer) {
        std::lock_guard lock(mutex_);
        // After once() with 429 and on() with 200 for the same route, the first request gets 429
        // and later ones 200.
        queued_[method + " " + path].push_back(std::move(answer));
    }

    std::vector<MockRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<MockRequest> requestsTo(const std::string& path) const {
        std::vector<MockRequest> out;
        for (const MockRequest& r : requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    void clearRequests() {
        std::lock_guard lock(mutex_);
        // Handlers and queued answers stay.
        requests_.clear();
    }

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        MockRequest r;
        r.method = req.method;
        r.path = req.path;
        // The raw query is cut from the full target, since req.path comes without it:
        // "/list?limit=5" gives "limit=5".
        const auto q = req.target.find('?');
        if (q != std::string::npos) r.query = req.target.substr(q + 1);
        // A repeated parameter keeps only its last value here.
        for (const auto& [k, v] : req.params) r.params[k] = v;
        for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
        r.body = req.body;
        for (const auto& [name, f] : req.files) r.parts[name] = {f.filename, f.content};
        MockAnswer a;
        bool found = false;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the answer is chosen or delayed, so a test can see a request still
            // waiting for its answer.
            requests_.push_back(r);
            const std::string key = r.method + " " + r.path;
            if (auto it = queued_.find(key); it != queued_.end() && !it->second.empty()) {
                a = it->second.front();
                it->second.pop_front();
                found = true;
            } else if (auto h = handlers_.find(key); h != handlers_.end()) {
                // Copied, as on() may replace the table's entry once the lock is released.
                Handler handler = h->second;
                found = true;
                // A handler may call on(), once() or requests() on this same mock, which would
                // deadlock with the mutex held.
                mutex_.unlock();
                // No exception may leave while the mutex is released, or the guard would unlock a
                // mutex it does not hold.
                try {
                    a = handler(r);
                } catch (...) {
                    a = MockAnswer::json(R"({"error":"mock handler failed"})", 500);
                }
                // Taken back because the lock_guard unlocks it at the end of the scope.
                mutex_.lock();
            }
        }
        if (!found) a = MockAnswer::json(R"({"error":"no such route"})", 404);
        if (a.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
        res.status = a.status;
        for (const auto& [k, v] : a.headers) res.set_header(k.c_str(), v.c_str());
        if (a.drop) {
            // httplib announces 1000 bytes, then asks for them; returning false makes it give up
            // and close the connection.
            res.set_content_provider(
                1000, "application/octet-stream",
                [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (a.chunked) {
            // The lambda needs its own copy: httplib calls the provider after serve() has returned
            // and the answer is gone.
            const std::string body = a.body;
            res.set_chunked_content_provider(a.contentType.c_str(), [body](std::size_t offset, httplib::DataSink& sink) {
                // offset counts the bytes already sent. A 4-byte body goes out at offset 0 and the
                // call at offset 4 ends the stream; an empty body ends at once.
                if (offset < body.size()) sink.write(body.data() + offset, body.size() - offset);
                else sink.done();
                return true;
            });
            return;
        }
        res.set_content(a.body, a.contentType.c_str());
    }

    std::string host_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, std::deque<MockAnswer>> queued_;
    std::vector<MockRequest> requests_;
};

}  // namespace bhtest

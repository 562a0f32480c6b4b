/*
 * Runs an httplib server on its own thread and serves canned routes that make clients meet
 * redirects, delays, cut-off bodies and large streams. The constructor registers the routes, binds
 * the port and returns only once the server is listening. Each routed request passes through the
 * post-routing hook into records_, which tests read back as copies. Server threads and the test
 * thread share records_ and stopping_ under lock_. The destructor sets stopping_ and wakes waiting
 * handlers before it stops the server and joins the thread.
 */
#include "LoopbackServer.h"

#include <httplib.h>

#include <cstdio>
#include <stdexcept>

namespace kxtest {

// The map compares names by exact case, unlike HTTP itself: a header sent as "Accept" is not found
// as "accept".
bool LoopbackRecord::HasHeader(const std::string& name) const { return headers.count(name) != 0; }

// An absent header and one with an empty value both give an empty string; HasHeader tells them
// apart. Of repeated headers, one value comes back.
std::string LoopbackRecord::Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// XORs each byte in before multiplying, modulo 2^64. Passing a result back as `hash` continues the
// sum, so "ab" hashed at once equals "a" and then "b"; size 0 returns `hash` unchanged.
std::uint64_t Fnv1a64(const void* data, std::size_t size, std::uint64_t hash) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Zero-padded to a fixed 16 digits, so 255 gives "00000000000000ff"; the 17th char holds the
// terminator.
std::string HexU64(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

namespace {
// Index 0 is the whole match, so the first group in a route pattern is index 1.
int IntAt(const httplib::Request& request, int index) {
    return std::stoi(request.matches[static_cast<std::size_t>(index)].str());
}
// Each byte depends on its absolute offset only, so pieces join into the same data however a body
// is split. PatternByte(0) is 0 but PatternByte(251) is 1, which exposes a block shifted by 251.
std::string Pattern(std::uint64_t offset, std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = PatternByte(offset + i);
    return data;
}
}  // namespace

LoopbackServer::LoopbackServer(std::function<void(httplib::Server&)> extraRoutes)
    : server_(std::make_unique<httplib::Server>()) {
    httplib::Server& s = *server_;
    s.set_keep_alive_max_count(100);
    s.set_tcp_nodelay(true);
    s.set_read_timeout(5, 0);
    s.set_write_timeout(5, 0);
    // httplib calls this after the route handler and before it writes the reply, so a client that
    // has its answer finds the request recorded. A /delay request therefore appears only after its
    // wait.
    s.set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        LoopbackRecord record;
        record.method = request.method;
        record.path = request.target;
        record.version = request.version;
        for (const auto& [name, value] : request.headers) record.headers.emplace(name, value);
        record.body = request.body;
        Record(record);
    });

    // httplib serves HEAD from the Get handlers too.
    auto any = [&s](const std::string& pattern, httplib::Server::Handler handler) {
        s.Get(pattern, handler);
        s.Post(pattern, handler);
        s.Put(pattern, handler);
        s.Delete(pattern, handler);
    };
    any(R"(/status/(\d+))", [](const httplib::Request& rq, httplib::Response& rs) {
        rs.status = IntAt(rq, 1);
        // HTTP allows no body with 204 and 304.
        if (rs.status != 204 && rs.status != 304)
            rs.set_content("status " + std::to_string(rs.status), "text/plain");
    });
    any(R"(/redirect/(\d+))", [](const httplib::Request& rq, httplib::Response& rs) {
        rs.status = IntAt(rq, 1);
        if (rq.has_param("to")) rs.set_header("Location", rq.get_param_value("to"));
        rs.set_content("redirect", "text/plain");
    });
    // /chain/2 leads to /chain/1 and then /chain/0: two redirects and three requests in all.
    any(R"(/chain/(\d+))", [](const httplib::Request& rq, httplib::Response& rs) {
        const int n = IntAt(rq, 1);
        if (n == 0) {
            rs.set_content("end of chain", "text/plain");
            return;
        }
        rs.status = 302;
        rs.set_header("Location", "/chain/" + std::to_string(n - 1));
        rs.set_content("moved", "text/plain");
    });
    any("/loop", [](const httplib::Request&, httplib::Response& rs) {
        rs.status = 302;
        rs.set_header("Location", "/loop");
    });
    any(R"(/delay/(\d+))", [this](const httplib::Request& rq, httplib::Response& rs) {
        Sleep(std::chrono::milliseconds(IntAt(rq, 1)));
        rs.set_content("delayed", "text/plain");
    });
    any(R"(/stall/(\d+))", [this](const httplib::Request& rq, httplib::Response& rs) {
        const std::size_t n = static_cast<std::size_t>(IntAt(rq, 1));
        // With n = 10 the reply announces 20 bytes. The first call, at offset 0, sends 10; the
        // second, at offset 10, blocks for up to 30 seconds or until the server stops, and then
        // returns false to end the connection.
        rs.set_content_provider(2 * n, "application/octet-stream",
                                [this, n](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset == 0) {
                                        const std::string part = Pattern(0, n);
                                        sink.write(part.data(), part.size());
                                        return true;
                                    }
                                    Sleep(std::chrono::seconds(30));
                                    return false;
                                });
    });
    any(R"(/drop/(\d+))", [](const httplib::Request& rq, httplib::Response& rs) {
        const std::size_t n = static_cast<std::size_t>(IntAt(rq, 1));
        rs.set_content_provider(2 * n, "application/octet-stream",
                                [n](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset != 0) return false;  // closes the connection
                                    const std::string part = Pattern(0, n);
                                    sink.write(part.data(), part.size());
                                    return true;
                                });
    });
    any(R"(/big/(\d+))", [](const httplib::Request& rq, httplib::Response& rs) {
        const std::size_t n = std::stoull(rq.matches[1].str());
        rs.set_content_provider(n, "application/octet-stream",
                                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                    // `length` is what remains of the body. Capping each piece at
                                    // 64 KiB keeps memory small: 100000 bytes go out as 65536 and
                                    // then 34464.
                                    const std::string part = Pattern(offset, std::min<std::size_t>(length, 65536));
                                    sink.write(part.data(), part.size());
                                    return true;
                                });
    });
    any("/echo", [](const httplib::Request& rq, httplib::Response& rs) {
        rs.set_content(rq.body, "application/octet-stream");
    });
    any("/headers", [](const httplib::Request& rq, httplib::Response& rs) {
        std::string text;
        for (const auto& [name, value] : rq.headers) text += name + ": " + value + "\n";
        rs.set_content(text, "text/plain");
    });
    // The ContentReader form hands over the body in pieces instead of storing it, so the record's
    // body stays empty. Chaining the hash makes the answer independent of where the pieces are
    // cut.
    auto sink = [](const httplib::Request&, httplib::Response& rs, const httplib::ContentReader& reader) {
        std::uint64_t length = 0, hash = 0xcbf29ce484222325ULL;
        reader([&](const char* data, std::size_t size) {
            length += size;
            hash = Fnv1a64(data, size, hash);
            return true;
        });
        rs.set_content(std::to_string(length) + " " + HexU64(hash), "text/plain");
    };
    s.Post("/sink", sink);
    s.Put("/sink", sink);
    any("/auth", [](const httplib::Request& rq, httplib::Response& rs) {
        // The whole header value is compared, so the scheme's case and spacing must match as well.
        if (rq.get_header_value("Authorization") == "Basic dXNlcjpwYXNz") {
            rs.set_content("welcome", "text/plain");
            return;
        }
        rs.status = 401;
        rs.set_header("WWW-Authenticate", "Basic realm=\"test\"");
        rs.set_content("who are you", "text/plain");
    });
    // Must come before listening starts, as routes are added without a lock. httplib tries routes
    // in the order added, so a built-in route wins over an extra one for the same path. Setting
    // another post-routing handler here would end the recording.
    if (extraRoutes) extraRoutes(s);

    port_ = s.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind 127.0.0.1");
    // The wait below matters for shutdown as well: httplib's stop() does nothing on a server that
    // is not yet running, and the join in the destructor would then hang.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    {
        // Setting the flag under lock_ keeps a handler from missing the wake-up between its check
        // and its wait.
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<LoopbackRecord> LoopbackServer::Requests() const {
    // Copies under the lock, because server threads may append while the caller examines the
    // result.
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
}

LoopbackRecord LoopbackServer::LastRequest() const {
    std::lock_guard<std::mutex> guard(lock_);
    return records_.empty() ? LoopbackRecord{} : records_.back();
}

bool LoopbackServer::Sleep(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> guard(lock_);
    // The wait releases lock_, so other handlers can sleep or record meanwhile. If stopping_ is
    // already set it returns false at once.
    return !wake_.wait_for(guard, duration, [this] { return stopping_; });
}

void LoopbackServer::Record(const LoopbackRecord& record) {
    std::lock_guard<std::mutex> guard(lock_);
    records_.push_back(record);
}

}  // namespace kxtest

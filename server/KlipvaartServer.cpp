/*
 * Runs the emulated upload service: it prepares the data folder, records, accounts and faults,
 * then answers API calls over HTTP or TLS. Bind must come before Run, which listens on the bound
 * port, and before BaseUrl, which prints it; Stop ends Run from another thread. An API request is
 * logged before routing, goes to HandleApi, gets its answer from Act or from a fault, and leaves
 * through Deliver. Worker threads share the records and the fault table, while the current log row
 * is kept per thread.
 */
#include "server/KlipvaartServer.h"

#include <httplib.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "server/ConnectionCloser.h"
#include "server/Inspection.h"
#include "server/PasswordHash.h"
#include "server/ReplyXml.h"
#include "server/RequestLog.h"
#include "server/ServerError.h"
#include "server/UploadFile.h"
#include "server/WebPages.h"

namespace kvserver {

// One answer of the API endpoint before faults shape its delivery.
struct ApiAnswer {
    // API refusals also travel with 200 unless Fail is given another status; the client learns of
    // them from the XML.
    int status = 200;
    // An empty type marks an answer without a body, which Deliver sends with Content-Length 0.
    std::string contentType = "text/xml; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // While this is false HandleApi drains the body itself, so a handler that has used the reader
    // must set it.
    bool bodyRead = false;  // the request body has been consumed
    bool dropped = false;   // the connection was dropped; nothing is to be sent
};

namespace {

const char kEndpoint[] = "/api/endpoint";
const char kRedirectTarget[] = "/api/redirected";
// 67,108,864 bytes (64 MiB).
const int64_t kDrainLimit = 64 << 20;

// Per worker thread: the request log row of the request being handled, and
// whether one of our handlers produced the answer (so the error handler only
// fills in answers the HTTP library made itself).
thread_local int64_t t_logId = 0;
// httplib runs the handlers of one request on one worker thread, so these need no lock. A worker
// goes on to other requests, so both values must be reset between them.
thread_local bool t_answered = false;

ApiAnswer Xml(int status, std::string body) {
    ApiAnswer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

ApiAnswer Fail(const std::string& action, const std::string& reason, int status = 200) {
    return Xml(status, FailReply(action, reason));
}

// Upload compares the header with Md5Hex() as plain text, so letter case matters and upper-case
// digits are refused here.
bool IsLowerHex32(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool IsChunked(const httplib::Request& req) {
    return req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}

// -1 when the request has no (valid) Content-Length.
int64_t ContentLength(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return -1;
    std::string text = req.get_header_value("Content-Length");
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // spoil a good number.
    errno = 0;
    long long n = std::strtoll(text.c_str(), &end, 10);
    // "12abc" stops at the "a" and "99999999999999999999" overflows, so both give -1; "0" is valid
    // and gives 0.
    if (text.empty() || *end != '\0' || errno == ERANGE || n < 0) return -1;
    return n;
}

// A length of 0 leaves nothing to read, and an unknown length without chunking counts as no body
// here; HandleApi closes the connection in that case.
bool HasBody(const httplib::Request& req) { return IsChunked(req) || ContentLength(req) > 0; }

// Works on the raw target, so percent escapes reach a redirect unchanged.
std::string QueryOf(const httplib::Request& req) {
    size_t question = req.target.find('?');
    return question == std::string::npos ? "" : req.target.substr(question + 1);
}

const char* StatusText(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        // Covers codes without an entry: 206 gives "Status" and 499 gives "Error".
        default: return status < 400 ? "Status" : "Error";
    }
}

// An existing folder is accepted, so a restart on the same data works. mkdir creates one level, so
// the parent must exist.
void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0750) != 0 && errno != EEXIST) ThrowErrno("cannot create folder " + path, errno);
}

// Temporary files of uploads that were running when an earlier process
// ended; their assets are marked incomplete by the records.
void RemoveUnfinishedFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) ThrowErrno("cannot read folder " + folder, errno);
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // Both parts must match, which leaves stored files such as asset-7.bin alone.
        if (name.rfind(".asset-", 0) == 0 && name.find(".part-") != std::string::npos)
            ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
}

}  // namespace

// Splits at the first colon, so a password may contain more of them: "ann:a:b" gives the name
// "ann" and the password "a:b".
void SplitAccount(const std::string& text, std::string& name, std::string& password) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        throw ServerError("an account is NAME:PASSWORD with a non-empty name");
    name = text.substr(0, colon);
    password = text.substr(colon + 1);
}

std::string DatabasePath(const std::string& dataDir) { return dataDir + "/klipvaart.db"; }
// Upload spells the same "files/" prefix in the path it records, so the two must change together.
std::string FilesFolder(const std::string& dataDir) { return dataDir + "/files"; }

KlipvaartServer::KlipvaartServer(const ServerOptions& options) : options_(options) {
    if (options_.dataDir.empty()) throw ServerError("a data folder is required");
    // The outer folder comes first, since the files folder and the database path lie inside it.
    MakeFolder(options_.dataDir);
    MakeFolder(FilesFolder(options_.dataDir));
    categories_ = options_.categoriesFile.empty() ? DefaultCategories() : LoadCategories(options_.categoriesFile);
    records_ = std::make_unique<Records>(DatabasePath(options_.dataDir));
    // Must run before uploads are accepted, or it would delete the temporary files of running
    // ones.
    RemoveUnfinishedFiles(FilesFolder(options_.dataDir));
    for (const auto& account : options_.users) {
        std::string name, password;
        SplitAccount(account, name, password);
        records_->AddUser(name, HashPassword(password));
    }
    for (const auto& text : options_.faults) faults_.Set(ParseFault(text));
    // Done here, before Run starts the workers that parse metadata documents.
    InitXmlParser();

    // Either setting alone asks for TLS. Half a pair is an error, so the server does not fall back
    // to plain HTTP unnoticed.
    if (!options_.tlsCert.empty() || !options_.tlsKey.empty()) {
        if (options_.tlsCert.empty() || options_.tlsKey.empty())
            throw ServerError("TLS needs both a certificate and a key");
        auto tls = std::make_unique<httplib::SSLServer>(options_.tlsCert.c_str(), options_.tlsKey.c_str());
        // SSLServer does not throw on an unusable certificate or key; is_valid is where that
        // shows.
        if (!tls->is_valid()) throw ServerError("cannot use the TLS certificate " + options_.tlsCert + " and key " +
                                                options_.tlsKey);
        http_ = std::move(tls);
    } else {
        http_ = std::make_unique<httplib::Server>();
    }
    int threads = options_.threads;
    // httplib calls this factory when it starts to listen and deletes the pool itself. A worker
    // stays with its connection, so a delayed answer or a slow upload occupies one of these
    // threads.
    http_->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    Register();
}

// Defined where httplib::Server is a complete type, which deleting it through http_ requires.
KlipvaartServer::~KlipvaartServer() = default;

int KlipvaartServer::Bind() {
    // Port 0 lets the system choose a free port. Both branches report failure as a value that is
    // not positive, and port_ then holds the real port while options_.port keeps the requested
    // one.
    if (options_.port == 0) {
        port_ = http_->bind_to_any_port(options_.host);
    } else {
        port_ = http_->bind_to_port(options_.host, options_.port) ? options_.port : -1;
    }
    if (port_ <= 0)
        throw ServerError("cannot listen on " + options_.host + ":" + std::to_string(options_.port));
    return port_;
}

std::string KlipvaartServer::BaseUrl() const {
    std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
    return std::string(options_.tlsCert.empty() ? "http" : "https") + "://" + host + ":" + std::to_string(port_);
}

// Blocks until the server ends. A false result after Stop is a normal end; without Stop it is
// reported as an error.
void KlipvaartServer::Run() {
    if (!http_->listen_after_bind() && !stopping_) throw ServerError("the server stopped unexpectedly");
}

void KlipvaartServer::Stop() {
    {
        // The flag changes under the mutex so that a Pause between its test and its sleep cannot
        // miss the signal.
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
    }
    // Wakes paused workers at once; otherwise shutdown would have to wait for their delays to run
    // out.
    stopSignal_.notify_all();
    http_->stop();
}

void KlipvaartServer::Pause(int ms) {
    std::unique_lock lock(stopMutex_);
    // The condition is tested before sleeping and after each wake-up, so a pause begun during
    // shutdown returns immediately and a spurious wake-up does not shorten it.
    stopSignal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void KlipvaartServer::Register() {
    http_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        t_answered = false;
        t_logId = 0;
        // Admin requests keep the id 0, which tells the post-routing handler that there is no row
        // to update.
        if (req.path.rfind("/admin/", 0) != 0) t_logId = records_->LogRequest(DescribeRequest(req));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The status goes into the log before the answer is written, so a client
    // that has its answer and then reads the log finds the status there.
    http_->set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
        if (t_logId == 0) return;
        try {
            records_->SetRequestStatus(t_logId, res.status);
        } catch (const ServerError&) {
            // The log is for inspection only; a failed update loses nothing else.
        }
        t_logId = 0;
    });
    // Runs after the answer is written. A request line that httplib refuses while reading it does
    // not pass the pre-routing handler, so the values must already be clear for it.
    http_->set_logger([](const httplib::Request&, const httplib::Response&) {
        t_logId = 0;
        t_answered = false;
    });
    // Answers the HTTP library makes itself (bad request lines, over-long
    // URLs, unknown paths) get a short text body naming the problem.
    http_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // httplib also calls this for statuses of 400 and above that our handlers set. Without the
        // flag, a fault that answers 500 with an empty body would be given text here.
        if (t_answered || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 414) {
            // The method is unknown at this point, because the request line was not parsed, so the
            // reply names none.
            res.set_content(FailReply("", "the request line is too long"), "text/xml; charset=utf-8");
        } else {
            res.set_content(std::to_string(res.status) + " " + StatusText(res.status) + "\n", "text/plain");
        }
        return httplib::Server::HandlerResponse::Handled;
    }));

    for (const char* path : {kEndpoint, kRedirectTarget}) {
        // Without a reader, HandleApi gets null; asset.create and upload test for that and refuse.
        auto plain = [this](const httplib::Request& req, httplib::Response& res) { HandleApi(req, res, nullptr); };
        // With a reader httplib leaves the body unread, so an upload can be written to disk piece
        // by piece. A form body is not parsed into parameters on these routes; they come from the
        // query.
        auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) { HandleApi(req, res, &reader); };
        http_->Get(path, plain);
        http_->Delete(path, plain);
        http_->Options(path, plain);
        http_->Post(path, withBody);
        http_->Put(path, withBody);
        http_->Patch(path, withBody);
    }
    // Seconds become milliseconds. Multiplying before the cast keeps a fraction of a second: 0.5
    // would give 500.
    RegisterWebPages(*http_, *records_, static_cast<int64_t>(options_.sessionLifetimeSeconds * 1000));
    RegisterInspection(*http_, *records_, faults_);
}

// Applies a fault in stages: delay first, then a drop during the request, then a replaced answer,
// and last the size or cut of the reply in Deliver.
void KlipvaartServer::HandleApi(const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader* reader) {
    // Set before any return, so that the error handler leaves whatever is answered here alone.
    t_answered = true;
    const std::string action = req.get_param_value("method");
    std::optional<Fault> fault;
    // Faults apply where clients start; the redirect target always answers
    // normally, so a redirect fault cannot loop.
    if (req.path == kEndpoint) fault = faults_.Take(action);
    if (fault && fault->delayMs > 0) Pause(fault->delayMs);

    ApiAnswer answer;
    if (fault && fault->closeRequestAfter >= 0) {
        int64_t wanted = fault->closeRequestAfter, seen = 0;
        // Reads at least the wanted number of bytes unless the body ends first. With 1000 wanted
        // and pieces of 400 bytes, the third piece brings seen to 1200 and stops the reader. With
        // 0 wanted nothing is read.
        if (reader && HasBody(req) && wanted > 0)
            (*reader)([&](const char*, size_t size) {
                seen += static_cast<int64_t>(size);
                return seen < wanted;
            });
        DropConnection(req.remote_addr, req.remote_port, req.local_port);
        // The connection is gone, so this status is for the request log, where the post-routing
        // handler stores it.
        res.status = 499;
        return;
    }
    try {
        // A fault that does not replace the answer lets Act do its real work, including changes to
        // the records.
        answer = fault && fault->ReplacesAnswer() ? FaultAnswer(*fault, action, req) : Act(action, req, reader);
    } catch (const std::exception& e) {
        answer = Fail(action, std::string("internal error: ") + e.what(), 500);
    }
    if (answer.dropped) {
        DropConnection(req.remote_addr, req.remote_port, req.local_port);
        res.status = 499;
        return;
    }
    // A refused request's body is read and dropped, so that clients which
    // send the whole body before they read get to see the answer; past a
    // limit the connection is closed instead (an unread body would be taken
    // for the next request).
    if (reader && HasBody(req) && !answer.bodyRead) {
        int64_t seen = 0;
        // The bytes are counted but not kept. Exactly kDrainLimit bytes still pass; the first
        // piece beyond that stops the reader, which then returns false.
        bool drained = (*reader)([&](const char*, size_t size) {
            seen += static_cast<int64_t>(size);
            return seen <= kDrainLimit;
        });
        if (!drained) answer.headers.emplace_back("Connection", "close");
    } else if (reader && ContentLength(req) < 0 && !IsChunked(req)) {
        // Whatever follows a body of unknown length is no request.
        answer.headers.emplace_back("Connection", "close");
    }
    Deliver(std::move(answer), fault, res);
}

// Answers version and login without a session; the other actions need a valid one, whose user is
// handed on to CreateAsset and Upload.
ApiAnswer KlipvaartServer::Act(const std::string& action, const httplib::Request& req,
                               const httplib::ContentReader* reader) {
    if (action.empty()) return Fail(action, "no method given");
    if (action == "version") return Xml(200, OkReply(action, options_.apiVersion));
    if (action == "login") {
        std::string name = req.get_param_value("username"), password = req.get_param_value("password");
        if (name.empty() || password.empty()) return Fail(action, "username and password are required");
        auto hash = records_->PasswordHashOf(name);
        // An unknown name and a wrong password get the same text, so the reply does not tell which
        // names exist.
        if (!hash || !CheckPassword(password, *hash)) return Fail(action, "invalid username or password");
        return Xml(200, OkReply(action, records_->CreateSession(
                                            name, static_cast<int64_t>(options_.sessionLifetimeSeconds * 1000))));
    }
    // Tested before the session, so a misspelt method is reported as such. A new action needs an
    // entry here and a branch below, since whatever is left at the end goes to Upload.
    if (action != "logout" && action != "categories.list" && action != "asset.create" && action != "upload")
        return Fail(action, "unknown method \"" + action + "\"");

    std::string session = req.get_param_value("session"), user;
    if (session.empty()) return Fail(action, "no session given");
    switch (records_->FindSession(session, user)) {
        case SessionState::kUnknown: return Fail(action, "invalid session");
        case SessionState::kExpired: return Fail(action, "session expired");
        case SessionState::kValid: break;
    }
    if (action == "logout") {
        records_->EndSession(session);
        return Xml(200, OkReply(action, "bye"));
    }
    if (action == "categories.list") return Xml(200, CategoriesReply(categories_));
    if (action == "asset.create") return CreateAsset(req, reader, user);
    return Upload(req, reader, user);
}

ApiAnswer KlipvaartServer::CreateAsset(const httplib::Request& req, const httplib::ContentReader* reader,
                                       const std::string& user) {
    const std::string action = "asset.create";
    // PUT and PATCH also bring a reader, so the method is checked as well.
    if (!reader || req.method != "POST")
        return Fail(action, "asset.create needs the metadata document posted with POST", 405);
    int64_t length = ContentLength(req);
    if (length < 0 && !IsChunked(req)) return Fail(action, "the metadata document needs a Content-Length", 411);
    const int64_t limit = options_.maxMetadataBytes;
    // Refuses by the declared length before reading. A chunked body has length -1 and passes, so
    // the limit is checked again as the data arrives.
    if (length > limit)
        return Fail(action, "the metadata document is larger than " + std::to_string(limit) + " bytes", 413);
    std::string document;
    bool tooLarge = false;
    int64_t seen = 0;
    bool complete = (*reader)([&](const char* data, size_t size) {
        seen += static_cast<int64_t>(size);
        // Past the limit the text is discarded but reading goes on up to kDrainLimit, so a client
        // that sends everything first still gets its 413. With a limit of 1000 and pieces of 600
        // bytes, this starts at the second piece.
        if (seen > limit) {
            tooLarge = true;
            document.clear();
            return seen <= kDrainLimit;
        }
        document.append(data, size);
        return true;
    });
    // Must precede the test of complete, because giving up at kDrainLimit also makes complete
    // false.
    if (tooLarge) {
        ApiAnswer a = Fail(action, "the metadata document is larger than " + std::to_string(limit) + " bytes", 413);
        a.bodyRead = true;  // read, or given up on: never read twice
        if (!complete) a.headers.emplace_back("Connection", "close");
        return a;
    }
    if (!complete) {
        ApiAnswer a = Fail(action, "the metadata document arrived incomplete", 400);
        // HandleApi drops the connection on this flag, so the text and status above are not sent.
        a.dropped = true;
        return a;
    }
    AssetMetadata metadata;
    std::string reason;
    // Nothing is stored when parsing fails; reason then becomes the refusal. On success the reply
    // carries the new asset's id.
    ApiAnswer a = ParseMetadata(document, metadata, reason)
                      ? Xml(200, OkReply(action, std::to_string(records_->CreateAsset(user, metadata, document))))
                      : Fail(action, reason);
    a.bodyRead = true;
    return a;
}

// Checks the request completely before BeginUpload, so that a refused header does not leave an
// upload marked as started.
ApiAnswer KlipvaartServer::Upload(const httplib::Request& req, const httplib::ContentReader* reader,
                                  const std::string& user) {
    const std::string action = "upload";
    if (!reader || req.method != "PUT") return Fail(action, "upload needs the file sent with PUT", 405);
    std::string assetText = req.get_param_value("asset");
    char* end = nullptr;
    long long assetId = std::strtoll(assetText.c_str(), &end, 10);
    // "12x", "0" and negative numbers are refused here, without a look at the records.
    if (assetText.empty() || *end != '\0' || assetId <= 0) return Fail(action, "unknown asset \"" + assetText + "\"");
    if (!req.has_header("Content-MD5")) return Fail(action, "the Content-MD5 header is missing", 400);
    std::string contentMd5 = req.get_header_value("Content-MD5");
    if (!IsLowerHex32(contentMd5))
        return Fail(action, "Content-MD5 must be 32 lower-case hexadecimal digits", 400);
    int64_t expected = ContentLength(req);
    if (expected < 0 && !IsChunked(req)) return Fail(action, "the upload needs a Content-Length", 411);

    // After kStarted, the returns below each follow a call to FinishUpload that reports how the
    // upload ended.
    switch (records_->BeginUpload(assetId, user)) {
        case UploadStart::kNoAsset: return Fail(action, "unknown asset \"" + assetText + "\"");
        case UploadStart::kNotOwner: return Fail(action, "the asset belongs to another user");
        case UploadStart::kComplete: return Fail(action, "the asset already has its file", 409);
        case UploadStart::kInProgress: return Fail(action, "an upload to this asset is in progress", 409);
        case UploadStart::kStarted: break;
    }
    AssetRecord result;
    result.id = assetId;
    result.originalFilename = req.get_header_value("Content-Original-Filename");
    result.contentMd5 = contentMd5;
    result.expectedBytes = expected;
    // The name is built from the id, and the client's own file name is merely recorded. The stored
    // path is relative, so it does not depend on where the data folder lies.
    const std::string relative = "files/asset-" + std::to_string(assetId) + ".bin";
    try {
        UploadFile file(options_.dataDir + "/" + relative);
        std::string writeError;
        bool received = (*reader)([&](const char* data, size_t size) {
            // A write error is kept as text and stops the reader, so the exception does not travel
            // through httplib's reading code.
            try {
                file.Write(data, size);
                return true;
            } catch (const ServerError& e) {
                writeError = e.what();
                return false;
            }
        });
        result.bytes = static_cast<int64_t>(file.Bytes());
        // Comes before the test of received, which is false here too; otherwise a failed write
        // would pass for a client that broke off. The throw leads to the 500 answer below.
        if (!writeError.empty()) throw ServerError(writeError);
        // With 1000 bytes announced and 600 received the upload is incomplete. A chunked upload
        // has no announced size, so the reader's result alone decides.
        if (!received || (expected >= 0 && result.bytes != expected)) {
            file.Discard();
            result.state = "incomplete";
            records_->FinishUpload(result);
            ApiAnswer a = Fail(action, "the upload ended after " + std::to_string(result.bytes) + " of " +
                                           (expected >= 0 ? std::to_string(expected) : std::string("?")) + " bytes",
                               400);
            a.dropped = true;
            return a;
        }
        // The file is in place before the records name it. A digest mismatch keeps the file too,
        // with the state "mismatch".
        file.Commit();
        result.md5 = file.Md5Hex();
        result.digestMatched = result.md5 == contentMd5;
        result.state = result.digestMatched ? "complete" : "mismatch";
        result.file = relative;
        records_->FinishUpload(result);
    } catch (const ServerError& e) {
        // The error may come from FinishUpload itself, after these fields were set for success, so
        // they are set back before the second attempt. If that fails as well, the client still
        // gets its 500.
        result.state = "incomplete";
        result.file.clear();
        try {
            records_->FinishUpload(result);
        } catch (const ServerError&) {
        }
        ApiAnswer a = Fail(action, std::string("the file could not be stored: ") + e.what(), 500);
        // Part of the body may be unread. The flag prevents a second read, and closing keeps the
        // rest from being taken for the next request.
        a.bodyRead = true;
        a.headers.emplace_back("Connection", "close");
        return a;
    }
    ApiAnswer a = result.digestMatched
                      ? Xml(200, OkReply(action, "thanks!"))
                      : Fail(action, "MD5 digest mismatch: received " + result.md5 + ", Content-MD5 " + contentMd5);
    a.bodyRead = true;
    return a;
}

// Builds the whole answer from the fault, without touching the records. A redirect takes
// precedence over status and body.
ApiAnswer KlipvaartServer::FaultAnswer(const Fault& fault, const std::string& action, const httplib::Request& req) {
    ApiAnswer a;
    if (fault.redirect != 0) {
        std::string target = fault.to.empty() ? kRedirectTarget : fault.to;
        // Carries the query along, so that the method and session survive the redirect, unless the
        // target has a query of its own.
        if (target.find('?') == std::string::npos && !QueryOf(req).empty()) target += "?" + QueryOf(req);
        if (!target.empty() && target[0] == '/') target = BaseUrl() + target;
        a.status = fault.redirect;
        // Any other value of location sends the redirect status without naming the target in a
        // header.
        if (fault.location == "location") a.headers.emplace_back("Location", target);
        if (fault.location == "content-location") a.headers.emplace_back("Content-Location", target);
        a.contentType = "text/html; charset=utf-8";
        a.body = "<html><head><title>Moved</title></head><body><p>This resource has moved.</p></body></html>\n";
        return a;
    }
    std::string kind = !fault.body.empty() ? fault.body : "xml";
    // Without a status of its own, an html or text fault answers 500 and the other kinds answer
    // 200.
    a.status = fault.status != 0 ? fault.status : (kind == "html" || kind == "text" ? 500 : 200);
    std::string statusLine = std::to_string(a.status) + " " + StatusText(a.status);
    if (kind == "xml") {
        a.body = FailReply(action, fault.reject ? *fault.reject : "the service answered " + statusLine);
    } else if (kind == "html") {
        a.contentType = "text/html; charset=utf-8";
        a.body = "<!DOCTYPE html>\n<html><head><title>" + statusLine + "</title></head>\n<body><h1>" + statusLine +
                 "</h1><p>" + EscapeHtml(fault.reject ? *fault.reject : "The service could not handle the request.") +
                 "</p></body></html>\n";
    } else if (kind == "text") {
        a.contentType = "text/plain; charset=utf-8";
        a.body = (fault.reject ? *fault.reject : statusLine) + "\n";
    } else if (kind == "notxml") {
        // Text before the root element and the unclosed rsp both make an XML parser fail.
        a.body = "this is not XML <rsp stat=\"ok\"><method>" + action + "</method>\n";
    } else {
        a.contentType.clear();
    }
    return a;
}

void KlipvaartServer::Deliver(ApiAnswer answer, const std::optional<Fault>& fault, httplib::Response& res) {
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    const int64_t size = fault && fault->size >= 0 ? fault->size : -1;
    const int64_t cut = fault && fault->closeReplyAfter >= 0 ? fault->closeReplyAfter : -1;
    // No size or cut is set, so the answer goes out whole.
    if (size < 0 && cut < 0) {
        if (answer.contentType.empty())
            res.set_header("Content-Length", "0");
        else
            res.set_content(answer.body, answer.contentType);
        return;
    }
    // The reply is streamed, so a large padded size never sits in memory:
    // the answer's bytes first (cut to size), then white space, which keeps
    // an XML answer well-formed.
    const int64_t total = size >= 0 ? size : static_cast<int64_t>(answer.body.size());
    // Nothing to stream, so a cut has no effect here.
    if (total == 0) {
        res.set_content("", answer.contentType.empty() ? "text/plain" : answer.contentType);
        return;
    }
    // The provider runs after Deliver has returned and httplib stores it as a copyable function,
    // so it shares ownership of the text.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    res.set_content_provider(
        static_cast<size_t>(total), answer.contentType.empty() ? "text/plain" : answer.contentType,
        [body, total, cut](size_t offset, size_t length, httplib::DataSink& sink) {
            // Called repeatedly with a growing offset. With a total of 200000 and a cut at 100000,
            // the calls send 65536 and then 34464 bytes, and the third returns false. The client
            // was promised the total, so it sees a reply that breaks off.
            const int64_t from = static_cast<int64_t>(offset);
            if (cut >= 0 && from >= cut) return false;  // drops the connection
            int64_t n = std::min<int64_t>(static_cast<int64_t>(length), 64 * 1024);
            n = std::min(n, total - from);
            if (cut >= 0) n = std::min(n, cut - from);
            std::string chunk;
            chunk.reserve(static_cast<size_t>(n));
            for (int64_t i = from; i < from + n; ++i) {
                // Padding ends a line at each 64th position: a body of 100 bytes padded to 200
                // gets line breaks at offsets 127 and 191.
                if (i < static_cast<int64_t>(body->size()))
                    chunk += (*body)[static_cast<size_t>(i)];
                else
                    chunk += (i % 64 == 63) ? '\n' : ' ';
            }
            return sink.write(chunk.data(), chunk.size());
        });
}

}  // namespace kvserver

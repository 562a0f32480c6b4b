// A 2 GiB upload to klipvaart-server: the file (sparse, so it costs no disk
// space to make) goes up with PUT and its MD5 digest, the server must confirm
// it with "thanks!", and its peak resident memory (VmHWM) must stay below
// 64 MiB, which shows that it streams the body to disk instead of holding it.
// Run by hand: build/bin/bench_server_upload (KX_BENCH_UPLOAD_MIB changes the
// size). The server binary is taken from the same folder as this program.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Handed to posix_spawn, so the server starts with this program's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// In KiB, the unit VmHWM is reported in: 64 * 1024 = 65,536 KiB. A peak equal to the limit already
// fails.
constexpr int64_t kRssLimitKiB = 64 * 1024;

// Hashes in pieces of 1 MiB, so the file's size does not matter for memory here. The 16 digest
// bytes become 32 lower-case hex digits.
std::string FileMd5(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    std::vector<char> buffer(1 << 20);
    // A short last read ends the loop, but gcount() still gives the bytes it got, so they are
    // hashed. The default 2 GiB takes 2,048 full reads and then one of 0 bytes, which leaves the
    // digest unchanged.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// libcurl may deliver a body in several pieces, so each is appended. Returning any other count
// would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One request; returns the body (empty on transport failure).
std::string Request(const std::string& url, const std::string& post = {}, FILE* upload = nullptr,
                    int64_t uploadSize = 0, const std::vector<std::string>& headers = {}) {
    CURL* curl = curl_easy_init();
    std::string body;
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    // libcurl keeps only the pointer to this text; post outlives the transfer below. With neither
    // post nor upload the request is a GET.
    if (!post.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post.c_str());
    if (upload) {
        // This option makes the request a PUT. With no read callback set, libcurl reads the FILE
        // itself, and the 64-bit size option also holds sizes of 2 GiB and more.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READDATA, upload);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadSize));
    }
    CURLcode rc = curl_easy_perform(curl);
    // The list may be freed only after the transfer, because libcurl does not copy it.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // An HTTP error status still gives CURLE_OK here, so the body of an error answer is returned
    // too.
    return rc == CURLE_OK ? body : "";
}

// The 8 is the length of the opening tag. In "<result>abc</result>" start is 0 and end is 11, so 3
// characters from position 8 are taken. A missing tag gives an empty string.
std::string Result(const std::string& body) {
    size_t start = body.find("<result>"), end = body.find("</result>");
    return start == std::string::npos || end == std::string::npos ? "" : body.substr(start + 8, end - start - 8);
}

// The kernel keeps this high-water mark, so one reading after the upload covers the peak during
// it. atoll skips the blanks before the number and stops at the unit; -1 means no such line was
// found.
int64_t PeakRssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

void BM_ServerUpload(benchmark::State& state) {
    const char* mib = std::getenv("KX_BENCH_UPLOAD_MIB");
    // The setting counts MiB, and the shift makes bytes of it: 2048 << 20 is 2,147,483,648.
    const int64_t bytes = (mib ? std::atoll(mib) : 2048) << 20;
    std::string dirTemplate = (fs::temp_directory_path() / "kxbench-XXXXXX").string();
    if (!mkdtemp(dirTemplate.data())) return state.SkipWithError("cannot make a temporary folder");
    const std::string dir = dirTemplate;
    const std::string file = dir + "/big.mp4";
    {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ftruncate(fd, bytes) != 0) state.SkipWithError("cannot make the sparse file");
        close(fd);
    }
    const std::string md5 = FileMd5(file);

    std::string server = (fs::read_symlink("/proc/self/exe").parent_path() / "klipvaart-server").string();
    std::vector<std::string> argv = {server, "--data", dir + "/data", "--add-user", "u:p"};
    // posix_spawn wants a null-terminated array of writable strings. These pointers lead into
    // argv, which must stay unchanged until the spawn.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return state.SkipWithError("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, server.c_str(), &actions, nullptr, args.data(), environ) != 0)
        return state.SkipWithError("cannot start klipvaart-server");
    posix_spawn_file_actions_destroy(&actions);
    // Once this copy of the write end is closed, a server that exits early shows as end of file.
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    const std::string base = line.substr(line.find("http"));

    std::string result, sessionText;
    for (auto _ : state) {
        // The order matters: the asset needs the session, and the upload needs both. All three
        // requests fall into the measured time.
        std::string session = Result(Request(base + "/api/endpoint?method=login&username=u&password=p"));
        std::string asset = Result(Request(base + "/api/endpoint?method=asset.create&session=" + session,
                                           "<asset><title>Big</title></asset>"));
        FILE* in = std::fopen(file.c_str(), "rb");
        // The empty "Expect:" stops libcurl from sending that header, so the body does not wait
        // for an interim answer.
        result = Result(Request(base + "/api/endpoint?method=upload&session=" + session + "&asset=" + asset, {}, in,
                                bytes, {"Content-MD5: " + md5, "Content-Original-Filename: big", "Expect:"}));
        std::fclose(in);
    }
    // Must come before the server is stopped, as its /proc entry goes with it.
    const int64_t peak = PeakRssKiB(pid);
    state.counters["server_peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
    state.SetBytesProcessed(bytes);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    fs::remove_all(dir);
    // Checked after the clean-up, so a failed result still leaves no server or folder behind.
    if (result != "thanks!") state.SkipWithError(("the upload was not confirmed: " + result).c_str());
    if (peak < 0 || peak >= kRssLimitKiB) state.SkipWithError("the server's resident memory reached 64 MiB");
}
BENCHMARK(BM_ServerUpload)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

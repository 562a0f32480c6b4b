// klipvaart-server: runs the Klipvaart service emulator on a data folder, or
// with a sub-command inspects that folder's records or adds accounts.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

#include "server/Inspection.h"
#include "server/KlipvaartServer.h"
#include "server/PasswordHash.h"
#include "server/Records.h"
#include "server/ServerError.h"

namespace {

using kvserver::ServerOptions;

// Prints one JSON array, indented by two spaces, to standard output. The after value is used for
// requests and has no effect on the other two lists. The last branch can assume "users" because
// main() lets the parser reject other words.
int Inspect(const std::string& dataDir, const std::string& what, int64_t after) {
    kvserver::Records records(kvserver::DatabasePath(dataDir));
    nlohmann::json list = nlohmann::json::array();
    if (what == "assets") {
        for (const auto& a : records.Assets()) list.push_back(kvserver::AssetJson(a));
    } else if (what == "requests") {
        for (const auto& r : records.Requests(after)) list.push_back(kvserver::RequestJson(r));
    } else {
        list = records.Users();
    }
    std::cout << list.dump(2) << std::endl;
    return 0;
}

// Accounts are handled one at a time, in the order given. An exception at a later one leaves the
// loop, and nothing here takes back those already stored. Records receives the hash, not the
// password.
int AddUsers(const std::string& dataDir, const std::vector<std::string>& accounts) {
    kvserver::Records records(kvserver::DatabasePath(dataDir));
    for (const auto& account : accounts) {
        std::string name, password;
        kvserver::SplitAccount(account, name, password);
        records.AddUser(name, kvserver::HashPassword(password));
        std::cout << "account " << name << " stored" << std::endl;
    }
    return 0;
}

int Serve(const ServerOptions& options) {
    // SIGTERM and SIGINT are taken by one watcher thread; every other thread
    // (the HTTP workers inherit this mask) leaves them alone.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // A new thread inherits the mask of its creator, so this has to come before the server and the
    // watcher exist. A thread started earlier could still be ended by SIGTERM's default action.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    kvserver::KlipvaartServer server(options);
    // Bind() runs before the watcher starts, so an exception from it can go straight to main()
    // with no thread left to join.
    server.Bind();
    std::cout << "listening on " << server.BaseUrl() << std::endl;

    std::atomic<bool> signalled{false};
    std::thread watcher([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        // Set before Stop(), so when Stop() makes Run() return, the flag is already true and no
        // extra signal is sent below.
        signalled = true;
        server.Stop();
    });
    int rc = 0;
    // Caught here instead of in main(), because the watcher must be joined first: destroying a
    // joinable std::thread calls std::terminate().
    try {
        server.Run();
    } catch (const kvserver::ServerError& e) {
        std::cerr << "klipvaart-server: " << e.what() << std::endl;
        rc = 1;
    }
    // If Run() ended by itself, the watcher is still waiting in sigwait(). A SIGTERM sent to that
    // thread wakes it, so join() can return.
    if (!signalled) pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    std::cout << "stopped" << std::endl;
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"klipvaart-server: the Klipvaart video service emulator"};
    // The parser keeps references to these fields and to the locals below, and fills them in
    // during CLI11_PARSE. Fields not given on the command line keep their ServerOptions defaults.
    ServerOptions options;
    app.add_option("--data", options.dataDir, "data folder (records and uploaded files); created when missing")
        ->required();
    app.add_option("--host", options.host, "address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "port to listen on; 0 picks a free one")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--add-user", options.users, "create an account (or set its password), NAME:PASSWORD");
    app.add_option("--api-version", options.apiVersion, "text answered to \"version\"")->capture_default_str();
    app.add_option("--tls-cert", options.tlsCert, "serve HTTPS with this PEM certificate (chain)");
    app.add_option("--tls-key", options.tlsKey, "PEM private key of the certificate");
    app.add_option("--session-lifetime", options.sessionLifetimeSeconds, "seconds a login session lasts")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--categories", options.categoriesFile, "category list file, one \"ID TITLE\" per line");
    app.add_option("--fault", options.faults, "fault of an action, ACTION:KEY=VALUE[&KEY=VALUE...]");
    app.add_option("--max-metadata-bytes", options.maxMetadataBytes, "largest accepted metadata document")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--threads", options.threads, "worker threads")->check(CLI::Range(1, 1024))->capture_default_str();

    std::string what;
    int64_t after = 0;
    CLI::App* inspect = app.add_subcommand("inspect", "print the data folder's assets, requests or users as JSON");
    inspect->add_option("what", what, "assets, requests or users")
        ->required()
        ->check(CLI::IsMember({"assets", "requests", "users"}));
    inspect->add_option("--after", after, "only requests after this id");
    // Lets options of the main command follow the sub-command, as in "inspect assets --data DIR".
    inspect->fallthrough();
    std::vector<std::string> accounts;
    CLI::App* addUser = app.add_subcommand("add-user", "store accounts NAME:PASSWORD in the data folder");
    addUser->add_option("accounts", accounts, "NAME:PASSWORD")->required();
    addUser->fallthrough();
    // At most one sub-command; with none, the program goes on to Serve().
    app.require_subcommand(0, 1);

    // On a parse error or --help this macro prints the text and returns from main().
    CLI11_PARSE(app, argc, argv);
    try {
        if (inspect->parsed()) return Inspect(options.dataDir, what, after);
        if (addUser->parsed()) return AddUsers(options.dataDir, accounts);
        return Serve(options);
    } catch (const std::exception& e) {
        std::cerr << "klipvaart-server: " << e.what() << std::endl;
        return 1;
    }
}

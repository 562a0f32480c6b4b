// Several processes on one registry database: concurrent writers, and a
// writer killed while it writes. Children are forked and open their own
// Registry on the file; the parent opens it only after forking.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "port/registry/Registry.h"
#include "support/TempHome.h"

using namespace port;

namespace {

std::string ValueText(int writer, int i) {
    return "writer " + std::to_string(writer) + " value " + std::to_string(i);
}

// The bytes of big value number i: a pattern that shows a torn page, led by
// the number itself.
void MakeBigValue(int i, std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) {
        bytes.resize(4u << 20);
        for (std::size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<std::uint8_t>((k * 31) & 0xFF);
    }
    for (int b = 0; b < 4; ++b) bytes[b] = static_cast<std::uint8_t>(i >> (8 * b));
}

std::string IntegrityCheck(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

// Runs body in a child process and returns its pid; the child's exit status
// is 0 when body returned true.
template <typename Body>
pid_t Fork(Body body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body() ? 0 : 1);
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(RegistryProcesses, TwoWritersOnTheSameKeyLoseNothing) {
    kxtest::TempHome home;
    const std::string path = home.Sub("race/registry.db");
    constexpr int kValues = 150;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        children.push_back(Fork([&, writer] {
            close(gate[1]);
            char c;
            (void)read(gate[0], &c, 1);  // both start when the gate closes
            auto reg = Registry::Open(path);
            bool ok = true;
            for (int i = 0; i < kValues; ++i) {
                HKEY key{};
                // Both create the same path at the same time.
                ok &= reg->CreateKey(HKEY_CURRENT_USER, "Software\\Race\\Same\\Key", &key,
                                     nullptr) == ERROR_SUCCESS;
                ok &= reg->SetValue(key, RegValue::String(
                                             "w" + std::to_string(writer) + "_" + std::to_string(i),
                                             ValueText(writer, i))) == ERROR_SUCCESS;
                ok &= reg->SetValue(key, RegValue::Dword("shared", static_cast<DWORD>(writer))) ==
                      ERROR_SUCCESS;
            }
            return ok;
        }));
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t child : children) EXPECT_EQ(WaitExit(child), 0) << "a writer saw a failed write";

    auto reg = Registry::Open(path);
    HKEY key{};
    ASSERT_EQ(reg->OpenKey(HKEY_CURRENT_USER, "Software\\Race\\Same\\Key", &key), ERROR_SUCCESS);
    std::vector<RegValue> values;
    ASSERT_EQ(reg->EnumValues(key, &values), ERROR_SUCCESS);
    EXPECT_EQ(values.size(), 2u * kValues + 1);
    for (int writer = 0; writer < 2; ++writer) {
        for (int i = 0; i < kValues; ++i) {
            RegValue v;
            std::string text;
            ASSERT_EQ(
                reg->QueryValue(key, "w" + std::to_string(writer) + "_" + std::to_string(i), &v),
                ERROR_SUCCESS);
            ASSERT_TRUE(v.AsString(&text));
            EXPECT_EQ(text, ValueText(writer, i));
        }
    }
    std::vector<std::string> subs;
    HKEY same{};
    ASSERT_EQ(reg->OpenKey(HKEY_CURRENT_USER, "Software\\Race", &same), ERROR_SUCCESS);
    ASSERT_EQ(reg->EnumSubKeys(same, &subs), ERROR_SUCCESS);
    EXPECT_EQ(subs, std::vector<std::string>{"Same"});
    EXPECT_EQ(IntegrityCheck(path), "ok");
}

TEST(RegistryProcesses, AWriterKilledMidWriteLeavesEveryCommittedValue) {
    kxtest::TempHome home;
    const std::string path = home.Sub("kill/registry.db");
    constexpr int kSmall = 50;
    // Each round kills the writer at another moment of its stream of large
    // writes. While another process holds a read snapshot, the checkpoint
    // after each commit has nothing it may copy, so nearly all of the
    // writer's time, and the kill, falls inside a write transaction; without
    // a reader most of it falls into the checkpoint that follows a commit.
    struct Round {
        int delayMs;
        bool reader;
    } rounds[] = {{0, true}, {11, true}, {5, false}, {23, false}};
    int round = 0;
    for (const auto& [delayMs, withReader] : rounds) {
        SCOPED_TRACE("kill delay " + std::to_string(delayMs) + " ms" +
                     (withReader ? " with a reader" : ""));
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = Fork([&] {
            close(report[0]);
            auto reg = Registry::Open(path);
            HKEY key{};
            if (reg->CreateKey(HKEY_CURRENT_USER, "Software\\Kill", &key, nullptr) != ERROR_SUCCESS)
                return false;
            for (int i = 0; i < kSmall; ++i) {
                const std::string name = "r" + std::to_string(round) + "_" + std::to_string(i);
                if (reg->SetValue(key, RegValue::Dword(name, static_cast<DWORD>(i))) !=
                    ERROR_SUCCESS)
                    return false;
            }
            const int ready = -1;
            (void)write(report[1], &ready, sizeof ready);
            std::vector<std::uint8_t> bytes;
            for (int i = 0;; ++i) {
                MakeBigValue(i, bytes);
                const std::string name = "big" + std::to_string(round) + "_" + std::to_string(i);
                if (reg->SetValue(key, name, REG_BINARY, bytes) != ERROR_SUCCESS) return false;
                (void)write(report[1], &i, sizeof i);  // committed
            }
        });
        close(report[1]);
        int message = 0;
        ASSERT_EQ(read(report[0], &message, sizeof message), static_cast<ssize_t>(sizeof message));
        ASSERT_EQ(message, -1);
        sqlite3* reader = nullptr;
        if (withReader) {
            ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM vals;", nullptr, nullptr,
                                   nullptr),
                      SQLITE_OK);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60 + delayMs));
        kill(child, SIGKILL);
        EXPECT_EQ(WaitExit(child), 128 + SIGKILL);
        if (reader) {
            sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(reader);
        }
        std::vector<int> committed;
        while (read(report[0], &message, sizeof message) == static_cast<ssize_t>(sizeof message))
            committed.push_back(message);
        close(report[0]);

        EXPECT_EQ(IntegrityCheck(path), "ok");
        auto reg = Registry::Open(path);
        HKEY key{};
        ASSERT_EQ(reg->OpenKey(HKEY_CURRENT_USER, "Software\\Kill", &key), ERROR_SUCCESS);
        for (int r = 0; r <= round; ++r) {
            for (int i = 0; i < kSmall; ++i) {
                RegValue v;
                DWORD n = 0;
                ASSERT_EQ(
                    reg->QueryValue(key, "r" + std::to_string(r) + "_" + std::to_string(i), &v),
                    ERROR_SUCCESS);
                ASSERT_TRUE(v.AsDword(&n));
                EXPECT_EQ(n, static_cast<DWORD>(i));
            }
        }
        // Every reported big write is there whole; the one cut off is either
        // whole too (committed just before the kill) or not there at all.
        const int last = committed.empty() ? -1 : committed.back();
        std::vector<std::uint8_t> expected;
        for (int i = 0; i <= last + 1; ++i) {
            SCOPED_TRACE("big value " + std::to_string(i));
            RegValue v;
            const LSTATUS r =
                reg->QueryValue(key, "big" + std::to_string(round) + "_" + std::to_string(i), &v);
            if (i <= last) {
                ASSERT_EQ(r, ERROR_SUCCESS);
            }
            if (r == ERROR_SUCCESS) {
                MakeBigValue(i, expected);
                EXPECT_TRUE(v.data == expected);
            }
        }
        ++round;
    }
}

}  // namespace

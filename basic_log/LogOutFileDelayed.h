// The delayed file output: logging threads only copy their lines into one of
// two memory buffers; a writer thread of its own swaps the buffers every
// 100 ms and appends the filled one to the file (the same file, modes and
// size limit as C_BasicLog_LogOut_File). A producer that finds the current
// buffer full waits, without holding the buffer lock, until the writer has
// swapped. Without buffers (allocation or thread start failed) it writes
// synchronously like its base.
//
// Stopping: the destructor asks the writer to write what is queued and waits
// for it up to 10 seconds. A process that exits (exit(), return from main,
// or unloading the library) stops every live writer the same way from an
// exit handler first, so queued lines reach the file even when the output
// itself is never destroyed; lines logged after that are written directly.
// A writer that does not end in time keeps the buffers it uses (they are
// shared with it and freed by whichever of the two finishes last); if it is
// still inside a write, the encryption at closing is left to the next run,
// which finds the working file.
//
// Lock order: the log object's lock, then the buffer lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "basic_log/LogOutFile.h"

class C_BasicLog_LogOut_File_Delayed : public C_BasicLog_LogOut_File {
public:
    C_BasicLog_LogOut_File_Delayed(const std::string& name, int level, std::uint32_t minSize,
                                   std::uint32_t maxSize,
                                   const std::string& password = kDefaultPassword);
    ~C_BasicLog_LogOut_File_Delayed() override;

    // Characters per buffer for an output of this level.
    static std::uint32_t BufferCharacters(int level);
    // Characters each buffer holds; 0 when the output writes synchronously.
    std::uint32_t Capacity() const;
    // True while the writer thread runs.
    bool WriterRunning() const;

    // Writes everything queued and ends the writer thread, waiting at most
    // timeoutMs; later lines are written synchronously. True when the
    // writer has ended. Called by the destructor and the exit handler.
    bool StopWriter(unsigned timeoutMs = kStopTimeoutMs);

    static constexpr unsigned kStopTimeoutMs = 10000;

    struct Shared;

protected:
    void WriteLine(int level, std::string_view line) override;

private:
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<std::thread> writer_;
    std::u16string scratch_;
};

// The file output: appends every line to a UTF-16 LE text file (byte-order
// mark in a new file, CR LF after each line) and keeps the file below a size
// limit by cutting it back at a line boundary. The extension of the configured
// name chooses the mode: ".log" plain (lines go to that file), ".crp"
// encrypted, anything else encrypted and zipped. In the encrypted modes the
// lines go to a working file in the internet cache folder while the output
// lives; at destruction the working file is encrypted (and zipped) next to
// the configured name, and the next output with that name continues it.
//
// No lock of its own: writes are serialised by the log object's lock, and an
// instance used outside a log is used from one thread. The file is opened and
// closed around every write. Nothing here reports failure: a line that cannot
// be written is lost; a file that cannot be encrypted or zipped stays for the
// next run; a packed file or archive left by an earlier run that cannot be
// read back (damaged, another password) is kept beside the new one as
// "<title>.damaged.<ext>" (then "-2", "-3", ...). A packed file or archive
// that another output of the name (another process) wrote while this one
// lived is read back at closing and kept in front of this output's lines.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "basic_log/BasicLogOut.h"

class C_BasicLog_LogOut_File : public C_BasicLog_LogOut {
public:
    enum : std::uint32_t {
        kModePlain = 0,
        kModeEncryptedZipped = 1,
        kModeEncrypted = 2,
    };
    // The password the logger's setting defaults to.
    static constexpr const char* kDefaultPassword = "QUILT";

    // name: the configured file; minSize/maxSize: bytes kept when cut back
    // and the size above which the file is cut back (no limit unless
    // minSize < maxSize); password: for the encrypted modes (UTF-8 text).
    C_BasicLog_LogOut_File(const std::string& name, int level, std::uint32_t minSize,
                           std::uint32_t maxSize, const std::string& password = kDefaultPassword);
    ~C_BasicLog_LogOut_File() override;
    C_BasicLog_LogOut_File(const C_BasicLog_LogOut_File&) = delete;
    C_BasicLog_LogOut_File& operator=(const C_BasicLog_LogOut_File&) = delete;

    int IsBlocked() override { return 0; }
    unsigned GetMaxDepth() override { return 255; }
    int GetLevel() override { return level_.load(std::memory_order_relaxed); }
    void SetLevel(int level) override { level_.store(level, std::memory_order_relaxed); }

    // Appends count UTF-16 units as they are (no line end added).
    void WriteRaw(const char16_t* text, std::size_t count);

    // The file lines go to (the working file in the encrypted modes).
    const std::string& FileName() const { return fileName_; }
    // The encrypted file; empty in plain mode.
    const std::string& PackedName() const { return packedName_; }
    std::uint32_t Mode() const { return mode_; }

    // The mode an extension gives (compared without regard to case).
    static std::uint32_t ModeForName(const std::string& name);
    // The folder working files live in: the user's internet cache folder.
    static std::string WorkingFolder();

    // Opens path for appending and returns the descriptor (-1 when the file
    // cannot be opened): writes the byte-order mark into a new (empty) file,
    // and cuts a file longer than maxSize back to less than minSize bytes,
    // starting at a full line (only when minSize < maxSize). privateFile
    // creates a new file readable by the user only.
    static int OpenForAppend(const std::string& path, std::uint32_t minSize,
                             std::uint32_t maxSize, bool privateFile);
    // Appends count units (as UTF-16 LE) to a descriptor from OpenForAppend,
    // writing again after a short write, at most maxAttempts writes in all.
    // Returns the number of writes used, or maxAttempts + 1 when the text
    // could not be written whole; the file is then set back to its length
    // before the call, so it never holds part of a line or of a character.
    static int AppendUnits(int fd, const char16_t* text, std::size_t count, int maxAttempts);

protected:
    void WriteLine(int level, std::string_view line) override;
    // Appends text to the file through OpenForAppend; false when lost.
    bool AppendText(const char16_t* text, std::size_t count);

    std::uint32_t MinSize() const { return minSize_; }
    std::uint32_t MaxSize() const { return maxSize_; }
    // The working file of the encrypted modes is created private.
    bool PrivateFile() const { return mode_ != kModePlain; }
    // Encrypts (and zips) the working file per the mode; runs once. Only the
    // process that created the output does this: a forked child leaves the
    // parent's files alone.
    void Close();
    // Leaves the working file for the next output of this name instead of
    // encrypting it (its writer may still be using it).
    void LeaveForNextRun() { closed_ = true; }
    bool InOwnerProcess() const;

private:
    void PrepareEncrypted(const std::string& configured);
    void WriteBanner();

    std::string fileName_;
    std::string packedName_;
    std::uint32_t mode_;
    std::atomic<int> level_;
    std::uint32_t minSize_;
    std::uint32_t maxSize_;
    std::string password_;
    std::string archiveName_;   // the ".ZIP" of the zipped mode
    pid_t ownerPid_;
    bool keepPacked_ = false;   // the packed file could not be decrypted
    bool keepArchive_ = false;  // the archive could not be unpacked
    bool closed_ = false;
    std::u16string scratch_;
};

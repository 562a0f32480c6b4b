// The contract of the external zip library KxZip_u.so: its one export,
// CreateZipInstance, the archiver object it returns (IKxZip) and the
// callback the caller passes in (IKxZipCallback). COM-style: objects are
// counted with AddRef/Release, results are HRESULTs (>= 0 success).
//
// Paths are UTF-8 with "/" as separator. Archives are standard zip files
// (deflate, ZIP64 when needed, UTF-8 names) that the usual unzip tools read.
//
// Threads: one archiver object is used by one thread at a time; callbacks
// come on the calling thread, inside the operation.
#pragma once

#include "port/com/Unknown.h"

// What the archiver is doing, told to the callback by SetMode before an
// operation's first callback; ResetMode follows at its end.
enum KxZipMode : int {
    kKxZipModeExtract = 1,
    kKxZipModeCompress = 2,
    kKxZipModeList = 3,
};

// Results of the archiver beyond the common codes (E_INVALIDARG for a bad
// argument, E_ABORT when the callback cancelled, E_OUTOFMEMORY).
// The archive cannot be opened, found or created.
inline constexpr HRESULT KXZIP_E_OPEN_ARCHIVE = static_cast<HRESULT>(0x80040201u);
// The archive is not a zip archive, is damaged or uses an unsupported method.
inline constexpr HRESULT KXZIP_E_BAD_ARCHIVE = static_cast<HRESULT>(0x80040202u);
// An entry would be written outside the destination folder (absolute path,
// "..", a drive name, a link): nothing of the archive is extracted.
inline constexpr HRESULT KXZIP_E_UNSAFE_ENTRY = static_cast<HRESULT>(0x80040203u);
// A file to be compressed is missing or cannot be read.
inline constexpr HRESULT KXZIP_E_READ_FILE = static_cast<HRESULT>(0x80040204u);
// An output file or folder cannot be written.
inline constexpr HRESULT KXZIP_E_WRITE_FILE = static_cast<HRESULT>(0x80040205u);

// Implemented by the caller. All results but OnProgress's are ignored.
class IKxZipCallback : public IUnknown {
public:
    virtual HRESULT SetMode(int mode) = 0;
    // value: percent done (0..100); done and total: bytes. A failure
    // cancels the operation.
    virtual HRESULT OnProgress(int value, double done, double total) = 0;
    virtual HRESULT ResetMode() = 0;
    // Extract: the entry's name and the path written. Compress: the source
    // path and the entry's name. List: the entry's name and "".
    virtual HRESULT OnFileName(const char* name, const char* alternative) = 0;

protected:
    ~IKxZipCallback() = default;
};

// {FF5DD7DA-67CD-4BC9-A720-30D129CB733B}
inline constexpr IID IID_IKxZipCallback{0xFF5DD7DA, 0x67CD, 0x4BC9,
                                        {0xA7, 0x20, 0x30, 0xD1, 0x29, 0xCB, 0x73, 0x3B}};
KX_DECLARE_IID(IKxZipCallback, IID_IKxZipCallback);

// The archiver. The callback may be null in every operation.
class IKxZip : public IUnknown {
public:
    // Extracts every entry below `destination` (an existing folder), making
    // sub-folders as needed and replacing files of the same name. Entry
    // names are checked before anything is written; files never follow a
    // link that is already in the destination.
    virtual HRESULT Extract(const char* archive, const char* destination, IKxZipCallback* callback) = 0;
    // Reports every entry's name through OnFileName.
    virtual HRESULT List(const char* archive, IKxZipCallback* callback) = 0;
    // Writes a new archive (replacing one of that name) with the files:
    // each text names a file (stored under its file name), a folder (its
    // files stored under the folder's name, recursively) or a pattern in its
    // last part ("logs/*.crp"; "*.*" means every file). Regular files only;
    // two entries of the same name are refused (E_INVALIDARG). The archive
    // appears only when complete.
    virtual HRESULT Compress(const char* archive, const char* const* files, int count,
                             IKxZipCallback* callback) = 0;

protected:
    ~IKxZip() = default;
};

// {3A8C5E21-9D47-4B6F-B1E0-6C2D8F4A9E15}
inline constexpr IID IID_IKxZip{0x3A8C5E21, 0x9D47, 0x4B6F,
                                {0xB1, 0xE0, 0x6C, 0x2D, 0x8F, 0x4A, 0x9E, 0x15}};
KX_DECLARE_IID(IKxZip, IID_IKxZip);

// The export: a new archiver with one reference, owned by the caller (null
// when memory runs out).
extern "C" {
using CreateZipInstanceFunction = IKxZip* (*)();
IKxZip* CreateZipInstance();
}
inline constexpr const char kCreateZipInstanceName[] = "CreateZipInstance";

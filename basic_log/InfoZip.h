// CInfoZip: the module's adapter to the external zip library KxZip_u, which
// the file log output uses to pack a ".CRP" file into a ".ZIP" archive and
// to restore it. The library is loaded when an operation needs it and
// unloaded when the operation ends; a missing library or export makes the
// operation fail (false), never throw.
//
// CInfoZip is also the library's callback (IKxZipCallback): it collects the
// names of the files written or packed, forwards progress to an optional
// progress function (none in this module) and dispatches the thread's
// waiting window messages on every progress report.
//
// Ownership: construction gives one reference to the creator. On the heap
// it is freed by its last Release; on the stack (the usual use) its creator
// never calls Release. The library only takes and releases references of
// its own during a call.
//
// Threads: used on the thread that closes the file output.
#pragma once

#include <string>
#include <vector>

#include "kxzip/KxZip.h"

class CInfoZip : public IKxZipCallback {
public:
    // Asked during packing: answer 0 to cancel.
    using ProgressFunction = int (*)(void* state, int value, double done, double total);
    struct ProgressState {
        ProgressFunction function = nullptr;
        void* context = nullptr;
        int answer = 1;  // the function's last answer
        double done = 0;
        double total = 0;
    };

    CInfoZip();
    CInfoZip(const CInfoZip&) = delete;
    CInfoZip& operator=(const CInfoZip&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetMode(int mode) override;
    HRESULT OnProgress(int value, double done, double total) override;
    HRESULT ResetMode() override;
    HRESULT OnFileName(const char* name, const char* alternative) override;
    virtual ~CInfoZip();
    // Forgets the progress of an earlier operation (the function stays).
    virtual void ClearProgress();

    // Packs the files into a new archive. One file: its text must not be
    // empty, and "*.*" (any case) means every file of the current folder.
    bool Zip(const std::string& archive, const std::vector<std::string>& files);
    // Extracts the archive into the destination folder (default: the current
    // folder; created when missing). An archive named without a folder is
    // looked for in the destination.
    bool Unzip(const std::string& archive, const std::string& destination);

    void SetProgressFunction(ProgressFunction function, void* context);
    // The names collected by OnFileName, in order.
    const std::vector<std::string>& FileNames() const { return fileNames_; }
    int Mode() const { return mode_; }

private:
    ULONG refs_ = 1;
    int mode_ = 0;
    std::vector<std::string> fileNames_;
    ProgressState progress_;
};

// The plug-in's HTTP client object. It carries the state of the current
// transfer and what the next request sends (extra header lines, body prefix
// and suffix, user agent, multipart boundary, mandant); the request
// operations run on it, and the community object and the embedded browser
// derive from it. COM-style: reference count 1 after construction, deleted
// when Release brings it to 0. Used on the host's UI thread; only the
// process-wide registry of live objects is locked.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "nuf/KxNetworkStatistics.h"
#include "nuf/KxNotifyStatus.h"

class CKxHttpFile;

// Status of one local file as the upload knows it.
struct KxFileStatus {
    std::int64_t creationTime = 0;
    std::int64_t modificationTime = 0;
    std::int64_t accessTime = 0;
    std::int64_t size = 0;
    std::uint8_t attributes = 0;
    std::string fullName;  // at most 260 characters
};

struct KxTransferStatus {
    CKxHttpFile* owner = nullptr;
    std::string url;
    std::string folder;    // folder of the uploaded file (uploads only)
    std::string fileName;  // uploaded file's name, or the URL path's file name
    KxFileStatus fileStatus;
    std::int64_t bytesDone = 0;
    std::int64_t bytesExpected = 0;  // 0 when unknown
    std::int32_t percent = 0;
    std::string remainingTime;  // "%02d:%02d:%02d"
    std::string rate;           // ends in "/s", or empty
};

class CKxHttpFile : public IKxNotifyStatus {
public:
    CKxHttpFile();
    CKxHttpFile(const CKxHttpFile&) = delete;
    CKxHttpFile& operator=(const CKxHttpFile&) = delete;

    // Answers only the IKxNotifyStatus id (not IUnknown's).
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Forward to the status sink (when set and percent is not 0): its
    // NotifyStatusEx when it has one, else the same notification.
    HRESULT NotifyDownloadStatus(CKxHttpFile* sender, std::uint8_t percent, std::uint8_t total) override;
    HRESULT NotifyUploadStatus(CKxHttpFile* sender, std::uint8_t percent, std::uint8_t total) override;
    virtual ~CKxHttpFile();

    // Clears the transfer state before an API call or upload: percent, byte
    // counts, texts, file status and name, extra headers, body prefix and
    // suffix, resume offset. URL and folder stay.
    void ResetTransfer();
    // Adds a header line for the next request (CR LF appended when missing);
    // an empty line is ignored.
    void AddRequestHeader(const std::string& line);
    // Mandant name in lower case; "calyra" when name is empty.
    void SetMandant(const std::string& name);
    // Sets (or clears, with null) the receiver of forwarded notifications.
    void SetStatusSink(IKxNotifyStatus* sink);

    // After each block of a transfer: counts the bytes, updates percent,
    // rate and remaining time, and notifies (when the interval has run out
    // and percent is not 0, or at 100 %). A negative notification result is
    // returned and ends the transfer.
    HRESULT ReportUploadProgress(std::int64_t blockBytes, CKxNetworkStatistics& statistics);

    KxTransferStatus& TransferStatus() { return transfer_; }
    const std::vector<std::string>& ExtraHeaders() const { return ExtraHeaders_; }
    // All extra header lines joined, as a request takes them.
    std::string ExtraHeaderText() const;

    // Process-wide host lists, emptied when the last client object goes.
    static bool IsCheckedHost(const std::string& host);
    static void AddCheckedHost(const std::string& host);
    static bool IsVerifiedHttpsHost(const std::string& host);
    static void AddVerifiedHttpsHost(const std::string& host);
    // Number of live client objects.
    static std::size_t LiveObjectCount();

    std::string BodyPrefix;
    std::string BodySuffix;
    std::string UserAgent;
    std::string Boundary;
    std::string Mandant;
    std::int64_t ResumeOffset = 0;

protected:
    std::vector<std::string> ExtraHeaders_;

private:
    HRESULT Forward(bool upload, CKxHttpFile* sender, std::uint8_t percent);

    std::atomic<std::int32_t> refCount_{1};
    IKxNotifyStatus* statusSink_ = nullptr;
    KxTransferStatus transfer_;
};

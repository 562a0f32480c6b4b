/*
 * Keeps the state of one transfer and passes its progress to a status sink. Before a request,
 * ResetTransfer empties the old state and AddRequestHeader collects lines; during an upload,
 * ReportUploadProgress updates the counts and notifies through NotifyUploadStatus, which ends in
 * Forward. Each object enters itself in a shared registry on construction and leaves it on
 * destruction; the host lists live beside that registry and last until it is empty.
 */
#include "nuf/KxHttpFile.h"

#include <algorithm>

#include "basic_log/KxTracedLock.h"
#include "nuf/KxSystemInfo.h"
#include "nuf/KxGlobalSystem.h"
#include "port/text/Text.h"

namespace {

// Shared by all client objects. The registry is changed under its lock; the
// host lists are read and extended on the UI thread.
struct SharedState {
    CKxCriticalSection lock;
    std::vector<CKxHttpFile*> live;
    std::vector<std::string> checkedHosts;
    std::vector<std::string> verifiedHttpsHosts;
};

SharedState& Shared() {
    static SharedState* state = new SharedState;  // outlives static destruction
    return *state;
}

bool Contains(const std::vector<std::string>& list, const std::string& host) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& h) { return port::EqualsNoCase(h, host); });
}

}  // namespace

CKxHttpFile::CKxHttpFile() {
    transfer_.owner = this;
    UserAgent = GetUserAgent();
    Boundary = NewGuidText();
    // A multipart body needs a boundary, so a fixed text serves when no GUID text is available.
    if (Boundary.empty()) Boundary = "119281817426312";
    {
        CKxTracedLock lock(__FILE__, __LINE__, &Shared().lock, true);
        Shared().live.push_back(this);
    }
    SetMandant("");
}

CKxHttpFile::~CKxHttpFile() {
    {
        CKxTracedLock lock(__FILE__, __LINE__, &Shared().lock, true);
        auto& live = Shared().live;
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
        // The last object to go takes the host lists with it, so hosts are checked afresh by the
        // next one.
        if (live.empty()) {
            Shared().checkedHosts.clear();
            Shared().verifiedHttpsHosts.clear();
        }
    }
    if (statusSink_ != nullptr) statusSink_->Release();
}

HRESULT CKxHttpFile::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_NOINTERFACE;
    if (iid == IID_IKxNotifyStatus) {
        *object = static_cast<IKxNotifyStatus*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CKxHttpFile::AddRef() { return static_cast<ULONG>(++refCount_); }

ULONG CKxHttpFile::Release() {
    // The new count is kept in a local variable because no member may be read after the delete.
    const std::int32_t count = --refCount_;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

// Returns the sink's answer, or S_OK when nothing is sent. A sink with the extended interface gets
// this object's transfer status, but not whether it is an upload or a download. The total passed
// on is 100 in every case, whatever total the caller gave.
HRESULT CKxHttpFile::Forward(bool upload, CKxHttpFile* sender, std::uint8_t percent) {
    if (statusSink_ == nullptr || percent == 0) return S_OK;
    void* ex = nullptr;
    if (SUCCEEDED(statusSink_->QueryInterface(IID_IKxNotifyStatusEx, &ex)) && ex != nullptr) {
        auto* sinkEx = static_cast<IKxNotifyStatusEx*>(ex);
        const HRESULT hr = sinkEx->NotifyStatusEx(sender, percent, 100, &transfer_);
        // Gives back the reference that QueryInterface added; the sink itself stays held by
        // statusSink_.
        sinkEx->Release();
        return hr;
    }
    return upload ? statusSink_->NotifyUploadStatus(sender, percent, 100)
                  : statusSink_->NotifyDownloadStatus(sender, percent, 100);
}

HRESULT CKxHttpFile::NotifyDownloadStatus(CKxHttpFile* sender, std::uint8_t percent, std::uint8_t) {
    return Forward(false, sender, percent);
}

HRESULT CKxHttpFile::NotifyUploadStatus(CKxHttpFile* sender, std::uint8_t percent, std::uint8_t) {
    return Forward(true, sender, percent);
}

void CKxHttpFile::SetStatusSink(IKxNotifyStatus* sink) {
    // The new sink is referenced before the old one is released, so setting the same sink again
    // can't bring its count to 0 in between.
    if (sink != nullptr) sink->AddRef();
    if (statusSink_ != nullptr) statusSink_->Release();
    statusSink_ = sink;
}

// Call this before AddRequestHeader and before setting the body texts or ResumeOffset, since it
// would wipe them.
void CKxHttpFile::ResetTransfer() {
    transfer_.percent = 0;
    transfer_.bytesDone = 0;
    transfer_.remainingTime.clear();
    transfer_.rate.clear();
    transfer_.bytesExpected = 0;
    transfer_.fileStatus = KxFileStatus{};
    transfer_.fileName.clear();
    ExtraHeaders_.clear();
    BodyPrefix.clear();
    BodySuffix.clear();
    ResumeOffset = 0;
}

void CKxHttpFile::AddRequestHeader(const std::string& line) {
    if (line.empty()) return;
    // A text that already holds CR LF is stored as it is, so several lines may come in one text
    // that ends in CR LF.
    if (line.find("\r\n") == std::string::npos)
        ExtraHeaders_.push_back(line + "\r\n");
    else
        ExtraHeaders_.push_back(line);
}

std::string CKxHttpFile::ExtraHeaderText() const {
    std::string text;
    for (const std::string& line : ExtraHeaders_) text += line;
    return text;
}

void CKxHttpFile::SetMandant(const std::string& name) {
    Mandant = port::AsciiLower(name.empty() ? std::string("calyra") : name);
}

HRESULT CKxHttpFile::ReportUploadProgress(std::int64_t blockBytes, CKxNetworkStatistics& statistics) {
    transfer_.bytesDone += blockBytes;
    // Whole percents, rounded down: 300 of 1200 bytes give 25, and 1199 give 99, so 100 is not
    // reported before the last byte. With an unknown size percent stays 0 and no notification goes
    // out.
    transfer_.percent = transfer_.bytesExpected > 0
                            ? static_cast<std::int32_t>(transfer_.bytesDone * 100 / transfer_.bytesExpected)
                            : 0;
    statistics.Update(transfer_.bytesDone);
    transfer_.remainingTime = statistics.RemainingTimeText();
    transfer_.rate = statistics.RateText();
    const auto percent = static_cast<std::uint8_t>(transfer_.percent);
    if ((statistics.TimerElapsed() && percent != 0) || transfer_.percent == 100)
        return NotifyUploadStatus(transfer_.owner, percent, 100);
    return S_OK;
}

bool CKxHttpFile::IsCheckedHost(const std::string& host) { return Contains(Shared().checkedHosts, host); }

void CKxHttpFile::AddCheckedHost(const std::string& host) {
    // Hosts compare without regard to case, so another spelling of a listed host adds no second
    // entry.
    if (!IsCheckedHost(host)) Shared().checkedHosts.push_back(host);
}

bool CKxHttpFile::IsVerifiedHttpsHost(const std::string& host) {
    return Contains(Shared().verifiedHttpsHosts, host);
}

void CKxHttpFile::AddVerifiedHttpsHost(const std::string& host) {
    if (!IsVerifiedHttpsHost(host)) Shared().verifiedHttpsHosts.push_back(host);
}

std::size_t CKxHttpFile::LiveObjectCount() {
    CKxTracedLock lock(__FILE__, __LINE__, &Shared().lock, true);
    return Shared().live.size();
}

// Progress notifications of the HTTP client. During a transfer the client
// calls NotifyUploadStatus / NotifyDownloadStatus on itself with the percent
// done (0..100) and the total (always 100); a negative result cancels the
// transfer, which then fails with exactly that result. The slots after
// IUnknown's are part of the community's table that hosts see.
#pragma once

#include <cstdint>

#include "calyranuf/Com.h"

class CKxHttpFile;
struct KxTransferStatus;

// {D15F028E-5229-4D61-A0E7-3FD64860C9DB}
inline constexpr IID IID_IKxNotifyStatus{0xD15F028E, 0x5229, 0x4D61,
                                         {0xA0, 0xE7, 0x3F, 0xD6, 0x48, 0x60, 0xC9, 0xDB}};
// {803EA36A-41F3-47A9-8841-ECF6B46DF9B2}
inline constexpr IID IID_IKxNotifyStatusEx{0x803EA36A, 0x41F3, 0x47A9,
                                           {0x88, 0x41, 0xEC, 0xF6, 0xB4, 0x6D, 0xF9, 0xB2}};

class IKxNotifyStatus : public IUnknown {
public:
    virtual HRESULT NotifyDownloadStatus(CKxHttpFile* sender, std::uint8_t percent, std::uint8_t total) = 0;
    virtual HRESULT NotifyUploadStatus(CKxHttpFile* sender, std::uint8_t percent, std::uint8_t total) = 0;

protected:
    ~IKxNotifyStatus() = default;
};

// Asked of a status sink: the same notification with the sender's transfer
// status record.
class IKxNotifyStatusEx : public IUnknown {
public:
    virtual HRESULT NotifyStatusEx(CKxHttpFile* sender, std::uint8_t percent, std::uint8_t total,
                                   const KxTransferStatus* status) = 0;

protected:
    ~IKxNotifyStatusEx() = default;
};

// CKxUserData: the per-user store of remembered sign-in data, one record per
// community service ("slot"): user name, password and two further texts.
//
// Where and how records are kept is shared with other programs that use the
// same store, so it is fixed: under HKEY_CURRENT_USER
//   Software\Calyra\{D91A2B21-9F76-4687-8CD2-3BCD1EA2B35A}\<vendor>\<slot>
// four REG_BINARY values of 1,024 bytes each (one per text, 512 UTF-16 units
// zero-filled after the text), every byte i XORed with the low byte of
// character i mod length of the scramble key. Reading also accepts values of
// 512 bytes as 8-bit text in the ANSI code page; a value of any other size or
// of a type other than REG_BINARY reads as an empty text.
//
// The scramble only keeps the texts from being readable at a glance; it is
// no protection against anyone who can read the registry database, which is
// why that file is readable by its owner only (port/registry).
//
// Objects are COM-style: the count is 1 after construction and the object
// deletes itself when Release brings it to 0. One object serves one sign-in
// step on the calling thread; all state is in the registry. Registry failures
// are results, nothing is logged (the texts are secrets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "calyranuf/Com.h"
#include "calyranuf/CredentialsRecord.h"
#include "calyranuf/UserDataCB.h"

// {A49D3E64-01D0-4C83-B81D-5623919B4ECC}
inline constexpr IID IID_IKxUserData{0xA49D3E64, 0x01D0, 0x4C83,
                                     {0xB8, 0x1D, 0x56, 0x23, 0x91, 0x9B, 0x4E, 0xCC}};

// The store's interface, in its slot order (the destructor has its place in
// the table between the third unsupported operation and GetVendorName).
// Slot names are UTF-8. The callback is the host's (calyranuf/UserDataCB.h):
// the store keeps the last one given and never calls it; it is not owned.
class IKxUserData : public IUnknown {
public:
    // Reads the stored record of slotName into record's four texts: 0 when a
    // complete record was read, 1 when none is stored (record unchanged).
    // keyFlag 0, keyText null and flags 1 are the only values defined; any
    // other gives E_INVALIDARG, as does a null record.
    virtual HRESULT LoadRecord(IKxUserDataCB* callback, CredentialsRecord* record, int keyFlag,
                               const char* slotName, const char* keyText, std::uint32_t flags) = 0;
    // Deletes the slot's key with its sub-keys; for a name that is no slot of
    // the table, the four values of the vendor folder key. S_OK or E_FAIL.
    virtual HRESULT DeleteRecord(IKxUserDataCB* callback, const char* slotName) = 0;
    // Writes the record's four texts (creating the key): S_OK, E_FAIL when a
    // write fails (the later values are then not written), E_INVALIDARG for
    // a null record.
    virtual HRESULT SaveRecord(IKxUserDataCB* callback, const CredentialsRecord* record,
                               const char* slotName) = 0;
    virtual HRESULT Unsupported1() = 0;
    virtual HRESULT Unsupported2() = 0;
    // The table's name for slotId, cut to capacity - 1 bytes (never inside a
    // character) and terminated: S_OK; E_FAIL for an id not in the table,
    // E_INVALIDARG without buffer or capacity.
    virtual HRESULT GetSlotName(std::uint32_t slotId, char* buffer, std::uint32_t capacity) = 0;
    virtual HRESULT Unsupported3() = 0;

protected:
    virtual ~IKxUserData() = default;

public:
    // "calyra".
    virtual void GetVendorName(std::string& text) = 0;
    // An empty text.
    virtual void GetEmptyText(std::string& text) = 0;
    virtual void NoOperation1() = 0;
    virtual void NoOperation2() = 0;
    // The id of a slot name, compared without regard to case: S_OK, or
    // E_FAIL when the name is not in the table (E_INVALIDARG for null).
    virtual HRESULT GetSlotId(const char* slotName, std::uint32_t* slotId) = 0;
};

class CKxUserData final : public IKxUserData {
public:
    CKxUserData();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT LoadRecord(IKxUserDataCB* callback, CredentialsRecord* record, int keyFlag,
                       const char* slotName, const char* keyText, std::uint32_t flags) override;
    HRESULT DeleteRecord(IKxUserDataCB* callback, const char* slotName) override;
    HRESULT SaveRecord(IKxUserDataCB* callback, const CredentialsRecord* record,
                       const char* slotName) override;
    HRESULT Unsupported1() override { return E_FAIL; }
    HRESULT Unsupported2() override { return E_FAIL; }
    HRESULT GetSlotName(std::uint32_t slotId, char* buffer, std::uint32_t capacity) override;
    HRESULT Unsupported3() override { return E_FAIL; }
    void GetVendorName(std::string& text) override;
    void GetEmptyText(std::string& text) override;
    void NoOperation1() override {}
    void NoOperation2() override {}
    HRESULT GetSlotId(const char* slotName, std::uint32_t* slotId) override;

    // The last callback given to a record operation (null before the first).
    IKxUserDataCB* Callback() const { return callback_; }
    // The registry key path of a slot, ending in a backslash (for a name that
    // is no slot of the table: the vendor folder key).
    std::string SlotKeyPath(const char* slotName);

private:
    // The vendor folder key of a slot and the slot's key name below it
    // (empty for a name that is no slot of the table).
    struct SlotLocation {
        std::string vendorKey;
        std::string slotName;
    };

    ~CKxUserData() override;
    void Remember(IKxUserDataCB* callback);
    SlotLocation Locate(const char* slotName);

    ULONG refCount_ = 1;
    IKxUserDataCB* callback_ = nullptr;
};

// One row of the built-in slot table.
struct KxUserDataSlot {
    std::uint32_t id;
    const char* name;  // at most 127 characters
};
// The 30 rows: ids 1 to 28, 30 and 31; id 1 has the empty name and this
// plug-in's service is (16, "klipvaart").
std::span<const KxUserDataSlot> UserDataSlotTable();

// The value names of the four texts, in record order.
inline constexpr const char* kUserDataValueNames[4] = {
    "{1EA0D72D-B1A0-4faf-A377-9A17F19A38FF}",  // user name
    "{92F76778-FA0F-487c-AE43-6DE537FF22DF}",  // password
    "{74F99381-0024-402a-BDC3-77733FAE4B60}",  // third text
    "{CDEA1E68-F7CF-498b-9562-FE6FE07A40AF}",  // fourth text
};
inline constexpr const char* kUserDataRootKey =
    "Software\\Calyra\\{D91A2B21-9F76-4687-8CD2-3BCD1EA2B35A}";
inline constexpr const char* kUserDataVendor = "calyra";

// Settings of the store (section, key, default). The default key must never
// change: records already stored are read back with it.
inline constexpr const char* kUserDataSection = "userdata";
inline constexpr const char* kUserDataScrambleKeyName = "scramblekey";
inline constexpr const char* kDefaultUserDataScrambleKey = "{6E3B9C41-7A2D-4F58-B0C6-19D4E82A5F37}";

// The scramble key in use: the setting of the module's settings reader, or
// the default when it is unset or empty.
std::string UserDataScrambleKey();
// XORs every byte i of data with the low byte of UTF-16 unit i mod length
// of key (its own inverse). An empty key leaves data as it is.
void ScrambleUserData(std::span<std::uint8_t> data, const std::string& key);

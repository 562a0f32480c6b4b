/*
 * Keeps four-text credential records in the registry under HKEY_CURRENT_USER, one place per slot,
 * with the stored bytes XORed with a configurable key. Load, save and delete find the place
 * through Locate, which maps a slot name to a vendor folder and a slot folder. Saving scrambles
 * each fixed-size field and writes it as binary; loading reverses that and also accepts a shorter
 * ANSI form. The scramble key is fetched again on each load and save, so a record reads back
 * correctly only while that setting is unchanged.
 */
#include "nuf/KxUserData.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "nuf/KxApp.h"
#include "nuf/KxIniParser.h"
#include "nuf/KxRegistryHelper.h"
#include "port/text/Text.h"

namespace {

constexpr std::size_t kTextBytes = 1024;
// A text field is 1024 bytes, which makes 512 UTF-16 units. The ANSI form is 512 bytes long, so
// the byte count alone tells the two forms apart.
constexpr std::size_t kTextUnits = kTextBytes / 2;
constexpr std::size_t kAnsiBytes = 512;

// Vendor folder of the slot with id 3, whose data another vendor keeps.
constexpr const char* kPartnerVendor = "calyra-partner";

constexpr KxUserDataSlot kSlots[] = {
    {1, ""},
    {2, "beeldbank-classic"},
    {3, "filmhuis"},
    {4, "vlogwerf"},
    {5, "beeldbank"},
    {6, "clipstroom"},
    {7, "kijkhoek"},
    {8, "filmrol"},
    {9, "schermlicht"},
    {10, "beeldpost"},
    {11, "vidkade"},
    {12, "draaiboek"},
    {13, "lensveld"},
    {14, "montagehuis"},
    {15, "kortfilm"},
    {16, "klipvaart"},
    {17, "spoelbak"},
    {18, "filmzolder"},
    {19, "beeldruimte"},
    {20, "clipwerk"},
    {21, "kaderhaven"},
    {22, "toneelnet"},
    {23, "opnamehof"},
    {24, "beeldmolen"},
    {25, "zenderplein"},
    {26, "filmkaart"},
    {27, "studioweg"},
    {28, "projectiezaal"},
    {30, "clipkluis"},
    {31, "videodijk"},
};
static_assert(std::size(kSlots) == 30, "the slot table has 30 rows");

// Ids cannot serve as table indexes because they have a gap: 28 is followed by 30. An id without a
// row gives null.
const KxUserDataSlot* FindSlotById(std::uint32_t id) {
    for (const KxUserDataSlot& slot : kSlots)
        if (slot.id == id) return &slot;
    return nullptr;
}

const KxUserDataSlot* FindSlotByName(std::string_view name) {
    for (const KxUserDataSlot& slot : kSlots)
        if (port::EqualsNoCase(slot.name, name)) return &slot;
    return nullptr;
}

std::string_view View(const char* text) { return text ? std::string_view(text) : std::string_view(); }

std::string ScrambleKeySetting() {
    return KxSettings().GetString(kUserDataSection, kUserDataScrambleKeyName, kDefaultUserDataScrambleKey);
}

// Turns one stored value into a record text field of 512 units.
void DecodeText(const port::RegValue& value, const std::string& key, char16_t* field) {
    // Clearing the field first makes a value of another type or size decode to empty text; the
    // caller gets no error for it.
    std::memset(field, 0, kTextBytes);
    if (value.type != port::REG_BINARY) return;
    std::vector<std::uint8_t> bytes = value.data;
    if (bytes.size() == kTextBytes) {
        ScrambleUserData(bytes, key);
        std::memcpy(field, bytes.data(), kTextBytes);
        // Keep the field terminated, and never end it on half a surrogate pair.
        if (field[kTextUnits - 1] != 0) {
            // The last unit, index 511, becomes the terminator. If index 510 holds the first half
            // of a surrogate pair, its second half was the unit just overwritten, so it is cleared
            // too.
            field[kTextUnits - 1] = 0;
            if (field[kTextUnits - 2] >= 0xD800 && field[kTextUnits - 2] <= 0xDBFF)
                field[kTextUnits - 2] = 0;
        }
    } else if (bytes.size() == kAnsiBytes) {
        ScrambleUserData(bytes, key);
        // The terminator was scrambled along with the text, so it can be searched for only after
        // unscrambling. Without a zero byte all 512 bytes are taken as text.
        const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        const std::string ansi(bytes.begin(), end);
        port::CopyToFixed(port::AnsiToUtf8(ansi), field, kTextBytes);
    }
}

}  // namespace

std::span<const KxUserDataSlot> UserDataSlotTable() { return kSlots; }

std::string UserDataScrambleKey() {
    std::string key = ScrambleKeySetting();
    // An empty setting is replaced by the default here, so that loading and saving settle on the
    // same key.
    return key.empty() ? std::string(kDefaultUserDataScrambleKey) : key;
}

// XOR undoes itself, so the same call scrambles and unscrambles. The key repeats over the data,
// and only the low byte of each UTF-16 unit counts: with key "AB", bytes 0, 2, 4 use 0x41 and
// bytes 1, 3, 5 use 0x42, so 0x61 at position 0 becomes 0x20 and a second pass restores 0x61.
void ScrambleUserData(std::span<std::uint8_t> data, const std::string& key) {
    const std::u16string units = port::Utf8ToUtf16(key);
    // An empty key leaves the data as it is and would otherwise make the modulo below divide by
    // zero.
    if (units.empty()) return;
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] ^= static_cast<std::uint8_t>(units[i % units.size()] & 0xFF);
}

CKxUserData::CKxUserData() = default;
CKxUserData::~CKxUserData() = default;

HRESULT CKxUserData::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IKxUserData) {
        *object = static_cast<IKxUserData*>(this);
        // The pointer handed out carries its own reference, which the caller has to give back with
        // Release.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CKxUserData::AddRef() { return ++refCount_; }

ULONG CKxUserData::Release() {
    // The count is copied because no member may be read after delete this. The object must
    // therefore have been created with new.
    const ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
}

void CKxUserData::Remember(IKxUserDataCB* callback) {
    // A null callback keeps the one remembered earlier; it does not clear it.
    if (callback) callback_ = callback;
}

void CKxUserData::GetVendorName(std::string& text) { text = kUserDataVendor; }

void CKxUserData::GetEmptyText(std::string& text) { text.clear(); }

HRESULT CKxUserData::GetSlotName(std::uint32_t slotId, char* buffer, std::uint32_t capacity) {
    if (!buffer || capacity == 0) return E_INVALIDARG;
    const KxUserDataSlot* slot = FindSlotById(slotId);
    if (!slot) return E_FAIL;
    std::string_view name = slot->name;
    // One byte is reserved for the terminator, and the zero capacity refused above would wrap
    // around here. A name that is too long is shortened and still returns S_OK: "filmhuis" with
    // capacity 5 gives "film".
    std::size_t length = std::min<std::size_t>(name.size(), capacity - 1);
    // Step back over continuation bytes so no character is cut in two.
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    return S_OK;
}

HRESULT CKxUserData::GetSlotId(const char* slotName, std::uint32_t* slotId) {
    if (!slotName || !slotId) return E_INVALIDARG;
    const KxUserDataSlot* slot = FindSlotByName(slotName);
    if (!slot) return E_FAIL;
    *slotId = slot->id;
    return S_OK;
}

CKxUserData::SlotLocation CKxUserData::Locate(const char* slotName) {
    // A null, empty or unknown name ends with no slot, and the location is then the vendor folder
    // itself.
    const KxUserDataSlot* slot = View(slotName).empty() ? nullptr : FindSlotByName(View(slotName));
    SlotLocation where;
    // Slot 2 is stored in the folder of slot 5, so "beeldbank-classic" and "beeldbank" share one
    // record: saving or deleting through either name affects both. The lookup cannot return null
    // while row 5 is in the table.
    if (slot) where.slotName = slot->id == 2 ? FindSlotById(5)->name : slot->name;
    std::string vendor;
    GetVendorName(vendor);
    if (vendor.empty()) vendor = kUserDataVendor;
    // This comes after the general vendor choice so that it wins for slot 3.
    if (slot && slot->id == 3) vendor = kPartnerVendor;
    where.vendorKey = std::string(kUserDataRootKey) + "\\" + vendor;
    return where;
}

// The path ends in a backslash with or without a slot folder. DeleteRecord builds its own path
// without it.
std::string CKxUserData::SlotKeyPath(const char* slotName) {
    const SlotLocation where = Locate(slotName);
    std::string path = where.vendorKey + "\\";
    if (!where.slotName.empty()) path += where.slotName + "\\";
    return path;
}

HRESULT CKxUserData::LoadRecord(IKxUserDataCB* callback, CredentialsRecord* record, int keyFlag,
                                const char* slotName, const char* keyText, std::uint32_t flags) {
    Remember(callback);
    // Only one combination is accepted: keyFlag 0, no keyText and flags 1. The callback has been
    // remembered by then even if the call is refused.
    if (!record || keyFlag != 0 || keyText != nullptr || flags != 1) return E_INVALIDARG;
    const std::string path = SlotKeyPath(slotName);
    const std::string key = UserDataScrambleKey();
    CRegistry registry(port::HKEY_CURRENT_USER);

    // Read into a copy so that an incomplete record leaves the caller's as it was.
    CredentialsRecord loaded = *record;
    char16_t* fields[4] = {loaded.userName, loaded.password, loaded.thirdText, loaded.fourthText};
    // The first three values are required. A missing or zero-length one returns 1, which is not
    // negative and so passes a SUCCEEDED test; callers have to compare with S_OK to know that the
    // record was filled.
    for (int i = 0; i < 3; ++i) {
        port::RegValue value;
        if (!registry.ReadValue(path.c_str(), kUserDataValueNames[i], value) || value.data.empty())
            return 1;
        DecodeText(value, key, fields[i]);
    }
    // The fourth value is optional. When it cannot be read, the field receives the scramble key in
    // use; when it exists in a form DecodeText does not accept, the field is empty instead.
    port::RegValue fourth;
    if (registry.ReadValue(path.c_str(), kUserDataValueNames[3], fourth))
        DecodeText(fourth, key, loaded.fourthText);
    else
        port::CopyToFixed(key, loaded.fourthText, kTextBytes);
    // Only the four texts are copied back, so whatever else the caller's record holds is not
    // touched.
    std::memcpy(record->userName, loaded.userName, kTextBytes);
    std::memcpy(record->password, loaded.password, kTextBytes);
    std::memcpy(record->thirdText, loaded.thirdText, kTextBytes);
    std::memcpy(record->fourthText, loaded.fourthText, kTextBytes);
    return S_OK;
}

HRESULT CKxUserData::SaveRecord(IKxUserDataCB* callback, const CredentialsRecord* record,
                                const char* slotName) {
    Remember(callback);
    if (!record) return E_INVALIDARG;
    const std::string path = SlotKeyPath(slotName);
    const std::string key = UserDataScrambleKey();
    CRegistry registry(port::HKEY_CURRENT_USER);
    const char16_t* fields[4] = {record->userName, record->password, record->thirdText,
                                 record->fourthText};
    std::array<std::uint8_t, kTextBytes> bytes;
    for (int i = 0; i < 4; ++i) {
        // The scrambling works on this copy because the caller's record is const. The whole field
        // is stored, not just the text up to its terminator, which gives the 1024 bytes DecodeText
        // expects.
        std::memcpy(bytes.data(), fields[i], kTextBytes);
        ScrambleUserData(bytes, key);
        // The first failed write ends the save; values written before it stay in the registry.
        if (!registry.WriteBinary(path.c_str(), kUserDataValueNames[i], bytes.data(), bytes.size()))
            return E_FAIL;
    }
    return S_OK;
}

HRESULT CKxUserData::DeleteRecord(IKxUserDataCB* callback, const char* slotName) {
    Remember(callback);
    const SlotLocation where = Locate(slotName);
    CRegistry registry(port::HKEY_CURRENT_USER);
    if (!where.slotName.empty()) {
        const std::string path = where.vendorKey + "\\" + where.slotName;
        // This removes the slot's whole key with anything stored below it, not only the four
        // values.
        return registry.DeleteKey(path.c_str()) ? S_OK : E_FAIL;
    }
    // No slot of the table: the record lives in the vendor folder key itself,
    // whose slot keys must stay; only its four values go.
    bool deleted = false;
    // The call stands left of || so that it runs for each name; the other way round, the first
    // success would skip the rest. One deleted value is enough for S_OK.
    for (const char* name : kUserDataValueNames)
        deleted = registry.DeleteValue(where.vendorKey.c_str(), name) || deleted;
    return deleted ? S_OK : E_FAIL;
}

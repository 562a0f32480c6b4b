// The records of the host contract byte for byte: every field at the offset
// and with the size the other side of the contract reads, and text written at
// a raw byte offset read back through the field that lives there.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "calyranuf/CalyraNuf.h"

namespace {

// Compares the compiled layout of the contract's records with literal offsets and sizes, so that a
// reordered field, a changed array length or new padding fails by name. One table covers single
// fields, a second covers whole records and the size constants. Two further tests fill a raw byte
// block at literal offsets, copy it over a record and read it back through the fields, which also
// proves the element stride inside the arrays.
struct FieldRow {
    const char* name;
    std::size_t actualOffset;
    std::size_t expectedOffset;
    std::size_t actualSize;
    std::size_t expectedSize;
};

// Builds one row from the compiler's view and the expected numbers. KX_FIELD(CommunityData,
// communityId, 260, 4) gets the name "CommunityData.communityId", used as the trace text on
// failure.
#define KX_FIELD(Record, field, offset, size) \
    FieldRow{#Record "." #field, offsetof(Record, field), offset, sizeof(Record::field), size}

TEST(RecordLayout, FieldsSitAtTheirContractOffsets) {
    // The numbers chain: categories start at 264 and take 100 entries of 516 bytes, 51600 in all,
    // so languages start at 51864. Text sizes are in bytes, so 512 means 256 UTF-16 units. The
    // data pointer of HostValueBuffer sits at the pointer size because the 4-byte capacity before
    // it is padded up to pointer alignment.
    const std::vector<FieldRow> rows = {
        KX_FIELD(CommunityData, size, 0, 4),
        KX_FIELD(CommunityData, displayName, 4, 256),
        KX_FIELD(CommunityData, communityId, 260, 4),
        KX_FIELD(CommunityData, categories, 264, 51600),
        KX_FIELD(CommunityData, languages, 51864, 2600),
        KX_FIELD(CategoryEntry, title, 0, 512),
        KX_FIELD(CategoryEntry, id, 512, 4),
        KX_FIELD(LanguageEntry, name, 0, 256),
        KX_FIELD(LanguageEntry, lcid, 256, 4),
        KX_FIELD(UploadRecord, size, 0, 4),
        KX_FIELD(UploadRecord, title, 4, 512),
        KX_FIELD(UploadRecord, description, 516, 2048),
        KX_FIELD(UploadRecord, tags, 2564, 512),
        KX_FIELD(UploadRecord, categoryId, 3076, 4),
        KX_FIELD(UploadRecord, reserved, 3080, 8),
        KX_FIELD(UploadRecord, filePath, 3088, 2 * kUploadPathUnits),
        KX_FIELD(CredentialsRecord, size, 0, 4),
        KX_FIELD(CredentialsRecord, userName, 4, 1024),
        KX_FIELD(CredentialsRecord, password, 1028, 1024),
        KX_FIELD(CredentialsRecord, thirdText, 2052, 1024),
        KX_FIELD(CredentialsRecord, fourthText, 3076, 1024),
        KX_FIELD(CredentialsRecord, value, 4100, 4),
        KX_FIELD(LoginDialogCredentials, size, 0, 4),
        KX_FIELD(LoginDialogCredentials, userName, 4, 1024),
        KX_FIELD(LoginDialogCredentials, password, 1028, 1024),
        KX_FIELD(LoginDialogCredentials, thirdText, 2052, 1024),
        KX_FIELD(LoginDialogCredentials, fourthText, 3076, 1024),
        KX_FIELD(LoginTexts, size, 0, 4),
        KX_FIELD(LoginTexts, signupUrl, 4, 1024),
        KX_FIELD(LoginTexts, forgotPasswordUrl, 1028, 1024),
        KX_FIELD(LoginTexts, homeUrl, 2052, 1024),
        KX_FIELD(LoginTexts, displayName, 3076, 1024),
        KX_FIELD(LoginTexts, unused, 4100, 1024),
        KX_FIELD(LoginTexts, loginNote, 5124, 1024),
        KX_FIELD(LoginPromptTexts, size, 0, 4),
        KX_FIELD(LoginPromptTexts, displayName, 4, 256),
        KX_FIELD(LoginPromptTexts, signupUrl, 260, 512),
        KX_FIELD(LoginPromptTexts, forgotPasswordUrl, 772, 512),
        KX_FIELD(LoginPromptResult, size, 0, 4),
        KX_FIELD(LoginPromptResult, userName, 4, 512),
        KX_FIELD(LoginPromptResult, password, 516, 512),
        KX_FIELD(HostValueBuffer, capacity, 0, 4),
        KX_FIELD(HostValueBuffer, data, sizeof(void*), sizeof(void*)),
    };
    for (const FieldRow& row : rows) {
        // Both checks below are non-fatal, so one run reports every field that moved, each under
        // its own name.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.actualOffset, row.expectedOffset);
        EXPECT_EQ(row.actualSize, row.expectedSize);
    }
}

// Whole sizes catch padding after the last field, which offsets cannot show. CommunityData must
// end where its languages end: 51864 + 2600 = 54464. CredentialsRecord is 4 bytes longer than
// LoginDialogCredentials because of its trailing value: 4104 against 4100.
TEST(RecordLayout, RecordSizes) {
    struct Row {
        const char* name;
        std::size_t actual;
        std::size_t expected;
    };
    const Row rows[] = {
        {"CommunityData", sizeof(CommunityData), 54464},
        {"CategoryEntry", sizeof(CategoryEntry), 516},
        {"LanguageEntry", sizeof(LanguageEntry), 260},
        {"CredentialsRecord", sizeof(CredentialsRecord), 4104},
        {"LoginDialogCredentials", sizeof(LoginDialogCredentials), 4100},
        {"LoginTexts", sizeof(LoginTexts), 6148},
        {"LoginPromptTexts", sizeof(LoginPromptTexts), 1284},
        {"LoginPromptResult", sizeof(LoginPromptResult), 1028},
        {"HostValueBuffer", sizeof(HostValueBuffer), 2 * sizeof(void*)},
        // The size constants a host writes into the size fields.
        {"kCommunityDataSize", kCommunityDataSize, sizeof(CommunityData)},
        {"kCredentialsRecordSize", kCredentialsRecordSize, sizeof(CredentialsRecord)},
        {"kLoginDialogCredentialsSize", kLoginDialogCredentialsSize, sizeof(LoginDialogCredentials)},
        {"kLoginTextsSize", kLoginTextsSize, sizeof(LoginTexts)},
        {"kLoginPromptTextsSize", kLoginPromptTextsSize, sizeof(LoginPromptTexts)},
        {"kLoginPromptResultSize", kLoginPromptResultSize, sizeof(LoginPromptResult)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.actual, row.expected);
    }
}

// Writes UTF-16 text at a byte offset of a raw block, as the other side of
// the contract does.
void PutText(std::vector<unsigned char>& block, std::size_t offset, const char16_t* text) {
    // Adds 1 for the terminating zero and converts units to bytes: "Klipvaart" has 9 units, so 20
    // bytes are written. There is no bounds check; the caller picks an offset with enough room
    // behind it.
    const std::size_t bytes = (std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t);
    std::memcpy(block.data() + offset, text, bytes);
}
// Copies the 4 bytes in the machine's own byte order. memcpy needs no alignment, so any offset
// inside the block will do.
void PutInt(std::vector<unsigned char>& block, std::size_t offset, std::int32_t value) {
    std::memcpy(block.data() + offset, &value, sizeof value);
}

TEST(RecordLayout, CommunityDataWrittenByOffsetReadsBackThroughFields) {
    // Zero-filled, so entries that are not written read back as empty text and zero ids.
    std::vector<unsigned char> raw(54464, 0);
    PutInt(raw, 0, 54464);
    PutText(raw, 4, u"Klipvaart");
    PutInt(raw, 260, 3);
    // Index 2 begins at 264 + 1032 = 1296, and its id follows the 512-byte title at 1808. A wrong
    // entry size would shift both, while the first entry would still look right.
    PutText(raw, 264 + 2 * 516, u"Travel");  // third category
    PutInt(raw, 264 + 2 * 516 + 512, 42);
    PutText(raw, 51864 + 5 * 260, u"French");  // sixth language
    // Index 5 begins at 51864 + 1300 = 53164, and the lcid follows the 256-byte name at 53420.
    PutInt(raw, 51864 + 5 * 260 + 256, 0x040C);

    auto data = std::make_unique<CommunityData>();
    // The copy relies on record and block having the same length, 54464 bytes, which RecordSizes
    // checks separately.
    std::memcpy(data.get(), raw.data(), raw.size());
    EXPECT_EQ(data->size, 54464u);
    EXPECT_EQ(std::u16string(data->displayName), u"Klipvaart");
    EXPECT_EQ(data->communityId, 3);
    EXPECT_EQ(std::u16string(data->categories[2].title), u"Travel");
    EXPECT_EQ(data->categories[2].id, 42);
    EXPECT_EQ(std::u16string(data->languages[5].name), u"French");
    EXPECT_EQ(data->languages[5].lcid, 0x040Cu);
}

TEST(RecordLayout, UploadRecordPathFollowsTheFixedFields) {
    // Sized by the record itself, since the length of the path field depends on kUploadPathUnits
    // and not on a literal.
    std::vector<unsigned char> raw(sizeof(UploadRecord), 0);
    PutInt(raw, 0, static_cast<std::int32_t>(sizeof(UploadRecord)));
    PutText(raw, 4, u"My trip");
    PutText(raw, 516, u"Fun");
    PutText(raw, 2564, u"beach;sea");
    PutInt(raw, 3076, 5);
    // The category id ends at 3080 and the 8 reserved bytes, left at zero here, fill the gap up to
    // 3088.
    PutText(raw, 3088, u"/videos/Holiday.mp4");

    auto record = std::make_unique<UploadRecord>();
    std::memcpy(record.get(), raw.data(), raw.size());
    EXPECT_EQ(std::u16string(record->title), u"My trip");
    EXPECT_EQ(std::u16string(record->description), u"Fun");
    EXPECT_EQ(std::u16string(record->tags), u"beach;sea");
    EXPECT_EQ(record->categoryId, 5);
    EXPECT_EQ(std::u16string(record->filePath), u"/videos/Holiday.mp4");
}

}  // namespace

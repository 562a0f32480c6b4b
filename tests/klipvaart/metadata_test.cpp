// The upload's metadata: the "Created with" line and tag clean-up in the
// host's record, and the exact text of the document "asset.create" posts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "calyranuf/XmlText.h"
#include "nuf/KxVersion.h"
#include "tests/klipvaart/KlipvaartFixture.h"

namespace kxtest {
namespace {

// Builds upload records with fixed UTF-16 fields and follows them through the two steps of an
// upload's metadata. ApplyProgramText rewrites title, description and tags inside the record;
// BuildUploadDocument then turns the record into XML, which DocumentText reads back through the
// COM interface. The second step adds no program text itself, so a test that wants the "Created
// with" line must run the first step before it. Category elements also depend on a list fetched
// earlier by the same object.
std::unique_ptr<UploadRecord> Record(const std::string& title, const std::string& description,
                                     const std::string& tags, std::int32_t category = 0) {
    auto record = std::make_unique<UploadRecord>();
    // The whole record is zeroed first, so fields not set below are empty; setting size before
    // this would lose it.
    std::memset(static_cast<void*>(record.get()), 0, sizeof(UploadRecord));
    record->size = sizeof(UploadRecord);
    // CopyToFixed is given the field's size in bytes (sizeof), while the reading helpers below
    // pass FromFixed a count of UTF-16 units.
    port::CopyToFixed(title, record->title, sizeof record->title);
    port::CopyToFixed(description, record->description, sizeof record->description);
    port::CopyToFixed(tags, record->tags, sizeof record->tags);
    record->categoryId = category;
    return record;
}

std::string Title(const UploadRecord& r) { return port::FromFixed(r.title, kUploadTitleUnits); }
std::string Description(const UploadRecord& r) { return port::FromFixed(r.description, kUploadDescriptionUnits); }
std::string Tags(const UploadRecord& r) { return port::FromFixed(r.tags, kUploadTagsUnits); }

// The document's text as a host reads it.
std::string DocumentText(IUnknown* document) {
    void* object = nullptr;
    // A null document gives a readable marker instead of a crash, so a failed build shows up as a
    // text mismatch.
    if (document == nullptr || document->QueryInterface(IID_IKxXmlText, &object) != S_OK) return "<no text>";
    auto* text = static_cast<IKxXmlText*>(object);
    std::uint32_t length = 0;
    // Asking without a buffer returns S_FALSE and delivers the length, not counting the
    // terminator.
    EXPECT_EQ(text->GetXmlText(nullptr, 0, &length), S_FALSE);
    // Filled with '#', so that the zero checked at the end must have been written by GetXmlText.
    std::u16string buffer(length + 1, u'#');
    EXPECT_EQ(text->GetXmlText(buffer.data(), length, &length), S_FALSE) << "no room for the terminator";
    EXPECT_EQ(text->GetXmlText(buffer.data(), length + 1, &length), S_OK);
    EXPECT_EQ(buffer[length], u'\0');
    // Balances the reference taken by QueryInterface; the document itself still belongs to the
    // caller.
    text->Release();
    return port::Utf16ToUtf8(buffer.substr(0, length));
}

class MetadataTest : public KlipvaartFixture {
protected:
    TestKlipvaart& WithProgram(const std::string& program) {
        return Community(0, "[WEB]\nProgramText=" + program + "\n");
    }
    std::string Build(UploadRecord& record, bool expected = true) {
        IUnknown* document = nullptr;
        // The document comes back with a reference owned by the caller, hence the Release once its
        // text has been read.
        EXPECT_EQ(community->BuildUploadDocument(&record, &document), expected);
        const std::string text = DocumentText(document);
        if (document != nullptr) document->Release();
        return text;
    }
};

TEST_F(MetadataTest, TheRecordGetsTheCreatedWithLineOnceAndCleanTags) {
    WithProgram("Editor 3");
    const struct {
        const char* name;
        const char* title;
        const char* description;
        const char* tags;
        const char* newTitle;
        const char* newDescription;
        const char* newTags;
    } rows[] = {
        {"plain", "My trip", "Fun", "beach;sea", "My trip", "Fun\r\nCreated with Editor 3", "beach,sea,Editor,3"},
        {"empty tags", "T", "", "", "T", "\r\nCreated with Editor 3", ",Editor,3"},
        {"a quoted phrase keeps its spaces", "T", "D", "\"big sea\" sun", "T", "D\r\nCreated with Editor 3",
         ",,sun,Editor,3,big sea"},
        {"character references", "A & B", "x < y", "rock'n'roll", "A &#38; B",
         "x &#60; y\r\nCreated with Editor 3", "rock&apos;n&apos;roll,Editor,3"},
        {"umlauts stay as they are", "M\xC3\xBCnchen", "Gr\xC3\xBC\xC3\x9F" "e", "s\xC3\xB6t",
         "M\xC3\xBCnchen", "Gr\xC3\xBC\xC3\x9F" "e\r\nCreated with Editor 3", "s\xC3\xB6t,Editor,3"},
        {"prepared by another program: left alone", "A & B", "Old\r\nCreated with Other", "a b;c",
         "A & B", "Old\r\nCreated with Other", "a b;c"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto record = Record(r.title, r.description, r.tags);
        // The "Created with" line in the description marks the record as prepared, whichever
        // program it names. Title and tags depend on this mark too: without it, a second run could
        // turn the & of "&#38;" into another reference.
        community->ApplyProgramText(record.get());
        EXPECT_EQ(Title(*record), r.newTitle);
        EXPECT_EQ(Description(*record), r.newDescription);
        EXPECT_EQ(Tags(*record), r.newTags);
        // A second upload of the same record changes nothing.
        community->ApplyProgramText(record.get());
        EXPECT_EQ(Title(*record), r.newTitle);
        EXPECT_EQ(Description(*record), r.newDescription);
        EXPECT_EQ(Tags(*record), r.newTags);
    }
}

TEST_F(MetadataTest, RewritesAreCutToTheFields) {
    WithProgram("Editor 3");
    // The inputs fit, but their rewritten forms do not. Two references would make the title 250 +
    // 10 = 260 characters; 255 fit, which leaves exactly the first one. The description stops at
    // 1023 characters and the tags at 255.
    auto record = Record(std::string(250, 'a') + "&&", std::string(1020, 'd'), std::string(254, 't'));
    community->ApplyProgramText(record.get());
    EXPECT_EQ(Title(*record), std::string(250, 'a') + "&#38;");
    EXPECT_EQ(Description(*record), std::string(1020, 'd') + "\r\nC");
    EXPECT_EQ(Tags(*record), std::string(254, 't') + ",");
}

TEST_F(MetadataTest, TheDocumentTextForATableOfRecords) {
    Start();
    WithProgram("Editor 3");
    community->Remember(kUser, kPassword);
    // The category element is written only for an id in the fetched list, so the rows with 5 and
    // 12 depend on this call. It needs the running server and the credentials set above.
    ASSERT_TRUE(community->FetchCategories(host.Unknown()));
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<asset>\n\t<title>";
    const struct {
        const char* name;
        const char* title;
        const char* description;
        const char* tags;
        std::int32_t category;
        std::string text;
    } rows[] = {
        {"with a known category", "My trip", "Fun", "beach;sea", 5,
         head + "My trip</title>\n\t<description>Fun&#13;\nCreated with Editor 3</description>\n\t<categories>\n\t\t"
                "<category id=\"5\"/>\n\t</categories>\n\t<tags>beach,sea,Editor,3,</tags>\n</asset>\n"},
        {"an unknown category is left out", "T", "", "", 44,
         head + "T</title>\n\t<description>&#13;\nCreated with Editor 3</description>\n\t<tags>Editor,3,</tags>\n"
                "</asset>\n"},
        {"references go out as text", "A & B", "<b>", "\"big sea\" rock'n'roll", 12,
         head + "A &amp;#38; B</title>\n\t<description>&amp;#60;b&amp;#62;&#13;\nCreated with Editor 3</description>"
                "\n\t<categories>\n\t\t<category id=\"12\"/>\n\t</categories>\n\t<tags>rock&amp;apos;n&amp;apos;roll,"
                "Editor,3,big,sea,</tags>\n</asset>\n"},
        {"a reference in a tag is not cut at its semicolon", "T", "", "R&B;jazz", 0,
         head + "T</title>\n\t<description>&#13;\nCreated with Editor 3</description>\n\t"
                "<tags>R&amp;#38;B,jazz,Editor,3,</tags>\n</asset>\n"},
        {"umlauts", "M\xC3\xBCnchen", "\xC3\x9F", "K\xC3\xA4se", 0,
         head + "M\xC3\xBCnchen</title>\n\t<description>\xC3\x9F&#13;\nCreated with Editor 3</description>\n\t"
                "<tags>K\xC3\xA4se,Editor,3,</tags>\n</asset>\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto record = Record(r.title, r.description, r.tags, r.category);
        community->ApplyProgramText(record.get());
        EXPECT_EQ(Build(*record), r.text);
    }
}

TEST_F(MetadataTest, WithoutACategoryListThereIsNoCategoriesElement) {
    WithProgram("Editor 3");
    // ApplyProgramText is not called, so description and tags go out without program text. The
    // runs of spaces, commas and semicolons leave no empty tags, and category 5 is dropped because
    // this object has fetched no list.
    auto record = Record("T", "D", "a  b,,c ;d", 5);
    EXPECT_EQ(Build(*record), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<asset>\n\t<title>T</title>\n\t"
                              "<description>D</description>\n\t<tags>a,b,c,d,</tags>\n</asset>\n");
}

TEST_F(MetadataTest, NoOutPointerOrNoParserIsNoDocument) {
    WithProgram("Editor 3");
    auto record = Record("T", "D", "");
    EXPECT_FALSE(community->BuildUploadDocument(record.get(), nullptr));

    Community(0, "main*xmlname_domdoc=No.Such.Parser\n");
    // A non-null start value, to prove that a failed build sets the pointer to null; a caller
    // could otherwise release garbage.
    IUnknown* document = reinterpret_cast<IUnknown*>(1);
    EXPECT_FALSE(community->BuildUploadDocument(record.get(), &document));
    EXPECT_EQ(document, nullptr);
    // One box for both calls together: the null out pointer above is refused silently.
    ASSERT_EQ(boxes.Boxes().size(), 1u) << "the user is told the parser is missing";
}

TEST_F(MetadataTest, TheProgramTextDefaultsToTheHostsProductName) {
    Community();
    // ProgramText is static, so the settings passed to Community() must reach it without the
    // object.
    EXPECT_EQ(CKxKlipvaart::ProgramText(), GetProductName("")) << "no setting: the executable's name";
    WithProgram("Cutter Pro 9");
    EXPECT_EQ(CKxKlipvaart::ProgramText(), "Cutter Pro 9");
}

}  // namespace
}  // namespace kxtest

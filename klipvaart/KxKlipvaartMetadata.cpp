// The upload's metadata: the "Created with" line and the tag clean-up done
// in the host's record, and the XML document "asset.create" posts.
#include <cctype>
#include <cstdint>
#include <vector>

#include "basic_log/BasicLog.h"
#include "klipvaart/KxKlipvaart.h"
#include "klipvaart/KxUploadDocument.h"
#include "nuf/KxApp.h"
#include "nuf/KxException.h"
#include "nuf/KxGlobal.h"
#include "nuf/KxIniParser.h"
#include "nuf/KxVersion.h"
#include "nuf/xmlhelper.h"
#include "port/text/Text.h"

namespace {

std::string Field(const char16_t* field, std::size_t units) { return port::FromFixed(field, units); }

// The tag list of the document: the record's tags cut at every ",", ";" and
// space, pieces trimmed, empty ones dropped. A ";" that ends a character
// reference ("&#38;", "&apos;", made by the tag clean-up) is part of its
// tag, not a separator: cutting there would send "rock&apos" and "n&apos"
// for the tag rock'n'roll.
std::vector<std::string> SplitTags(const std::string& tags) {
    std::vector<std::string> pieces;
    std::string piece;
    auto cut = [&] {
        for (std::string& p : SplitString(piece, true, " ")) pieces.push_back(std::move(p));
        piece.clear();
    };
    for (const char c : tags) {
        if (c == ',' || c == ' ') {
            cut();
        } else if (c == ';') {
            // Only the text after the last "&" is tested. "rock&apos" passes, so the ";" joins the
            // piece. In "a&amp;b" an earlier ";" already follows that "&", so the test fails and
            // the piece is cut after b.
            const std::size_t amp = piece.rfind('&');
            bool reference = amp != std::string::npos && amp + 1 < piece.size();
            // Without an "&", amp + 1 wraps to 0, but reference is already false and the loop body
            // does not run.
            for (std::size_t i = amp + 1; reference && i < piece.size(); ++i) {
                const char r = piece[i];
                reference = std::isalnum(static_cast<unsigned char>(r)) || (r == '#' && i == amp + 1);
            }
            if (reference) {
                piece += c;
            } else {
                cut();
            }
        } else {
            piece += c;
        }
    }
    // The last tag has no separator behind it.
    cut();
    return pieces;
}

// N is deduced from the array, so sizeof gives the field's full size in bytes; a plain pointer
// would not compile here.
template <std::size_t N>
void SetField(char16_t (&field)[N], const std::string& text) {
    port::CopyToFixed(text, field, sizeof field);
}

}  // namespace

std::string CKxKlipvaart::ProgramText() {
    // The host executable's product name, unless the configuration names one.
    return KxSettings().GetConfigString("WEB", "ProgramText", GetProductName(""));
}

void CKxKlipvaart::ApplyProgramText(UploadRecord* record) {
    if (record == nullptr) return;
    std::string description = Field(record->description, kUploadDescriptionUnits);
    // The marker also serves as the done flag. The clean-up must not run twice: NormalizeTags
    // would turn the ";" of a reference such as "&#38;" into a comma.
    if (description.find(kCreatedWithMarker) != std::string::npos) return;
    const std::string program = ProgramText();
    SetField(record->description, description + kCreatedWithMarker + program);
    // Added before NormalizeTags, which cuts the name at its spaces: with no quotes in the tags,
    // "My Studio" goes in as ",My Studio" and ends as ",My,Studio".
    SetField(record->tags, Field(record->tags, kUploadTagsUnits) + port::Format(",%s", program.c_str()));
    NormalizeTags(record);
}

void CKxKlipvaart::NormalizeTags(UploadRecord* record) {
    if (record == nullptr) return;
    std::string description = Field(record->description, kUploadDescriptionUnits);
    if (EscapeXmlText(description) > 0) SetField(record->description, description);

    std::string tags = Field(record->tags, kUploadTagsUnits);
    // Has to come before EscapeXmlText, whose references end in ";" themselves.
    int changes = ReplaceAll(tags, ";", ",");
    // A quoted phrase is one tag: its spaces stay, the quotes become commas.
    std::string plain;
    // Quoted and unquoted text are gathered apart and joined afterwards, so quoted phrases move to
    // the end. The tags live "new york" rock give plain "live , rock" and quoted ",new york", and
    // the result is "live,,,rock,new york"; SplitTags later drops the empty tags. After an
    // unclosed quote, the rest of the text counts as quoted.
    std::string quoted;
    bool inside = false;
    for (const char c : tags) {
        if (c == '"') {
            ++changes;
            (inside ? plain : quoted) += ',';
            inside = !inside;
        } else {
            (inside ? quoted : plain) += c;
        }
    }
    changes += ReplaceAll(plain, " ", ",");
    std::string result = plain + quoted;
    changes += EscapeXmlText(result);
    if (changes > 0) SetField(record->tags, result);

    std::string title = Field(record->title, kUploadTitleUnits);
    if (EscapeXmlText(title) > 0) SetField(record->title, title);
}

bool CKxKlipvaart::BuildUploadDocument(UploadRecord* record, IUnknown** document) {
    if (document == nullptr) return false;
    *document = nullptr;
    if (record == nullptr) return false;

    port::ComPtr<port::XmlDocument> xml;
    if (CoCreateCOMObject(xml, GetXmlParserList()) != S_OK || !xml) return false;
    *document = static_cast<IKxXmlText*>(new CKxUploadDocument(xml.Get()));
    // Exceptions thrown while the document is filled stop here and become a false result.
    try {
        PrepareDocument(xml.Get(), nullptr);
        port::ComPtr<port::XmlElement> root;
        InitDocument(xml.Get(), "asset", &root, "UTF-8");

        port::ComPtr<port::XmlElement> element;
        GetOrAddChildElement(root.Get(), "title", element, true, "\n\t");
        SetNodeText(element.Get(), Field(record->title, kUploadTitleUnits));
        GetOrAddChildElement(root.Get(), "description", element, true, "\n\t");
        SetNodeText(element.Get(), Field(record->description, kUploadDescriptionUnits));

        // FetchCategories stores its ids under the same unsigned cast, so a negative id is found
        // too: -1 is looked up as 4294967295 and written as -1. An unknown id only leaves out the
        // categories element; the build goes on.
        const auto category = categories_.find(static_cast<std::uint32_t>(record->categoryId));
        if (category != categories_.end() && !category->second.empty()) {
            port::ComPtr<port::XmlElement> categories;
            GetOrAddChildElement(root.Get(), "categories", categories, true, "\n\t");
            GetOrAddChildElement(categories.Get(), "category", element, true, "\n\t\t");
            SetElementAttribute(element.Get(), "id", port::Format("%d", static_cast<int>(record->categoryId)));
            // White space after the last child, so that the closing tag stands on its own line.
            AppendTextNode(xml.Get(), "\n\t", categories.Get());
        }

        std::string tagText;
        // The last tag gets a comma as well: rock and pop give "rock,pop,".
        for (const std::string& tag : SplitTags(Field(record->tags, kUploadTagsUnits)))
            tagText += tag + ",";
        GetOrAddChildElement(root.Get(), "tags", element, true, "\n\t");
        SetNodeText(element.Get(), tagText);
        AppendTextNode(xml.Get(), "\n", root.Get());
        return true;
    } catch (CException* error) {
        error->Delete();
    } catch (...) {
    }
    Printf(g_pBasicLog, LOG_ERR, "BuildUploadDocument: the metadata document could not be built");
    return false;
}

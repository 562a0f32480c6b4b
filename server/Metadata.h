// The metadata document that "asset.create" posts: a root asset with title,
// description, optional categories/category@id and tags (a comma list).
// Parsed with libxml2 with network access off and no entity substitution;
// documents with a document type declaration are refused outright, so no
// entity can be declared, let alone expanded. Thread-safe after
// InitXmlParser().
#pragma once

#include <string>
#include <vector>

namespace kvserver {

struct AssetMetadata {
    std::string title;
    std::string description;
    std::vector<std::string> tags;
    std::vector<long> categories;
};

// Call once before threads start.
void InitXmlParser();

// Fills metadata and returns true, or returns false with reason set to a
// text for the client ("the metadata is not well-formed XML: ...", "the
// metadata has no title", ...).
bool ParseMetadata(const std::string& document, AssetMetadata& metadata, std::string& reason);

}  // namespace kvserver

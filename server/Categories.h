// The service's category list: a built-in list of a dozen categories, or one
// read from a text file with one "ID TITLE" line per category (decimal id,
// white space, title in UTF-8; blank lines and lines starting with # are
// skipped). Order is kept as given. Errors throw ServerError.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kvserver {

using CategoryList = std::vector<std::pair<int, std::string>>;

CategoryList DefaultCategories();
CategoryList LoadCategories(const std::string& path);

}  // namespace kvserver

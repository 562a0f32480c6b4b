/*
 * Supplies the category list, either the fixed one or one parsed line by line from a file. A
 * single bad line abandons the whole load with an error giving path and line number, so a caller
 * never gets a partial list. Repeated ids are kept.
 */
#include "server/Categories.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "server/ServerError.h"

namespace kvserver {

CategoryList DefaultCategories() {
    return {
        {1, "Animatie & film"},  {2, "Auto's en voertuigen"}, {3, "Muziek"},
        {4, "Huisdieren en dieren"}, {5, "Sport"},            {6, "Reizen & evenementen"},
        {7, "Games"},            {8, "Mensen en blogs"},      {9, "Komedie"},
        {10, "Amusement"},       {11, "Nieuws en politiek"},  {12, "Café, cultuur en onderwijs"},
    };
}

CategoryList LoadCategories(const std::string& path) {
    std::ifstream in(path);
    if (!in) ThrowErrno("cannot read categories file " + path, errno);
    CategoryList list;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        char* end = nullptr;
        errno = 0;
        long id = std::strtol(line.c_str() + start, &end, 10);
        // A blank must follow the number: "12 Sport" passes, while "12Sport" and a bare "12" fail.
        // The int limits matter where long is wider than int.
        if (end == line.c_str() + start || errno == ERANGE || id < INT_MIN || id > INT_MAX || (*end != ' ' && *end != '\t'))
            throw ServerError(path + ":" + std::to_string(number) + ": expected \"ID TITLE\"");
        std::string title = end;
        // A title of blanks only is erased entirely here; on the next line npos + 1 then wraps to
        // 0, which is a valid position in the empty string.
        title.erase(0, title.find_first_not_of(" \t"));
        title.erase(title.find_last_not_of(" \t") + 1);
        if (title.empty()) throw ServerError(path + ":" + std::to_string(number) + ": category without a title");
        list.emplace_back(static_cast<int>(id), title);
    }
    return list;
}

}  // namespace kvserver

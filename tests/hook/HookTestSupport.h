// Shared by the hot key tests: settings answered from a table.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "nuf/KxLogger.h"

namespace hooktest {

// A value when the test set one ("section/key"), else the caller's default.
class TableSettings : public CKxLogger::Settings {
public:
    std::map<std::string, std::string> values;

    std::string GetString(const char* section, const char* key, const std::string& def) override {
        const auto it = values.find(std::string(section) + "/" + key);
        return it == values.end() ? def : it->second;
    }
    int GetInt(const char* section, const char* key, int def) override {
        const auto it = values.find(std::string(section) + "/" + key);
        return it == values.end() ? def : std::atoi(it->second.c_str());
    }
};

}  // namespace hooktest

// A temporary HOME with its own XDG folders for one test; the previous
// environment comes back and the folder is removed when it goes out of scope.
#pragma once

#include <string>

namespace kxtest {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Path() const { return root_; }
    // A path below the temporary folder.
    std::string Sub(const std::string& relative) const { return root_ + "/" + relative; }

private:
    std::string root_;
    struct Saved {
        const char* name;
        bool had;
        std::string value;
    };
    Saved saved_[5];
};

// Writes text to a file (creating parent folders); returns the path.
std::string WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

}  // namespace kxtest

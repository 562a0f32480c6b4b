// Version readers of the framework: texts and the language of any file's
// version information, and this module's own file version.
//
// A file name that is empty means the host's executable. Nothing here fails
// loudly: a file without version information, or one that cannot be read,
// gives an empty text, 0 or false. Thread-safe; each call reads the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The value of "\StringFileInfo\<language><code page>\<key>" for the file's
// first translation; empty when any step fails.
std::string GetVersionString(const std::string& file, const std::string& key);

// "ProductVersion" with every space removed and every "," made a ".":
// "17, 0, 1, 5" -> "17.0.1.5".
std::string GetProductVersion(const std::string& file);

// "ProductName".
std::string GetProductName(const std::string& file);

// The language id of the file's first translation; 0 when there is none.
std::uint16_t GetFileLanguage(const std::string& file);

// The fixed file version (major, minor, build, revision) of a file; false
// when it carries no version information.
bool GetFileVersion(const std::string& file, std::array<std::uint16_t, 4>& version);
// That version as "major.minor.build.revision", or "n/a" when there is none.
std::string GetFileVersionText(const std::string& file);

// The same for the binary that holds this code (the plug-in library).
bool GetModuleFileVersion(std::array<std::uint16_t, 4>& version);
std::string GetModuleFileVersionText();

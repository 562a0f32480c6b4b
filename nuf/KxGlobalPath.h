// Path and folder helpers. Paths use "/"; a folder path returned here ends
// with "/". The root "/" plays the part of a drive root. Errors give empty
// paths or false, never exceptions. Re-entrant.
#pragma once

#include <string>
#include <string_view>

#include "port/module/Module.h"
#include "port/shell/SpecialFolders.h"

// Full path of the process's executable; empty when it cannot be read.
std::string HostExecutablePath();
// Full path of a loaded library (this plug-in's own for its own handle,
// port::Module::Current().OwnHandle()); empty for null.
std::string ModulePath(port::ModuleHandle module);

// The last path component; without extension it loses its last ".xyz" (a
// name that only starts with a dot, ".profile", keeps it).
std::string PathFileName(std::string_view path, bool withExtension);
// Everything up to and including the last "/"; empty for a bare name.
std::string PathDirectory(std::string_view path);
// True only for "/".
bool IsDriveRoot(std::string_view path);
// True for "/"; otherwise, with one trailing "/" removed, true when the path
// exists and is a folder (a link to a folder counts).
bool DirectoryExists(std::string_view path);
// Creates every missing folder of the path, parents first; true when the
// folder exists afterwards.
bool CreateDirectoryRecursive(std::string_view path);
// The special folder's path with a trailing "/"; empty when it has none.
std::string SpecialFolderPath(port::SpecialFolder folder);

// The product's data folder, created when missing: the user's (or, with
// allUsers, the common) application data folder, then "CALYRA/", then name
// with every "CALYRA_" removed, then "/". An empty name stands for the host
// executable's product name with spaces turned into "_".
std::string GetUserDataDirectory(std::string name, bool allUsers);

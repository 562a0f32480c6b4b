// The module's current resource library and what is read from it: message
// texts, dialog templates and bitmaps by number.
//
// A resource library is any loaded library that exports KxGetResourceTable
// (ResourceTable.h). The current one is process-wide: SetResourceLibrary makes
// a handle current (the caller keeps it loaded as long as it is current, and
// owns it), ResourceLibrary() answers it, null until one is set. Reading never
// fails loudly: no library, a library without a valid table or a number the
// table lacks give an empty text or an empty optional. Results are copies, so
// they stay valid after the library is freed. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "port/module/Module.h"
#include "port/module/ResourceTable.h"

namespace port {

struct DialogControl {
    std::uint32_t id = 0;
    KxControlKind kind = KX_CONTROL_STATIC;
    std::uint32_t style = 0;  // KX_CONTROL_* bits
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;
};

struct DialogTemplate {
    std::uint32_t id = 0;
    std::uint32_t style = 0;  // KX_DIALOG_* bits
    std::string caption;
    int width = 0, height = 0;
    std::vector<DialogControl> controls;

    // The control with this number, or null.
    const DialogControl* FindControl(std::uint32_t controlId) const;
};

struct Bitmap {
    std::uint32_t id = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width*height pixels, rows top down, RGBA
};

// Makes a loaded library the current resource library (null: none) and
// returns the previous one.
ModuleHandle SetResourceLibrary(ModuleHandle library);
ModuleHandle ResourceLibrary();

// The validated table of a library, or null when it exports none, the
// function answers null, or the table's size or version is not one this
// reader understands.
const KxResourceTable* ResourceTableOf(ModuleHandle library);

// Message text number id of the current library / of a given library.
std::string LoadMessage(std::uint32_t id);
std::string LoadMessage(ModuleHandle library, std::uint32_t id);

std::optional<DialogTemplate> LoadDialogTemplate(std::uint32_t id);
std::optional<DialogTemplate> LoadDialogTemplate(ModuleHandle library, std::uint32_t id);

// A bitmap whose data does not cover width*height pixels reads as absent.
std::optional<Bitmap> LoadBitmap(std::uint32_t id);
std::optional<Bitmap> LoadBitmap(ModuleHandle library, std::uint32_t id);

}  // namespace port

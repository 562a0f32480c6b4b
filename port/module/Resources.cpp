/*
 * Finds message texts, dialog templates and bitmaps by number in the table a loaded library
 * exports, and returns them as owned copies. Each load goes through ResourceTableOf, which looks
 * up the export and validates the table again on every call, so no table pointer is kept between
 * calls. The only shared state is one atomic library handle; the overloads without a library
 * argument read it once and pass it to the overloads that do the search.
 */
#include "port/module/Resources.h"

#include <atomic>
#include <cstddef>

namespace port {
namespace {

std::atomic<ModuleHandle> g_resourceLibrary{nullptr};

// The fields a version-1 table must cover.
constexpr std::size_t kTableV1Size =
    offsetof(KxResourceTable, bitmaps) + sizeof(KxResourceTable::bitmaps);

// Building a std::string from a null pointer is undefined, so an absent text in the table becomes
// an empty one.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

// The first match wins, so asking for KX_CONTROL_UNNAMED gives the first unnamed control. The
// pointer refers into `controls` and is good only while that vector is unchanged.
const DialogControl* DialogTemplate::FindControl(std::uint32_t controlId) const {
    for (const auto& control : controls) {
        if (control.id == controlId) return &control;
    }
    return nullptr;
}

ModuleHandle SetResourceLibrary(ModuleHandle library) {
    // Swapping in one atomic step means two threads that set a library at once each get back a
    // different predecessor, so no handle is lost to its owner.
    return g_resourceLibrary.exchange(library, std::memory_order_acq_rel);
}

ModuleHandle ResourceLibrary() { return g_resourceLibrary.load(std::memory_order_acquire); }

const KxResourceTable* ResourceTableOf(ModuleHandle library) {
    if (library == nullptr) return nullptr;
    void* symbol = Module::Current().GetProcAddress(library, KX_RESOURCE_TABLE_SYMBOL);
    if (symbol == nullptr) return nullptr;
    auto function = reinterpret_cast<KxGetResourceTableFunction>(symbol);
    const KxResourceTable* table = function();
    // The version must match exactly, while the size may be larger. With 8-byte pointers
    // kTableV1Size is 56, so a table reporting 48 is refused before its `bitmaps` field is read.
    if (table == nullptr || table->version != KX_RESOURCE_TABLE_VERSION ||
        table->size < kTableV1Size) {
        return nullptr;
    }
    return table;
}

std::string LoadMessage(std::uint32_t id) { return LoadMessage(ResourceLibrary(), id); }

std::string LoadMessage(ModuleHandle library, std::uint32_t id) {
    const KxResourceTable* table = ResourceTableOf(library);
    if (table == nullptr || table->strings == nullptr) return {};
    for (std::uint32_t i = 0; i < table->stringCount; ++i) {
        // An entry with a null text gives the same empty result as a missing number.
        if (table->strings[i].id == id) return Text(table->strings[i].text);
    }
    return {};
}

std::optional<DialogTemplate> LoadDialogTemplate(std::uint32_t id) {
    return LoadDialogTemplate(ResourceLibrary(), id);
}

std::optional<DialogTemplate> LoadDialogTemplate(ModuleHandle library, std::uint32_t id) {
    const KxResourceTable* table = ResourceTableOf(library);
    if (table == nullptr || table->dialogs == nullptr) return std::nullopt;
    for (std::uint32_t i = 0; i < table->dialogCount; ++i) {
        const KxResourceDialog& source = table->dialogs[i];
        if (source.id != id) continue;
        DialogTemplate result;
        result.id = source.id;
        result.style = source.style;
        result.caption = Text(source.caption);
        result.width = source.width;
        result.height = source.height;
        // Without a control array the dialog is still returned, with no controls, whatever
        // controlCount says.
        if (source.controls != nullptr) {
            result.controls.reserve(source.controlCount);
            for (std::uint32_t c = 0; c < source.controlCount; ++c) {
                const KxResourceControl& control = source.controls[c];
                result.controls.push_back({control.id, static_cast<KxControlKind>(control.kind),
                                           control.style, Text(control.text), control.x, control.y,
                                           control.width, control.height});
            }
        }
        return result;
    }
    return std::nullopt;
}

std::optional<Bitmap> LoadBitmap(std::uint32_t id) { return LoadBitmap(ResourceLibrary(), id); }

std::optional<Bitmap> LoadBitmap(ModuleHandle library, std::uint32_t id) {
    const KxResourceTable* table = ResourceTableOf(library);
    if (table == nullptr || table->bitmaps == nullptr) return std::nullopt;
    for (std::uint32_t i = 0; i < table->bitmapCount; ++i) {
        const KxResourceBitmap& source = table->bitmaps[i];
        if (source.id != id) continue;
        // An unusable entry ends the search; a later entry with the same number is not tried.
        if (source.format != KX_BITMAP_RGBA8 || source.data == nullptr) return std::nullopt;
        // Two 32-bit sides cannot overflow a 64-bit pixel count.
        std::uint64_t pixels = std::uint64_t{source.width} * source.height;
        // Dividing the byte count keeps the comparison free of overflow: 16 by 16 is 256 pixels,
        // so 1024 bytes pass and 1023 (1023 / 4 = 255) do not. Surplus bytes are ignored.
        if (pixels == 0 || pixels > source.dataSize / 4u) return std::nullopt;
        std::size_t needed = static_cast<std::size_t>(pixels) * 4u;
        Bitmap result;
        result.id = source.id;
        result.width = source.width;
        result.height = source.height;
        result.rgba.assign(source.data, source.data + needed);
        return result;
    }
    return std::nullopt;
}

}  // namespace port

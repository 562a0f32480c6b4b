// The resource table of a language resource library: the language's texts
// (kLanguageTexts) put into the layout every language shares. The table is
// built once, on the first call, and lives as long as the library.
#include <cstdint>

#include "port/module/ResourceTable.h"
#include "resources/LanguageTexts.h"
#include "resources/Padlock.h"
#include "resources/ResourceIds.h"

namespace {

// The browser dialog. The module lays the controls out again whenever the
// window changes size; these places match that layout for the template size.
constexpr std::int32_t kBrowserWidth = 640;
constexpr std::int32_t kBrowserHeight = 480;
constexpr std::int32_t kBrowserBottom = kBrowserHeight - 65;

// The internet settings dialog: labels in a left column, fields on the right.
constexpr std::int32_t kSettingsWidth = 420;
constexpr std::int32_t kSettingsHeight = 290;
constexpr std::int32_t kLabelX = 12;
constexpr std::int32_t kLabelWidth = 230;
constexpr std::int32_t kFieldX = 250;
constexpr std::int32_t kRowHeight = 24;
constexpr std::int32_t kRow = 36;

std::int32_t RowY(int row) { return 14 + row * kRow; }

constexpr std::uint32_t kBrowserControls = 5;
constexpr std::uint32_t kSettingsControls = 15;
constexpr std::uint32_t kDialogs = 2;
constexpr std::uint32_t kBitmaps = 1;

struct Table {
    KxResourceControl browserControls[kBrowserControls];
    KxResourceControl settingsControls[kSettingsControls];
    KxResourceDialog dialogs[kDialogs];
    KxResourceBitmap bitmaps[kBitmaps];
    KxResourceTable table;
};

void Fill(Table& t, const LanguageTexts& texts) {
    const BrowserDialogTexts& b = texts.browser;
    const SettingsDialogTexts& s = texts.settings;
    const std::int32_t bottom = kBrowserBottom;
    t = Table{
        {
            {IDC_BROWSER_FRAME, KX_CONTROL_FRAME, 0, "", 2, 2, kBrowserWidth - 22, bottom - 2},
            {IDC_BROWSER_STATUS, KX_CONTROL_STATIC, 0, "", 2, bottom + 2, kBrowserWidth - 10, 28},
            {IDC_BROWSER_SECURE, KX_CONTROL_IMAGE, 0, "", 8, bottom + 6, 15, 20},
            {IDC_BROWSER_CHECK, KX_CONTROL_CHECKBOX, 0, b.checkBox, 8, bottom + 6, 260, 20},
            {IDC_BROWSER_CLOSE, KX_CONTROL_BUTTON, 0, b.close, kBrowserWidth - 20 - 96, bottom + 4,
             96, 28},
        },
        {
            {KX_CONTROL_UNNAMED, KX_CONTROL_STATIC, 0, s.bufferSize, kLabelX, RowY(0) + 4,
             kLabelWidth, 20},
            {IDC_BUFFER_SLIDER, KX_CONTROL_SLIDER, 0, "", kFieldX, RowY(0), 150, 30},
            {IDC_BUFFER_SIZE, KX_CONTROL_EDIT, KX_CONTROL_READONLY | KX_CONTROL_BORDER, "", kFieldX,
             RowY(1), 90, kRowHeight},
            {KX_CONTROL_UNNAMED, KX_CONTROL_STATIC, 0, s.bytes, kFieldX + 96, RowY(1) + 4, 60, 20},
            {KX_CONTROL_UNNAMED, KX_CONTROL_STATIC, 0, s.retries, kLabelX, RowY(2) + 4, kLabelWidth,
             20},
            {IDC_RETRIES, KX_CONTROL_NUMBER, 0, "", kFieldX, RowY(2), 90, kRowHeight},
            {KX_CONTROL_UNNAMED, KX_CONTROL_STATIC, 0, s.timeout, kLabelX, RowY(3) + 4, kLabelWidth,
             20},
            {IDC_TIMEOUT, KX_CONTROL_NUMBER, 0, "", kFieldX, RowY(3), 90, kRowHeight},
            {KX_CONTROL_UNNAMED, KX_CONTROL_STATIC, 0, s.receiveTimeout, kLabelX, RowY(4) + 4,
             kLabelWidth, 20},
            {IDC_RECEIVE_TIMEOUT, KX_CONTROL_NUMBER, 0, "", kFieldX, RowY(4), 90, kRowHeight},
            {KX_CONTROL_UNNAMED, KX_CONTROL_STATIC, 0, s.callbackTimeout, kLabelX, RowY(5) + 4,
             kLabelWidth, 20},
            {IDC_CALLBACK_TIMEOUT, KX_CONTROL_NUMBER, 0, "", kFieldX, RowY(5), 90, kRowHeight},
            {IDC_VERIFY_HTTPS, KX_CONTROL_CHECKBOX, 0, s.verifyHttps, kLabelX, RowY(6),
             kSettingsWidth - 24, 22},
            {IDC_SETTINGS_OK, KX_CONTROL_DEFAULT_BUTTON, 0, s.ok, kSettingsWidth - 2 * (96 + 12),
             kSettingsHeight - 40, 96, 28},
            {IDC_SETTINGS_CANCEL, KX_CONTROL_BUTTON, 0, s.cancel, kSettingsWidth - (96 + 12),
             kSettingsHeight - 40, 96, 28},
        },
        {
            {IDD_BROWSER, KX_DIALOG_RESIZABLE, b.caption, kBrowserWidth, kBrowserHeight,
             kBrowserControls, t.browserControls},
            {IDD_INTERNET_SETTINGS, 0, s.caption, kSettingsWidth, kSettingsHeight,
             kSettingsControls, t.settingsControls},
        },
        {{IDB_SECURE, KX_BITMAP_RGBA8, padlock::kWidth, padlock::kHeight,
          static_cast<std::uint32_t>(padlock::kPixels.size()), padlock::kPixels.data()}},
        {sizeof(KxResourceTable), KX_RESOURCE_TABLE_VERSION, texts.messageCount, texts.messages,
         kDialogs, t.dialogs, kBitmaps, t.bitmaps},
    };
}

}  // namespace

extern "C" KX_RESOURCE_EXPORT const KxResourceTable* KxGetResourceTable() {
    // Built on the first call; the controls and dialogs point into the same
    // object, so it is filled where it lives.
    static Table table;
    static const KxResourceTable* result = [] {
        Fill(table, kLanguageTexts);
        return &table.table;
    }();
    return result;
}

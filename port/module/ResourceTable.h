/* The binary contract between the plug-in and a language resource library.
 *
 * A language resource library is a shared library that exports one C function,
 * KxGetResourceTable, returning a pointer to a KxResourceTable that stays valid
 * until the library is unloaded. The table holds the library's message texts,
 * dialog templates and bitmaps, each found by its number. Everything is plain
 * C data so a library can be written in C or C++ by any compiler for the
 * platform's C ABI.
 *
 * Versioning: `size` is sizeof(KxResourceTable) as the library was built and
 * `version` is KX_RESOURCE_TABLE_VERSION. A reader accepts a table whose
 * version it knows and whose size covers the fields of that version; later
 * versions only add fields at the end of KxResourceTable. Any change to an
 * element struct below raises the version.
 *
 * Texts are NUL-terminated UTF-8. A message with arguments is a printf-style
 * format ("%s" a text, "%ld"/"%d" numbers, "%lx" a code); ResourceIds.h lists
 * the arguments of every message number.
 */
#ifndef KX_PORT_MODULE_RESOURCE_TABLE_H
#define KX_PORT_MODULE_RESOURCE_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_RESOURCE_TABLE_VERSION 1u
/* The name of the function every language resource library exports. */
#define KX_RESOURCE_TABLE_SYMBOL "KxGetResourceTable"

/* One numbered message text. */
typedef struct KxResourceString {
    uint32_t id;
    const char* text;
} KxResourceString;

/* What a dialog control is; the user interface layer picks the widget. */
typedef enum KxControlKind {
    KX_CONTROL_STATIC = 1,         /* a label */
    KX_CONTROL_BUTTON = 2,         /* a push button */
    KX_CONTROL_DEFAULT_BUTTON = 3, /* the push button that Enter presses */
    KX_CONTROL_CHECKBOX = 4,       /* a check box; text is its label */
    KX_CONTROL_EDIT = 5,           /* a one-line text field */
    KX_CONTROL_NUMBER = 6,         /* a one-line field for an unsigned number */
    KX_CONTROL_SLIDER = 7,         /* a horizontal slider (track bar) */
    KX_CONTROL_IMAGE = 8,          /* a picture, filled with a bitmap at run time */
    KX_CONTROL_FRAME = 9,          /* an empty area that code fills (a browser) */
    KX_CONTROL_GROUP = 10          /* a group box framing other controls */
} KxControlKind;

/* The number of a control that code never addresses (a plain label). */
#define KX_CONTROL_UNNAMED 0u

/* Style bits of a control (others are reserved and zero). */
#define KX_CONTROL_HIDDEN 0x0001u   /* created hidden */
#define KX_CONTROL_READONLY 0x0002u /* a text field that shows but takes no input */
#define KX_CONTROL_BORDER 0x0004u   /* drawn with a border */

/* One control of a dialog. Rectangles are in pixels at 96 dots per inch,
 * relative to the dialog's client area. */
typedef struct KxResourceControl {
    uint32_t id;
    uint32_t kind;  /* a KxControlKind */
    uint32_t style; /* KX_CONTROL_* bits */
    const char* text;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} KxResourceControl;

/* Style bits of a dialog. */
#define KX_DIALOG_RESIZABLE 0x0001u

/* A dialog template: caption, client size in pixels and its controls. */
typedef struct KxResourceDialog {
    uint32_t id;
    uint32_t style; /* KX_DIALOG_* bits */
    const char* caption;
    int32_t width;
    int32_t height;
    uint32_t controlCount;
    const KxResourceControl* controls;
} KxResourceDialog;

/* How the bytes of a bitmap are laid out. */
typedef enum KxBitmapFormat {
    /* width*height pixels, rows top to bottom, each pixel the four bytes
     * red, green, blue, alpha (0 transparent .. 255 opaque). */
    KX_BITMAP_RGBA8 = 1
} KxBitmapFormat;

typedef struct KxResourceBitmap {
    uint32_t id;
    uint32_t format; /* a KxBitmapFormat */
    uint32_t width;
    uint32_t height;
    uint32_t dataSize; /* bytes at data */
    const uint8_t* data;
} KxResourceBitmap;

typedef struct KxResourceTable {
    uint32_t size;    /* sizeof(KxResourceTable) */
    uint32_t version; /* KX_RESOURCE_TABLE_VERSION */
    uint32_t stringCount;
    const KxResourceString* strings;
    uint32_t dialogCount;
    const KxResourceDialog* dialogs;
    uint32_t bitmapCount;
    const KxResourceBitmap* bitmaps;
} KxResourceTable;

typedef const KxResourceTable* (*KxGetResourceTableFunction)(void);

/* Marks the exported function in a library built with hidden visibility. */
#define KX_RESOURCE_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
}
#endif

#endif /* KX_PORT_MODULE_RESOURCE_TABLE_H */

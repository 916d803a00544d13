#pragma once
// The interface markup library: its one-time start-up, cursor control, text escaping, the
// user's preferred languages, and opening web addresses with the desktop's default handler.
// One library state for the process; main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/lib_errors.h"
#include "lib/core/lib_memory.h"
#include "lib/graphics/bitmap.h"

struct ImlNode;
struct ImlContextPrivate;

// Result codes of the markup library.
enum : LibErr {
    kImlErrNoLanguages = -8400,   // the preferred languages are unavailable
    kImlErrNoInterface = -8401,   // the document has no INTERFACE or no PAGE
    kImlErrUrlRefused = -8402,    // the system refused to open a URL
    kImlErrVetoed = -8404,        // the client vetoed the action
    kImlErrNoIndex = -8405,       // a folder holds no "index.iml"
};

// Cursor identifiers of Iml_SetCursor.
enum : int16_t {
    kImlCursorUntracked = -1,  // the shown cursor is not tracked; setting it does nothing
    kImlCursorArrow = 0,
    kImlCursorWatch = 4,
    kImlCursorHand = 5,
};

// Character classes of the Mac OS Roman bytes, shared with the markup parser.
enum : uint8_t {
    kImlClassName = 0x01,         // 0-9, A-Z, a-z, _
    kImlClassWhiteSpace = 0x02,   // tab, LF, CR, space
    kImlClassSeparator = 0x04,    // tab, LF, CR, =
    kImlClassSpecialTag = 0x08,   // # $ ( * + = ? @ [ { ~
    kImlClassPunctuation = 0x10,  // everything but name characters, tab, LF and CR
    kImlClassQuote = 0x20,        // " and '
    kImlClassUrlUnsafe = 0x40,    // 0x00-0x1F, %, ', 0x7F-0xFF
    kImlClassTextUnsafe = 0x80,   // 0x00-0x08, 0x0B, 0x0C, 0x0E-0x1F, &, <, >, 0x7F-0xFF
};
extern const std::array<uint8_t, 256> ImlCharClass;

// What the library needs of the system; replaced whole by Iml_SetHost (tests record instead of
// launching, the display layer supplies cursors and the beep).
struct ImlHost {
    // Starts a program with exactly this argument vector, never through a shell; false when it
    // cannot be started.
    std::function<bool(const std::vector<std::string>& argv)> startProgram;
    // Shows the arrow, watch or hand cursor (or another identifier); false when there is none.
    std::function<bool(int16_t cursorId)> showCursor;
    // The system beep.
    std::function<void()> beep;
    // The user's preferred languages, most wanted first ("en_GB", "fr"), or nothing when unknown.
    std::function<std::optional<std::vector<std::string>>()> preferredLanguages;
    // Makes controls draw without erasing what lies behind them; a failure ends the start-up.
    std::function<LibStatus()> installQuietErase;
    // Decodes an image file's bytes into an image, an optional mask and its transparency.
    std::function<LibStatus(MemHandle bytes, GraphicsObject** image, GraphicsObject** mask,
                            TransparencyInfo* transparency)>
        decodeImage;
};

// The system's own: programs started detached, no cursors or beep until the display layer
// supplies them, languages from the locale environment (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG).
ImlHost Iml_DefaultHost();
void Iml_SetHost(ImlHost host);

// Start-up and shutdown.
LibStatus Iml_Init();   // once; later calls return 0 at once
void Iml_Shutdown();    // the library's exit procedure; a later Iml_Init starts again
void Iml_Idle();        // the library's idle procedure
bool Iml_IsInitialised();

// The element message procedure of a tag: handler(window, port, node, data handle, message,
// parameter 1, parameter 2); -7003 for a message it cannot serve, 0 for one it ignores.
using ImlTagHandler = LibStatus (*)(WindowRef window, CGrafPtr port, ImlNode* node, MemHandle data,
                                    int32_t message, void* param1, void* param2);

// Tag handlers by element name, any case; a context's own registrations come before the global
// ones, and a later registration hides an earlier one of the same name.
LibStatus Iml_RegisterTag(ImlContextPrivate* context, const char* name, ImlTagHandler handler);  // 0 or -7004
ImlTagHandler Iml_FindTagHandler(ImlContextPrivate* context, const char* name);                 // null when none

// Opens a web address (UTF-8 or Mac OS Roman bytes) with the desktop's default handler, escaped
// for a URL, with the watch cursor shown meanwhile. Only http and https addresses are opened;
// anything else, or a handler that cannot be started, gives kImlErrUrlRefused and a beep.
LibStatus Iml_OpenUrl(const char* text);

// Escapes 8-bit text in place. URL mode: unsafe bytes become "%XX" (a "%" ending the text stays
// when nothing before it was replaced); markup mode: entities ("&amp;", "&#202;"). White space
// and quotes are escaped too when asked.
LibStatus Iml_EscapeText(std::string& text, bool urlMode, bool escapeWhiteSpace, bool escapeQuotes);
// The same on UTF-16 text, characters classified through their Mac OS Roman form; above 0xFE
// they become "%uXXXX" or "&#uXXXX;".
LibStatus Iml_EscapeText(std::u16string& text, bool urlMode, bool escapeWhiteSpace, bool escapeQuotes);

// Shows a cursor by identifier; kLibErrNotFound when the system has no such cursor.
LibStatus Iml_SetCursor(int16_t id);
int16_t Iml_CurrentCursor();

// The preferred languages as a comma-separated list of at most 255 characters, each code cut
// at its first "_" ("en_US" gives "en"), from at most the first five entries.
LibStatus Iml_ReadPreferredLanguages(std::string& out);
const std::string& Iml_PreferredLanguages();  // the list read by Iml_Init

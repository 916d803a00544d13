/*
 * Starts and stops the markup library and holds the state shared by all contexts: host callbacks,
 * common tag handlers, cursor, preferred languages and sounds. Iml_Init runs the start-up once,
 * hooks Iml_Idle and Iml_Shutdown into the library runtime, and undoes a failed start through
 * Iml_Shutdown. The host is a table of functions that Iml_SetHost replaces; start-up reads the
 * languages from it, so a program's own host has to be set before Iml_Init. Tag registrations are
 * linked lists with the newest first.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "lib/core/lib_file.h"
#include "lib/core/lib_runtime.h"
#include "lib/graphics/image_read.h"

#include "lib/markup/iml_elements.h"
#include "lib/markup/iml_private.h"
#include "platform/cursor.h"
#include "platform/url_opener.h"

namespace {

// Bounds both a single entry and the joined list, commas included.
constexpr size_t kMaxLanguageList = 255;
constexpr size_t kMaxLanguages = 5;

// A locale name such as "de_DE.UTF-8@euro" as a language entry ("de_DE"); nothing for the
// locales that name no language.
std::optional<std::string> languageOfLocale(std::string_view locale) {
    // Whichever of "." and "@" comes first makes the cut. The region stays on here and is dropped
    // later by Iml_ReadPreferredLanguages.
    const size_t cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    return std::string(locale);
}

// LANGUAGE is a colon-separated list and goes first: "de_AT:C:en" gives "de_AT" and "en". The
// locale variables are read only if it yields nothing.
std::optional<std::vector<std::string>> languagesFromEnvironment() {
    std::vector<std::string> out;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            if (auto lang = languageOfLocale(rest.substr(0, colon))) out.push_back(*lang);
            // The last entry has no colon after it. Going on would add 1 to npos, which wraps to
            // 0, and the loop would never end.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (out.empty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            if (!value || !*value) continue;
            // A variable that names no language still ends the search: LC_ALL=C with LANG=de_DE
            // gives no language at all.
            if (auto lang = languageOfLocale(value)) out.push_back(*lang);
            break;  // the first one set decides, as for the locale itself
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

// Built at the first call, so code that runs during static initialisation can use it too.
ImlGlobals& imlGlobals() {
    static ImlGlobals globals;
    return globals;
}

ImlHost Iml_DefaultHost() {
    ImlHost host;
    host.startProgram = [](const std::vector<std::string>& argv) { return platform::startDetachedProcess(argv); };
    host.showCursor = platform::showCursor;
    host.beep = [] {};
    host.preferredLanguages = languagesFromEnvironment;
    host.decodeImage = [](MemHandle bytes, GraphicsObject** image, GraphicsObject** mask,
                          TransparencyInfo* transparency) {
        // The decoder fills in an ImageInfo, which the host interface has no place for, so it is
        // dropped.
        ImageInfo info;
        return LibStatus(ImageRead_Decode(bytes, image, mask, transparency, &info));
    };
    return host;
}

// Replaces the whole table, so callbacks left unset in the new host are gone. This file tests
// showCursor, preferredLanguages and installQuietErase before it calls them.
void Iml_SetHost(ImlHost host) { imlGlobals().host = std::move(host); }

namespace {

struct BuiltInTag {
    const char* name;
    ImlTagHandler handler;
};
// In the order of registration; later ones are found first.
const BuiltInTag kBuiltInTags[] = {
    {"BUTTON", Iml_ButtonHandler}, {"IMAGE", Iml_ButtonHandler}, {"IMG", Iml_ButtonHandler},
    {"BORDER", Iml_BorderHandler}, {"FRAME", Iml_FrameHandler},  {"POPUP", Iml_PopupHandler},
    {"TEXTBOX", Iml_TextBoxHandler},
};

LibStatus startUp(ImlGlobals& g) {
    // The library runtime (exit procedures, signal handlers, idle timer, elapsed clock) and the
    // file module come first; a failure ends the start-up with its code.
    if (const LibStatus err = Lib_Init(); err != kLibErrNone) return err;
    if (const LibStatus err = File_Init(); err != kLibErrNone) return err;
    if (const LibStatus err = Bitmap_InitPalettes(); err != kLibErrNone) return err;
    Lib_AddIdleProc(Iml_Idle);
    Lib_AddExitProc(Iml_Shutdown);
    if (g.host.installQuietErase) {
        if (const LibStatus err = g.host.installQuietErase(); err != kLibErrNone) return err;
    }
    Iml_ReadPreferredLanguages(g.preferredLanguages);  // an empty list will do
    // Set before the tags are registered. If a registration fails, Iml_Init calls Iml_Shutdown,
    // which clears the flag and frees the tags already added.
    g.initialised = true;
    for (const BuiltInTag& tag : kBuiltInTags) {
        if (const LibStatus err = Iml_RegisterTag(nullptr, tag.name, tag.handler); err != kLibErrNone) return err;
    }
    return kLibErrNone;
}

// Finished sounds are released; with `wait` the idle pump runs until the others finish too.
void disposeSounds(ImlGlobals& g, bool wait) {
    // Holds the address of the pointer that leads to the sound in hand, so the head of the list
    // needs no special case.
    ImlSound** link = &g.sounds;
    while (*link) {
        ImlSound* sound = *link;
        if (!sound->finished && wait) {
            // The idle pump may run Iml_Idle, which disposes of sounds itself. While waiting, link
            // never leaves the head of the list, so it cannot point into a sound freed that way,
            // and the head is read afresh on the next turn.
            Lib_Idle();
            continue;
        }
        if (!sound->finished) {
            link = &sound->next;
            continue;
        }
        *link = sound->next;
        if (sound->dispose) sound->dispose(sound);
        // Starts again from the head, as the dispose callback may have changed the list.
        link = &g.sounds;
    }
}

// Raises only a to z, whatever the locale, cuts names after 255 bytes and turns null into an empty
// name. Registration and lookup both use it, so "img" finds "IMG".
void copyUpperName(char (&out)[256], const char* name) {
    size_t i = 0;
    for (; name && name[i] && i < sizeof out - 1; ++i) {
        const char c = name[i];
        out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    out[i] = '\0';
}

}  // namespace

LibStatus Iml_Init() {
    ImlGlobals& g = imlGlobals();
    if (g.initialised) return kLibErrNone;
    const LibStatus err = startUp(g);
    if (err != kLibErrNone) Iml_Shutdown();
    return err;
}

// Also runs after a start that failed halfway, so it must cope with parts that were never set up.
// Contexts are detached while the shared tag handlers and parameters still exist.
void Iml_Shutdown() {
    ImlGlobals& g = imlGlobals();
    Iml_PurgeClosedWindows();
    Iml_DetachAllContexts();
    Iml_FreeRegistrations(g.tagHandlers);
    Hash_Dispose(g.globalParameters);
    // Keeps a second shutdown, such as the one at exit after an earlier call, from disposing of
    // the table twice.
    g.globalParameters = nullptr;
    // Can block, since it waits for each sound to finish.
    disposeSounds(g, true);
    if (g.host.showCursor) g.host.showCursor(kImlCursorArrow);
    // Makes the next Iml_SetCursor go to the host, even if it asks for the arrow again.
    g.cursorId = kImlCursorUntracked;
    g.initialised = false;
}

void Iml_Idle() {
    ImlGlobals& g = imlGlobals();
    Iml_PurgeClosedWindows();
    // Must not wait: this is called from the idle pump, and waiting would run the pump inside
    // itself.
    disposeSounds(g, false);
    Iml_IdleContexts();
}

// Takes the list's head by reference and leaves it null.
void Iml_FreeRegistrations(ImlTagRegistration*& list) {
    while (ImlTagRegistration* r = list) {
        list = r->next;
        delete r;
    }
}

LibStatus Iml_RegisterTag(ImlContextPrivate* context, const char* name, ImlTagHandler handler) {
    Iml_PurgeClosedWindows();
    auto* r = new (std::nothrow) ImlTagRegistration;
    if (!r) return kLibErrNoMemory;
    copyUpperName(r->name, name);
    r->handler = handler;
    ImlTagRegistration*& list = context ? Iml_ContextTagList(context) : imlGlobals().tagHandlers;
    // Added at the front, so a later registration of a name hides the earlier one without removing
    // it.
    r->next = list;
    list = r;
    return kLibErrNone;
}

ImlTagHandler Iml_FindTagHandler(ImlContextPrivate* context, const char* name) {
    Iml_PurgeClosedWindows();
    char wanted[256];
    copyUpperName(wanted, name);
    // A context's own handlers are searched before the shared ones, so a context can replace a
    // built-in tag for itself.
    for (ImlTagRegistration* list : {context ? Iml_ContextTagList(context) : nullptr, imlGlobals().tagHandlers}) {
        for (ImlTagRegistration* r = list; r; r = r->next)
            if (std::strcmp(r->name, wanted) == 0) return r->handler;
    }
    return nullptr;
}

bool Iml_IsInitialised() { return imlGlobals().initialised; }

// The id is recorded only once the host has shown the cursor, so a failed request can be tried
// again. Asking for the cursor already shown succeeds without calling the host.
LibStatus Iml_SetCursor(int16_t id) {
    ImlGlobals& g = imlGlobals();
    if (id == g.cursorId || id == kImlCursorUntracked) return kLibErrNone;
    if (!g.host.showCursor || !g.host.showCursor(id)) return kLibErrNotFound;
    g.cursorId = id;
    return kLibErrNone;
}

int16_t Iml_CurrentCursor() { return imlGlobals().cursorId; }

// Joins the first five languages with commas and without their regions: "de_DE", "en_US" and "fr"
// give "de,en,fr". Repeats are kept. An entry that is too long or not plain ASCII ends the call
// with an error, and out keeps what was joined before it.
LibStatus Iml_ReadPreferredLanguages(std::string& out) {
    out.clear();
    const ImlGlobals& g = imlGlobals();
    const auto languages = g.host.preferredLanguages ? g.host.preferredLanguages() : std::nullopt;
    if (!languages) return kImlErrNoLanguages;
    for (size_t i = 0; i < languages->size() && i < kMaxLanguages; ++i) {
        std::string entry = (*languages)[i];
        if (entry.size() > kMaxLanguageList) return kImlErrNoLanguages;
        for (const char c : entry)
            if (static_cast<unsigned char>(c) > 0x7F || c == '\0') return kImlErrNoLanguages;
        if (const size_t underscore = entry.find('_'); underscore != std::string::npos) entry.resize(underscore);
        // The 1 stands for the comma and is counted for the first entry too, so a lone entry can
        // have 254 characters at most. The list ends with the last entry that fits whole.
        if (out.size() + 1 + entry.size() > kMaxLanguageList) break;
        if (!out.empty()) out += ',';
        out += entry;
    }
    return kLibErrNone;
}

const std::string& Iml_PreferredLanguages() { return imlGlobals().preferredLanguages; }

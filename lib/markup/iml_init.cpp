#include <cstdlib>
#include <string_view>

#include "lib/core/lib_file.h"
#include "lib/core/lib_runtime.h"
#include "lib/markup/iml_private.h"
#include "platform/url_opener.h"

namespace {

constexpr size_t kMaxLanguageList = 255;
constexpr size_t kMaxLanguages = 5;

// A locale name such as "de_DE.UTF-8@euro" as a language entry ("de_DE"); nothing for the
// locales that name no language.
std::optional<std::string> languageOfLocale(std::string_view locale) {
    const size_t cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    return std::string(locale);
}

std::optional<std::vector<std::string>> languagesFromEnvironment() {
    std::vector<std::string> out;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            if (auto lang = languageOfLocale(rest.substr(0, colon))) out.push_back(*lang);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    if (out.empty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            if (!value || !*value) continue;
            if (auto lang = languageOfLocale(value)) out.push_back(*lang);
            break;  // the first one set decides, as for the locale itself
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

ImlGlobals& imlGlobals() {
    static ImlGlobals globals;
    return globals;
}

ImlHost Iml_DefaultHost() {
    ImlHost host;
    host.startProgram = [](const std::vector<std::string>& argv) { return platform::startDetachedProcess(argv); };
    host.showCursor = [](int16_t id) {
        return id == kImlCursorArrow || id == kImlCursorWatch || id == kImlCursorHand;
    };
    host.beep = [] {};
    host.preferredLanguages = languagesFromEnvironment;
    return host;
}

void Iml_SetHost(ImlHost host) { imlGlobals().host = std::move(host); }

LibStatus Iml_Init() {
    ImlGlobals& g = imlGlobals();
    if (g.initialised) return kLibErrNone;

    // The library runtime (its exit procedures, signal handlers, idle timer and elapsed clock)
    // and the file module; a failure ends the start-up with its code. The palettes and drawing
    // hooks of the renderer join here as those modules arrive.
    LibStatus err = Lib_Init();
    if (err == kLibErrNone) err = File_Init();
    Lib_AddIdleProc(Iml_Idle);
    Lib_AddExitProc(Iml_Shutdown);
    if (err != kLibErrNone) {
        Iml_Shutdown();
        return err;
    }

    Iml_ReadPreferredLanguages(g.preferredLanguages);  // an empty list will do

    g.initialised = true;
    // The built-in tag handlers (BUTTON, IMAGE, IMG, BORDER, FRAME, POPUP, TEXTBOX) are
    // registered here once the element handlers exist.
    return kLibErrNone;
}

void Iml_Idle() {
    // Finished sounds and closed windows are purged here once the renderer has them.
}

void Iml_Shutdown() {
    ImlGlobals& g = imlGlobals();
    // Contexts, tag registrations, global parameters and sounds are released here once they exist.
    if (g.host.showCursor) g.host.showCursor(kImlCursorArrow);
    g.cursorId = kImlCursorUntracked;
    g.initialised = false;
}

bool Iml_IsInitialised() { return imlGlobals().initialised; }

LibStatus Iml_SetCursor(int16_t id) {
    ImlGlobals& g = imlGlobals();
    if (id == g.cursorId || id == kImlCursorUntracked) return kLibErrNone;
    if (!g.host.showCursor || !g.host.showCursor(id)) return kLibErrNotFound;
    g.cursorId = id;
    return kLibErrNone;
}

int16_t Iml_CurrentCursor() { return imlGlobals().cursorId; }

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
        if (out.size() + 1 + entry.size() > kMaxLanguageList) break;
        if (!out.empty()) out += ',';
        out += entry;
    }
    return kLibErrNone;
}

const std::string& Iml_PreferredLanguages() { return imlGlobals().preferredLanguages; }

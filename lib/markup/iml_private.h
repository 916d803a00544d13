#pragma once
// The library's state, shared by its modules.
#include <string>

#include "lib/core/lib_hash.h"
#include "lib/markup/iml.h"

struct ImlElement;

// One tag handler registration; global ones and a context's own are lists of these, newest first.
struct ImlTagRegistration {
    ImlTagRegistration* next = nullptr;
    ImlTagHandler handler = nullptr;
    char name[256] = {};  // upper-cased
};

// A sound being played; nothing in the library starts one, idle and shutdown dispose them.
struct ImlSound {
    ImlSound* next = nullptr;
    bool finished = false;
    void (*dispose)(ImlSound*) = nullptr;  // releases the channel and the data
};

struct ImlGlobals {
    bool initialised = false;
    std::string preferredLanguages;  // comma-separated codes, at most 255 characters
    int16_t cursorId = kImlCursorUntracked;
    ImlContextPrivate* contexts = nullptr;       // newest first
    ImlTagRegistration* tagHandlers = nullptr;   // global registrations, newest first
    HashPrivate* globalParameters = nullptr;     // consulted after a context's own
    ImlContextPrivate* currentContext = nullptr; // whose handler is running
    ImlElement* currentElement = nullptr;
    ImlSound* sounds = nullptr;
    bool purging = false;                        // guard of the closed-window purge
    ImlHost host = Iml_DefaultHost();
};

ImlGlobals& imlGlobals();

void Iml_FreeRegistrations(ImlTagRegistration*& list);
// Disposes contexts whose windows have closed; harmless to call from anywhere.
void Iml_PurgeClosedWindows();
void Iml_DetachAllContexts();                                       // outermost first, nested ones with them
void Iml_IdleContexts();                                            // refreshes and idle steps, in list order
ImlTagRegistration*& Iml_ContextTagList(ImlContextPrivate* context);  // the context's own registrations

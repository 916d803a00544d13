#pragma once
// Interface contexts: one interface document shown in a window.
#include "lib/markup/iml.h"

struct ImlTagRegistration;

struct ImlContextPrivate {
    ImlContextPrivate* next = nullptr;    // in the library's list of contexts
    ImlContextPrivate* parent = nullptr;  // the enclosing context of a FRAME, or null
    ImlTagRegistration* tagHandlers = nullptr;  // the context's own, newest first
};

void Iml_DetachContext(ImlContextPrivate* context);

/*
 * Manages contexts, each showing one page of a parsed document in a window or nested inside
 * another context. Opening runs from Iml_OpenInterface through openInterface, which closes the old
 * document, loads the new one, chooses its interface and hands a page to showPage, where the
 * elements are created. The contexts form one list in the library's globals, and a root context
 * lends its canvas, focus record and image cache to those nested in it. The client is told of the
 * steps through notify and can stop many of them by its answer.
 */
#include "lib/markup/iml_context.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lib/core/lib_clock.h"
#include "lib/core/lib_encoding.h"
#include "lib/graphics/canvas.h"
#include "lib/graphics/window.h"
#include "lib/markup/iml_catalogue.h"
#include "lib/markup/iml_private.h"
#include "lib/markup/iml_services.h"

namespace {

// Limits image files as well as documents, since readImage passes it too.
constexpr uint32_t kMaxDocumentBytes = 204800;
constexpr const char* kIndexFile = "index.iml";


// Runs the client callback with the library's current context and element cleared.
LibStatus notify(ImlContextPrivate* context, int32_t event, const char* page, ImlElement* element) {
    // A context without a callback agrees to everything: kLibErrNone lets the calling step go on.
    if (!context || !context->callback) return kLibErrNone;
    ImlGlobals& g = imlGlobals();
    // A context attached from within the callback thereby becomes a root, because Iml_AttachWindow
    // takes the parent from currentContext. Both values are put back afterwards.
    ImlContextPrivate* const savedContext = g.currentContext;
    ImlElement* const savedElement = g.currentElement;
    g.currentContext = nullptr;
    g.currentElement = nullptr;
    // Held in a local until the callback returns, because the name handed over points into it.
    std::string name;
    if (element) name = Iml_NodeAttribute(element->node, "NAME").value_or("");
    const LibStatus result = context->callback(context, context->refcon, event, page,
                                               element ? Iml_ElementIndex(context, element) : -1,
                                               element && !name.empty() ? name.c_str() : nullptr);
    g.currentContext = savedContext;
    g.currentElement = savedElement;
    return result;
}

// Clears the caller's pointer too, so a second call on it does nothing.
void disposeImage(GraphicsObject*& object) {
    if (object) Bitmap_DisposeObject(object);
    object = nullptr;
}

// Reads an image file whole and decodes it.
LibStatus readImage(FileBase folder, const char* name, GraphicsObject** image, GraphicsObject** mask,
                    TransparencyInfo* transparency) {
    *image = *mask = nullptr;
    MemHandle bytes = nullptr;
    LibStatus err = File_ReadToHandle(folder, name, kMaxDocumentBytes, true, &bytes);
    const ImlHost& host = imlGlobals().host;
    if (err == kLibErrNone) err = host.decodeImage ? host.decodeImage(bytes, image, mask, transparency) : kLibErrUnsupported;
    Mem_DisposeHandle(bytes);
    // A decoder that fails halfway may have filled one of the two; freeing both means that an
    // error hands back null pointers.
    if (err != kLibErrNone) {
        disposeImage(*image);
        disposeImage(*mask);
    }
    return err;
}

void dropCatalogue(ImlContextPrivate* c) {
    Iml_DisposeTree(c->catalogue);
    c->catalogue = nullptr;
    File_ReleasePathRef(c->catalogueFolder);
    c->catalogueFolder = FileBase();
}

// The elements go first because they refer to nodes, and page is set to null before pages, into
// which it points, is emptied. Only then is the tree freed, and with it the node interface points
// to. A change of language is the one case that keeps the catalogue.
void closeDocument(ImlContextPrivate* c, bool keepCatalogue = false) {
    if (!keepCatalogue) dropCatalogue(c);
    Iml_DisposeElements(c);
    c->page = nullptr;
    c->pages.clear();
    Iml_DisposeTree(c->tree);
    c->tree = nullptr;
    c->interface = nullptr;
    File_ReleasePathRef(c->folder);
    c->folder = FileBase();
    c->fileName.clear();
    c->interfaceName.clear();
    disposeImage(c->backgroundImage);
}

// Reads and parses the document `name` in `folder`: a folder stands for its "index.iml"; the
// folder of the document found is kept.
LibStatus readDocument(ImlContextPrivate* c, FileBase folder, const std::string& name) {
    FileInfo info{};
    // An empty name stands for the folder itself and is passed as a null path.
    LibStatus err = File_GetInfo(folder, name.empty() ? FileBase(nullptr) : FileBase(name.c_str()), &info, true);
    if (err != kLibErrNone) return err;
    FileBase documentFolder;
    std::string file = name;
    if (info.isDirectory) {
        err = File_MakePathRef(folder, name.empty() ? FileBase(nullptr) : FileBase(name.c_str()), &documentFolder);
        if (err != kLibErrNone) return err;
        if (File_GetInfo(documentFolder, kIndexFile, nullptr, true) != kLibErrNone) {
            File_ReleasePathRef(documentFolder);
            return kImlErrNoIndex;
        }
        file = kIndexFile;
    } else {
        // The file's own folder: everything of the name before its last "/".
        const size_t slash = name.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : name.substr(0, slash);
        file = slash == std::string::npos ? name : name.substr(slash + 1);
        err = File_MakePathRef(folder, parent.empty() ? FileBase(nullptr) : FileBase(parent.c_str()), &documentFolder);
        if (err != kLibErrNone) return err;
    }
    MemHandle text = nullptr;
    err = File_ReadToHandle(documentFolder, file.c_str(), kMaxDocumentBytes, true, &text);
    if (err == kLibErrNone && !Text_IsUsableAsIs(text)) err = Text_ConvertToUtf16(text, nullptr);
    ImlNode* tree = nullptr;
    if (err == kLibErrNone) err = Iml_Parse(text, kImlRawTags, kImlEmptyTags, nullptr, &tree);
    Mem_DisposeHandle(text);
    if (err != kLibErrNone) {
        File_ReleasePathRef(documentFolder);
        return err;
    }
    // Written only once everything has worked, so a failure leaves the context as it was. Old
    // values are overwritten, not freed, so closeDocument must have run before.
    c->folder = documentFolder;
    c->fileName = file;
    c->tree = tree;
    return kLibErrNone;
}

// The folder a catalogue's links start from: the folder named, or the file's own.
LibStatus folderOf(FileBase folder, const std::string& name, FileBase* out) {
    // On success the caller owns the new reference; loadDocument stores it in the context, where
    // dropCatalogue releases it.
    FileInfo info{};
    const FileBase path = name.empty() ? FileBase(nullptr) : FileBase(name.c_str());
    if (LibStatus err = File_GetInfo(folder, path, &info, true); err != kLibErrNone) return err;
    if (info.isDirectory) return File_MakePathRef(folder, path, out);
    const size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : name.substr(0, slash);
    return File_MakePathRef(folder, parent.empty() ? FileBase(nullptr) : FileBase(parent.c_str()), out);
}

// The document to show: with interface variants in several languages, the one that suits the
// context's languages (or, failing that, any one).
LibStatus loadDocument(ImlContextPrivate* c, FileBase folder, const std::string& name, bool reuseCatalogue) {
    if (!reuseCatalogue || !c->catalogue) {
        dropCatalogue(c);
        ImlNode *catalogue = nullptr, *document = nullptr;
        // A failed build is not an error here: there is simply no catalogue, and the document is
        // read directly.
        if (Iml_BuildCatalogue(folder, name.empty() ? nullptr : name.c_str(), &catalogue, &document) == kLibErrNone) {
            // Not used, because readDocument reads the file itself and records its folder and
            // name.
            Iml_DisposeTree(document);
            if (catalogue) {
                // A catalogue whose folder cannot be referred to is dropped, since its links could
                // not be followed.
                if (folderOf(folder, name, &c->catalogueFolder) == kLibErrNone) c->catalogue = catalogue;
                else Iml_DisposeTree(catalogue);
            }
        }
    }
    if (!c->catalogue) return readDocument(c, folder, name);
    ImlInterfaceInfo info;
    LibStatus err = Iml_ChooseInterface(c->catalogue, c->interfaceName.c_str(), c->languages.c_str(), &info);
    // When none of the wanted languages is there, an empty list accepts the first interface of
    // that name with any language.
    if (err != kLibErrNone && !c->languages.empty())
        err = Iml_ChooseInterface(c->catalogue, c->interfaceName.c_str(), "", &info);
    if (err != kLibErrNone) return err;
    // The fragment is cut off: en/index.iml#MAIN leaves en/index.iml. If nothing is left, the
    // interface lies in the document already named.
    const std::string href = info.href.substr(0, info.href.find('#'));
    if (href.empty()) return readDocument(c, folder, name);
    // The catalogue's folder may be the one being replaced: hold it meanwhile.
    FileBase base;
    if (err = File_MakePathRef(c->catalogueFolder, nullptr, &base); err != kLibErrNone) return err;
    err = readDocument(c, base, href);
    File_ReleasePathRef(base);
    return err;
}

// The INTERFACE to show: the first (not nested in another) whose NAME is absent, empty or the
// wanted one.
LibStatus chooseInterface(ImlContextPrivate* c) {
    // Tells the two failures apart: no INTERFACE at all, or none with the wanted name.
    bool any = false;
    for (ImlNode* n = Iml_FindElement(c->tree, nullptr, "INTERFACE", false); n;
         n = Iml_FindElement(c->tree, n, "INTERFACE", true)) {
        any = true;
        const std::string name = Iml_UpperAscii(Iml_NodeAttribute(n, "NAME").value_or(""));
        if (c->interfaceName.empty() || name.empty() || name == c->interfaceName) {
            c->interface = n;
            return kLibErrNone;
        }
    }
    return any ? LibStatus(kLibErrNotFound) : LibStatus(kImlErrNoInterface);
}

void readSettings(ImlContextPrivate* c) {
    ImlNode* const i = c->interface;
    if (auto rect = Iml_NodeAttribute(i, "RECT")) {
        c->interfaceRect = Iml_ParseRect(*rect);
    } else {
        // Without a RECT the size is 400 by 300, and either side can be replaced alone: WIDTH 500
        // by itself gives 0, 0, 500, 300.
        c->interfaceRect = IntRect{0, 0, 400, 300};
        if (auto w = Iml_NodeAttribute(i, "WIDTH")) c->interfaceRect.right = Iml_ParseInteger(*w);
        if (auto h = Iml_NodeAttribute(i, "HEIGHT")) c->interfaceRect.bottom = Iml_ParseInteger(*h);
    }
    c->title = Iml_NodeAttributeUtf16(i, "TITLE").value_or(u"");
    // Absent colours leave the black on white that openInterface set beforehand.
    if (auto fg = Iml_NodeAttribute(i, "FGCOLOR")) c->foreground = Iml_ParseColour(i->isUtf16, *fg);
    if (auto bg = Iml_NodeAttribute(i, "BGCOLOR")) c->background = Iml_ParseColour(i->isUtf16, *bg);
}

void invalidateBounds(ImlContextPrivate* c) {
    if (!c->window) return;
    // Nested contexts get no canvas of their own, so the root's is used.
    if (GraphicsObject* canvas = Iml_RootContext(c)->canvas) Canvas_InvalRect(canvas, &c->bounds);
}

LibStatus buildPage(ImlContextPrivate* c, const ImlPage* page);

// The page replaces the one showing; its area is asked to redraw.
LibStatus showPage(ImlContextPrivate* c, const ImlPage* page) {
    const LibStatus err = buildPage(c, page);
    if (c->needsRefresh) Iml_RefreshContext(c);
    return err;
}

// Frees the old page's elements, asks the client, fills the parameters and then creates the new
// elements. A null page stops after the first step and leaves the context without a page.
LibStatus buildPage(ImlContextPrivate* c, const ImlPage* page) {
    if (c->page) {
        invalidateBounds(c);
        Iml_DisposeElements(c);
        c->page = nullptr;
    }
    if (!page || !page->node) return kLibErrNone;
    // Set before the client is asked, so the page already counts as current during the event.
    c->page = page;
    const char* name = page->name.c_str();
    if (LibStatus err = notify(c, kImlEventPageOpening, name, nullptr); err != kLibErrNone) return err;
    invalidateBounds(c);
    c->needsRefresh = true;
    const uint32_t last = Iml_LastDescendant(page->node)->order;
    // Parameters: each PARAMETER or PARAM takes the value its NAME has in the context's table or
    // the library's.
    c->parameters.clear();
    // Collected before any is filled, because filling changes both the tree and this list.
    for (ImlNode* n = page->node->firstChild; n && n->order <= last; n = Iml_NextNode(c->tree, n))
        if (Iml_IsElementNode(n) && (n->name == "PARAMETER" || n->name == "PARAM")) c->parameters.push_back(n);
    // Uses an index and reads the size anew each time: Iml_SetParameter drops nested parameters
    // and appends those found in the new markup. Iterators would not survive that, and the
    // appended ones get their turn here.
    for (size_t i = 0; i < c->parameters.size(); ++i) {
        const std::string name = Iml_NodeAttribute(c->parameters[i], "NAME").value_or("");
        const char* value = c->parameterTable ? Hash_GetValue(c->parameterTable, name.c_str(), nullptr) : nullptr;
        if (!value && imlGlobals().globalParameters) value = Hash_GetValue(imlGlobals().globalParameters, name.c_str(), nullptr);
        if (value) {
            const std::string copy = value;
            if (LibStatus err = Iml_SetParameter(c, int32_t(i), copy.c_str()); err != kLibErrNone) return err;
        }
    }
    for (ImlNode* n = page->node->firstChild; n && n->order <= last;) {
        ImlTagHandler handler = Iml_IsElementNode(n) ? Iml_FindTagHandler(c, n->name.c_str()) : nullptr;
        if (handler) {
            ImlElement* element = nullptr;
            // One failure undoes the whole page: the elements made so far are disposed of as well.
            if (LibStatus err = Iml_CreateElement(c, n, false, &element); err != kLibErrNone) {
                Iml_DisposeElements(c);
                return err;
            }
            n = Iml_NextNode(c->tree, Iml_LastDescendant(n));  // elements never nest
        } else {
            // A node without a handler is stepped into, so elements inside plain markup are still
            // found.
            n = Iml_NextNode(c->tree, n);
        }
    }
    // Needs the finished element list, and works on the root because its nested contexts share one
    // focus record.
    Iml_RebuildFocusRing(Iml_RootContext(c));
    if (LibStatus err = notify(c, kImlEventPageOpened, name, nullptr); err != kLibErrNone) return err;
    // Images the page names for loading ahead, each once in the root's cache.
    ImlContextPrivate* const root = Iml_RootContext(c);
    for (ImlNode* p = Iml_FindElement(c->tree, page->node, "PRELOAD", false); p && p->order <= last;
         p = Iml_FindElement(c->tree, p, "PRELOAD", true)) {
        const std::string src = Iml_NodeAttribute(p, "SRC").value_or("");
        if (src.empty() || !(Iml_NodeHasAttribute(p, "IMG") || Iml_NodeHasAttribute(p, "IMAGE"))) continue;
        const bool known = std::any_of(root->images.begin(), root->images.end(),
                                       [&](const ImlImageEntry& e) { return e.name == src; });
        if (known) continue;
        ImlImageEntry entry;
        entry.name = src;
        // Nothing is read here: Iml_ContextIdle loads pending entries one at a time, or
        // Iml_LoadImage does when the image is asked for sooner.
        entry.pending = true;
        root->images.insert(root->images.begin(), std::move(entry));
    }
    ImlGlobals& g = imlGlobals();
    if (!g.currentElement || !c->focus->element) Iml_MoveFocus(c, true, nullptr, nullptr, 0);
    return kLibErrNone;
}

// Names are compared exactly, and the first of equal ones wins. The result points into pages and
// holds only until that list changes.
const ImlPage* findPage(const ImlContextPrivate* c, const char* name) {
    for (const ImlPage& p : c->pages)
        if (p.name == name) return &p;
    return nullptr;
}

// Client event 6 and the focus cleared; false when the client keeps the page.
LibStatus closeCurrentPage(ImlContextPrivate* c, bool& kept) {
    kept = false;
    if (!c->page) return kLibErrNone;
    const LibStatus err = notify(c, kImlEventPageClosing, c->page->name.c_str(), nullptr);
    // A veto comes back as success with kept set, so callers have to test both.
    if (err == kImlErrVetoed) {
        kept = true;
        return kLibErrNone;
    }
    if (err != kLibErrNone) return err;
    // Comes after the client has agreed, so a vetoed close leaves the focus where it was.
    Iml_SetFocus(c, nullptr, 0, false);
    return kLibErrNone;
}

LibStatus openInterface(ImlContextPrivate* c, FileBase folder, const char* name, const char* interfaceName,
                        const char* pageName, bool reuseCatalogue = false) {
    // Copied first, since the arguments may point into strings that closeDocument clears;
    // Iml_FollowLink passes fileName that way.
    const std::string wantedName = name ? name : "";
    const std::string wantedInterface = Iml_UpperAscii(interfaceName ? interfaceName : "");
    const std::string wantedPage = pageName ? pageName : "";
    // The folder may be the document's own PathRef, which closing releases.
    FileBase base = folder;
    if (folder.ref() && (folder == c->folder || folder == c->catalogueFolder)) {
        if (LibStatus err = File_MakePathRef(folder, nullptr, &base); err != kLibErrNone) return err;
    }
    closeDocument(c, reuseCatalogue);
    c->foreground = ArgbColor{255, 0, 0, 0};
    c->background = ArgbColor{255, 255, 255, 255};
    c->title.clear();
    LibStatus err = kLibErrNone;
    // Folder code 0 without a name opens nothing: the context stays empty and only needs a redraw.
    if (base.kind() == FileBase::Kind::Code && base.code() == 0 && wantedName.empty()) {
        c->needsRefresh = true;
    } else {
        // Has to follow closeDocument, which empties it, and precede loadDocument and
        // chooseInterface, which read it.
        c->interfaceName = wantedInterface;
        err = loadDocument(c, base, wantedName, reuseCatalogue);
        if (err == kLibErrNone) err = chooseInterface(c);
        if (err == kLibErrNone) {
            for (ImlNode* p = Iml_FindElement(c->tree, c->interface, "PAGE", false); p;
                 p = Iml_FindElement(c->tree, p, "PAGE", true)) {
                // Pages outside any interface are skipped, and the first page that belongs to
                // another interface ends the search.
                if (!Iml_FindEnclosing(c->tree, p, "INTERFACE")) continue;
                if (Iml_FindEnclosing(c->tree, p, "INTERFACE") != c->interface) break;
                c->pages.push_back(ImlPage{p, Iml_NodeAttribute(p, "NAME").value_or("")});
            }
            if (c->pages.empty()) err = kImlErrNoInterface;
        }
        if (err == kLibErrNone) {
            readSettings(c);
            // An unknown page name falls back to the first page. The context keeps a pointer into
            // pages, so the list has to be complete by now.
            const ImlPage* page = wantedPage.empty() ? nullptr : findPage(c, wantedPage.c_str());
            err = showPage(c, page ? page : &c->pages.front());
        }
        if (err == kLibErrNone) {
            // A missing background leaves the page without one; any other failure fails the open.
            if (auto background = Iml_NodeAttribute(c->interface, "BACKGROUND"); background && !background->empty()) {
                GraphicsObject* mask = nullptr;
                TransparencyInfo transparency{};
                const LibStatus loaded = readImage(c->folder, background->c_str(), &c->backgroundImage, &mask, &transparency);
                disposeImage(mask);
                if (loaded != kLibErrFileNotFound) err = loaded;
            }
        }
        // Closes everything, the catalogue included, so a failed open leaves an empty context
        // rather than half a document.
        if (err != kLibErrNone) closeDocument(c);
    }
    // Frees only the copy made above; a reference passed in stays with its owner.
    if (base.ref() && !(base == folder)) File_ReleasePathRef(base);
    Iml_RefreshContext(c);
    return err;
}

}  // namespace

LibStatus Iml_NotifyContextClient(ImlContextPrivate* context, int32_t event, ImlElement* element) {
    return notify(context, event, Iml_CurrentPageName(context), element);
}

const char* Iml_CurrentPageName(const ImlContextPrivate* context) {
    return context && context->page ? context->page->name.c_str() : nullptr;
}

// Compares addresses and does not look into the argument, so it can be asked about a context that
// has been deleted.
bool Iml_ContextExists(const ImlContextPrivate* context) {
    for (const ImlContextPrivate* c = imlGlobals().contexts; c; c = c->next)
        if (c == context) return true;
    return false;
}

ImlContextPrivate* Iml_RootContext(ImlContextPrivate* context) {
    while (context && context->parent) context = context->parent;
    return context;
}

void Iml_PurgeClosedWindows() {
    ImlGlobals& g = imlGlobals();
    // Detaching calls the client, who may enter a function that purges again; the flag makes that
    // inner call do nothing.
    if (g.purging) return;
    g.purging = true;
    for (bool again = true; again;) {
        again = false;
        for (ImlContextPrivate* c = g.contexts; c; c = c->next) {
            if (!c->systemWindow) continue;
            const auto& open = platform::SoftWindow::all();
            const auto it = std::find(open.begin(), open.end(), static_cast<platform::SoftWindow*>(c->systemWindow));
            if (it != open.end() && (*it)->alive()) continue;
            // The window has gone: nothing of it may be touched any more.
            for (ImlContextPrivate* d = g.contexts; d; d = d->next) {
                if (d->systemWindow == c->systemWindow) {
                    // Cuts canvas and context loose from the window, so that the detach below
                    // neither asks it to redraw nor writes its kind.
                    if (Canvas* canvas = d->canvas ? Bitmap_GetCanvas(d->canvas) : nullptr) canvas->port = nullptr;
                    d->window = nullptr;
                    d->systemWindow = nullptr;
                    d->changedWindowKind = false;
                }
            }
            Iml_DetachContext(Iml_RootContext(c));
            // Detaching changes the list under the loop, so the search starts again from the head.
            again = true;
            break;
        }
    }
    g.purging = false;
}

void Iml_DetachAllContexts() {
    ImlGlobals& g = imlGlobals();
    while (ImlContextPrivate* context = g.contexts) Iml_DetachContext(Iml_RootContext(context));
}

void Iml_IdleContexts() {
    for (ImlContextPrivate* c = imlGlobals().contexts; c;) {
        // The link is read first because idling can take c off the list.
        ImlContextPrivate* const next = c->next;
        if (c->needsRefresh) Iml_RefreshContext(c);
        Iml_ContextIdle(c);
        c = next;
    }
}

// Hands out the list head itself, so callers can replace it.
ImlTagRegistration*& Iml_ContextTagList(ImlContextPrivate* context) { return context->tagHandlers; }

LibStatus Iml_AttachWindow(WindowRef window, const IntRect* bounds, ImlClientCallback callback, void* refcon,
                           ImlContextPrivate** out) {
    if (!out) return kLibErrParam;
    *out = nullptr;
    Iml_PurgeClosedWindows();
    ImlGlobals& g = imlGlobals();
    auto* c = new (std::nothrow) ImlContextPrivate;
    if (!c) return kLibErrNoMemory;
    c->next = g.contexts;
    g.contexts = c;
    // Whichever context is current at the time of the call becomes the parent; with none current
    // the new one is a root.
    c->parent = g.currentContext;
    c->window = window;
    if (window) {
        c->systemWindow = window->system;
        if (window->kind != kImlWindowKind) {
            // Kept for Iml_DetachContext to restore. If the window already has this kind, as when
            // an outer context set it, nothing is recorded, so only the context that made the
            // change undoes it.
            c->savedWindowKind = window->kind;
            c->changedWindowKind = true;
            window->kind = kImlWindowKind;
        }
    }
    if (bounds) c->bounds = Iml_BoundedRect(*bounds);
    else if (window) c->bounds = Iml_BoundedRect(window->portBounds);
    c->needsRefresh = true;
    c->callback = callback;
    c->refcon = refcon;
    // A root uses its own record, and the contexts nested in it share that one.
    c->focus = c->parent ? Iml_RootContext(c->parent)->focus : &c->ownFocus;
    if (!c->parent && window) {
        c->canvas = Canvas_NewForWindow(window, true);
        if (!c->canvas) {
            // Without a callback the detach sends no closing events for a context whose attaching
            // was not completed.
            c->callback = nullptr;
            Iml_DetachContext(c);
            return kLibErrNoMemory;
        }
    }
    if (LibStatus err = notify(c, kImlEventAttached, nullptr, nullptr); err != kLibErrNone) {
        c->callback = nullptr;
        Iml_DetachContext(c);
        return err;
    }
    const std::string languages =
        c->parent && !c->parent->languages.empty() ? c->parent->languages : Iml_PreferredLanguages();
    Iml_SetLanguage(c, languages.c_str());  // no page yet: event 16 only; its answer is not the attach's
    if (!Iml_ContextExists(c)) return kLibErrNotFound;  // the client detached it meanwhile
    *out = c;
    return kLibErrNone;
}

void Iml_DetachContext(ImlContextPrivate* context) {
    if (!context) return;
    ImlGlobals& g = imlGlobals();
    // The answers to both events are ignored, so a client cannot veto a detach.
    if (context->page) notify(context, kImlEventPageClosing, context->page->name.c_str(), nullptr);
    notify(context, kImlEventDetaching, nullptr, nullptr);
    // Closing the page lets its FRAME elements detach their own contexts; any nested context
    // left over goes next.
    closeDocument(context);
    // Each recursive detach unlinks entries, so the search for children starts over from the head.
    for (bool found = true; found;) {
        found = false;
        for (ImlContextPrivate* c = g.contexts; c; c = c->next) {
            if (c->parent == context) {
                Iml_DetachContext(c);
                found = true;
                break;
            }
        }
    }
    // The record may be the root's and still serve other contexts, so it is reset only when the
    // focus lies in this one.
    if (context->focus && context->focus->context == context) *context->focus = ImlFocusRecord();
    if (context->changedWindowKind && context->window) context->window->kind = context->savedWindowKind;
    if (context->canvas) Bitmap_DisposeObject(context->canvas);
    for (ImlImageEntry& e : context->images) {
        disposeImage(e.image);
        disposeImage(e.mask);
    }
    // Unlinked only now: during the events and the closing above, Iml_ContextExists still finds
    // the context.
    for (ImlContextPrivate** link = &g.contexts; *link; link = &(*link)->next) {
        if (*link == context) {
            *link = context->next;
            break;
        }
    }
    Iml_FreeRegistrations(context->tagHandlers);
    Hash_Dispose(context->parameterTable);
    if (g.currentContext == context) g.currentContext = nullptr;
    delete context;
}

LibStatus Iml_OpenInterface(ImlContextPrivate* context, FileBase folder, const char* name, const char* interfaceName,
                            const char* pageName) {
    if (!context) return kLibErrParam;
    Iml_PurgeClosedWindows();
    bool kept = false;
    // After a veto err is kLibErrNone, so the call reports success while the old page stays up.
    if (LibStatus err = closeCurrentPage(context, kept); err != kLibErrNone || kept) return err;
    return openInterface(context, folder, name, interfaceName, pageName);
}

LibStatus Iml_GoToPage(ImlContextPrivate* context, const char* pageName) {
    if (!context) return kLibErrParam;
    Iml_PurgeClosedWindows();
    bool kept = false;
    if (LibStatus err = closeCurrentPage(context, kept); err != kLibErrNone || kept) return err;
    const ImlPage* page = findPage(context, pageName ? pageName : "");
    // A name without an entry leaves the context without a page.
    const LibStatus err = page ? showPage(context, page) : buildPage(context, nullptr);
    Iml_RefreshContext(context);
    return err;
}

void Iml_RefreshContext(ImlContextPrivate* context) {
    if (!context) return;
    invalidateBounds(context);
    context->needsRefresh = false;
}

void Iml_InvalidateContext(ImlContextPrivate* context) {
    if (!context) return;
    // Left set, unlike in Iml_RefreshContext, so the next Iml_IdleContexts asks for the redraw
    // once more.
    context->needsRefresh = true;
    if (!context->window) return;
    const IntRect everything{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    if (GraphicsObject* canvas = Iml_RootContext(context)->canvas) Canvas_InvalRect(canvas, &everything);
}

LibStatus Iml_SetLanguage(ImlContextPrivate* context, const char* languages) {
    // At most 255 characters are kept, and null counts as an empty list. Without a context the
    // list becomes the library-wide preference.
    const std::string list = std::string(languages ? languages : "").substr(0, 255);
    if (!context) {
        imlGlobals().preferredLanguages = list;
        return kLibErrNone;
    }
    context->languages = list;
    if (!context->page) return notify(context, kImlEventLanguageChanging, nullptr, nullptr);
    Iml_SetCursor(kImlCursorWatch);
    FileBase folder;
    // Folder and names are copied before the reopening, which closes the document they come from.
    LibStatus err = File_MakePathRef(context->folder, nullptr, &folder);
    const std::string file = context->fileName, page = context->page->name, interfaceName = context->interfaceName;
    if (err == kLibErrNone) err = notify(context, kImlEventLanguageChanging, page.c_str(), nullptr);
    if (err == kLibErrNone) {
        bool kept = false;
        // A veto keeps the old page, but the new languages stay stored and count at the next open.
        err = closeCurrentPage(context, kept);
        if (err == kLibErrNone && !kept)
            err = openInterface(context, folder, file.c_str(), interfaceName.c_str(), page.c_str(), true);
    }
    File_ReleasePathRef(folder);
    Iml_SetCursor(kImlCursorArrow);
    return err;
}

LibStatus Iml_FollowLink(ImlContextPrivate* context, ImlElement* element, const char* target) {
    if (!context) return kLibErrParam;
    // Any answer other than kLibErrNone stops the link here and is returned.
    if (LibStatus err = notify(context, kImlEventLink, Iml_CurrentPageName(context), element); err != kLibErrNone)
        return err;
    std::string link = target ? target : "";
    // An explicit target wins over the element; within the element a SCRIPT comes before the HREF.
    if (link.empty() && element) {
        if (auto script = Iml_NodeAttribute(element->node, "SCRIPT")) {
            std::string command = Iml_UpperAscii(*script);
            // The command ends at the first blank or opening bracket, so quit() and Quit now both
            // give QUIT.
            command = command.substr(0, command.find_first_of(" ("));
            if (command == "QUIT") {
                // Deletes this context along with its whole family, so nothing of it may be used
                // afterwards.
                Iml_DetachContext(Iml_RootContext(context));
            } else if (command == "BEEP") {
                if (imlGlobals().host.beep) imlGlobals().host.beep();
            }
            return kLibErrNone;
        }
        link = Iml_NodeAttribute(element->node, "HREF").value_or("");
    }
    if (link.empty()) return kLibErrNone;
    if (link.find("://") != std::string::npos || link.find("mailto:") != std::string::npos)
        return Iml_OpenUrl(link.c_str());
    const size_t hash = link.find('#');
    // The link b.iml#two gives the file b.iml and the page two. With #two the file is empty and
    // the current document is opened again; without a fragment the first page is shown.
    const std::string file = link.substr(0, hash);
    const std::string page = hash == std::string::npos ? std::string() : link.substr(hash + 1);
    const std::string interfaceName = context->interfaceName;
    return Iml_OpenInterface(context, context->folder, file.empty() ? context->fileName.c_str() : file.c_str(),
                             interfaceName.c_str(), page.c_str());
}

LibStatus Iml_SetParameter(ImlContextPrivate* context, int32_t index, const char* markup) {
    if (!context || index < 0 || size_t(index) >= context->parameters.size()) return kLibErrNotFound;
    ImlNode* const node = context->parameters[index];
    // What the parameter held goes, the parameters nested in it with it.
    const uint32_t first = node->order, last = Iml_LastDescendant(node)->order;
    auto& list = context->parameters;
    // Done before the nodes are removed, so the list does not keep pointers to freed nodes.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](ImlNode* p) { return p != node && p->order > first && p->order <= last; }),
               list.end());
    while (node->firstChild) Iml_RemoveNode(&context->tree, node->firstChild, true, true);
    // Null or empty markup just leaves the parameter without content.
    if (!markup || !*markup) return kLibErrNone;
    MemHandle text = nullptr;
    if (node->isUtf16) {
        // The markup is brought to the text width of the node it goes into; for UTF-16 a byte
        // order mark leads the text.
        std::u16string units(1, u'\xFEFF');
        for (const char* p = markup; *p; ++p) units += static_cast<char16_t>(static_cast<uint8_t>(*p));
        text = Mem_NewHandleFromBytes(units.data(), units.size() * 2);
    } else {
        text = Mem_NewHandleFromBytes(markup, std::strlen(markup));
    }
    if (!text) return kLibErrNoMemory;
    ImlNode* parsed = nullptr;
    const LibStatus err = Iml_Parse(text, kImlRawTags, kImlEmptyTags, nullptr, &parsed);
    Mem_DisposeHandle(text);
    if (err != kLibErrNone) return err;
    Iml_InsertNodes(&context->tree, node, parsed, true);
    // Taken again because the insertion has changed which descendant is last.
    const uint32_t end = Iml_LastDescendant(node)->order;
    for (ImlNode* n = node->firstChild; n && n->order <= end; n = Iml_NextNode(context->tree, n))
        if (Iml_IsElementNode(n) && (n->name == "PARAMETER" || n->name == "PARAM")) list.push_back(n);
    context->needsRefresh = true;
    return kLibErrNone;
}

LibStatus Iml_LoadImage(ImlContextPrivate* context, const char* name, GraphicsObject** image, GraphicsObject** mask,
                        TransparencyInfo* transparency) {
    Iml_PurgeClosedWindows();
    if (image) *image = nullptr;
    if (mask) *mask = nullptr;
    if (transparency) *transparency = TransparencyInfo{};
    if (!context || !name) return kLibErrParam;
    ImlContextPrivate* const root = Iml_RootContext(context);
    auto it = std::find_if(root->images.begin(), root->images.end(), [&](const ImlImageEntry& e) { return e.name == name; });
    // A pending entry holds only a name so far, so the file is read now instead of at idle time.
    if (it == root->images.end() || it->pending) {
        ImlImageEntry loaded;
        loaded.name = name;
        const LibStatus err = readImage(context->folder, name, &loaded.image, &loaded.mask, &loaded.transparency);
        if (err != kLibErrNone && err != kLibErrFileNotFound) {
            if (it != root->images.end()) it->pending = false;
            return err;
        }
        if (it != root->images.end()) root->images.erase(it);
        loaded.stamp = Lib_GetElapsedSeconds();
        // A missing file gets an entry as well. The next request for that name finds it, reads
        // nothing and returns kLibErrNone with a null image.
        root->images.insert(root->images.begin(), std::move(loaded));
        if (err == kLibErrFileNotFound) return err;  // remembered without an image
        it = root->images.begin();
    }
    it->stamp = Lib_GetElapsedSeconds();
    // The cache keeps ownership: callers must not free these, as Iml_DetachContext does so for the
    // root.
    if (image) *image = it->image;
    if (mask) *mask = it->mask;
    if (transparency) *transparency = it->transparency;
    return kLibErrNone;
}

LibStatus Iml_ContextIdle(ImlContextPrivate* context) {
    Iml_PurgeClosedWindows();
    LibStatus result = kLibErrNone;
    if (context->page) result = notify(context, kImlEventIdle, context->page->name.c_str(), nullptr);
    for (ImlElement* e = context->elements; e; e = e->next) {
        // The first element that fails ends the pass, so later elements and the preload have to
        // wait.
        if (LibStatus err = Iml_SendElementMessage(context, e, kImlMsgIdle, nullptr, nullptr); err != kLibErrNone)
            return err;
    }
    // One pending preload at most every 500 ms.
    if (!context->parent && !context->images.empty()) {
        const uint32_t now = Lib_GetTicks();
        // Ticks become milliseconds at 60 to the second: 30 ticks give 500 and pass, 29 give 483
        // and do not. The 64-bit product cannot overflow.
        if (uint64_t(now - context->lastPreloadTick) * 1000 / 60 >= 500) {
            context->lastPreloadTick = now;
            for (ImlImageEntry& e : context->images) {
                if (!e.pending) continue;
                // Cleared before the read, so a file that fails is not tried again at every idle.
                e.pending = false;
                if (readImage(context->folder, e.name.c_str(), &e.image, &e.mask, &e.transparency) == kLibErrNone)
                    e.stamp = Lib_GetElapsedSeconds();
                break;
            }
        }
    }
    return result;
}

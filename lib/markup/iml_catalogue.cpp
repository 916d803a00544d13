/*
 * Joins the documents of a file or folder into one tree and picks interfaces from it by name and
 * language. Iml_BuildCatalogue lets gather read the files and rewrite their links, then puts names
 * and languages in capitals, on which the comparisons in Iml_ChooseInterface rely. Choosing,
 * counting and looking up go through eachInterface, so an index means the same in all three.
 */
#include "lib/markup/iml_catalogue.h"

#include <cstring>

#include "lib/core/lib_encoding.h"
#include "lib/core/lib_unicode.h"
#include "lib/markup/iml_services.h"

namespace {

constexpr uint32_t kMaxDocumentBytes = 204800;
constexpr int kMaxFolderDepth = 8;  // a folder linking to an enclosing one would nest for ever

std::u16string wide(const std::string& s) {
    std::u16string out;
    // The step through uint8_t keeps high bytes from being sign-extended: 0xE9 becomes 0x00E9, not
    // 0xFFE9.
    for (const char c : s) out += static_cast<char16_t>(static_cast<uint8_t>(c));
    return out;
}


// Replaces an attribute's value, in the node's own text width.
void setAttribute(ImlNode* node, const char* name, const std::u16string& value) {
    if (node->isUtf16) {
        const std::u16string key = wide(name);
        Hash_RemoveUtf16(node->attributes, key.c_str());
        Hash_Insert(node->attributes, key.c_str(), kHashMeasure, value.data(),
                    static_cast<ptrdiff_t>(value.size() * 2), '=', true, kHashKeyUtf16);
        return;
    }
    std::string bytes(value.size() * 3 + 1, '\0');
    Text_Utf16ToMacRoman(bytes.data(), value.c_str(), static_cast<ptrdiff_t>(bytes.size()), kTextNoLimit);
    bytes.resize(std::strlen(bytes.c_str()));
    Hash_Remove(node->attributes, name);
    Hash_Insert(node->attributes, name, kHashMeasure, bytes.data(), static_cast<ptrdiff_t>(bytes.size()), '=', true,
                kHashKeyCString);
}

// Links of a sub-folder's documents are made relative to the folder above it.
void prefixLinks(ImlNode* tree, const std::string& folder) {
    // Runs once per folder level on the way out of gather, so a link x.iml in a/b becomes b/x.iml
    // and then a/b/x.iml.
    const std::u16string prefix = folder.empty() ? u"" : wide(folder) + u"/";
    for (ImlNode* n = tree; n; n = Iml_NextNode(tree, n)) {
        if (!Iml_IsElementNode(n)) continue;
        bool done = false;
        for (const char* attr : {"HREF", "SRC", "SOURCE"}) {
            if (auto value = Iml_NodeAttributeUtf16(n, attr)) {
                // A bare fragment would lose its document, so #main in the folder en becomes
                // en/index.iml#main.
                setAttribute(n, attr, prefix + (value->rfind(u"#", 0) == 0 ? u"index.iml" : u"") + *value);
                done = true;
                break;
            }
        }
        // An interface without a link gets one to itself, such as en/index.iml#Main. One level
        // further up it already has an HREF and takes only the prefix.
        if (!done && (n->name == "INTERFACE" || n->name == "STRINGTABLE")) {
            const auto name = Iml_NodeAttributeUtf16(n, "NAME");
            setAttribute(n, "HREF", prefix + u"index.iml" + (name ? u"#" + *name : u""));
        }
    }
}

LibStatus parseFile(FileBase base, FileBase path, ImlNode** out) {
    MemHandle text = nullptr;
    LibStatus err = File_ReadToHandle(base, path, kMaxDocumentBytes, true, &text);
    if (err == kLibErrNone && !Text_IsNativeUtf16(text)) err = Text_ConvertToUtf16(text, nullptr);
    if (err == kLibErrNone) err = Iml_Parse(text, kImlRawTags, kImlEmptyTags, nullptr, out);
    Mem_DisposeHandle(text);
    return err;
}

// A file is parsed, a folder with an index.iml stands for that one document, and a folder without
// one is searched through its sub-folders. At depth 8 only index.iml is still looked for. On
// success the caller owns the tree.
LibStatus gather(FileBase base, const char* path, int depth, ImlNode** out) {
    *out = nullptr;
    FileInfo info{};
    if (LibStatus err = File_GetInfo(base, path, &info, true); err != kLibErrNone) return err;
    if (!info.isDirectory) return parseFile(base, path, out);
    FileBase folder;
    if (LibStatus err = File_MakePathRef(base, path, &folder); err != kLibErrNone) return err;
    LibStatus result = kLibErrFileNotFound;
    if (File_GetInfo(folder, "index.iml", nullptr, true) == kLibErrNone) {
        result = parseFile(folder, "index.iml", out);
    } else if (!info.isContainer && depth < kMaxFolderDepth) {
        ImlNode* gathered = nullptr;
        FileInfo item{};
        for (int32_t i = 0; File_GetIndexedInfo(folder, i, &item, false) == kLibErrNone; ++i) {
            if (!item.isDirectory || item.invisible) continue;
            ImlNode* part = nullptr;
            // A sub-folder that yields no tree is passed over and does not fail the rest.
            if (gather(folder, item.name, depth + 1, &part) != kLibErrNone || !part) continue;
            // Has to happen before the part joins the others, as the walk rewrites links
            // throughout the tree it is given.
            prefixLinks(part, item.name);
            // The root is made only for the first part found, so a search without finds leaves no
            // tree and reports kLibErrFileNotFound.
            if (!gathered) {
                gathered = Iml_NewNode(kImlNodeElement, "CATALOGUE", 9, false);
                if (!gathered) {
                    Iml_DisposeTree(part);
                    break;
                }
            }
            Iml_InsertNodes(&gathered, gathered, part, false);
        }
        if (gathered) {
            *out = gathered;
            result = kLibErrNone;
        }
    }
    File_ReleasePathRef(folder);
    return result;
}

bool hasLanguageInformation(ImlNode* tree) {
    for (ImlNode* n = tree; n; n = Iml_NextNode(tree, n)) {
        // A POPUP's own LANGUAGE attribute does not count, though its descendants are still
        // visited.
        if (!Iml_IsElementNode(n) || n->name == "POPUP") continue;
        if (n->name == "LANGUAGE" || Iml_NodeHasAttribute(n, "LANGUAGE")) return true;
    }
    return false;
}

std::string attr(const ImlNode* n, const char* name) { return Iml_NodeAttribute(n, name).value_or(""); }

// The enclosing LANGUAGE element with a NAME.
ImlNode* holderOf(ImlNode* tree, ImlNode* n) {
    // Goes outwards from the parent, so the nearest holder wins; a LANGUAGE without a NAME is
    // passed over.
    for (ImlNode* p = Iml_ParentNode(tree, n); p; p = Iml_ParentNode(tree, p))
        if (p->name == "LANGUAGE" && Iml_NodeHasAttribute(p, "NAME")) return p;
    return nullptr;
}

ImlInterfaceInfo describe(ImlNode* tree, ImlNode* n, int32_t index) {
    ImlNode* const holder = holderOf(tree, n);
    ImlInterfaceInfo info;
    info.href = Iml_NodeHasAttribute(n, "HREF") || !holder ? attr(n, "HREF") : attr(holder, "HREF");
    info.language = Iml_NodeHasAttribute(n, "LANGUAGE") || !holder ? attr(n, "LANGUAGE") : attr(holder, "NAME");
    info.iso = Iml_NodeHasAttribute(n, "ISO_639_1") || !holder ? attr(n, "ISO_639_1") : attr(holder, "ISO_639_1");
    const auto title = holder ? Iml_NodeAttributeUtf16(holder, "TITLE") : std::nullopt;
    info.title = title ? *title : Iml_NodeAttributeUtf16(n, "TITLE").value_or(u"");
    info.index = index;
    return info;
}

bool hasLanguage(ImlNode* tree, ImlNode* n) {
    ImlNode* const holder = holderOf(tree, n);
    return Iml_NodeHasAttribute(n, "ISO_639_1") || Iml_NodeHasAttribute(n, "LANGUAGE") || holder;
}

bool suits(ImlNode* tree, ImlNode* n, const std::string& language) {
    // An empty language accepts any interface that carries language information; those without it
    // stay out.
    if (language.empty()) return hasLanguage(tree, n);
    if (attr(n, "ISO_639_1") == language || attr(n, "LANGUAGE") == language) return true;
    ImlNode* const holder = holderOf(tree, n);
    return holder && (attr(holder, "ISO_639_1") == language || attr(holder, "NAME") == language);
}

// The INTERFACE elements named `name` (all without one), not looking inside a counted one.
template <typename Visit>
void eachInterface(ImlNode* catalogue, const std::string& name, Visit visit) {
    // Only interfaces that pass the name test are numbered, so one element can have a different
    // index when the name is left empty.
    int32_t index = 0;
    for (ImlNode* n = Iml_FindElement(catalogue, nullptr, "INTERFACE", false); n;
         n = Iml_FindElement(catalogue, n, "INTERFACE", true)) {
        if (!name.empty() && Iml_UpperAscii(attr(n, "NAME")) != Iml_UpperAscii(name)) continue;
        if (visit(n, index++)) return;
    }
}

}  // namespace

LibStatus Iml_BuildCatalogue(FileBase base, const char* path, ImlNode** catalogue, ImlNode** document) {
    if (catalogue) *catalogue = nullptr;
    if (document) *document = nullptr;
    ImlNode* tree = nullptr;
    if (LibStatus err = gather(base, path, 0, &tree); err != kLibErrNone) return err;
    // Without languages the tree has one taker: the caller gets it as the document, or it is freed
    // here.
    if (!hasLanguageInformation(tree)) {
        if (!document) {
            Iml_DisposeTree(tree);
            return kLibErrNotFound;
        }
        *document = tree;
        return kLibErrNone;
    }
    for (ImlNode* n = tree; n; n = Iml_NextNode(tree, n)) {
        if (n->name != "LANGUAGE" && n->name != "INTERFACE" && n->name != "STRINGTABLE") continue;
        for (const char* a : {"NAME", "LANGUAGE", "ISO_639_1"}) {
            if (auto v = Iml_NodeAttributeUtf16(n, a)) {
                for (char16_t& c : *v) c = static_cast<char16_t>(Text_ToUpper(c));
                setAttribute(n, a, *v);
            }
        }
    }
    if (catalogue) *catalogue = tree;
    else Iml_DisposeTree(tree);
    return kLibErrNone;
}

LibStatus Iml_ChooseInterface(ImlNode* catalogue, const char* name, const char* languages, ImlInterfaceInfo* out) {
    const std::string list = languages ? languages : "";
    size_t from = 0;
    // Languages are tried in the order of the list, and for each the interfaces in tree order:
    // with "fr,en" a French interface later in the tree beats an English one before it.
    do {
        size_t comma = list.find(',', from);
        std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        const size_t lead = item.find_first_not_of(' ');
        // Only leading blanks are removed: "en, fr" gives EN and FR. An item of blanks becomes
        // empty, which suits reads as any language.
        item = Iml_UpperAscii(lead == std::string::npos ? std::string() : item.substr(lead));
        bool found = false;
        eachInterface(catalogue, name ? name : "", [&](ImlNode* n, int32_t index) {
            if (!suits(catalogue, n, item)) return false;
            if (out) *out = describe(catalogue, n, index);
            found = true;
            return true;
        });
        if (found) return kLibErrNone;
        // A trailing comma yields one more, empty item: "en," tries EN first and then any
        // interface with a language.
        from = comma == std::string::npos ? std::string::npos : comma + 1;
    } while (from != std::string::npos);
    return kLibErrNotFound;
}

int32_t Iml_CountInterfaces(ImlNode* catalogue, const char* name) {
    int32_t count = 0;
    eachInterface(catalogue, name ? name : "", [&](ImlNode*, int32_t) {
        ++count;
        return false;
    });
    return count;
}

// Here n counts from 0 among the interfaces of that name; out may be null when only their
// existence matters.
LibStatus Iml_GetInterfaceInfo(ImlNode* catalogue, const char* name, int32_t n, ImlInterfaceInfo* out) {
    LibStatus result = kLibErrNotFound;
    eachInterface(catalogue, name ? name : "", [&](ImlNode* node, int32_t index) {
        if (index != n) return false;
        if (out) *out = describe(catalogue, node, index);
        result = kLibErrNone;
        return true;
    });
    return result;
}

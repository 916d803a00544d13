#pragma once
// The interface catalogue: the INTERFACE elements of a document or of a folder of documents,
// with their languages, from which a context picks the variant for the user's languages.
#include <string>

#include "lib/core/lib_file.h"
#include "lib/markup/iml_parse.h"

struct ImlInterfaceInfo {
    std::string href;       // the document, relative to the catalogue's folder
    std::string language;   // LANGUAGE, else the language holder's NAME
    std::string iso;        // ISO_639_1, its own or the holder's
    std::u16string title;   // the holder's TITLE, else its own
    int32_t index = -1;     // among the INTERFACE elements of that name
};

// Gathers the documents at base/path (a file, a folder's "index.iml", or every sub-folder, at
// most 8 folders deep) as one tree. With language information it is the catalogue; else it
// is handed back as the document (-7005 when no document is wanted; -7203 when nothing was found).
LibStatus Iml_BuildCatalogue(FileBase base, const char* path, ImlNode** catalogue, ImlNode** document);
// The first INTERFACE named `name` (any when empty) that suits the first language of the
// comma-separated list that any suits; -7005 when none.
LibStatus Iml_ChooseInterface(ImlNode* catalogue, const char* name, const char* languages, ImlInterfaceInfo* out);
int32_t Iml_CountInterfaces(ImlNode* catalogue, const char* name);
LibStatus Iml_GetInterfaceInfo(ImlNode* catalogue, const char* name, int32_t n, ImlInterfaceInfo* out);

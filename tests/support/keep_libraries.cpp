/*
 * Pins the loaded libraries that have an absolute path; the static initialiser runs once, so later
 * calls do not pin libraries loaded since.
 */
#include "support/keep_libraries.h"

#include <dlfcn.h>
#include <link.h>

namespace testing_support {

void keepLoadedLibrariesMapped() {
    static const bool done = [] {
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void*) {
                // RTLD_NOLOAD keeps this from loading anything new.
                if (info->dlpi_name && info->dlpi_name[0] == '/')
                    dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
                return 0;
            },
            nullptr);
        return true;
    }();
    (void)done;
}

}  // namespace testing_support

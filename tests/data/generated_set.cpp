/*
 * Generates the resource set on the first request for any path and answers later requests from the
 * same folder.
 */
#include "generated_set.h"

#include <memory>

#include "data/generator.h"
#include "support/temp_dir.h"

namespace data_test {

const std::string& generatedRoot() {
    // Declared before root, whose initialiser needs it; being static, it keeps the folder for
    // later callers.
    static const auto dir = std::make_unique<testing_support::TempDir>();
    static const std::string root = [] {
        const std::string r = dir->path().string();
        resgen::generate(r, {resgen::Part::Fonts, resgen::Part::Textures, resgen::Part::Project, resgen::Part::Scenes,
                             resgen::Part::Sounds});
        return r;
    }();
    return root;
}

std::string dataFolder() { return generatedRoot() + "/Data/"; }
std::string projectFile() { return dataFolder() + "Project.ZTProject"; }

}  // namespace data_test

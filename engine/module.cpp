/*
 * Finds the folder of modules from the running executable's path, then loads shared objects from
 * it and looks up their entries, turning failures into Error.
 */
#include "module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "error.h"

namespace quovist {

namespace fs = std::filesystem;

fs::path ModuleFolder()
{
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    const fs::path build = QUOVIST_BUILD_DIR;
    if (!error) {
        // Whole path components are compared, not characters: for a build folder /a/build,
        // /a/build/tool matches to the end but /a/build2/tool does not.
        const auto [end, unused] = std::mismatch(build.begin(), build.end(), program.begin(), program.end());
        if (end == build.end())
            return build / "modules";
        return (program.parent_path() / QUOVIST_MODULES_FROM_PROGRAM).lexically_normal();
    }
    // Without the executable's path there is nothing to be relative to.
    return QUOVIST_INSTALLED_MODULES;
}

void* ModuleEntry(const std::string& module, const char* entry)
{
    static std::mutex loading;
    const std::lock_guard lock(loading);
    const fs::path file = ModuleFolder() / ("quovist-" + module + ".so");
    // Loaded once for the life of the program: dlopen counts, and nothing
    // is unloaded, so entries stay valid.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves every symbol at load, so an undefined function is reported here, not at
    // its first call.
    if (!handle)
        throw Error(file.string() + ": cannot load the " + module + " module: " + ::dlerror());
    void* found = ::dlsym(handle, entry);
    if (!found)
        throw Error(file.string() + ": not a " + module + " module of this program: no " + entry);
    return found;
}

}  // namespace quovist

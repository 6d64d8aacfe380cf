// Parts of the engine that bring large libraries with them are apart from
// it: FFmpeg's for videos in a module, loaded the first time a video is met,
// so that every other run starts without mapping and relocating the
// hundred-odd libraries they pull in; Assimp for models in a program of its
// own, the model reader (model/model_reader.h).
#pragma once

#include <filesystem>
#include <string>

namespace quovist {

// The folder of modules and helper programs: the build's own when the
// program runs from its build folder, else the installed one beside the
// program's.
std::filesystem::path ModuleFolder();

// The entry `entry` of module `module` ("video"), loaded on first use from
// the folder of modules. Throws Error naming the module file and the cause
// when it cannot be loaded.
void* ModuleEntry(const std::string& module, const char* entry);

// The table of functions that the entry of a module returns, looked up once:
// one module to each kind of table.
template <typename Table>
const Table& ModuleTable(const std::string& module, const char* entry)
{
    static const Table& table = *reinterpret_cast<const Table* (*)()>(ModuleEntry(module, entry))();
    return table;
}

}  // namespace quovist

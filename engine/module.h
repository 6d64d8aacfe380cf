// Parts of the engine that bring large libraries with them (FFmpeg's for
// videos, Assimp for models) are modules, loaded the first time a video or a
// model is met: every other run starts without mapping and relocating the
// hundred-odd libraries they pull in.
#pragma once

#include <string>

namespace quovist {

// The entry `entry` of module `module` ("video", "model"), loaded on first
// use from the folder of modules: the build's own when the program runs from
// its build folder, else the installed one beside the program's. Throws
// Error naming the module file and the cause when it cannot be loaded.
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

// A save that never ends, for the tests of what a terminating signal leaves
// behind: opens OutputFile(PATH) with the named or the automatic temporary
// file, writes a first part, says "writing" on standard output and then
// goes on writing slowly until a signal ends it.
//
//   slow_output_writer PATH automatic|named

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "error.h"
#include "io/output_file.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const auto temporary = std::strcmp(argv[2], "named") == 0 ? quovist::OutputFile::Temporary::Named
                                                               : quovist::OutputFile::Temporary::Automatic;
    try {
        quovist::OutputFile file(argv[1], temporary);
        const std::vector<std::uint8_t> chunk(64 * 1024, 0x5A);
        file.Write(chunk);
        std::printf("writing\n");
        std::fflush(stdout);
        for (;;) {
            file.Write(chunk);
            ::usleep(10'000);
        }
    } catch (const quovist::Error& error) {
        std::fprintf(stderr, "%s\n", error.detailed());
        return 1;
    }
}

// A save for the tests of what a terminating signal leaves behind: opens
// OutputFile(PATH) with the named or the automatic temporary file.
//
//   slow_output_writer PATH automatic|named
//     writes a first part, says "writing" on standard output and then goes
//     on writing slowly until a signal ends it;
//   slow_output_writer PATH automatic|named BYTES SEED
//     writes BYTES bytes (byte i is i * 7 + SEED), says "committing", waits
//     for a line (or the end) of standard input, so that a test may first
//     take hold of it, commits, says "committed" and waits for a signal to
//     end it.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "error.h"
#include "io/output_file.h"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5)
        return 2;
    const auto temporary = std::strcmp(argv[2], "named") == 0 ? quovist::OutputFile::Temporary::Named
                                                               : quovist::OutputFile::Temporary::Automatic;
    try {
        quovist::OutputFile file(argv[1], temporary);
        if (argc == 5) {
            std::vector<std::uint8_t> bytes(std::strtoull(argv[3], nullptr, 10));
            const auto seed = static_cast<std::size_t>(std::strtoul(argv[4], nullptr, 10));
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
            file.Write(bytes);
            std::printf("committing\n");
            std::fflush(stdout);
            for (char c = 0; c != '\n';) {
                const ssize_t got = ::read(STDIN_FILENO, &c, 1);
                if (got == 0 || (got < 0 && errno != EINTR))
                    break;
            }
            file.Commit();
            std::printf("committed\n");
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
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

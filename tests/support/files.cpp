/*
 * Gives tests a scratch folder, whole-file reads and writes, and a background reader for named
 * pipes. PipeReader opens its pipe and starts its thread in the constructor; from then on only
 * that thread touches bytes_ until it is joined. Finish and the destructor both join before going
 * on, which is why no lock is needed.
 */
#include "files.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace quovist::testing {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quovist-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // Errors are swallowed because a destructor must not throw; what cannot be removed stays
    // behind.
    std::error_code ignored;
    // Give back any permission a test took away, so that everything can go.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    // A subfolder is entered only on the next increment, after its permissions are back. Links are
    // skipped, since changing permissions through one would alter its target, perhaps outside the
    // folder.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (!it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, std::span<const std::uint8_t> bytes) const
{
    const std::string path = File(name);
    WriteBytes(path, bytes);
    return path;
}

std::vector<std::string> TempDir::Entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Without O_NONBLOCK, opening a pipe for reading would block here until a writer came.
PipeReader::PipeReader(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
{
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "open " + path.string());
    thread_ = std::thread([this] {
        // poll() reports no hang-up before a writer has come and gone.
        pollfd wait{fd_, POLLIN, 0};
        // The five seconds start afresh with each wait, so a slow writer is fine as long as data
        // keeps coming. A timeout or a poll error ends the loop.
        while (::poll(&wait, 1, 5000) == 1) {
            char chunk[65536];
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got == 0)
                break;
            // A failed read adds nothing and goes back to waiting.
            if (got > 0)
                bytes_.insert(bytes_.end(), chunk, chunk + got);
        }
    });
}

PipeReader::~PipeReader()
{
    // Destroying a joinable std::thread ends the program, and the descriptor must stay open while
    // the thread reads from it.
    if (thread_.joinable())
        thread_.join();
    ::close(fd_);
}

Bytes PipeReader::Finish()
{
    if (thread_.joinable())
        thread_.join();
    // Moves the bytes out, so call it once. After a timeout it gives what had arrived by then,
    // with no sign that the end was missed.
    return std::move(bytes_);
}

void WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path DataFolder() { return QUOVIST_TEST_DATA; }

}  // namespace quovist::testing

// The model reader, quovist-model-reader: reads one model with Assimp in a
// process of its own and answers on its standard output with its triangles
// or why it cannot be read (model_reader.h). Whatever Assimp does to this
// process, the program that started it only sees a reader that failed.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "io/input_file.h"
#include "model/assimp_loader.h"
#include "model/model_reader.h"

namespace {

using namespace quovist;

// Writes all of `bytes` to the answer; a program that stopped listening
// ends the reader.
void Send(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            std::_Exit(3);
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
}

template <typename T>
void SendValue(const T& value)
{
    Send({reinterpret_cast<const std::uint8_t*>(&value), sizeof value});
}

void SendTag(char tag)
{
    Send({reinterpret_cast<const std::uint8_t*>(reader_io::kMagic), sizeof reader_io::kMagic});
    SendValue(tag);
}

void SendRefusal(std::string message)
{
    if (message.empty())
        message = "the model cannot be read";
    message.resize(std::min<std::size_t>(message.size(), reader_io::kLongestRefusal));
    SendTag(reader_io::kRefusal);
    SendValue(static_cast<std::uint32_t>(message.size()));
    Send({reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
}

void SendMesh(const Mesh& mesh)
{
    SendTag(reader_io::kTriangles);
    SendValue(static_cast<std::uint64_t>(mesh.vertices.size()));
    SendValue(static_cast<std::uint64_t>(mesh.triangles.size()));
    Send({reinterpret_cast<const std::uint8_t*>(mesh.vertices.data()), mesh.vertices.size() * sizeof mesh.vertices[0]});
    Send({reinterpret_cast<const std::uint8_t*>(mesh.triangles.data()),
          mesh.triangles.size() * sizeof mesh.triangles[0]});
}

bool ToNumber(std::string_view text, std::uint64_t& number)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

int ReadModel(char** arguments)
{
    std::uint64_t start = 0, size = 0;
    if (!ToNumber(arguments[3], start) || !ToNumber(arguments[4], size))
        return 2;
    const std::string name = arguments[5];
    const ModelKind kind{arguments[1], arguments[2]};
    try {
        // The program keeps its own descriptor: this one is the reader's.
        const auto source = OpenDescriptor(name, STDIN_FILENO, start, size);
        const Mesh mesh = LoadMesh(*source, kind);
        SendMesh(mesh);
    } catch (const Error& error) {
        SendRefusal(error.what());
    } catch (const std::bad_alloc&) {
        SendRefusal(messages::OutOfMemoryLoading(name));
    } catch (const std::exception& error) {
        SendRefusal(name + ": the model cannot be read (" + error.what() + ")");
    }
    return 0;
}

}  // namespace

int main(int count, char** arguments)
{
    // Ended with the program that started it, even one killed outright;
    // one that ended before this line is no longer its parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::uint64_t parent = 0;
    if (count < 3 || !ToNumber(arguments[2], parent) || static_cast<std::uint64_t>(::getppid()) != parent)
        return 2;
    const std::string_view mode = arguments[1];
    if (mode == reader_io::kModel && count == 8)
        return ReadModel(arguments + 2);
    if (mode == reader_io::kExtension && count == 4) {
        SendTag(KnowsExtension(arguments[3]) ? reader_io::kKnown : reader_io::kUnknown);
        return 0;
    }
    return 2;
}

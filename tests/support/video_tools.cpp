/*
 * Runs ffmpeg and ffprobe as child processes and turns what they give into plain values that tests
 * can compare. Every command goes through Run, which finds the program on the PATH. Facts and
 * times are parsed from the text ffprobe prints, while pixels go through a raw file in a temporary
 * folder and are read back from there. A command that fails marks the running test as failed but
 * does not stop it, so the functions still return, possibly with empty or zero results.
 */
#include "video_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>

namespace quovist::testing {

namespace {

// The first folder with an executable of that name wins. When none has it, the failure is recorded
// and the bare name returned, so the caller goes on to try it.
std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (const auto candidate = std::filesystem::path(folder) / name; ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    ADD_FAILURE() << name << " is not installed (scripts/install-deps puts it in)";
    return name;
}

ProcessResult Run(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{FindProgram(program)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command);
}

}  // namespace

void RunFfmpeg(const std::vector<std::string>& arguments)
{
    // These come before the caller's arguments, as ffmpeg ties options to the file that follows
    // them. -nostdin keeps it from reading the test program's input, and -y from asking before it
    // overwrites.
    std::vector<std::string> all{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const ProcessResult result = Run("ffmpeg", all);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << "ffmpeg failed: " << result.Describe();
}

VideoFacts ProbeVideo(const std::string& path)
{
    VideoFacts facts;
    const ProcessResult result =
        Run("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                        "stream=codec_type,codec_name,pix_fmt,width,height,avg_frame_rate,nb_read_frames,start_time", path});
    EXPECT_TRUE(result.exited && result.exitCode == 0) << "ffprobe failed: " << result.Describe();
    // One [STREAM] ... [/STREAM] block a stream, its fields in any order.
    std::stringstream lines(result.out);
    // Fields are gathered until the closing line, because the codec type that decides their use
    // may come after them.
    std::map<std::string, std::string> stream;
    for (std::string line; std::getline(lines, line);) {
        if (line == "[STREAM]") {
            stream.clear();
            continue;
        }
        if (line != "[/STREAM]") {
            if (const auto equals = line.find('='); equals != std::string::npos)
                stream[line.substr(0, equals)] = line.substr(equals + 1);
            continue;
        }
        // Only the first audio stream counts. A field that ffprobe left out reads as an empty
        // string, which strtod turns into 0.
        if (stream["codec_type"] == "audio" && !facts.audio) {
            facts.audio = true;
            facts.audioStart = std::strtod(stream["start_time"].c_str(), nullptr);
        }
        // A codec name already set means that the first video stream was taken; later ones, such
        // as a cover picture, are passed over.
        if (stream["codec_type"] != "video" || !facts.codec.empty())
            continue;
        facts.codec = stream["codec_name"];
        facts.pixels = stream["pix_fmt"];
        // The leading 0 gives stoul a digit to read when the field is missing or "N/A", so the
        // result is 0 and not an exception; "0640" is still 640, as the base is ten.
        facts.width = static_cast<std::uint32_t>(std::stoul("0" + stream["width"]));
        facts.height = static_cast<std::uint32_t>(std::stoul("0" + stream["height"]));
        facts.rate = stream["avg_frame_rate"];
        facts.frames = std::stoull("0" + stream["nb_read_frames"]);
    }
    return facts;
}

namespace {

// The value of every `key=` line ffprobe prints for `entries` of the first
// stream of `type` ("v", "a"), in order.
std::vector<std::string> ProbeEntries(const std::string& path, const std::string& type, const std::string& entries,
                                      const std::string& key)
{
    // The wrappers are switched off, so only key=value lines come out. The "=" in the comparison
    // below keeps a key from matching a longer one that starts with it.
    const ProcessResult result = Run("ffprobe", {"-v", "error", "-select_streams", type + ":0", "-show_entries",
                                                 entries, "-of", "default=noprint_wrappers=1", path});
    EXPECT_TRUE(result.exited && result.exitCode == 0) << "ffprobe failed: " << result.Describe();
    std::vector<std::string> values;
    std::stringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0)
            values.push_back(line.substr(key.size() + 1));
    return values;
}

}  // namespace

std::vector<double> FrameTimes(const std::string& path)
{
    std::vector<double> times;
    for (const std::string& value : ProbeEntries(path, "v", "frame=pts_time", "pts_time"))
        times.push_back(std::strtod(value.c_str(), nullptr));
    return times;
}

// Asks twice for the same packets, once for each key, so the two lists run in step. Unequal lists
// count as no audio. A last packet at 1.98 that lasts 0.02 gives an end of 2.
Span AudioSpan(const std::string& path)
{
    const std::vector<std::string> starts = ProbeEntries(path, "a", "packet=pts_time,duration_time", "pts_time");
    const std::vector<std::string> lengths = ProbeEntries(path, "a", "packet=pts_time,duration_time", "duration_time");
    if (starts.empty() || lengths.size() != starts.size())
        return {};
    return {std::strtod(starts.front().c_str(), nullptr),
            std::strtod(starts.back().c_str(), nullptr) + std::strtod(lengths.back().c_str(), nullptr)};
}

std::vector<std::vector<std::uint8_t>> DecodeRgbFrames(const std::string& path, std::uint32_t width,
                                                       std::uint32_t height)
{
    const TempDir folder;
    const std::string raw = folder.File("frames.rgb");
    RunFfmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    const Bytes bytes = ReadBytes(raw);
    // Raw rgb24 has neither headers nor row padding, so a 4x2 frame is exactly 24 bytes. Width and
    // height must be the video's own and not 0, as the size is divided by their product.
    const std::size_t frameBytes = std::size_t{width} * height * 3;
    EXPECT_EQ(bytes.size() % frameBytes, 0u) << path << " decodes to frames of another size";
    std::vector<std::vector<std::uint8_t>> frames;
    // An incomplete frame at the end is left out.
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
    return frames;
}

std::vector<std::uint8_t> DecodeRgbPicture(const std::string& path)
{
    const TempDir folder;
    const std::string raw = folder.File("picture.rgb");
    RunFfmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    return ReadBytes(raw);
}

// Returns -1, which no threshold of a good match accepts, when the sizes differ or there is
// nothing to compare. If every byte is off by 1, the result is 10 * log10(65025), about 48.1 dB.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return -1;
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double difference = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        squares += difference * difference;
    }
    // Equal pictures would divide by zero below.
    if (squares == 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squares);
}

}  // namespace quovist::testing

// Hostile files through the whole tool, each under a 3 GB address-space
// limit and a CPU-time limit: small files that claim huge pictures or hide
// huge data are built or refused by name within their budget of memory,
// and the checks that need no decoding come before any decoding.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sanitized.h"
#include "bmp_fixture.h"
#include "files.h"
#include "hostile_files.h"
#include "process.h"

namespace quovist {
namespace testing {
void PrintTo(const HostileFile& file, std::ostream* out) { *out << file.name; }
}  // namespace testing
namespace {

using testing::HostileFile;
using testing::RunCli;
using testing::TempDir;

using testing::kSanitized;
constexpr std::uint64_t kAddressSpace = std::uint64_t{3} << 30;

// The limits of a run: the address space of the trials, and CPU
// time generous beside the budget, so that a slow machine passes and a
// decoder that works through the whole claimed picture does not.
testing::ProcessOptions Limits(double budgetSeconds)
{
    testing::ProcessOptions options;
    options.addressSpaceBytes = kAddressSpace;
    options.cpuSeconds = static_cast<unsigned>(budgetSeconds * 5 + 5);
    options.timeout = std::chrono::seconds(120);
    return options;
}

std::string GoodBitmap(const TempDir& folder)
{
    testing::BmpFixture fixture;
    fixture.width = 8;
    fixture.height = 4;
    return folder.Write("good.bmp", fixture.Build());
}

class Hostile : public ::testing::TestWithParam<HostileFile> {};

TEST_P(Hostile, BuiltOrRefusedByNameWithinItsBudget)
{
    if (kSanitized)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    const HostileFile& file = GetParam();
    TempDir folder;
    const std::string path = folder.Write(file.name, testing::MakeHostileFile(file.name));
    const std::string good = GoodBitmap(folder);
    for (const bool asSource : {true, false}) {
        if (file.role != "both" && (file.role == "source") != asSource)
            continue;
        SCOPED_TRACE(asSource ? "as the source" : "as the background");
        const std::string output = folder.File("out.png");
        const auto result = RunCli({asSource ? path : good, asSource ? good : path, output}, Limits(file.seconds));
        ASSERT_TRUE(result.exited) << result.Describe();
        if (file.refusal.empty()) {
            EXPECT_EQ(result.exitCode, 0) << result.Describe();
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.exitCode, 1) << result.Describe();
            EXPECT_TRUE(result.err.starts_with("quovist-cli: " + path + ": ") &&
                        result.err.find(file.refusal) != std::string::npos)
                << result.err;
            EXPECT_FALSE(std::filesystem::exists(output));
        }
        EXPECT_LE(result.peakKilobytes, file.megabytes * 1024) << "peak memory over the budget";
        RecordProperty(asSource ? "source_cpu_ms" : "background_cpu_ms", static_cast<int>(result.cpuSeconds * 1000));
        std::filesystem::remove(output);
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, Hostile, ::testing::ValuesIn(testing::HostileFiles()), [](const auto& test) {
    std::string name = test.param.name;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// Checks that need no decoding fail at once even with a pattern (or a
// source) whose whole picture would take minutes and gigabytes: a result a
// bitmap cannot hold, and an output folder that does not exist.
TEST(HostileCheapChecks, RefusedBeforeThePatternIsDecoded)
{
    if (kSanitized)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    TempDir folder;
    const std::string pattern =
        folder.Write("pattern.png", testing::MakeHostileFile("png-1-bit-65535.png"));
    // 16 columns and 65535 rows, every row of the pattern used: with the
    // pattern's 65535 columns, over 4 GB as a bitmap.
    testing::PngFixture tall;
    tall.width = 16;
    tall.height = 65535;
    tall.samples.assign(std::size_t{16} * 65535, 100);
    const std::string source = folder.Write("tall.png", tall.Build());
    // A 65535 x 65535 RLE source in 262 KB, every row of it written in.
    const std::string rle = folder.Write("rle.bmp", testing::MakeHostileFile("bmp-rle8-every-row.bmp"));
    struct Case {
        std::string source;
        std::string pattern;
        std::string output;
        std::string message;
    };
    const std::vector<Case> cases = {
        {source, pattern, folder.File("out.bmp"), "cannot create file: the picture is too large for a bitmap file"},
        // A PNG may be that large: only the folder is wrong.
        {source, pattern, folder.File("missing/out.png"), "cannot create file: No such file or directory"},
        {rle, GoodBitmap(folder), folder.File("rle.out.bmp"), "cannot create file: the picture is too large for a bitmap file"},
    };
    for (const Case& c : cases) {
        const auto result = RunCli({c.source, c.pattern, c.output}, Limits(1));
        EXPECT_TRUE(result.exited && result.exitCode == 1) << result.Describe();
        EXPECT_TRUE(result.err.starts_with("quovist-cli: " + c.output + ": ") &&
                    result.err.find(c.message) != std::string::npos)
            << result.Describe();
        EXPECT_LE(result.peakKilobytes, 100u * 1024) << c.output;
    }
}

// Standard input is read as a stream: endless zeros are no picture, told
// from their first bytes, as SOURCE, as BACKGROUND and as a batch's
// pattern; without any standard input the message names it too, not as "-".
TEST(HostileStandardInput, EndlessOrClosedInputIsNamed)
{
    if (kSanitized)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    TempDir folder;
    const std::string good = GoodBitmap(folder);
    const std::string output = folder.File("out.bmp");
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "/dev/zero");
        testing::ProcessOptions options = Limits(1);
        options.input = "/dev/zero";
        options.closedInput = closed;
        for (const bool asSource : {true, false}) {
            const auto result = RunCli({asSource ? "-" : good, asSource ? good : "-", output}, options);
            EXPECT_TRUE(result.exited && result.exitCode == 1) << result.Describe();
            EXPECT_TRUE(result.err.starts_with("quovist-cli: standard input: ")) << result.err;
            EXPECT_LE(result.peakKilobytes, 100u * 1024);
            EXPECT_FALSE(std::filesystem::exists(output));
        }
        // A batch's pattern too, though it is first looked into for a video.
        const auto batch = RunCli({"--batch=" + folder.File("frames"), "-", good}, options);
        EXPECT_TRUE(batch.exited && batch.exitCode == 1) << batch.Describe();
        EXPECT_TRUE(batch.err.starts_with("quovist-cli: standard input: ")) << batch.err;
        EXPECT_LE(batch.peakKilobytes, 100u * 1024);
    }
}

}  // namespace
}  // namespace quovist

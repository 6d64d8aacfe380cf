// Runs a program to its end and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace quovist::testing {

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not exit normally (killed, crashed, timed out)
    std::string out;
    std::string err;
};

// Runs `arguments` (the program first) in `folder` ("" for the current one);
// a program still running after `timeoutSeconds` is killed.
ProcessResult RunProcess(const std::vector<std::string>& arguments, const std::string& folder = "",
                         unsigned timeoutSeconds = 60);

}  // namespace quovist::testing

// What a run tells whoever follows it: how many rows are coming, then each
// row as it is done, always from the thread that called the run.
#pragma once

#include <cstdint>

namespace quovist {

class RunProgress {
public:
    virtual ~RunProgress() = default;
    // Before the first row: the number of rows to come.
    virtual void SetProgressMaximum(std::uint32_t rows) = 0;
    // After each row.
    virtual void AdvanceProgress() = 0;
};

}  // namespace quovist

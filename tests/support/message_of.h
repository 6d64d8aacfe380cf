// What a refused action says: refusals are compared as text.
#pragma once

#include <functional>
#include <string>

#include "error.h"

namespace quovist::testing {

// What `action` throws Error with, or "(no error)" when it throws none, so
// that a comparison with any message a refusal may give fails. `detailed`:
// the Error's detailed form, the one the command-line tool prints.
inline std::string MessageOf(const std::function<void()>& action, bool detailed = false)
{
    try {
        action();
    } catch (const Error& error) {
        return detailed ? error.detailed() : error.what();
    }
    return "(no error)";
}

}  // namespace quovist::testing

// What a refused action says: refusals are compared as text. The tests'
// one place that catches an Error to read it.
#pragma once

#include <functional>
#include <string>

#include "error.h"

namespace quovist::testing {

// What MessageOf gives for an action that throws nothing: no message a
// refusal gives, so a comparison with one fails.
inline const std::string kNoError = "(no error)";

// Both forms of one refusal: the message, and its detailed form, the one the
// command-line tool prints.
struct Messages {
    std::string what;
    std::string detailed;
};

// What `action` throws Error with, in both forms, from one run of it;
// kNoError in both when it throws none.
inline Messages MessagesOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& error) {
        return {error.what(), error.detailed()};
    }
    return {kNoError, kNoError};
}

// What `action` throws Error with, or kNoError when it throws none.
// `detailed`: the Error's detailed form.
inline std::string MessageOf(const std::function<void()>& action, bool detailed = false)
{
    Messages messages = MessagesOf(action);
    return detailed ? std::move(messages.detailed) : std::move(messages.what);
}

}  // namespace quovist::testing

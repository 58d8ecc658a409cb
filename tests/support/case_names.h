// Readable names for the cases of a parameterised test, so that a failure and the test list say
// which case it is: INSTANTIATE_TEST_SUITE_P(Prefix, Suite, values, tests::namedBy(describe)),
// where describe turns one parameter into a short text.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <utility>

namespace tests {

// A test name from free text: letters and digits stay, every run of other characters becomes
// one underscore ("USB\Vid_1234&Pid_0301" gives "USB_Vid_1234_Pid_0301"); "empty" when nothing
// is left.
inline std::string caseName(std::string_view text) {
    std::string name;
    bool gap = false;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            if (gap && !name.empty())
                name += '_';
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name.empty() ? "empty" : name;
}

// The name generator that names each case by caseName(describe(parameter)).
template <typename Describe>
auto namedBy(Describe describe) {
    return [describe = std::move(describe)](const auto& info) {
        return caseName(describe(info.param));
    };
}

}  // namespace tests

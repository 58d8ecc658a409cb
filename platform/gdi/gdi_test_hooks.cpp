/*
 * Keeps, for each call kind, how many more calls may pass before one fails. injectedFailure counts
 * each call down; at zero it reports a failure and removes the entry, so later calls pass while
 * the scope still lives.
 */
#include "platform/gdi/gdi_test_hooks.h"

#include <map>

#include "platform/gdi/gdi_state.h"

namespace platform::gdi {
namespace {

struct FailureTable {
    std::mutex mutex;
    std::map<FailingCall, int> passingLeft;
};

FailureTable& failures() {
    static FailureTable instance;
    return instance;
}

}  // namespace

ScopedCallFailure::ScopedCallFailure(FailingCall call, int passing) : call_(call) {
    std::lock_guard lock(failures().mutex);
    failures().passingLeft[call] = passing;
}

ScopedCallFailure::~ScopedCallFailure() {
    std::lock_guard lock(failures().mutex);
    failures().passingLeft.erase(call_);
}

bool injectedFailure(FailingCall call) {
    std::lock_guard lock(failures().mutex);
    const auto found = failures().passingLeft.find(call);
    if (found == failures().passingLeft.end())
        return false;
    // With passing 2, the first two calls pass and the third fails.
    if (found->second == 0) {
        failures().passingLeft.erase(found);
        return true;
    }
    --found->second;
    return false;
}

}  // namespace platform::gdi

/*
 * Keeps one process-wide presenter behind a mutex; MessageBoxA copies it out under the lock and
 * falls back to stderr when none is installed.
 */
#include "platform/user/message_box.h"

#include <cstdio>
#include <utility>

namespace platform::user {
namespace {

struct PresenterSlot {
    std::mutex mutex;
    MessageBoxPresenter presenter;
};

PresenterSlot& slot() {
    static PresenterSlot instance;
    return instance;
}

}  // namespace

int defaultAnswer(UINT type) {
    // MB_DEFBUTTON2 picks the second button of OK/Cancel and Yes/No boxes; every other type
    // answers IDOK.
    const bool second = (type & MB_DEFBUTTON2) != 0;
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return second ? IDCANCEL : IDOK;
        case MB_YESNO:
            return second ? IDNO : IDYES;
        default:
            return IDOK;
    }
}

int presentOnStderr(const MessageBoxRequest& request) {
    const char* caption = request.caption.empty() ? "Error" : request.caption.c_str();
    std::fprintf(stderr, "%s: %s\n", caption, request.text.c_str());
    return defaultAnswer(request.type);
}

MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard lock(slot().mutex);
    return std::exchange(slot().presenter, std::move(presenter));
}

MessageBoxRecorder::MessageBoxRecorder(std::vector<int> answers) : answers_(std::move(answers)) {
    // The lambda captures this, so the recorder has to stay alive while installed; its destructor
    // puts the previous presenter back.
    previous_ = setMessageBoxPresenter([this](const MessageBoxRequest& request) {
        std::lock_guard lock(mutex_);
        boxes_.push_back(request);
        // The nth box gets answers_[n-1]: with answers {IDNO}, the first box answers IDNO and
        // later ones their default button.
        if (boxes_.size() <= answers_.size())
            return answers_[boxes_.size() - 1];
        return defaultAnswer(request.type);
    });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    setMessageBoxPresenter(std::move(previous_));
}

std::vector<MessageBoxRequest> MessageBoxRecorder::boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<std::string> MessageBoxRecorder::texts() const {
    std::vector<std::string> result;
    for (const auto& box : boxes())
        result.push_back(box.text);
    return result;
}

}  // namespace platform::user

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    using namespace platform::user;
    MessageBoxPresenter presenter;
    {
        std::lock_guard lock(slot().mutex);
        presenter = slot().presenter;
    }
    const MessageBoxRequest request{owner, text ? text : "", caption ? caption : "", type};
    // Called outside the lock, so a presenter may itself show a box or swap presenters without
    // deadlock.
    return presenter ? presenter(request) : presentOnStderr(request);
}

/*
 * Checks MessageBoxRecorder, which takes MessageBoxA boxes from any thread for as long as it
 * lives. It answers each box from its script while the script lasts, then with the answer for the
 * box's default button, and records the caption, text and type of each box. When it ends, the
 * presenter installed before it is back in place. defaultAnswer gives the answer for a box type's
 * default button.
 */
#include "platform/user/message_box.h"

#include <gtest/gtest.h>

#include <thread>

using platform::user::MessageBoxRecorder;

TEST(MessageBox, RecorderAnswersFromItsScriptThenWithTheDefaultButton) {
    // The script holds one answer, so only the first box is answered from it: the second gets
    // Cancel as its default second button, and the third gets Yes as the first button of MB_YESNO.
    MessageBoxRecorder recorder({IDCANCEL});
    EXPECT_EQ(MessageBoxA(nullptr, "first", "Title", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "second", nullptr, MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "third", nullptr, MB_YESNO), IDYES);

    const auto boxes = recorder.boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].caption, "Title");
    EXPECT_EQ(boxes[1].caption, "");  // no caption: the system's default shows
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(MessageBox, BoxesFromAnyThreadReachTheInstalledPresenter) {
    MessageBoxRecorder recorder;
    // The box is shown on another thread, yet it reaches the recorder made on this one.
    std::thread worker([] { MessageBoxA(nullptr, "from a worker", nullptr, MB_OK | MB_ICONSTOP); });
    worker.join();
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].type, MB_OK | MB_ICONSTOP);
}

TEST(MessageBox, RecorderRestoresThePreviousPresenter) {
    MessageBoxRecorder outer;
    {
        // While inner lives, its box goes to inner; once inner is gone, boxes reach outer again,
        // so outer sees only "outer".
        MessageBoxRecorder inner;
        MessageBoxA(nullptr, "inner", nullptr, MB_OK);
    }
    MessageBoxA(nullptr, "outer", nullptr, MB_OK);
    EXPECT_EQ(outer.texts(), std::vector<std::string>{"outer"});
}

TEST(MessageBox, DefaultAnswersFollowTheDefaultButton) {
    using platform::user::defaultAnswer;
    EXPECT_EQ(defaultAnswer(MB_OK), IDOK);
    EXPECT_EQ(defaultAnswer(MB_OKCANCEL), IDOK);
    // DEFBUTTON2 makes the second button the default: Cancel for OKCANCEL, No for YESNO.
    EXPECT_EQ(defaultAnswer(MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_EQ(defaultAnswer(MB_YESNO | MB_DEFBUTTON2), IDNO);
}

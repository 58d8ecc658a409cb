// A module for the loader tests: one export that tells it apart from in-process modules.
#include "platform/user/win32_types.h"

WINAPI_EXPORT int TestModuleAnswer() {
    return 42;
}

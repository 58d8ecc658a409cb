// The installer reports nothing: an error's system text is formatted and thrown away.
#pragma once

#include "platform/user/win32_types.h"

namespace drovane {

void discardErrorText(DWORD error);

}  // namespace drovane

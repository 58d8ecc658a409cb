// The present interfaces of a class, found as a program finds a player.
#pragma once

#include <string>

#include "platform/user/setupapi.h"

namespace tavro_test {

// Empty when no interface of the class is present.
std::string firstInterfacePath(const GUID& interfaceClass);

// How many interfaces of the class are present; -1 when the set cannot be had.
int presentInterfaceCount(const GUID& interfaceClass);

}  // namespace tavro_test

// The device path of the first present interface of a class, as a program finds a player.
#pragma once

#include <string>

#include "platform/user/setupapi.h"

namespace tavro_test {

// Empty when no interface of the class is present.
std::string firstInterfacePath(const GUID& interfaceClass);

}  // namespace tavro_test

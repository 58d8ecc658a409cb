// The loader through which the jobs reach the codec library: loads it by name for each
// conversion, calls one export with a source and a destination path, and unloads it.
#pragma once

#include <string>

#include "app/device/cancellation.h"

namespace device {

inline constexpr const char* kCodecLibrary = "Transform.dll";
inline constexpr const char* kEncodeTolv3200 = "ENTOLV3200";
inline constexpr const char* kDecodeTolv480 = "DETOLV480";
inline constexpr const char* kDecodeTolv3200 = "DETOLV3200";

// The export's result (1 done, 0 failed or cancelled); 1 after a load or lookup failure, which
// it reports in an application box. It removes the destination after such a failure only when
// the destination did not exist before the call. A stop requested of stop while the codec
// converts reaches it as the Esc key does, and the result is then 0 even when the codec had
// already come to its end.
int callCodec(const std::string& library, const std::string& function, const std::string& source,
              const std::string& destination, CancellationToken* stop = nullptr);

}  // namespace device

// libFuzzer target: any byte string as a saved state block. The loader must neither crash nor
// leave a value that is unusable.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = fuzz::processor();
    p.setStateInformation (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));
    fuzz::checkLoadedState (p);
    fuzz::drainMessages();
    return 0;
}

// Artwork bytes from the network: decoded, or refused, within bounded memory.
#include <cstddef>
#include <cstdint>

#include "platform/UIKit/UIImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (auto image = platform::UIImage::imageWithData(platform::Data(data, data + size))) (void)image->size();
    return 0;
}

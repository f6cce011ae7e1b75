// The compressed input stream on an arbitrary file (gzip or plain), read
// by lines and then whole with a one-KiB buffer.
#include "common/fuzz_support.h"
#include "streamkit/vtl_zstream.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::run([&] {
        std::string path = fuzz::write_input("stream.gz", data, size);
        {
            VTL_ZIFSTREAM in(path.c_str(), VTL_ZSTREAM_IN, nullptr);
            std::string line;
            while (std::getline(in, line)) {
            }
            (void)in.read_failed();
        }
        VTL_ZIFSTREAM in(path.c_str(), VTL_ZSTREAM_IN, nullptr, 1);
        char buffer[333];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        }
    });
    return 0;
}

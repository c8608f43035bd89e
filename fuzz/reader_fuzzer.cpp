// libFuzzer target for the Matrix Market reader of varnel-eigs: every input
// must be read into a finite matrix or refused with a reader's exit code and
// one printable line naming the file and line (see tests/reader_check.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const reader_check::verdict v
        = reader_check::check_reader(std::string(reinterpret_cast<const char*>(data), size));
    if (!v.fault.empty()) {
        std::fprintf(stderr, "reader fault: %s\n", v.fault.c_str());
        std::abort();
    }
    return 0;
}

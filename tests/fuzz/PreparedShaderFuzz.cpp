// A stage's translated form as a shader cache keeps it (Gfx::PreparedShader's bytes): read back
// with every field checked; what reads must write the same bytes again.
#include "FuzzSupport.h"
#include "platform/gfx/ShaderCompiler.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Keystone::Gfx::PreparedShader read;
    std::string error;
    const bool ok = Keystone::Gfx::ReadPreparedShader({data, size}, read, &error) == Keystone::Gfx::Result::Ok;
    if (ok == read.IsEmpty() || ok == !error.empty())
        std::abort();
    if (ok && read.Serialize() != std::vector<std::uint8_t>(data, data + size))
        std::abort();
    return 0;
}

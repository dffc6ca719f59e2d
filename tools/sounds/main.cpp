// ks-sounds: writes every sound of a description under a base folder, and their definitions.
//
//   ks-sounds DESCRIPTION BASE
// makes BASE/<name> for each sound and BASE/resources/Sound.xml.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/sounds/SoundTool.h"

namespace
{

bool WriteFile(const std::filesystem::path& path, const void* bytes, std::size_t size)
{
    // A failure to create the folders is not reported here: the file then fails to open and the
    // stream check below catches it.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!out)
    {
        std::fprintf(stderr, "ks-sounds: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

// Returns 2 for wrong usage, 1 for any failure and 0 on success. Sounds are encoded and written
// one at a time, so a failure midway leaves the earlier files on disk and the definitions
// unwritten.
int main(int argc, char** argv)
{
    using namespace Keystone::SoundTool;
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: ks-sounds DESCRIPTION BASE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "ks-sounds: cannot read %s\n", argv[1]);
        return 1;
    }
    // The extra parentheses round the first argument keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Sound> sounds;
    std::string error;
    if (!ParseDescription(text, sounds, error))
    {
        std::fprintf(stderr, "ks-sounds: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::filesystem::path base(argv[2]);
    for (const Sound& sound : sounds)
    {
        const std::vector<std::uint8_t> bytes = EncodeSound(sound);
        // An empty result is how the encoder's failure shows, since the function has no error
        // text.
        if (bytes.empty())
        {
            std::fprintf(stderr, "ks-sounds: the encoder refused %s\n", sound.name.c_str());
            return 1;
        }
        // operator/ would drop the base if the name were absolute, so this relies on the parser
        // accepting relative names only.
        if (!WriteFile(base / sound.name, bytes.data(), bytes.size()))
            return 1;
    }
    const std::string definitions = MakeDefinitions(sounds);
    return WriteFile(base / "resources" / "Sound.xml", definitions.data(), definitions.size()) ? 0 : 1;
}

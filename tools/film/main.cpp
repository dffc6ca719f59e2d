// ks-film: writes the demo's intro film.
//
//   ks-film FILE
#include <cstdio>
#include <fstream>

#include "tools/film/FilmTool.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ks-film FILE\n");
        return 2;
    }
    const std::vector<std::uint8_t> bytes = Keystone::FilmTool::MakeDemoFilm();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state and the write then does nothing, so this
    // one test catches that too; the status is 1, against 2 for wrong usage.
    if (!out)
    {
        std::fprintf(stderr, "ks-film: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

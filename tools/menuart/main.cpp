// ks-menu-art: writes the front end's menu background and loading spinner under a base folder.
//
//   ks-menu-art BASE_FOLDER
#include <cstdio>
#include <string>

#include "tools/menuart/MenuArtTool.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ks-menu-art BASE_FOLDER\n");
        return 2;
    }
    std::string error;
    if (!Keystone::MenuArt::WriteMenuArt(argv[1], error))
    {
        std::fprintf(stderr, "ks-menu-art: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

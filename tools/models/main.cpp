// ks-models: makes a skinned model's files from a text rig (see ModelTool.h for the rig's form).
//
//   ks-models RIG FOLDER NAME
//
// Writes FOLDER/skeleton.csf, FOLDER/mesh.cmf, FOLDER/<animation>.caf and FOLDER/NAME.txt.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/models/ModelTool.h"

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: ks-models RIG FOLDER NAME\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "ks-models: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Keystone::ModelTool::Rig rig;
    std::string error;
    if (!Keystone::ModelTool::ParseRig(text, rig, error) ||
        !Keystone::ModelTool::WriteModel(rig, argv[2], argv[3], error))
    {
        std::fprintf(stderr, "ks-models: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}

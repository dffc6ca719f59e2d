// ttr2: builds "ttr2" screen files from JSON pages, dumps them back to JSON and checks them.
// See README.md beside this file.
#include "tools/ttr2/ScreenCheck.h"
#include "tools/ttr2/ScreenJson.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

namespace
{

using namespace Keystone::Ttr2;
namespace fs = std::filesystem;

// Exit code 2 marks a malformed command line, while 1 is used for work that failed, so a calling
// script can tell the two apart.
int Usage()
{
    std::fprintf(stderr, "usage: ttr2 build page.json out.ttr2\n"
                         "       ttr2 dump file.ttr2\n"
                         "       ttr2 check page.json|file.ttr2 [contract.json]\n");
    return 2;
}

int Fail(const std::string& error)
{
    std::fprintf(stderr, "ttr2: %s\n", error.c_str());
    return 1;
}

// The comparison is exact, including case: "menu.ttr2" counts as a screen file, but "menu.TTR2"
// would be read as a JSON page.
bool IsScreenFile(const fs::path& path)
{
    return path.extension() == ".ttr2";
}

int Build(const fs::path& page, const fs::path& out)
{
    std::string error;
    fs::path written;
    if (!BuildScreenFiles(page, out, error, &written))
        return Fail(error);
    std::printf("ttr2: wrote %s\n", written.string().c_str());
    return 0;
}

int Dump(const fs::path& path)
{
    Keystone::LatticeFramework::ScreenFile file;
    if (!Keystone::LatticeFramework::ReadScreenFile(path.string(), file))
        return 1;
    std::cout << DumpScreen(file).dump(2) << '\n';
    return 0;
}

int Check(const fs::path& input, const fs::path* contractPath)
{
    std::string error;
    nlohmann::json contract;
    // The contract is read before the input, so an unreadable one ends the run before any checking
    // starts.
    if (contractPath && !ReadJson(*contractPath, contract, error))
        return Fail(error);
    std::string text;
    // Stays empty for a screen file; only a page built from JSON fills it.
    std::set<std::int32_t> pages;
    if (IsScreenFile(input))
    {
        // Binary mode hands the checker the file's own bytes, with no line-ending translation on
        // Windows.
        std::ifstream in(input, std::ios::binary);
        if (!in)
            return Fail(input.string() + ": cannot open");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    else
    {
        nlohmann::json page;
        BuiltScreen built;
        // The steps run left to right and stop at the first failure, so error holds that step's
        // message. The screen text goes to memory, which lets a page be checked without naming an
        // output file.
        if (!ReadJson(input, page, error) || !BuildScreen(page, input.parent_path(), built, error) ||
            !Keystone::LatticeFramework::WriteScreenText(built.file, text, error))
            return Fail(error);
        pages = built.pages;
    }
    std::vector<Finding> findings = CheckScreenText(text, pages, contractPath ? &contract : nullptr);
    // Everything found is printed before the exit code is decided, so one run shows all the
    // findings.
    for (const Finding& f : findings)
        std::printf("%s: %s\n", f.error ? "error" : "warning", f.text.c_str());
    if (HasErrors(findings))
        return 1;
    std::printf("ttr2: %s passes\n", input.string().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    std::string command = argv[1];
    // argc counts the program name too, so build with its two paths gives 4. A known command with
    // the wrong number of arguments falls through to the usage text.
    if (command == "build" && argc == 4)
        return Build(argv[2], argv[3]);
    if (command == "dump" && argc == 3)
        return Dump(argv[2]);
    if (command == "check" && (argc == 3 || argc == 4))
    {
        fs::path contract = argc == 4 ? fs::path(argv[3]) : fs::path();
        return Check(argv[2], argc == 4 ? &contract : nullptr);
    }
    return Usage();
}

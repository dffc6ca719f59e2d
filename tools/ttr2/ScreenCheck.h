// The authoring checks of a screen file: what the engine's reader refuses or warns about, and
// the rules a screen the front end drives must keep, with the contract of the symbols and
// child names the front end looks up.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Keystone::Ttr2
{

struct Finding
{
    bool error = true; // else a warning
    std::string text;
};

// Checks a screen file's text. `pages`: slots of containers marked as pages (a contract adds
// its own). `contract` may be null.
std::vector<Finding> CheckScreenText(const std::string& text, std::set<std::int32_t> pages,
                                     const nlohmann::json* contract);

bool HasErrors(const std::vector<Finding>& findings);

} // namespace Keystone::Ttr2

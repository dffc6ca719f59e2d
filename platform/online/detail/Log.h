#pragma once

#include <string>

namespace Keystone::Online::Detail
{

// One line to the installed handler (any thread).
void Log(const std::string& line);

} // namespace Keystone::Online::Detail

// A strict reading of OBJ text before the model-import library sees it. The library trusts its
// input more than outside bytes deserve (a face of stray bytes can crash it), so a file must
// first pass this: printable text, known statements, numbers where numbers belong, and every
// face, line and point index naming an element defined before it.
#pragma once

#include <cstddef>
#include <string>

namespace Keystone
{

// True when the OBJ text is acceptable; else false with the reason and line in `error`.
bool CheckObjText(const void* data, std::size_t size, std::string& error);

// True when a material library holds only printable text with no statement before its first
// "newmtl" (its statements are otherwise the library's).
bool CheckMaterialText(const void* data, std::size_t size, std::string& error);

} // namespace Keystone

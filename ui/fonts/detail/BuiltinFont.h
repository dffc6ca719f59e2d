// The built-in font block: a compressed block (ks-embed pcmp, made at build time) of the
// TrueType face the three built-in fonts open.
#pragma once

namespace Keystone::FontData
{
extern const unsigned char kBuiltinFont[];
extern const unsigned int kBuiltinFontSize;
} // namespace Keystone::FontData

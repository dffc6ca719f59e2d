#pragma once

namespace Keystone::Detail
{

// TinyXML parses an element's children by calling itself once per nesting level, so a document
// nested deep enough runs the thread out of stack. Documents nested deeper than this are
// refused before parsing: real files stay far below it, and the parser's frames for this many
// levels fit a loader thread's stack many times over, sanitizer builds included.
constexpr int kMaxXMLNesting = 256;

// How deep TinyXML's parse of `text` would nest elements, counted up to `limit` + 1 (where the
// walk stops). `text` is followed by at least `padding` zero bytes, as the parser is given it;
// nothing past them is read.
//
// The walk follows the parser's own reading rather than plain XML: comments, CDATA sections,
// declarations and other "<!"/"<?" nodes, quoted and unquoted attribute values, character
// references (which the parser lets run to the next ';'), UTF-8 sequences stepped over whole
// once the document is known to be UTF-8 (zero bytes included). The encoding is settled
// by the first declaration's value, which the walk does not decode: it walks the text both ways
// and answers the deeper.
int XMLNestingDepth(const char* text, int limit, int padding);

} // namespace Keystone::Detail

// Numbers to text and back, independent of the process locale.
//
// Two float forms, one per purpose:
//  - FloatToDisplayText: at most 4 significant digits in the %g manner, for display, Help
//    dumps and script-value text (what the engine shows).
//  - FloatToSaveText: the shortest text that reads back to the same float, for everything
//    saved and read again (definition files, scene files, XML, saved options).
// The readers follow the C run-time rules the engine's file formats were written for
// (atoi, atof, sscanf "%d" / "%f"), but never consult the locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Keystone
{

// Buffer size that always holds either float form with its terminator.
constexpr std::size_t kFloatTextSize = 32;

// Writes the display form into out (kFloatTextSize bytes); returns out.
char* FloatToDisplayText(double value, char* out);
std::string FloatToDisplayText(double value);

// Writes the shortest round-trip form of the float into out (kFloatTextSize bytes); returns out.
char* FloatToSaveText(float value, char* out);
std::string FloatToSaveText(float value);

// "%g" of the value (6 significant digits), as the vector text forms use it.
char* FloatToGeneralText(double value, char* out);

// atoi: skips leading white space, optional sign, decimal digits; 0 when there is no number;
// saturates at the 32-bit range.
int32_t TextToInt(const char* text);

// atof: skips leading white space, reads the longest number at the start (decimal or
// exponent form, "inf", "nan"); 0 when there is none.
double TextToFloat(const char* text);

// Reads one float as sscanf "%f" does: leading white space is skipped; on success stores
// the value, advances text past it and returns true.
bool ScanFloat(const char*& text, float& out);

// Reads one integer as sscanf "%d" does. Returns 1 when converted, 0 when a non-number was
// met, -1 when the input ended (only white space) before anything was converted.
int ScanInt(const char* text, int32_t& out);

// Reads "(f,f)", "(f,f,f)" or "(f,f,f,f)" as sscanf with the pattern "(%f,%f,...)":
// white space is allowed before each number, the brackets and commas must match exactly.
// Components up to the first mismatch are stored; returns how many were stored.
int ScanFloatTuple(const char* text, float* out, int count);

} // namespace Keystone

// The pieces of JSON that the commands print: numbers, strings and arrays of numbers.
#pragma once

#include <cstdint>
#include <string>

// The shortest text that reads back to the same double; null for NaN and the infinities, which
// JSON cannot hold.
std::string JsonNumber(double value);
std::string JsonNumber(int64_t value);
// Rounded to `decimals` decimals, without trailing zeros: a value to the resolution it has.
std::string JsonNumber(double value, int32_t decimals);
// Decimals that keep a file's resolution, its coordinates' decimal digits, in drawing units (the
// file's units times the drawing scale, which moves the point) or in the other units `change`
// names ("mm" or "in"; empty for the file's own).
int32_t ResolutionDecimals(int32_t digits, double scale, const std::string& change);
// A quoted string; the text is taken as UTF-8 and passed through, only quotes, backslashes and
// control characters are escaped.
std::string JsonString(const std::string& text);
// [x, y]
std::string JsonPair(double x, double y);

// A length for people, as the text of info prints it: at most six decimals, without trailing
// zeros.
std::string Readable(double value);

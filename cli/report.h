// How every command tells the user about a result code of the filter.
#pragma once

#include <cstdint>
#include <string>

// What a result code of the filter or of a host library means, in a few words.
std::string ResultMeaning(int32_t code);

// Writes "gbr: FILE: meaning" on stderr and returns the exit status for it; nothing is written
// and 0 is returned for result 1.
int ReportResult(const std::string& file, int32_t code);

// The same line for a failure that is not a result code; returns the exit status.
int ReportProblem(const std::string& file, const std::string& problem);

// Why `path` cannot be written, or empty when it looks writable. Commands check before they load,
// so that a long load is not wasted on an output that cannot be made.
std::string OutputProblem(const std::string& path);

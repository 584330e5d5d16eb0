// How every command tells the user about a result code of the filter.
#pragma once

#include <cstdint>
#include <string>

#include "Common/tool.h"

// What a result code of the filter or of a host library means, in a few words.
std::string ResultMeaning(int32_t code);

// Writes "gbr: FILE: meaning" on stderr and returns the exit status for it; nothing is written
// and 0 is returned for result 1.
int ReportResult(const std::string& file, int32_t code);

// The same line for a failure that is not a result code; returns the exit status.
int ReportProblem(const std::string& file, const std::string& problem);

// The same line for an option or argument the command cannot take; returns the usage status.
int ReportUsage(const std::string& command, const std::string& problem);

// What a file that the reader turned down (code 0 or -9) looks like, when that says more than the
// code: "an empty file", "a binary file, not Gerber text", "an Excellon drill file, not Gerber".
// Empty when it looks like text the reader should have read.
std::string LookOfFile(const std::string& path);

// The message, after "gbr: ", for a load of the file at `path` (shown as `shown`) that ended with
// `code`: what the file looks like, or where the reader stopped ("FILE:LINE:COLUMN: ..." with the
// statement it was reading), or the code's meaning. Empty for 1.
std::string LoadFailure(const std::string& shown, const std::string& path, int32_t code, const ReaderReport& report);

// Writes the load failure on stderr and returns the exit status (0 for result 1).
int ReportLoad(const std::string& shown, const std::string& path, int32_t code, const ReaderReport& report);

// The warnings of a load that went on but dropped shapes or read statements it does not apply,
// and of a file that ends without its M02 or inside a statement, one line each in the order of
// their lines ("FILE:LINE: warning: ...").
std::string LoadWarnings(const std::string& shown, const std::string& path, const ReaderReport& report);

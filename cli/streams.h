// Standard input and standard output as files: the filter reads and writes files by name, and
// the host's file interface opens regular files only.
#pragma once

#include <string>

// The argument that names standard input or standard output.
inline bool IsStream(const std::string& argument) { return argument == "-"; }

// The file to read for an input argument: the argument itself, or for "-" a temporary copy of
// standard input, made once and removed when the tool ends. Empty when standard input could not
// be copied.
std::string InputPath(const std::string& argument);

// How messages name an input or an output argument.
std::string ShownName(const std::string& argument);

// A temporary file for an output that goes to standard output; removed when the tool ends.
std::string SpoolPath(const char* ending);

// Copies the file at `path` to standard output; false when a read or a write failed.
bool CopyToStdout(const std::string& path);

// Standard input and standard output as files: the filter reads and writes files by name, and
// the host's file interface opens regular files only.
#pragma once

#include <string>

// Notes which descriptors the tool was started with, and opens /dev/null on a standard one that
// was closed, so that no file the tool opens later takes its number (a copy of standard input
// on descriptor 1 would receive the output). main calls it first.
void NoteStartingDescriptors();

// Whether descriptor `number` was open when the tool started; past the first few hundred, which
// are noted, whether it is open now.
bool DescriptorGiven(int number);

// The argument that names standard input or standard output.
inline bool IsStream(const std::string& argument) { return argument == "-"; }

// The file to read for an input argument: the argument itself, or for "-", a FIFO or a device a
// temporary copy of what it gives, made once and removed when the tool ends. Empty when no copy
// could be made, with the reason in `problem` (may be null).
std::string InputPath(const std::string& argument, std::string* problem = nullptr);

// How messages name an input or an output argument.
std::string ShownName(const std::string& argument);

// Writes to standard output; the reason of the first write that fails is kept for the end.
void PutStandardOutput(const std::string& text);

// Flushes standard output, so that what follows on standard error comes after it; a failure is
// kept as PutStandardOutput keeps one.
void FlushStandardOutput();

// Flushes standard output and hands over the failure of any write to it so far, which the caller
// reports: the errno, or 0 when every write went through. A failure taken is not reported again
// at the end.
int TakeStandardOutputError();

// Flushes standard output; a write that failed, now or earlier, is reported ("gbr: standard
// output: a write failed: REASON") and gives 1. Returns `status` otherwise.
int FinishStandardOutput(int status);

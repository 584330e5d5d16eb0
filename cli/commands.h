// The sub-commands of gbr; each unit registers its own on the application.
#pragma once

#include <CLI/CLI.hpp>

// The exit status of a usage error: an option or an argument the command cannot take.
constexpr int kUsageStatus = 2;

// A command's callback ends with its exit status through this: CLI11 hands a RuntimeError's code
// back as the exit status without printing anything.
inline void ExitWith(int status) {
    if (status != 0) throw CLI::RuntimeError(status);
}

// info, dump
void RegisterInspectCommands(CLI::App& app);
// convert
void RegisterConvertCommand(CLI::App& app);
// render (PNG) and svg
void RegisterRenderCommands(CLI::App& app);

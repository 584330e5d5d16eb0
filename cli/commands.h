// The sub-commands of gbr; each unit registers its own on the application.
#pragma once

#include <CLI/CLI.hpp>

// info, dump, convert
void RegisterInspectCommands(CLI::App& app);
// render (PNG) and svg
void RegisterRenderCommands(CLI::App& app);

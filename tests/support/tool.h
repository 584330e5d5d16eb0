// The gbr tool run as a process, for the tests of what users run. The tool is not built for
// Windows: there every run fails with status -1.
#pragma once

#include <string>
#include <vector>

namespace fixture {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Where the build puts the tool.
std::string ToolPath();

// A shell word that stands for `text` as it is.
std::string Quoted(const std::string& text);

// Runs the tool with `arguments`, standard input from the file `input` (none when empty);
// `prefix` goes before the tool in the shell's command line (an environment setting, a command
// that runs it).
ToolRun RunTool(const std::vector<std::string>& arguments, const std::string& input = "", const std::string& prefix = "");

}  // namespace fixture

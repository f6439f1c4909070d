// The reading subcommands of pdftool, each in its own file. Each takes the arguments after
// its name and answers the exit code, or -1 for a usage error.
#pragma once

namespace pdftool {

int Info(int argc, char** argv);
int Content(int argc, char** argv);
int FontFile(int argc, char** argv);
int Images(int argc, char** argv);
int Fonts(int argc, char** argv);
int FontMap(int argc, char** argv);
int Render(int argc, char** argv);

}  // namespace pdftool

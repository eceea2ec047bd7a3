// The subcommands of the vok tool. Each lives in its own tools/command_*.cpp
// and takes the arguments after its name; it returns the process exit code.
#pragma once

namespace vok::tool {

int runInfo(int argc, char** argv);
int runPack(int argc, char** argv);
int runTimeline(int argc, char** argv);
int runRender(int argc, char** argv);
int runCdb(int argc, char** argv);
int runMp3(int argc, char** argv);

} // namespace vok::tool

#pragma once
// The interactive program: banner, mode menu, interface selection, the
// capture and dump loops.
namespace kesto {

int RunInteractive(int argc, char** argv);

}  // namespace kesto

/*
 * Hands the command line over and returns the program's exit code.
 */
#include "ui/program.h"

int main(int argc, char** argv) { return velkora::ui::RunVelkorandimastrix(argc, argv); }

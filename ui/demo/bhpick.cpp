/*
 * Runs the pick program and passes its exit code to line::finish.
 */
#include "frontend/line/Program.hpp"
#include "ui/demo/PickDemo.hpp"

int main(int argc, char** argv) { line::finish(bh::runPickDemo(argc, argv)); }

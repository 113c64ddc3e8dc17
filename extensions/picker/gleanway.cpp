#include "extensions/picker/Gleanway.hpp"
#include "frontend/line/Program.hpp"

int main(int argc, char** argv) { line::finish(bh::runGleanway(argc, argv)); }

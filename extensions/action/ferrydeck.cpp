#include "extensions/action/Ferrydeck.hpp"
#include "frontend/line/Program.hpp"

int main(int argc, char** argv) { line::finish(bh::runFerrydeck(argc, argv)); }

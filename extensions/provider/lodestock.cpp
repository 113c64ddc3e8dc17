#include "extensions/provider/Lodestock.hpp"
#include "frontend/line/Program.hpp"

int main(int argc, char** argv) { line::finish(bh::runLodestock(argc, argv)); }

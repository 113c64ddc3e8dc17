#pragma once

namespace bh {

// gleanway [--group DIR] [--script FILE] [--refuse-access] [--granted FILE] import|open|export DOC|move DOC
// The host side of the document picker: presents it in the verb's mode (export and move hand it
// DOC), prints the granted path (also into FILE with --granted) and ends with 0; 1 when it was
// dismissed without a file, 5 when the granted file does not exist.
int runGleanway(int argc, char** argv);

}  // namespace bh

#pragma once

namespace bh {

// The location list and the folder picker as a program of their own, until the extensions use
// them: `bhpick [--group DIR] [--script FILE] [--mode 0|1|2|3]`. A picked file prints
// "picked file PATH" (the downloaded copy for a remote file), a picked folder "picked folder
// PATH"; both end with 0. Cancel prints "cancelled" and ends with 1.
int runPickDemo(int argc, char** argv);

}  // namespace bh

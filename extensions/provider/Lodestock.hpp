#pragma once

namespace bh {

// lodestock [--group DIR] init | placeholder PATH | start PATH | changed PATH | stop PATH | pending
// The platform side of the file provider: each verb constructs the provider, calls its
// operation off the main thread while the main thread runs the main queue, waits for it, and
// ends with 0 (the platform gets no errors; what a send did goes to standard error). `pending`
// lists the staging copies in "~Backup" that were not sent.
int runLodestock(int argc, char** argv);

}  // namespace bh

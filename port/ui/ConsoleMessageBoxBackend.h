// Message-box backend for a terminal: the box is written to an output
// descriptor (standard error by default) as a few lines of text. When the
// input descriptor (standard input) is a terminal, the answer is read from
// it: the first letter of a button or its name, any case; an empty line takes
// the default button, end of input takes Cancel when the box has one (as the
// Escape key would), else the default. A few wrong answers in a row also take
// the default. When the input is no terminal, the default button is taken at
// once and said so. Descriptors stay owned by the caller.
#pragma once

#include <memory>

#include "port/ui/MessageBox.h"

namespace port {

std::unique_ptr<MessageBoxBackend> NewConsoleMessageBoxBackend(int inputFd = 0, int outputFd = 2);

}  // namespace port

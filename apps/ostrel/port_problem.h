#pragma once
// The commands' port messages ("cannot open the port ...") are the library's, shared with the
// Python module: PortProblemSuffix and NoPortConfigured.
#include "run/port_messages.h"

// The module's shared free functions: text, URL, path and system helpers.
// Include this header, or the topic header you need.
#pragma once

#include "nuf/KxGlobalPath.h"
#include "nuf/KxGlobalString.h"
#include "nuf/KxGlobalSystem.h"
#include "nuf/KxGlobalUrl.h"

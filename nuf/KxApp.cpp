#include "nuf/KxApp.h"

#include "nuf/CalyraNUFApp.h"
#include "nuf/KxIniParser.h"

KxIniParser& KxSettings() {
    if (CCalyraNUFApp* app = KxApp()) return *app;
    // Code running without the application object (the tests of single
    // parts) reads the same registry profile and no configuration files.
    static KxIniParser standalone;
    return standalone;
}

// The module-wide parts of the application object as the rest of the
// framework reaches them. They exist for the whole life of the loaded module
// and are used on the host's UI thread.
#pragma once

class KxIniParser;

// The module's settings reader.
KxIniParser& KxSettings();

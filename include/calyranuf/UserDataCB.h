// The host's user data callback. The plug-in does not ask for it with
// QueryInterface: it converts the host object with a run-time type cast
// (dynamic_cast from IUnknown) and hands the result, possibly null, to its
// store of remembered sign-in data, which keeps it and calls nothing on it.
// A host that wants to be found derives its host object from this class;
// the class name is what the cast matches across libraries, so it must stay.
#pragma once

#include "calyranuf/Com.h"

class IKxUserDataCB : public IUnknown {
protected:
    ~IKxUserDataCB() = default;
};

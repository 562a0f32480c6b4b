// Calls a virtual function of an object by its slot number in the object's
// virtual table, the way code compiled separately (a host, a plug-in) reaches
// it under the Itanium C++ ABI: the object's first word points at slot 0, and
// a slot holds a function that takes the object as its first argument.
// For checking that a class puts its operations in the slots a binary
// contract names. Only for slots of the object's primary table.
#pragma once

#include <cstddef>

namespace kxtest {

template <class R, class... Args>
R CallSlot(void* object, std::size_t slot, Args... args) {
    using Function = R (*)(void*, Args...);
    void* const* table = *static_cast<void* const* const*>(object);
    return reinterpret_cast<Function>(table[slot])(object, args...);
}

}  // namespace kxtest

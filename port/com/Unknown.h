// The plug-in's side of the COM object model (IUnknown comes from the host
// contract): an interface-id trait and ComPtr, a counted pointer that
// releases on scope exit.
// Objects are used on the thread that created them (the host's UI thread).
#pragma once

#include <cstdint>
#include <utility>

#include "port/com/Guid.h"
#include "port/com/HResult.h"

// Interfaces declare their id with KX_DECLARE_IID(Interface, iid) after the
// class so that ComPtr::As and QueryInterfaceOf can find it.
template <class T>
struct InterfaceId;
#define KX_DECLARE_IID(Interface, iidConstant)                 \
    template <>                                                \
    struct InterfaceId<Interface> {                            \
        static constexpr const IID& value() { return iidConstant; } \
    }
KX_DECLARE_IID(IUnknown, IID_IUnknown);

namespace port {

// A counted reference. Copying adds a reference; destruction releases it.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to p.
    explicit ComPtr(T* p) : ptr_(p) {
        if (ptr_) ptr_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.ptr_) {}
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    // Adopts a reference the caller already owns (no AddRef).
    static ComPtr Attach(T* p) {
        ComPtr result;
        result.ptr_ = p;
        return result;
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(ptr_, nullptr); }

    void Reset() {
        if (T* p = std::exchange(ptr_, nullptr)) p->Release();
    }
    // For out-parameters: releases what is held and returns the slot.
    T** Put() {
        Reset();
        return &ptr_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    T* Get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // QueryInterface for U; an empty pointer when the object lacks it.
    template <class U>
    ComPtr<U> As() const {
        ComPtr<U> result;
        if (ptr_) ptr_->QueryInterface(InterfaceId<U>::value(), result.PutVoid());
        return result;
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace port

/*
 * Wraps a critical section so that each request, success, failure and release is traced at
 * LOG_DEBUG4 with the source position. The constructor can take the lock at once, and the
 * destructor releases it if still held. Trace lines between the two are indented one level.
 */
#include "basic_log/KxTracedLock.h"

#include <cstring>

#include "basic_log/BasicLog.h"

namespace {

// The file name part of a source path.
const char* FileNamePart(const char* path) {
    if (path == nullptr) return "";
    // The result points into path, and the constructor keeps it in file_, so the path must outlive
    // the object; a __FILE__ literal does.
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

unsigned long Address(const void* p) { return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

CKxTracedLock::CKxTracedLock(const char* sourceFile, long line, CKxCriticalSection* section,
                             bool lockNow)
    : section_(section), file_(FileNamePart(sourceFile)), line_(line) {
    Printf(g_pBasicLog, LOG_DEBUG4, "*locking* CONSTRUCTING (pObj=0x%08lx) file=%s, %ld",
           Address(this), file_, line_);
    // Raised before locking, so the request and its outcome appear indented under the construction
    // line.
    if (g_pBasicLog) g_pBasicLog->IncDepth();
    if (lockNow) Lock(sourceFile, line, KX_INFINITE);
}

CKxTracedLock::~CKxTracedLock() {
    Unlock(__FILE__, __LINE__);
    if (g_pBasicLog) g_pBasicLog->DecDepth();
    Printf(g_pBasicLog, LOG_DEBUG4, "*locking* DESTRUCTED (pObj=0x%08lx) file=%s, %ld",
           Address(this), file_, line_);
}

bool CKxTracedLock::Lock(const char* sourceFile, long line, std::uint32_t timeoutMs) {
    const char* file = FileNamePart(sourceFile);
    Printf(g_pBasicLog, LOG_DEBUG4,
           "*locking* REQUESTED (pObj=0x%08lx) file=%s, %ld (constructed %s, %ld)", Address(this),
           file, line, file_, line_);
    // A null section counts as a failed lock and leaves locked_ unchanged.
    const bool ok = section_ != nullptr && section_->Lock(timeoutMs);
    if (ok) locked_ = true;
    Printf(g_pBasicLog, LOG_DEBUG4, ok ? "*locking* LOCKED (pObj=0x%08lx) file=%s, %ld (constructed %s, %ld)"
                                       : "*locking* FAILED (pObj=0x%08lx) file=%s, %ld (constructed %s, %ld)",
           Address(this), file, line, file_, line_);
    return ok;
}

void CKxTracedLock::Unlock(const char* sourceFile, long line) {
    // Makes the destructor's call harmless after an explicit Unlock, and ensures section_ is not
    // null below, since locked_ is set only after a successful lock.
    if (!locked_) return;
    section_->Unlock();
    locked_ = false;
    Printf(g_pBasicLog, LOG_DEBUG4,
           "*locking* UNLOCKED (pObj=0x%08lx) file=%s, %ld (constructed %s, %ld)", Address(this),
           FileNamePart(sourceFile), line, file_, line_);
}

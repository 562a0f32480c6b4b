// The fan-out output: forwards every line to its children in the order they
// were added. It does not own them. No lock of its own: it is called under
// the log's lock, and children are added and removed on the UI thread.
#pragma once

#include <vector>

#include "basic_log/BasicLogOut.h"

class C_BasicLog_LogOut_Multiplier : public C_BasicLog_LogOut {
public:
    void Add(C_BasicLog_LogOut* output);
    // Removes every entry equal to output.
    void Remove(C_BasicLog_LogOut* output);
    bool Contains(const C_BasicLog_LogOut* output) const;

    int IsBlocked() override;
    unsigned GetMaxDepth() override;
    int GetLevel() override;
    void SetLevel(int level) override;
    unsigned GetFlags() override;

protected:
    void WriteLine(int level, std::string_view line) override;

private:
    std::vector<C_BasicLog_LogOut*> children_;
};

/*
 * Makes several log outputs answer as one. Lines and level changes go to each child, while queries
 * merge the children's answers. The raw pointers in children_ are the state behind all of this, so
 * an output must be removed before it is destroyed.
 */
#include "basic_log/LogOutMultiplier.h"

#include <algorithm>

void C_BasicLog_LogOut_Multiplier::Add(C_BasicLog_LogOut* output) {
    // Duplicates are kept; an output added twice gets each line twice.
    if (output != nullptr) children_.push_back(output);
}

void C_BasicLog_LogOut_Multiplier::Remove(C_BasicLog_LogOut* output) {
    children_.erase(std::remove(children_.begin(), children_.end(), output), children_.end());
}

bool C_BasicLog_LogOut_Multiplier::Contains(const C_BasicLog_LogOut* output) const {
    return std::find(children_.begin(), children_.end(), output) != children_.end();
}

int C_BasicLog_LogOut_Multiplier::IsBlocked() {
    // One unblocked child is enough for 0; with no children the result is 1.
    for (C_BasicLog_LogOut* child : children_)
        if (child->IsBlocked() == 0) return 0;
    return 1;
}

unsigned C_BasicLog_LogOut_Multiplier::GetMaxDepth() {
    unsigned depth = 0;
    for (C_BasicLog_LogOut* child : children_) depth = std::max(depth, child->GetMaxDepth());
    return depth;
}

int C_BasicLog_LogOut_Multiplier::GetLevel() {
    if (children_.empty()) return 0;
    // Starting from the first child rather than 0 keeps a negative maximum: -2 and -1 give -1.
    int level = children_.front()->GetLevel();
    for (C_BasicLog_LogOut* child : children_) level = std::max(level, child->GetLevel());
    return level;
}

void C_BasicLog_LogOut_Multiplier::SetLevel(int level) {
    for (C_BasicLog_LogOut* child : children_) child->SetLevel(level);
}

unsigned C_BasicLog_LogOut_Multiplier::GetFlags() {
    unsigned flags = 0;
    for (C_BasicLog_LogOut* child : children_) flags |= child->GetFlags();
    return flags;
}

void C_BasicLog_LogOut_Multiplier::WriteLine(int level, std::string_view line) {
    for (C_BasicLog_LogOut* child : children_) child->Write(level, line);
}

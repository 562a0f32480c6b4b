/*
 * Turns message resources and typed arguments into error texts, and carries those texts in
 * exceptions that can show themselves in a message box. FormatMessageArgs walks a printf-style
 * format and passes one conversion at a time to snprintf, with a length modifier chosen to fit the
 * value it really holds. CKxException formats its message when it is built or changed, but makes
 * the details line afresh whenever the text is asked for. CException finds out whether it was
 * created with new by comparing its address with one its operator new left in a thread-local
 * variable, and Delete relies on that answer.
 */
#include "nuf/KxException.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "basic_log/BasicLog.h"
#include "nuf/KxGlobalPath.h"
#include "nuf/KxGlobalUtf8.h"
#include "nuf/KxVersion.h"
#include "port/module/Module.h"
#include "port/module/Resources.h"

// ---- typed message arguments ------------------------------------------------

std::string KxMessageArg::AsText() const {
    switch (kind_) {
        case Kind::kText:
            return text_;
        case Kind::kSigned:
            return std::to_string(signed_);
        case Kind::kUnsigned:
            return std::to_string(unsigned_);
        case Kind::kReal:
            // %g keeps six significant digits: 0.5 gives "0.5", while 1234567.0 gives
            // "1.23457e+06".
            return port::Format("%g", real_);
    }
    return {};
}

// Base 0 lets a text choose its own notation: "31" and "0x1F" both give 31, and "010" is octal and
// gives 8. A text that does not start with a number gives 0.
long long KxMessageArg::AsSigned() const {
    switch (kind_) {
        case Kind::kText:
            return std::strtoll(text_.c_str(), nullptr, 0);
        case Kind::kSigned:
            return signed_;
        case Kind::kUnsigned:
            return static_cast<long long>(unsigned_);
        case Kind::kReal:
            return static_cast<long long>(real_);
    }
    return 0;
}

unsigned long long KxMessageArg::AsUnsigned() const {
    switch (kind_) {
        case Kind::kText:
            return std::strtoull(text_.c_str(), nullptr, 0);
        case Kind::kSigned:
            // The conversion wraps modulo 2^64, so -1 becomes the largest unsigned value and %x
            // prints it as sixteen f digits, even if the argument began as a 32-bit int.
            return static_cast<unsigned long long>(signed_);
        case Kind::kUnsigned:
            return unsigned_;
        case Kind::kReal:
            return static_cast<unsigned long long>(real_);
    }
    return 0;
}

double KxMessageArg::AsReal() const {
    switch (kind_) {
        case Kind::kText:
            return std::strtod(text_.c_str(), nullptr);
        case Kind::kSigned:
            return static_cast<double>(signed_);
        case Kind::kUnsigned:
            return static_cast<double>(unsigned_);
        case Kind::kReal:
            return real_;
    }
    return 0;
}

namespace {

// snprintf with a format we built ourselves from checked pieces.
template <class T>
std::string FormatOne(const std::string& spec, T value) {
    // Short results need no second pass. snprintf returns the full length without the terminator
    // even when it had to cut: a 200-character result gives n = 200, so a 201-byte string is
    // filled by the second call and then shortened to 200 to drop the terminator.
    char small[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
#pragma GCC diagnostic pop
    big.resize(static_cast<std::size_t>(n));
    return big;
}

bool IsFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\'';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Cuts text to at most maxChars characters, never inside a character.
std::string CutToCharacters(std::string text, std::size_t maxChars) {
    // The limit counts characters, not bytes: i moves by a whole UTF-8 sequence per step, so three
    // two-byte characters cut to 2 leave 4 bytes.
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < maxChars) {
        kxutf8::Next(text, i);
        ++count;
    }
    text.resize(i);
    return text;
}

}  // namespace

std::string FormatMessageArgs(std::string_view format, const KxMessageArgs& args) {
    std::string out;
    std::size_t next = 0;
    // Hands out the arguments from left to right and gives null once they are used up. Callers
    // must test for null, which is what keeps a format with too many conversions from reading past
    // the list.
    auto take = [&]() -> const KxMessageArg* {
        return next < args.size() ? &args[next++] : nullptr;
    };
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        const std::size_t start = i++;
        // The conversion is rebuilt here piece by piece. The format's own text never reaches
        // snprintf directly, since its length modifier may not fit the 64-bit value passed.
        std::string spec = "%";
        while (i < format.size() && IsFlag(format[i])) spec += format[i++];
        auto number = [&](bool allowed) {
            if (i < format.size() && format[i] == '*') {
                ++i;
                // A star takes its own argument before the value does, as in printf: "%*d" with 5
                // and 42 becomes "%5lld" and prints 42 padded to five places. A negative width
                // such as -5 becomes "%-5lld", which aligns left.
                const KxMessageArg* a = take();
                if (allowed)
                    spec += std::to_string(a != nullptr ? static_cast<int>(a->AsSigned()) : 0);
                return;
            }
            while (i < format.size() && IsDigit(format[i])) spec += format[i++];
        };
        number(true);
        if (i < format.size() && format[i] == '.') {
            spec += format[i++];
            number(true);
        }
        // Length modifiers are read and replaced by our own, fitting the value.
        if (format.compare(i, 3, "I64") == 0 || format.compare(i, 3, "I32") == 0) {
            // The digits must be skipped together with the I. The loop below takes letters only
            // and would leave the 6 of "%I64d" to be read as the conversion.
            i += 3;
        } else {
            while (i < format.size() && std::strchr("hlLqjztI", format[i]) != nullptr) ++i;
        }
        // The format ended inside a conversion, so its beginning is copied unchanged: "100%" stays
        // "100%".
        if (i >= format.size()) {
            out.append(format.substr(start));
            break;
        }
        const char conversion = format[i++];
        switch (conversion) {
            case 'd':
            case 'i': {
                const KxMessageArg* a = take();
                // Since the value is passed as 64 bits, a short modifier in the resource does not
                // narrow it: "%hd" with 70000 prints 70000.
                if (a != nullptr) out += FormatOne(spec + "lld", a->AsSigned());
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                const KxMessageArg* a = take();
                if (a != nullptr) out += FormatOne(spec + "ll" + conversion, a->AsUnsigned());
                break;
            }
            case 'p': {
                const KxMessageArg* a = take();
                if (a != nullptr) out += FormatOne(spec + "#llx", a->AsUnsigned());
                break;
            }
            case 'c':
            case 'C': {
                const KxMessageArg* a = take();
                if (a == nullptr) break;
                // A text gives its first whole character. A number is taken as a code point, so
                // 0xE4 is written as the two UTF-8 bytes C3 A4.
                if (a->kind() == KxMessageArg::Kind::kText) {
                    const std::string text = a->AsText();
                    out += CutToCharacters(text, 1);
                } else {
                    std::string ch;
                    kxutf8::Append(ch, static_cast<char32_t>(a->AsUnsigned()));
                    out += ch;
                }
                break;
            }
            case 's':
            case 'S': {
                const KxMessageArg* a = take();
                // The temporary text lives until the end of the full expression, so its c_str()
                // stays valid during the call.
                if (a != nullptr) out += FormatOne(spec + "s", a->AsText().c_str());
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A': {
                const KxMessageArg* a = take();
                // A long double modifier was dropped above, which matches the plain double passed
                // here.
                if (a != nullptr) out += FormatOne(spec + conversion, a->AsReal());
                break;
            }
            // No argument is taken here, so later conversions keep theirs: "%n %d" with 7 gives
            // "%n 7".
            default:
                // %n and anything unknown: written as it stands.
                out.append(format.substr(start, i - start));
                break;
        }
    }
    return out;
}

std::string FormatResourceMessage(std::uint32_t messageId, const KxMessageArgs& args) {
    return FormatMessageArgs(port::LoadMessage(messageId), args);
}

// ---- CException ---------------------------------------------------------------

namespace {
// The address the class's operator new handed out last on this thread; the
// constructor of the object built there knows it lives on the heap.
thread_local void* t_newException = nullptr;
}  // namespace

// The recorded address equals the constructor's this only while CException sits at the start of
// the complete object. A derived class that puts another base in front of it would be taken for a
// stack object, and Delete would not free it.
void* CException::operator new(std::size_t size) {
    void* p = ::operator new(size);
    t_newException = p;
    return p;
}

void CException::operator delete(void* pointer) noexcept { ::operator delete(pointer); }

CException::CException() : onHeap_(t_newException == static_cast<void*>(this)) {
    // The address is used up by the first match, so that an object built later in the same place
    // without this operator new is not mistaken for a heap one.
    if (onHeap_) t_newException = nullptr;
}

// The buffer is zeroed although the answer is false, so a caller that ignores the result reads an
// empty text.
bool CException::GetErrorMessage(char* buffer, std::size_t capacity, unsigned* helpContext) const {
    if (helpContext != nullptr) *helpContext = 0;
    if (buffer == nullptr || capacity == 0) return false;
    std::memset(buffer, 0, capacity);
    return false;
}

int CException::ReportError(UINT type, UINT helpId) {
    std::string text = ErrorText();
    // One byte is enough to learn whether there is a text at all; the text shown comes uncut from
    // ErrorText.
    char probe[1];
    if (!GetErrorMessage(probe, sizeof probe)) text = kNoErrorMessageText;
    return port::AppMessageBox(text, type, helpId);
}

// After this call a heap object is gone and the pointer must not be used again. The virtual
// destructor makes the deletion right for derived classes.
void CException::Delete() {
    if (onHeap_) delete this;
}

// ---- CKxException -------------------------------------------------------------

CKxException::CKxException(std::uint32_t defaultMessage, std::uint32_t detailsMessage,
                           const char* sourcePath, int line, std::uint32_t code,
                           std::uint32_t messageId, const KxMessageArgs& args)
    : defaultMessage_(defaultMessage), detailsMessage_(detailsMessage) {
    // A null source path leaves the file name empty.
    if (sourcePath != nullptr) fileName_ = PathFileName(sourcePath, true);
    line_ = line;
    code_ = code;
    detailed_ = true;
    CKxException::SetMessageArgs(messageId, args);
    // Cleared after the first message is stored, so that overrides of SetMessageArgs can tell a
    // later change from construction.
    constructing_ = false;
}

void CKxException::SetMessageArgs(std::uint32_t messageId, const KxMessageArgs& args) {
    // With id 0 the arguments are dropped, because they were meant for another format than the
    // default message. The cut counts characters, so the stored text can take more bytes than
    // kMessageCapacity.
    message_ = CutToCharacters(FormatResourceMessage(messageId == 0 ? defaultMessage_ : messageId,
                                                     messageId == 0 ? KxMessageArgs{} : args),
                               kMessageCapacity - 1);
}

std::string CKxException::VersionText() const {
    std::array<std::uint16_t, 4> v{};
    if (!GetModuleFileVersion(v)) return "n/a";
    return port::Format("%ld.%ld.%ld.%ld", static_cast<long>(v[0]), static_cast<long>(v[1]),
                        static_cast<long>(v[2]), static_cast<long>(v[3]));
}

std::string CKxException::DetailsLine() const {
    // VersionText is virtual, so a derived class puts its own version here. The argument order
    // must match the placeholders of the resource.
    return FormatResourceMessage(detailsMessage_, {VersionText(), static_cast<unsigned long>(code_),
                                                   fileName_, static_cast<long>(line_)});
}

std::string CKxException::ErrorText() const {
    std::string text = message_;
    if (detailed_) {
        const std::string details = DetailsLine();
        // Adds a line break only where neither side brings one: "Failed" and "Version 1" end up on
        // two lines, and "Failed\n" gets no blank line in between. An empty message leaves the
        // details alone.
        if (!text.empty() && !details.empty() && text.back() != '\n' && details.front() != '\n')
            text += '\n';
        text += details;
    }
    return text;
}

bool CKxException::GetErrorMessage(char* buffer, std::size_t capacity,
                                   unsigned* helpContext) const {
    if (helpContext != nullptr) *helpContext = 0;
    if (buffer == nullptr || capacity == 0) return false;
    std::memset(buffer, 0, capacity);
    const std::string text = ErrorText();
    // One byte stays free for the terminator, which the memset has already written. Take the bytes
    // 61 C3 A4 and a capacity of 3: length starts at 2, byte 2 is a continuation byte, so length
    // drops to 1 and only the 61 is copied.
    std::size_t length = std::min(text.size(), capacity - 1);
    // Never cut inside a character.
    while (length > 0 && length < text.size() &&
           (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(buffer, text.data(), length);
    // True even for an empty or shortened text; false is kept for an unusable buffer.
    return true;
}

// ---- CKxNUFException ----------------------------------------------------------

CKxNUFException::CKxNUFException(const char* sourcePath, int line, std::uint32_t code,
                                 std::uint32_t messageId, const KxMessageArgs& args)
    : CKxException(kDefaultMessage, kDetailsMessage, sourcePath, line, code, messageId, args) {
    // The base constructor has stored the file, line, code and message by now, so the log line is
    // complete. The address printed lets later CHANGE lines be matched to this one.
    Printf(g_pBasicLog, LOG_ERR, "THROW EXCEPTION (this=%08lx) %s, %ld, 0x%08lx, %s",
           static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)), FileName().c_str(),
           static_cast<long>(Line()), static_cast<unsigned long>(Code()), Message().c_str());
}

void CKxNUFException::SetMessageArgs(std::uint32_t messageId, const KxMessageArgs& args) {
    // Stored first, so that the line logged below shows the message as it was kept, after the cut.
    CKxException::SetMessageArgs(messageId, args);
    if (!constructing_)
        Printf(g_pBasicLog, LOG_ERR, "CHANGE EXCEPTION (this=%08lx) NewError='%s'",
               static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)),
               Message().c_str());
}

// Uses the product version of the module's own file, where the base class prints the four numbers
// of the file version.
std::string CKxNUFException::VersionText() const {
    const std::string own = port::Module::Current().OwnPath();
    if (own.empty()) return "n/a";
    const std::string version = GetProductVersion(own);
    return version.empty() ? "n/a" : version;
}

void ReportNUFErrorArgs(const char* sourcePath, int line, std::uint32_t code,
                        std::uint32_t messageId, const KxMessageArgs& args) {
    // Code 0 means there is no error: nothing is logged and no box appears.
    if (code == 0) return;
    try {
        // Built on the stack, so it is destroyed on leaving the block, even when showing it
        // throws. Its constructor writes the log line before the box opens.
        CKxNUFException error(sourcePath, line, code, messageId, args);
        error.ReportError(MB_OK, 0);
    } catch (CException* e) {
        // Framework exceptions arrive as pointers, and the handler has to free them; the catch-all
        // below could not, as it has no pointer to call Delete on.
        e->Delete();
    } catch (...) {
    }
}

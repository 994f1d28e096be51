// iconv alone, the baseline of the conversion benchmarks: one descriptor, reset before each
// text, converting into a buffer the caller keeps from call to call.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>

namespace zbench {

class IconvAlone {
public:
    IconvAlone(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~IconvAlone() {
        if (valid()) iconv_close(cd_);
    }
    IconvAlone(const IconvAlone&) = delete;
    IconvAlone& operator=(const IconvAlone&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts what it can of in[0..inBytes) into out[0..room); returns the bytes written.
    size_t run(const void* in, size_t inBytes, void* out, size_t room) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        auto* inPtr = const_cast<char*>(static_cast<const char*>(in));
        auto* outPtr = static_cast<char*>(out);
        iconv(cd_, &inPtr, &inBytes, &outPtr, &room);
        return static_cast<size_t>(outPtr - static_cast<char*>(out));
    }

private:
    iconv_t cd_;
};

}  // namespace zbench

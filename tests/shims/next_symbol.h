// What the shims preloaded into a host share: the next definition of a symbol they stand in
// front of, and the component calls they wrap by their mangled names.
#pragma once

#include <dlfcn.h>

#include <cstdlib>

namespace shim {

template <class Fn>
Fn next(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (!found) std::abort();  // the component's symbol changed its name: the shim must follow
    return reinterpret_cast<Fn>(found);
}

// CTable::update(const stFilter&, std::vector<stFieldData>)
inline constexpr const char* kTableUpdate =
    "_ZN18VORLAN_PC_DATABASE6CTable6updateERKNS_8stFilterESt6vectorINS_11stFieldDataESaIS5_EE";

}  // namespace shim

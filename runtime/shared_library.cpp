#include "runtime/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace krv {

SharedLibrary::SharedLibrary(std::string soname) : soname_(std::move(soname)) {}

// The library stays loaded to the end of the process: functions found in it may be held anywhere.
SharedLibrary::~SharedLibrary() = default;

bool SharedLibrary::open(std::string& why) {
    if (!tried_) {
        tried_ = true;
        handle_ = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            const char* error = ::dlerror();
            error_ = "the library " + soname_ + " cannot be loaded" + (error ? std::string(" (") + error + ")" : "");
        }
    }
    if (!handle_) why = error_;
    return handle_ != nullptr;
}

void* SharedLibrary::symbol(const char* name, std::string& why) {
    if (!open(why)) return nullptr;
    void* found = ::dlsym(handle_, name);
    if (!found) why = "the library " + soname_ + " has no " + name;
    return found;
}

}  // namespace krv

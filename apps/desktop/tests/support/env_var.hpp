#pragma once
// An environment variable set (or unset) for one scope, for tests of what the program reads from its
// environment.

#include <cstdlib>
#include <optional>
#include <string>

namespace zorv_app::test_support {

// Sets (or, with none, unsets) an environment variable for the rest of the scope.
class EnvVar {
public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvVar() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace zorv_app::test_support
